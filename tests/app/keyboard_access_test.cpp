// The window for a keyboard or screen-reader user: what assistive tools read (through
// QAccessible, as the platform bridges do), the Tab order, Enter on buttons, the focus
// during a run, and Qt's own dialogs in Spanish.

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

#include <chrono>
#include <vector>

#include "app/keyboard_access.h"
#include "app/lead_card_delegate.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/search_form.h"
#include "app/message_panel.h"
#include "app/run_announcer.h"
#include "app/lead_filter_bar.h"
#include "app_fixture.h"
#include "support/fake_desktop.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// The parameters put email before website, but the Contact initializer takes website before email,
// so the arguments are swapped on purpose.
Contact lead(const std::string& name, const std::string& phone, const std::string& email = "",
             const std::string& website = "") {
    return Contact{name, phone, website, email, "", ""};
}

QString accessible_name(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->text(QAccessible::Name) : QString("<none>");
}

// What screen readers are told through an announcer: each text it shows them, in order.
class Heard {
public:
    // The announcer is also the connection's context object, so the connection is dropped when the
    // announcer is destroyed.
    explicit Heard(RunAnnouncer* announcer) {
        QObject::connect(announcer, &RunAnnouncer::announced, announcer,
                         [this](const QString& text) { texts.push_back(text); });
    }
    std::vector<QString> texts;
};

// Browser, clipboard and keyboard are fakes that write into journal_, so each chat that is opened
// becomes one journal entry. All three auto-send timings are zero.
class KeyboardAccessTest : public AppTest {
protected:
    App& make_shown_app(AppOptions options = {}) {
        options.browser = browser_;
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        options.auto_send = AutoSendTiming{0, 0, 0};
        App& app = make_app(std::move(options));
        app.show();
        app.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app));
        return app;
    }

    // journal_ is declared before browser_ so that it is constructed first; browser_'s initializer
    // takes it.
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
};

TEST(WithoutPictures, KeepsTheWords) {
    EXPECT_EQ(without_pictures("🔍 Buscar"), "Buscar");
    EXPECT_EQ(without_pictures("📊 Excel PRO (Súper VIP)"), "Excel PRO (Súper VIP)");
    EXPECT_EQ(without_pictures("⏳ Delay (segundos)"), "Delay (segundos)");
    EXPECT_EQ(without_pictures("🧑‍💻 Año ❤️ 5"), "Año 5");
    EXPECT_EQ(without_pictures("+ Nueva"), "+ Nueva");
}

TEST_F(KeyboardAccessTest, ButtonsAndTabsAreNamedByTheirWords) {
    App& app = make_shown_app();
    const std::pair<QPushButton*, QString> buttons[] = {
        {app.btn_buscar(), "Buscar"},
        {app.btn_batch(), "Enviar en Lote"},
        {app.btn_excel(), "Excel PRO (Súper VIP)"},
        {app.btn_limpiar(), "Limpiar Lista"},
        {app.btn_vaciar(), "Vaciar Filtro Histórico"},
        {app.message_panel()->btn_adjuntar(), "Adjuntar imagen o PDF"},
    };
    for (const auto& [button, name] : buttons) EXPECT_EQ(accessible_name(button), name);
    EXPECT_EQ(accessible_name(app.entry_delay()), "Delay (segundos)");
    EXPECT_EQ(app.tabview()->tabBar()->accessibleTabName(0), "Buscador");
    EXPECT_EQ(app.tabview()->tabBar()->accessibleTabName(1), "Estadísticas / Dashboard");
    // The visible texts stay as they are.
    EXPECT_EQ(app.btn_buscar()->text(), "🔍 Buscar");
    EXPECT_EQ(app.tabview()->tabText(0), "🔍 Buscador");
}

TEST_F(KeyboardAccessTest, TabFollowsTheScreenAndLeavesTheMessageBox) {
    App& app = make_shown_app();
    MessagePanel* panel = app.message_panel();
    // The expected order follows the screen: search form, send settings, message panel, filter
    // bar, list, then the bottom actions.
    const std::vector<QWidget*> order = {
        app.entry_rubro(),       app.entry_city(),         app.entry_limit(),          app.btn_buscar(),
        app.entry_delay(),       app.entry_batch_limit(),  app.chk_auto_send(),        app.search_form()->chk_zonas(),
        panel->template_selector(),
        panel->btn_save_current(), panel->btn_add_template(), panel->txt_msg(),         panel->btn_adjuntar(),
        app.filter_bar()->entry_filtro(), app.filter_bar()->chk_sin_contactar(), app.filter_bar()->chk_con_email(),
        app.filter_bar()->chk_con_whatsapp(),
        app.filter_bar()->cmb_etapa(),
        app.scroll_list(),       app.btn_batch(),          app.btn_excel(),            app.btn_limpiar(),
        app.btn_vaciar()};
    const QString text_before = panel->txt_msg()->toPlainText();
    order.front()->setFocus();
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Stops at the first break in the order and names the widget before it and the one that
        // came instead.
        ASSERT_EQ(QApplication::focusWidget(), order[i])
            << "after " << order[i - 1]->objectName().toStdString() << " came "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
    EXPECT_EQ(panel->txt_msg()->toPlainText(), text_before);
}

TEST_F(KeyboardAccessTest, CardsTellTheirStatesInWordsAndOfferAbrirChat) {
    App& app = make_shown_app();
    // Alfa has both an e-mail and a web site, so it is named "lead oro"; Beta has neither.
    app.contacts.merge({lead("Alfa", "+5493415550001", "a@alfa.com", "alfa.com"), lead("Beta", "+5493415550002")});
    // Putting Beta's number on the suppression list is what marks its card "contactado".
    suppress().assign({"+5493415550002"});
    app.refresh_tree();
    LeadListView* list = app.scroll_list();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::List);
    EXPECT_EQ(iface->text(QAccessible::Name), "Prospectos");
    EXPECT_TRUE(iface->text(QAccessible::Description).contains("Nombre del Negocio"));
    ASSERT_EQ(iface->childCount(), 2);
    QAccessibleInterface* alfa = iface->child(0);
    QAccessibleInterface* beta = iface->child(1);
    // The parts of a card's name come in this order: name, tier, phone, e-mail, Instagram,
    // Facebook, contacted.
    EXPECT_EQ(alfa->text(QAccessible::Name),
              "Alfa, lead oro, +5493415550001, email a@alfa.com, sin Instagram, sin Facebook");
    EXPECT_EQ(beta->text(QAccessible::Name), "Beta, +5493415550002, sin email, sin Instagram, sin Facebook, contactado");
    EXPECT_EQ(iface->indexOfChild(beta), 1);
    // The contacted card is marked on screen too, not by its colour alone.
    EXPECT_EQ(card_style(list->lead_model()->row_at(1)).mark_text, "✓ Contactado");
    EXPECT_TRUE(card_style(list->lead_model()->row_at(0)).mark_text.isEmpty());

    // Focused only while the list has the focus.
    list->setFocus();
    // The card counts as focused only when it is the current row and the list holds the focus.
    list->setCurrentIndex(list->lead_model()->index(0));
    EXPECT_TRUE(iface->child(0)->state().focused);
    app.entry_rubro()->setFocus();
    EXPECT_FALSE(iface->child(0)->state().focused);

    // The first action opens the chat, like Enter and the painted button; the others set the
    // card's stage or open its notes.
    QAccessibleActionInterface* actions = iface->child(0)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
              (QStringList{"Abrir Chat", "Etapa: Nuevo", "Etapa: Contactado", "Etapa: Respondió", "Etapa: Interesado",
                           "Etapa: Cliente", "Etapa: No interesado", "Etapa: No contactar", "Notas y seguimiento"}));
    // Auto-send is off and the message has text, so "Abrir Chat" opens one chat with that text.
    app.chk_auto_send()->setChecked(false);
    app.message_panel()->txt_msg()->setPlainText("Hola");
    actions->doAction("Abrir Chat");
    // The action only queues the send (see below): the chat comes from the event loop.
    EXPECT_TRUE(wait_until([&] { return app.status() == "💬 Chat abierto: Alfa | Filtro: 2"; }))
        << app.status().toStdString();
    finish_runs();
    // One journal entry means exactly one chat was opened through the fakes.
    EXPECT_EQ(journal_.entries().size(), 1u);
    EXPECT_TRUE(accessible_name(list).contains("Prospectos"));
}

// A screen reader's call waits for the action to return: the question a chat may ask first
// comes after it, from the event loop, never inside the call.
TEST_F(KeyboardAccessTest, AbrirChatReturnsBeforeTheQuestionItLeadsTo) {
    App& app = make_shown_app();
    Contact fixed = lead("Gama", "+5493414217788");
    // Each row leads to a question before its chat: Beta because its number is on the suppression
    // list, Gama because it is a fixed line.
    fixed.tipo_linea = LineType::Fixed;
    app.contacts.merge({lead("Beta", "+5493415550002"), fixed});
    suppress().assign({"+5493415550002"});
    app.refresh_tree();
    app.chk_auto_send()->setChecked(false);
    app.message_panel()->txt_msg()->setPlainText("Hola");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(app.scroll_list());
    ASSERT_EQ(iface->childCount(), 2);

    for (int row = 0; row < 2; ++row) {
        dialogs_->shown.clear();
        iface->child(row)->actionInterface()->doAction("Abrir Chat");
        // Right after doAction nothing may have been shown. The streamed shown[0] is evaluated
        // only when the check fails, and then shown is not empty.
        EXPECT_TRUE(dialogs_->shown.empty()) << "row " << row << ": " << dialogs_->shown[0].title.toStdString();
        ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); })) << "row " << row;
        finish_runs();
        ASSERT_EQ(dialogs_->shown.size(), 1u) << "row " << row;
        EXPECT_EQ(dialogs_->shown[0].kind, "question") << "row " << row;
    }
    // Both questions were answered "No": no chat opened.
    EXPECT_TRUE(journal_.entries().empty());
}

// Keys sent one after another with no event loop between them: typed faster than any pause.
TEST_F(KeyboardAccessTest, TheFilterCountIsSaidOnceTypingPauses) {
    AppOptions options;
    // A 1 ms pause still needs the event loop. keyClicks sends every key without running it, so no
    // count can be said between keys.
    options.filter_announce_pause = std::chrono::milliseconds(1);
    App& app = make_shown_app(std::move(options));
    // Said politely: a notification, not an alert that cuts in.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app.status_announcer())->role(), QAccessible::Notification);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app.announcer())->role(), QAccessible::AlertMessage);
    Heard heard(app.status_announcer());
    // "abcde" matches only the first lead, and "abcd" matches the first two: 1 of 6, then 2 of 6.
    app.contacts.merge({lead("abcde", "+1"), lead("abcd", "+2"), lead("abc", "+3"), lead("ab", "+4"),
                        lead("a", "+5"), lead("zz", "+6")});
    app.refresh_tree();

    QTest::keyClicks(app.filter_bar()->entry_filtro(), "abcde");
    EXPECT_TRUE(heard.texts.empty());
    ASSERT_TRUE(wait_until([&] { return !heard.texts.empty(); }));
    // Waiting a little longer lets any second announcement arrive, so the check proves there was
    // exactly one.
    QTest::qWait(20);
    EXPECT_EQ(heard.texts, std::vector<QString>{"Mostrando 1 de 6"});

    // The next pause says the new count; a filter cleared before it says nothing.
    QTest::keyClick(app.filter_bar()->entry_filtro(), Qt::Key_Backspace);
    ASSERT_TRUE(wait_until([&] { return heard.texts.size() == 2; }));
    EXPECT_EQ(heard.texts.back(), "Mostrando 2 de 6");
    QTest::keyClick(app.filter_bar()->entry_filtro(), Qt::Key_Backspace);
    // The Escape clears the filter before its pause ends, so no third count is said.
    QTest::keyClick(app.filter_bar()->entry_filtro(), Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(heard.texts.size(), 2u);
}

TEST_F(KeyboardAccessTest, ABatchsProgressIsSaidAtMostOncePerGapAndItsEndAsAnAlert) {
    AppOptions options;
    // With a one-hour gap, only the first progress text of the three sends falls outside it and is
    // said.
    options.progress_announce_gap = std::chrono::hours(1);
    App& app = make_shown_app(std::move(options));
    Heard polite(app.status_announcer());
    Heard alerts(app.announcer());
    app.chk_auto_send()->setChecked(false);
    app.message_panel()->txt_msg()->setPlainText("Hola");
    app.contacts.merge({lead("A", "+1"), lead("B", "+2"), lead("C", "+3")});
    app.entry_delay()->setText("1");
    app.batch_send_all();
    finish_runs();

    ASSERT_EQ(journal_.entries().size(), 3u);
    EXPECT_EQ(polite.texts, std::vector<QString>{"Enviando... (1/3) a A"});
    EXPECT_EQ(alerts.texts, std::vector<QString>{"✅ Lote finalizado: 3 enviados."});
}

TEST_F(KeyboardAccessTest, EnterPressesTheFocusedButton) {
    App& app = make_shown_app();
    app.btn_excel()->setFocus();
    QTest::keyClick(app.btn_excel(), Qt::Key_Return);
    // Return on a focused button triggers it; the export's first dialog is titled "Exportar".
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Exportar");
}

TEST_F(KeyboardAccessTest, ARunKeepsTheFocusOffOtherActionsAndGivesItBack) {
    App& app = make_shown_app();
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({lead("A", "+1"), lead("B", "+2")});
    // A 600 delay keeps the batch in its pause after the first chat, which leaves time to stop it.
    app.entry_delay()->setText("600");
    app.btn_batch()->setFocus();
    QTest::keyClick(app.btn_batch(), Qt::Key_Space);
    // The batch button is disabled while the run lasts, so a second key press cannot start another
    // batch.
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    // The focus goes to the run's stop button, never to the next action ("Excel PRO").
    EXPECT_EQ(QApplication::focusWidget(), app.btn_detener());
    ASSERT_TRUE(wait_until([&] { return journal_.entries().size() == 1; }));
    // A second Space stops the batch in its pause, and the focus comes back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    finish_runs();
    EXPECT_EQ(QApplication::focusWidget(), app.btn_batch());
    EXPECT_FALSE(app.btn_detener()->isEnabled());
    EXPECT_EQ(journal_.entries().size(), 1u);
    EXPECT_EQ(app.status(), "⏹ Lote detenido: 1 abiertos, 0 fallidos.");
    for (const auto& shown : dialogs_->shown) EXPECT_NE(shown.kind, "save");
}

TEST(SpanishDialogs, QtsOwnButtonsAndLabelsSpeakSpanish) {
    // Qt's own dialogs are tested against Qt's Spanish catalogs, which come from a system package.
    ASSERT_TRUE(load_spanish_translations()) << "qt6-translations-l10n is missing: run scripts/install-deps";
    QMessageBox box(QMessageBox::Question, "Ya contactado", "¿Reenviar?", QMessageBox::Yes | QMessageBox::No);
    // Button texts may carry '&' mnemonic markers, so those are removed before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Sí");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "No");

    QFileDialog dialog(nullptr, "Guardar Lista Premium Korvante");
    // Qt's own widget dialog is built instead of the native one, so its children can be found by
    // object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* file_name = dialog.findChild<QLabel*>("fileNameLabel");
    ASSERT_NE(file_name, nullptr);
    EXPECT_FALSE(file_name->text().contains("File name")) << file_name->text().toStdString();
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    QStringList texts;
    for (QPushButton* b : buttons) texts << b->text().remove('&');
    EXPECT_TRUE(texts.contains("Guardar")) << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains("Cancelar")) << texts.join(", ").toStdString();
}

}  // namespace
