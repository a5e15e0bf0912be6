// Contacting leads and exporting them through the real window, with stand-ins for the
// browser, clipboard and keyboard and the real files in a temporary folder.

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>

#include "app/lead_card_delegate.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "app/user_settings.h"
#include "outreach/pacing.h"
#include "records/kpi_log.h"
#include "support/fake_desktop.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// Builds a Contact from the arguments. The signature takes email before website, but the Contact
// initializer receives website and then email, and its two trailing fields stay empty.
Contact lead(const std::string& name, const std::string& phone, const std::string& email = "",
             const std::string& website = "") {
    return Contact{name, phone, website, email, "", ""};
}

// Every browser, clipboard and keyboard object given to the app writes into the one journal_, so a
// test can read the exact order of chat opens and key presses, such as "open <link>" followed by
// "enter".
class OutreachWindowTest : public AppTest {
protected:
    // Defaults to an available keyboard and an all-zero auto-send timing, so a single send runs
    // straight through unless a test passes a longer timing such as {600, 0, 0}.
    App& make_outreach_app(bool keyboard_available = true, AutoSendTiming timing = {0, 0, 0}) {
        AppOptions options;
        options.browser = browser_;
        options.clipboard = clipboard_;
        options.keyboard = std::make_shared<FakeKeyboard>(journal_, keyboard_available);
        options.auto_send = timing;
        App& app = make_app(std::move(options));
        // Keeps every status text the window emits, in order, so tests can check intermediate
        // lines that a later status replaces on the label.
        QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
        return app;
    }

    // Placeholders such as {nombre} are filled per lead at send time: "Hola {nombre}!" becomes
    // "Hola Alfa Propiedades!" in the first test.
    static void set_message(App& app, const QString& text) { app.message_panel()->txt_msg()->setPlainText(text); }

    // Declared before browser_ and clipboard_ because members initialize in declaration order and
    // both of those take journal_ in their initializers; moving it below them would hand them an
    // unconstructed journal.
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(journal_);
    std::vector<QString> statuses_;
};

TEST_F(OutreachWindowTest, AbrirChatOnACardContactsThatLead) {
    App& app = make_outreach_app();
    // With auto-send off, the sequence only opens the chat, so the journal gets a single "open"
    // entry and no "enter".
    app.chk_auto_send()->setChecked(false);
    // Zeta is merged first, yet row 0 holds Alfa Propiedades because the list sorts by name. The
    // click on row 0 therefore contacts Alfa, which the expected link confirms.
    app.contacts.merge({lead("Zeta", "+5493415550001"), lead("Alfa Propiedades", "+5493415550002", "a@alfa.com", "alfa.com")});
    app.refresh_tree();
    set_message(app, "Hola {nombre}!");
    app.resize(1100, 600);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    LeadListView* list = app.scroll_list();
    // Clicks the center of the button area that CardGeometry::for_row derives from row 0's visual
    // rectangle, which needs the window shown and exposed so the rectangle is laid out.
    const QRect button = CardGeometry::for_row(list->visualRect(list->lead_model()->index(0))).button;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    // Waits for the send sequence to end before the journal, status and files are read.
    finish_runs();

    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550002", "Hola Alfa Propiedades!")});
    EXPECT_EQ(app.status(), "💬 Chat abierto: Alfa Propiedades | Filtro: 1");
    // The status line is read out as it stands.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app.status_lbl())->text(QAccessible::Name), app.status());
    EXPECT_TRUE(list->lead_model()->row_at(0).contacted);
    // The phone enters the suppression file, so later batches leave this lead out.
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), "+5493415550002");
    // The KPI row carries the action, name, phone, an empty last field and a CRLF ending; the city
    // field before it is not pinned here.
    EXPECT_NE(read_file(path(KPI_FILE)).find(",enviado_sel,Alfa Propiedades,+5493415550002,\r\n"), std::string::npos);
}

TEST_F(OutreachWindowTest, ASingleSendWaitsOnAWorkerAndClosingStopsIt) {
    // The long first timing value holds the worker in its wait after the open, which leaves room
    // for the checks on the UI thread below.
    App& app = make_outreach_app(true, AutoSendTiming{600, 0, 0});
    app.chk_auto_send()->setChecked(true);
    app.contacts.merge({lead("Alfa", "+5493415550001"), lead("Beta", "+5493415550002")});
    app.refresh_tree();
    set_message(app, "Hola");
    app.send_single("+5493415550001");
    // Back on the UI thread while the sequence waits for the chat to load.
    EXPECT_TRUE(app.run_active());
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    // One journal entry means the chat is open and the worker has reached its wait.
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 1; }));

    // A second chat is refused until this one is done, by click, by key and by call.
    LeadListView* list = app.scroll_list();
    EXPECT_FALSE(list->card_delegate()->chat_enabled());
    const QRect button = CardGeometry::for_row(list->visualRect(list->lead_model()->index(1))).button;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    list->setCurrentIndex(list->lead_model()->index(1));
    QTest::keyClick(list, Qt::Key_Return);
    app.send_single("+5493415550002");
    // Runs queued calls, so a second send that slipped through would have opened its chat before
    // the count below.
    drain_posted();
    EXPECT_EQ(journal_.entries().size(), 1u);

    // Closing wakes the worker from its wait; the chat it opened counts as contacted.
    app.close();
    app_.reset();
    // Only the "open" is journaled and no "enter": the keyboard step never ran once the wait was
    // cut short.
    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550001", "Hola")});
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), "+5493415550001");
    EXPECT_NE(read_file(path(KPI_FILE)).find(",enviado_sel,Alfa,+5493415550001,"), std::string::npos);
}

TEST_F(OutreachWindowTest, DetenerEndsASingleSendOrABatchAndTheWindowStays) {
    // Same long wait as above: the stop must land while the single send sits between opening
    // Alfa's chat and its key press.
    App& app = make_outreach_app(true, AutoSendTiming{600, 0, 0});
    app.chk_auto_send()->setChecked(true);
    app.contacts.merge({lead("Alfa", "+5493415550001"), lead("Beta", "+5493415550002")});
    // No refresh_tree here, since send_single is driven by the phone alone.
    set_message(app, "Hola");
    app.send_single("+5493415550001");
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 1; }));
    // Detener during the wait. The status below says the open chat still counts, and the
    // suppression snapshot holds Alfa.
    QTest::mouseClick(app.btn_detener(), Qt::LeftButton);
    finish_runs();
    EXPECT_EQ(app.status(),
              "⏹ Envío detenido. El chat de Alfa quedó abierto en el navegador y cuenta como contactado.");
    EXPECT_EQ(suppress().snapshot(), PhoneSet{"+5493415550001"});

    // The batch in its pause between two chats.
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({lead("Gama", "+5493415550003")});
    // Alfa is now suppressed, so the batch holds Beta and Gama. A 600 s delay keeps the batch in
    // its pause after Beta's open, which is the second journal entry.
    app.entry_delay()->setText("600");
    app.batch_send_all();
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 2; }));
    QTest::mouseClick(app.btn_detener(), Qt::LeftButton);
    finish_runs();
    // Only Beta counts as opened, Gama never started, and nothing failed.
    EXPECT_EQ(app.status(), "⏹ Lote detenido: 1 abiertos, 0 fallidos.");
    EXPECT_EQ(journal_.entries().size(), 2u);
    // Two numbers are suppressed: Alfa from the single send and Beta from the batch.
    EXPECT_EQ(suppress().size(), 2u);
    EXPECT_TRUE(app.btn_batch()->isEnabled());
    EXPECT_FALSE(app.btn_detener()->isEnabled());
    // The stop leaves the progress bar at zero and shows no summary dialog.
    EXPECT_EQ(app.progressbar()->value(), 0);
    EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(OutreachWindowTest, AfterASingleSendTheControlsComeBack) {
    App& app = make_outreach_app();
    // Auto-send is on with the all-zero timing, so the sequence opens the chat and the keyboard
    // presses Enter at once, giving the two journal entries below.
    app.chk_auto_send()->setChecked(true);
    app.contacts.merge({lead("Alfa", "+5493415550001")});
    app.refresh_tree();
    set_message(app, "Hola");
    app.send_single("+5493415550001");
    finish_runs();
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"open " + make_whatsapp_link("+5493415550001", "Hola"), "enter"}));
    // Each control disabled during the run is back once finish_runs returns, including the cards'
    // chat button.
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
    EXPECT_TRUE(app.btn_batch()->isEnabled());
    EXPECT_TRUE(app.scroll_list()->card_delegate()->chat_enabled());
    EXPECT_EQ(app.status(), "💬 Chat abierto: Alfa | Filtro: 1");
}

TEST_F(OutreachWindowTest, TheDashboardCountsEachChatWithoutItsButton) {
    App& app = make_outreach_app();
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge(
        {lead("Alfa", "+5493415550001"), lead("Beta", "+5493415550002"), lead("Gama", "+5493415550003")});
    set_message(app, "Hola");
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    // The single send's chat shows as "1" on the dashboard once its run is finished.
    app.send_single("+5493415550001");
    finish_runs();
    EXPECT_EQ(app.metric_sent()->text(), "1");

    // A batch's first chat shows while the batch waits before its second.
    app.entry_delay()->setText("600");
    // Alfa is suppressed by now, so the batch opens Beta and then sits in its 600 s pause. The
    // dashboard must reach "2" during that pause, before the batch ends.
    app.batch_send_all();
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 2; }));
    EXPECT_TRUE(wait_until([&] { return app.metric_sent()->text() == "2"; }))
        << app.metric_sent()->text().toStdString();
    EXPECT_TRUE(app.run_active());
    // Stops the batch so finish_runs does not wait out the pause.
    QTest::mouseClick(app.btn_detener(), Qt::LeftButton);
    finish_runs();
}

TEST_F(OutreachWindowTest, TheDailyCapCountsTodaysChatsOnlyAndSendingHoursHoldABatchBack) {
    // Yesterday's chats do not count; today's two do, against a cap of 3.
    std::string log = "ts,ciudad,accion,nombre,telefono,extra\r\n";
    // Five old lote_open rows dated on a day long past, for phones +10 to +14. They fall outside
    // today and must not count against the cap.
    for (int i = 0; i < 5; ++i) log += "2000-01-01T10:00:00,Rosario,lote_open,Viejo,+1" + std::to_string(i) + ",\r\n";
    write_file(path(KPI_FILE), log);
    // Two rows of today through log_kpi, one for each action the cap counts, which leaves room for
    // one more chat under a cap of 3.
    log_kpi("enviado_sel", "Rosario", "Hoy", "+20", "", path(KPI_FILE));
    log_kpi("lote_open", "Rosario", "Hoy", "+21", "", path(KPI_FILE));
    AppOptions options;
    options.browser = browser_;
    options.clipboard = clipboard_;
    options.keyboard = std::make_shared<FakeKeyboard>(journal_);
    UserSettings settings;
    settings.daily_cap = 3;
    // Zero jitter removes the random spread from the batch delay.
    settings.jitter_percent = 0;
    // Saved before make_app so the window starts with the cap. The batch of A and B then opens
    // only A and stops at "3 chats abiertos hoy".
    ASSERT_TRUE(SettingsFile(settings_file()).save(settings));
    App& app = make_app(std::move(options));
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({lead("A", "+1"), lead("B", "+2")});
    set_message(app, "Hola");
    app.entry_delay()->setText("1");
    app.batch_send_all();
    finish_runs();
    EXPECT_EQ(journal_.entries().size(), 1u);
    EXPECT_EQ(app.status(), "⛔ Límite diario alcanzado (3 chats abiertos hoy). Lote detenido: 1 enviados.");

    // Now at the cap: the next batch does not start.
    app.batch_send_all();
    // The refusal comes as a dialog, and no run starts.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Límite diario");
    EXPECT_FALSE(app.run_active());
}

TEST_F(OutreachWindowTest, OutsideTheSendingHoursABatchSaysWhenItMayStart) {
    // An hour from now until two hours from now: now is outside, whatever the time of day.
    const int now = local_minute_of_day();
    AppOptions options;
    options.browser = browser_;
    options.clipboard = clipboard_;
    options.keyboard = std::make_shared<FakeKeyboard>(journal_);
    const SendingHours hours{(now + 60) % (24 * 60), (now + 120) % (24 * 60)};
    UserSettings settings;
    settings.hours_on = true;
    settings.hours = hours;
    ASSERT_TRUE(SettingsFile(settings_file()).save(settings));
    App& app = make_app(std::move(options));
    app.contacts.merge({lead("A", "+1")});
    app.batch_send_all();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Fuera de horario");
    // The dialog must contain the first five characters of the hours' own text, so the check
    // follows whatever SendingHours::text produces.
    EXPECT_TRUE(dialogs_->shown[0].text.contains(QString::fromStdString(hours.text().substr(0, 5))))
        << dialogs_->shown[0].text.toStdString();
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_FALSE(app.run_active());
}

TEST_F(OutreachWindowTest, BatchParametersFromTheEntries) {
    App& app = make_outreach_app();
    // Each case pairs the delay and limit entries with what _get_batch_params must return. Text
    // that is not a plain number ("abc", "2,5", "inf", "10.5", empty) gives 5.0 s and 50. Values
    // below 1, such as "0.2", "0" and " -3 ", become 1, and surrounding spaces are ignored.
    struct Case {
        const char* delay;
        const char* limit;
        double delay_s;
        int limit_n;
    } cases[] = {{"0.2", "0", 1.0, 1}, {"abc", "10.5", 5.0, 50}, {"2,5", "", 5.0, 50}, {"7", " -3 ", 7.0, 1},
                 {"inf", "12", 5.0, 12}};
    for (const auto& c : cases) {
        app.entry_delay()->setText(c.delay);
        app.entry_batch_limit()->setText(c.limit);
        // One app serves every case, and the entries are rewritten before each read.
        const auto [delay, limit] = app._get_batch_params();
        EXPECT_EQ(delay, c.delay_s) << c.delay;
        EXPECT_EQ(limit, c.limit_n) << c.limit;
    }
}

TEST_F(OutreachWindowTest, BatchRunsOffTheUiThreadAndEndsWithButtonsBackBeforeTheSummary) {
    App& app = make_outreach_app();
    app.chk_auto_send()->setChecked(false);
    // Charlie is suppressed, leaving Alfa (+1) and Bravo (+2). The batch opens them in list order,
    // Alfa first.
    app.contacts.merge({lead("Bravo", "+2"), lead("Alfa", "+1"), lead("Charlie", "+3")});
    suppress().assign({"+3"});
    app.entry_delay()->setText("1");
    set_message(app, "");  // falls back to "Primer Contacto"
    // The first open succeeds and the second reports failure, so Alfa counts as sent and Bravo
    // lands in the summary's pending list; the journal still shows both opens.
    browser_->answers = {true, false};
    bool buttons_back_at_summary = false;
    // Reads the window's state at the moment the "Aviso" summary appears, which proves the buttons
    // and progress bar were reset before the summary, not after it.
    dialogs_->on_show = [&](const FakeDialogs::Shown& shown) {
        if (shown.title == "Aviso")
            buttons_back_at_summary = app.btn_buscar()->isEnabled() && app.progressbar()->value() == 0;
    };
    QTest::mouseClick(app.btn_batch(), Qt::LeftButton);
    // Disabled on the click itself, while the worker runs off the UI thread.
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    // Waits for the summary dialog, then drains queued calls so the final list refresh has run.
    ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }));
    drain_posted();

    const std::string primer = app.templates().at("Primer Contacto");
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"open " + make_whatsapp_link("+1", primer), "open " + make_whatsapp_link("+2", primer)}));
    ASSERT_GE(statuses_.size(), 2u);
    // The start status counts only the two unsuppressed leads and shows the delay as 1.0s with its
    // ±30% spread.
    EXPECT_EQ(statuses_[0], "🚀 Iniciando Lote: 2 contactos | 1.0s delay (±30% al azar)...");
    EXPECT_EQ(statuses_.back(), "✅ Lote finalizado: 1 enviados.");
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].text, "Pendientes (Fallaron al abrir WhatsApp):\n\n- Bravo");
    EXPECT_TRUE(buttons_back_at_summary);
    EXPECT_TRUE(app.btn_batch()->isEnabled());
    EXPECT_TRUE(app.scroll_list()->lead_model()->row_at(0).contacted);  // Alfa, after the final refresh
}

TEST_F(OutreachWindowTest, BatchWithAllContactedOrWithoutKeyboard) {
    {
        App& app = make_outreach_app();
        app.contacts.merge({lead("A", "+1")});
        // Every listed lead is suppressed, so there is nothing to send: a "Lote listo" dialog
        // appears, and the batch button stays usable.
        suppress().assign({"+1"});
        app.batch_send_all();
        ASSERT_EQ(dialogs_->shown.size(), 1u);
        EXPECT_EQ(dialogs_->shown[0].title, "Lote listo");
        EXPECT_EQ(dialogs_->shown[0].text, "No hay prospectos nuevos en la lista. Se omiten los que ya enviaste mensajes.");
        EXPECT_TRUE(app.btn_batch()->isEnabled());
    }
    dialogs_->shown.clear();
    suppress().assign({});
    // A second app with no keyboard, whose batch fails before opening any chat.
    App& app = make_outreach_app(/*keyboard_available=*/false);
    app.contacts.merge({lead("A", "+1")});
    app.entry_delay()->setText("7");
    bool buttons_off_during_error = false;
    // Records whether the batch button was still disabled while the error dialog was up.
    dialogs_->on_show = [&](const FakeDialogs::Shown&) { buttons_off_during_error = !app.btn_batch()->isEnabled(); };
    app.batch_send_all();
    drain_posted();
    EXPECT_TRUE(buttons_off_during_error);
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].text, "La librería de automatización no está instalada. No se puede usar el Auto-Envío.");
    // The status stays at the start line, since the run ended on the error before any chat.
    EXPECT_EQ(app.status(), "🚀 Iniciando Lote: 1 contactos | 7.0s delay (±30% al azar)...");
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_TRUE(app.btn_batch()->isEnabled());
}

TEST_F(OutreachWindowTest, ClosingDuringABatchDoesNotWaitForTheDelay) {
    App& app = make_outreach_app();
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({lead("A", "+1"), lead("B", "+2")});
    app.entry_delay()->setText("600");
    app.batch_send_all();
    // Waits until A's chat is opened and suppressed, so the worker is in its 600 s pause.
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 1 && suppress().size() == 1; }));
    app.close();
    const auto before = std::chrono::steady_clock::now();
    app_.reset();  // joins the worker, which wakes from its 600 s wait
    // Ending in under 60 s shows the pause was cut short rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    // B was never opened, and only +1 reached the suppression file.
    EXPECT_EQ(journal_.entries().size(), 1u);
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), "+1");
}

TEST_F(OutreachWindowTest, ExportWritesTheWorkbookOrSaysWhyNot) {
    App& app = make_outreach_app();
    app.contacts.merge({lead("A", "+5493415550000", "a@a.com", "https://a.com")});
    // The answer has no extension, yet the workbook is written as "lista.xlsx", as the success
    // text and the file check show.
    dialogs_->file_answers = {QString::fromStdString(path("lista").string())};
    app.export_to_excel();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[0].kind, "save");
    EXPECT_EQ(dialogs_->shown[0].title, "Guardar Lista Premium Korvante");
    EXPECT_EQ(dialogs_->shown[0].text, "Excel Files (*.xlsx)");
    EXPECT_EQ(dialogs_->shown[1].title, "Éxito");
    EXPECT_EQ(dialogs_->shown[1].text,
              "¡Excel Premium generado!\nUbicación: " + QString::fromStdString(path("lista.xlsx").string()));
    EXPECT_TRUE(std::filesystem::exists(path("lista.xlsx")));

    dialogs_->shown.clear();
    // An empty answer counts as a cancel: the save dialog is the only one shown, with no error
    // after it.
    dialogs_->file_answers = {""};  // cancelled
    app.export_to_excel();
    EXPECT_EQ(dialogs_->shown.size(), 1u);

    dialogs_->shown.clear();
    // A path inside a missing folder makes the write fail, and the error dialog adds the reason
    // after its fixed first line.
    dialogs_->file_answers = {QString::fromStdString((path("no-such-folder") / "x.xlsx").string())};
    app.export_to_excel();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, "error");
    EXPECT_EQ(dialogs_->shown[1].title, "Error");
    EXPECT_TRUE(dialogs_->shown[1].text.startsWith("No se pudo crear el Excel:\n")) << dialogs_->shown[1].text.toStdString();
    // The text is longer than the prefix alone, so the reason part is not empty.
    EXPECT_GT(dialogs_->shown[1].text.size(), QString("No se pudo crear el Excel:\n").size());
}

}  // namespace
