// Stages, notes and follow-ups through the real window: set on a card by key and by its menu,
// kept across a restart, honoured by the sends, filtered, counted and shown on the dashboard.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/dashboard_panel.h"
#include "app/lead_detail_panel.h"
#include "app/lead_filter_bar.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/user_settings.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "records/sqlite_lead_store.h"
#include "support/fake_desktop.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// The four phones differ only in their last digit; make_stage_app merges only the first three, and
// DELTA appears only in the dashboard test, written straight into the store, so it counts in the
// funnel without ever being a card.
const std::string ALFA = "+5493415550001";
const std::string BETA = "+5493415550002";
const std::string GAMMA = "+5493415550003";
const std::string DELTA = "+5493415550004";

// Only name and phone are filled and every other field is left empty, so nothing but the stage can
// change how the card or the message looks.
Contact lead(const std::string& name, const std::string& phone) {
    return Contact{name, phone, "", "", "", "", {}, {}};
}

// Today moved by from_today days, in ISO form (yyyy-MM-dd): day(-3) is three days ago. Tests match
// stage_at by this prefix or add a time after it, so they hold on whatever date the suite runs.
std::string day(int from_today) {
    return QDate::currentDate().addDays(from_today).toString(Qt::ISODate).toStdString();
}

class LeadStageWindowTest : public AppTest {
protected:
    // Fake browser, clipboard and keyboard all write into journal_, so the order of links and keys
    // can be read back from one place. The restart test calls this twice, and the second window
    // reads what the first one kept.
    App& make_stage_app() {
        AppOptions options;
        options.browser = browser_;
        options.clipboard = clipboard_;
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        App& app = make_app(std::move(options));
        // The kept stages are read by the store worker, after the list.
        EXPECT_TRUE(wait_until([&] { return app.statuses_ready(); }));
        app.chk_auto_send()->setChecked(false);
        app.contacts.merge({lead("Alfa", ALFA), lead("Beta", BETA), lead("Gamma", GAMMA)});
        // Merging alone does not give the model rows; without this redraw row_of_phone would find
        // no card for any of the three phones.
        app.refresh_tree();
        app.resize(1100, 600);
        app.show();
        // Waiting for the exposed window lets visualRect and the pointer and key events in the
        // tests land on cards that are really laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app));
        return app;
    }

    // Focus comes first, so that a digit key or a keyboard menu sent to the list afterwards acts
    // on the card made current here.
    static void make_current(App& app, const std::string& phone) {
        LeadListView* list = app.scroll_list();
        list->setFocus(Qt::OtherFocusReason);
        list->setCurrentIndex(list->lead_model()->index(list->lead_model()->row_of_phone(phone)));
    }

    // The reference points into the model's rows, which a change of stage can replace, so each
    // check calls row_of again and keeps no earlier result.
    static const LeadRow& row_of(App& app, const std::string& phone) {
        const LeadListModel* model = app.scroll_list()->lead_model();
        return model->row_at(model->row_of_phone(phone));
    }

    // Keeps only journal entries starting with "open " and cuts those five characters off, leaving
    // the opened links in the order they were opened.
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const std::string& entry : journal_.entries()) {
            if (entry.starts_with("open "))
                out.push_back(entry.substr(5));
        }
        return out;
    }

    // Declared before browser_ and clipboard_, so it is built first and both fakes get a journal
    // that already exists.
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(journal_);
};

}  // namespace

TEST_F(LeadStageWindowTest, AStageSetByKeyAndByTheCardsMenuSurvivesARestart) {
    {
        App& app = make_stage_app();
        make_current(app, ALFA);
        // A digit on the focused list sets the current card's stage; across these tests 3 is
        // Respondió, 4 Interesado, 5 Cliente, 6 No interesado and 7 No contactar.
        QTest::keyClick(app.scroll_list(), Qt::Key_4);
        EXPECT_EQ(row_of(app, ALFA).status.stage, Stage::Interesado);
        // The card says it in words.
        EXPECT_EQ(card_style(row_of(app, ALFA)).mark_text, "Interesado");
        // A prefix check, because stage_at starts with the date and may go on with a time of day.
        EXPECT_TRUE(row_of(app, ALFA).status.stage_at.starts_with(day(0)));

        // The pointer's menu on Beta's card, and a click on «Cliente».
        LeadListView* list = app.scroll_list();
        // The point is the centre of Beta's card in viewport coordinates, and the global point is
        // mapped from the viewport as well, so the menu is for Beta and not for the current card,
        // Alfa.
        const QPoint at = list->visualRect(list->lead_model()->index(list->lead_model()->row_of_phone(BETA))).center();
        QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &right_click);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The fifth action must read "&5 Cliente": the ampersand makes 5 its mnemonic, the same
        // digit that sets Cliente from the list.
        QAction* cliente = menu->actions().at(4);
        EXPECT_EQ(cliente->text(), "&5 Cliente");
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(cliente).center());
        EXPECT_EQ(row_of(app, BETA).status.stage, Stage::Cliente);

        // The keyboard's menu opens on the current card; its digit picks the stage.
        make_current(app, GAMMA);
        QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(list, &menu_key);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The digit typed into the open menu fires the action whose mnemonic it is, so 6 picks No
        // interesado with no click.
        QTest::keyClick(menu, Qt::Key_6);
        EXPECT_EQ(row_of(app, GAMMA).status.stage, Stage::NoInteresado);
    }
    // The first window is destroyed here, so the stages checked below can only have come from what
    // the store kept.
    app_.reset();
    App& again = make_stage_app();
    EXPECT_EQ(row_of(again, ALFA).status.stage, Stage::Interesado);
    EXPECT_EQ(row_of(again, BETA).status.stage, Stage::Cliente);
    EXPECT_EQ(row_of(again, GAMMA).status.stage, Stage::NoInteresado);
}

TEST_F(LeadStageWindowTest, TheCardsAccessibleActionsAreNamedByTheStage) {
    App& app = make_stage_app();
    LeadListView* list = app.scroll_list();
    // The card is the list's accessible child at Beta's row; its actions are named "Etapa: " plus
    // the stage's words and each is bound to that stage's digit key.
    QAccessibleInterface* card =
        QAccessible::queryAccessibleInterface(list)->child(list->lead_model()->row_of_phone(BETA));
    ASSERT_NE(card, nullptr);
    QAccessibleActionInterface* actions = card->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains("Etapa: No contactar"));
    EXPECT_EQ(actions->keyBindingsForAction("Etapa: Respondió"), QStringList{"3"});
    actions->doAction("Etapa: Respondió");
    // Posted events are run before the check, so the stage set by the action is in the model by
    // then.
    drain_posted();
    EXPECT_EQ(row_of(app, BETA).status.stage, Stage::Respondio);
    // The rows were replaced: the card is asked for anew.
    card = QAccessible::queryAccessibleInterface(list)->child(list->lead_model()->row_of_phone(BETA));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->text(QAccessible::Name).contains("etapa Respondió"))
        << card->text(QAccessible::Name).toStdString();
}

TEST_F(LeadStageWindowTest, NoContactarSurvivesVaciarFiltroAndNoSendReachesIt) {
    App& app = make_stage_app();
    make_current(app, BETA);
    QTest::keyClick(app.scroll_list(), Qt::Key_7);
    ASSERT_EQ(row_of(app, BETA).status.stage, Stage::NoContactar);
    // Gamma goes into the suppression list, which vaciar_filtro empties below; the batch still
    // opens Gamma, while Beta stays out because of its stage alone.
    suppress().add_and_save(GAMMA);

    // The queued yes answers vaciar_filtro's confirmation question.
    dialogs_->yes_no_answers = {true};
    app.vaciar_filtro();
    drain_posted();
    ASSERT_FALSE(dialogs_->shown.empty());
    EXPECT_TRUE(dialogs_->shown.back().text.contains("«No contactar» se mantiene"))
        << dialogs_->shown.back().text.toStdString();
    EXPECT_TRUE(app.status().contains("«No contactar» se mantiene")) << app.status().toStdString();
    EXPECT_EQ(row_of(app, BETA).status.stage, Stage::NoContactar);

    app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
    app.entry_delay()->setText("1");
    app.batch_send_all();
    finish_runs();
    // Only Alfa and Gamma are opened, in list order, each with {nombre} replaced by that lead's
    // name.
    EXPECT_EQ(opened(), (std::vector<std::string>{make_whatsapp_link(ALFA, "Hola Alfa"),
                                                  make_whatsapp_link(GAMMA, "Hola Gamma")}));

    // Nor a single send, whose refusal says why.
    dialogs_->shown.clear();
    app.send_single(QString::fromStdString(BETA));
    finish_runs();
    // Still two links: the single send to Beta opened nothing, and its refusal is the only dialog
    // shown.
    EXPECT_EQ(opened().size(), 2U);
    ASSERT_EQ(dialogs_->shown.size(), 1U);
    EXPECT_EQ(dialogs_->shown[0].text, "Beta: Pidió no ser contactado.");
}

TEST_F(LeadStageWindowTest, AChatMakesTheLeadContactadoAndTheFooterReachesEveryChatLink) {
    UserSettings settings;
    settings.pie_mensaje = "Si no querés recibir más mensajes, respondé BAJA.";
    // The footer is saved before the window starts, so the window reads it at start with no change
    // to settings on screen.
    ASSERT_TRUE(SettingsFile(settings_file()).save(settings));
    App& app = make_stage_app();
    app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
    app.send_single(QString::fromStdString(ALFA));
    finish_runs();
    app.entry_delay()->setText("1");
    app.batch_send_all();
    finish_runs();
    const std::string footer = "\n\nSi no querés recibir más mensajes, respondé BAJA.";
    // Three links, not four: Alfa, already reached by the single send, is not sent again by the
    // batch, which opens Beta and then Gamma. Each message is followed by a blank line and then
    // the footer.
    EXPECT_EQ(opened(), (std::vector<std::string>{make_whatsapp_link(ALFA, "Hola Alfa" + footer),
                                                  make_whatsapp_link(BETA, "Hola Beta" + footer),
                                                  make_whatsapp_link(GAMMA, "Hola Gamma" + footer)}));
    const LeadStatus alfa = app.lead_status(ALFA);
    EXPECT_EQ(alfa.stage, Stage::Contactado);
    // The status also records which template the chat used, the one current in the window.
    EXPECT_EQ(alfa.plantilla, app.current_template_name());
    EXPECT_EQ(row_of(app, GAMMA).status.stage, Stage::Contactado);
}

TEST_F(LeadStageWindowTest, TheFollowUpFilterShowsWhatIsDueAndTheStatusLineCountsIt) {
    {
        // The store is opened and closed inside this block, before the window opens the same file.
        // Alfa's follow-up was two days ago and Gamma's is tomorrow.
        SqliteLeadStore store(path(LEAD_DB_FILE));
        store.set_notes(ALFA, "", day(-2), day(-3));
        store.set_notes(GAMMA, "", day(1), day(-3));
    }
    App& app = make_stage_app();
    // Beta's follow-up is given in the panel, opened on the current card by keyboard.
    make_current(app, BETA);
    QTest::keyClick(app.scroll_list(), Qt::Key_F2);
    LeadDetailPanel* panel = app.detail_panel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->txt_notas()->hasFocus());
    QTest::keyClicks(panel->txt_notas(), "Llamar el lunes");
    panel->chk_seguimiento()->setChecked(true);
    // Beta's follow-up is today and Alfa's is overdue, so the status line counts one of each;
    // Gamma, due tomorrow, counts in neither.
    panel->date_seguimiento()->setDate(QDate::currentDate());
    QTest::mouseClick(panel->btn_guardar_notas(), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(app.lead_status(BETA).notas, "Llamar el lunes");
    EXPECT_TRUE(app.status().contains("📅 Seguimiento: 1 para hoy, 1 vencidos")) << app.status().toStdString();
    // Opened again, it shows what was kept; Escape closes it and the list has the focus back.
    QTest::keyClick(app.scroll_list(), Qt::Key_F2);
    EXPECT_EQ(panel->txt_notas()->toPlainText(), "Llamar el lunes");
    EXPECT_TRUE(panel->chk_seguimiento()->isChecked());
    QTest::keyClick(panel->txt_notas(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(app.scroll_list()->hasFocus());

    const struct {
        const char* choice;
        std::vector<std::string> shown;
    } cases[] = {{"Seguimiento: para hoy", {BETA}},
                 {"Seguimiento: vencidos", {ALFA}},
                 {"Todas las etapas", {ALFA, BETA, GAMMA}}};
    QComboBox* box = app.filter_bar()->cmb_etapa();
    for (const auto& c : cases) {
        // Each option is picked by its text; the model's rows are read in order after each change,
        // and "Todas las etapas" brings all three back.
        box->setCurrentIndex(box->findText(c.choice));
        const LeadListModel* model = app.scroll_list()->lead_model();
        std::vector<std::string> shown;
        for (int r = 0; r < model->rowCount(); ++r) shown.push_back(model->row_at(r).contact.telefono);
        EXPECT_EQ(shown, c.shown) << c.choice;
    }
}

TEST_F(LeadStageWindowTest, TheDashboardGivesTheFunnelAndTheReplyRatePerTemplate) {
    {
        SqliteLeadStore store(path(LEAD_DB_FILE));
        const std::string recent = day(-3) + "T10:00:00";
        // All four chats are three days old, so they fall inside the last 30 days; Alfa then
        // reaches Respondió and Gamma Cliente.
        for (const auto& [phone, plantilla] : {std::pair{ALFA, "Primer Contacto"}, std::pair{BETA, "Primer Contacto"},
                                               std::pair{GAMMA, "Promoción"}, std::pair{DELTA, "Primer Contacto"}})
            store.record_chat(phone, plantilla, recent);
        store.set_stage(ALFA, Stage::Respondio, recent);
        store.set_stage(GAMMA, Stage::Cliente, recent);
        // Contacted before the last 30 days: outside the funnel.
        store.record_chat("+5493415550009", "Promoción", day(-40) + "T10:00:00");
        store.set_stage("+5493415550009", Stage::Cliente, day(-35));
    }
    App& app = make_stage_app();
    app.update_dashboard();
    // Traced: 4 chats in 30 days (the one 40 days old is left out); Alfa and Gamma got past
    // contactado, 2 of 4 = 50 %; only Gamma, a client, counts as interested, 1 of 2 = 50 %; and it
    // is the 1 client, 1 of 1 = 100 %. A later stage thus counts at each step before it.
    EXPECT_EQ(app.dashboard_panel()->lbl_embudo()->text(),
              "Embudo (últimos 30 días): 4 contactados → 2 respondieron (50 %) → 1 interesados (50 %) → 1 cliente "
              "(100 %)");
    // Primer Contacto went to Alfa, Beta and Delta and only Alfa answered, 1 of 3 = 33 %;
    // Promoción went to Gamma, 1 of 1.
    EXPECT_EQ(app.dashboard_panel()->lbl_plantillas()->text(),
              "Respuesta por plantilla: Primer Contacto 1 de 3 (33 %) · Promoción 1 de 1 (100 %)");
    EXPECT_EQ(app.dashboard_panel()->lbl_embudo()->accessibleName(), app.dashboard_panel()->lbl_embudo()->text());
}

TEST_F(LeadStageWindowTest, ABusinessFoundAgainAfterTheListWasClearedComesBackWithItsStage) {
    App& app = make_stage_app();
    app.set_lead_stage(QString::fromStdString(BETA), Stage::NoContactar);
    dialogs_->yes_no_answers = {true};
    // The yes answers the question clear_all asks; afterwards the model holds no lead at all.
    app.clear_all();
    ASSERT_EQ(app.scroll_list()->lead_model()->total_count(), 0);
    // A search adds what it finds to the table and redraws the list.
    app.contacts.merge({lead("Beta", BETA)});
    app.refresh_tree();
    // The stage comes back with the phone even though the list was emptied, so stages are kept
    // apart from the lead list.
    EXPECT_EQ(row_of(app, BETA).status.stage, Stage::NoContactar);
    EXPECT_EQ(card_style(row_of(app, BETA)).mark_text, "No contactar");
}
