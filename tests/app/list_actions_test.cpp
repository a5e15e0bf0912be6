/*
 * Tests the window's list actions through the AppTest fixture: the order and contacted marks of
 * the lead list, export to Excel with its messages for cut cells and for failure, clearing the
 * list with its question and its undo, emptying the suppression filter with its dialogs, file
 * removal and KPI log line, and the dashboard's figures with their accessible names. Each dialog
 * is answered ahead through dialogs_->yes_no_answers or file_answers, and every dialog shown is
 * kept in dialogs_->shown for the checks. Leads are built by lead and read back from the list
 * model by shown_names.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app_fixture.h"
#include "records/kpi_log.h"

using namespace korvante;
using korvante::testing::AppTest;
using korvante::testing::read_file;
using korvante::testing::write_file;

namespace {
// The parameters take email before web, while Contact takes web before email; the braces put each
// in its own field.
Contact lead(const std::string& name, const std::string& phone, const std::string& email = "",
             const std::string& web = "", const std::string& ig = "") {
    return Contact{name, phone, web, email, ig, ""};
}

std::vector<std::string> shown_names(App& app) {
    std::vector<std::string> names;
    const auto* model = app.scroll_list()->lead_model();
    for (int i = 0; i < model->rowCount(); ++i) names.push_back(model->row_at(i).contact.nombre);
    return names;
}
}  // namespace

TEST_F(AppTest, RefreshTreeSortsByNameAndMarksContactedLeads) {
    App& app = make_app();
    app.contacts.merge({lead("Zeta Propiedades", "+1"), lead("Ábaco Inmuebles", "+2"), lead("Casa A", "+3"),
                        lead("casa Norte", "+4"), lead("Casa 1", "+5"), lead("Casa norte", "+6")});
    suppress().assign({"+3"});
    app.refresh_tree();
    // Case is ignored (Casa A comes before casa Norte), the two names equal but for case keep
    // their merge order, and Ábaco comes after Zeta, so the accented letter is not read as a plain
    // A.
    EXPECT_EQ(shown_names(app), (std::vector<std::string>{"Casa 1", "Casa A", "casa Norte", "Casa norte",
                                                          "Zeta Propiedades", "Ábaco Inmuebles"}));
    const auto* model = app.scroll_list()->lead_model();
    // Row 1 is Casa A, phone +3, the suppressed one.
    EXPECT_TRUE(model->row_at(1).contacted);
    EXPECT_FALSE(model->row_at(0).contacted);
}

TEST_F(AppTest, ExportSaysHowManyCellsWereCutAndWhyItFailedInSpanish) {
    // 40,000 characters, over Excel's cell limit of 32,767 named in the message.
    const std::string too_long(40'000, 'a');
    const struct {
        std::vector<Contact> leads;
        QString added;
    } cases[] = {
        {{lead("A", "+1", "a@a.com", "https://a.com")}, ""},
        {{lead(too_long, "+1")}, "\n1 celda superaba el máximo de Excel (32.767 caracteres) y se recortó."},
        {{lead(too_long, "+1", too_long), lead("B", "+2", "", "", too_long)},
         "\n3 celdas superaban el máximo de Excel (32.767 caracteres) y se recortaron."},
    };
    App& app = make_app();
    const QString target = QString::fromStdString(path("lista.xlsx").string());
    for (const auto& c : cases) {
        app.contacts.clear();
        app.contacts.merge(c.leads);
        dialogs_->shown.clear();
        dialogs_->file_answers = {target};
        app.export_to_excel();
        // Two dialogs per export; the second carries the result.
        ASSERT_EQ(dialogs_->shown.size(), 2u);
        EXPECT_EQ(dialogs_->shown[1].title, "Éxito");
        EXPECT_EQ(dialogs_->shown[1].text, "¡Excel Premium generado!\nUbicación: " + target + c.added);
    }

    dialogs_->shown.clear();
    const std::filesystem::path missing = path("no-such-folder");
    dialogs_->file_answers = {QString::fromStdString((missing / "x.xlsx").string())};
    app.export_to_excel();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].title, "Error");
    const QString reason = "No se pudo crear el Excel:\nNo se pudo crear un archivo en la carpeta " +
                           QString::fromStdString(missing.string()) + ": ";
    EXPECT_TRUE(dialogs_->shown[1].text.startsWith(reason)) << dialogs_->shown[1].text.toStdString();
    // Only the start of the reason is fixed; whatever follows ": " must not be empty.
    EXPECT_GT(dialogs_->shown[1].text.size(), reason.size());
}

TEST_F(AppTest, ClearAllAsksFirstAndCanBeUndone) {
    App& app = make_app();
    app.contacts.merge({lead("A", "+1"), lead("B", "+2")});
    suppress().assign({"+1"});
    app.refresh_tree();

    // "No" (also what Enter answers) keeps everything.
    dialogs_->yes_no_answers = {false};
    app.clear_all();
    drain_posted();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "question");
    EXPECT_TRUE(dialogs_->shown[0].text.startsWith("¿Borrar los 2 leads de la lista?")) << dialogs_->shown[0].text.toStdString();
    EXPECT_EQ(app.contacts.size(), 2u);
    EXPECT_FALSE(app.btn_deshacer()->isVisibleTo(&app));

    dialogs_->yes_no_answers = {true};
    app.clear_all();
    drain_posted();
    EXPECT_EQ(app.scroll_list()->lead_model()->rowCount(), 0);
    EXPECT_EQ(app.contacts.size(), 0u);
    EXPECT_EQ(app.status(), "🧹 Lista guardada borrada: 2 leads.");
    ASSERT_TRUE(app.btn_deshacer()->isVisibleTo(&app));
    // The undo button is reachable with Tab, not only with the pointer.
    EXPECT_EQ(app.btn_deshacer()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    // The suppression list is not the lead list.
    EXPECT_EQ(suppress().size(), 1u);
    // No KPI file appears: clearing the list writes no log line.
    EXPECT_FALSE(std::filesystem::exists(path(KPI_FILE)));

    // A lead found since the clear stays; the cleared ones come back behind it.
    app.contacts.merge({lead("C", "+3")});
    QTest::mouseClick(app.btn_deshacer(), Qt::LeftButton);
    drain_posted();
    // Three leads: C, found after the clear, plus the two brought back.
    EXPECT_EQ(app.contacts.size(), 3u);
    EXPECT_EQ(app.scroll_list()->lead_model()->rowCount(), 3);
    EXPECT_EQ(app.status(), "↩️ Lista recuperada: 2 leads.");
    EXPECT_FALSE(app.btn_deshacer()->isVisibleTo(&app));

    // An empty list asks nothing.
    dialogs_->shown.clear();
    dialogs_->yes_no_answers = {true};
    // The first call, answered yes, empties the three leads; the second then finds nothing and
    // asks nothing.
    app.clear_all();
    dialogs_->shown.clear();
    app.clear_all();
    drain_posted();
    EXPECT_TRUE(dialogs_->shown.empty());
    EXPECT_EQ(app.status(), "🧹 La lista ya está vacía.");
}

TEST_F(AppTest, VaciarFiltroWithNothingToClearAsksNothing) {
    App& app = make_app();
    app.vaciar_filtro();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "info");
    EXPECT_EQ(dialogs_->shown[0].title, "Filtro");
    EXPECT_EQ(dialogs_->shown[0].text, "El filtro ya está vacío.");
}

TEST_F(AppTest, VaciarFiltroAnsweredNoChangesNothing) {
    App& app = make_app();
    // One number in the file and in memory; answering no must leave both as they were.
    write_file(path(SUPPRESS_FILE), "+5493415550000");
    suppress().load();
    dialogs_->yes_no_answers = {false};
    app.vaciar_filtro();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "question");
    EXPECT_EQ(dialogs_->shown[0].title, "Confirmar");
    EXPECT_EQ(dialogs_->shown[0].text, "¿Seguro? Se descartará el historial, arriesgás enviar repetidos.");
    EXPECT_EQ(suppress().size(), 1u);
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), "+5493415550000");
}

TEST_F(AppTest, VaciarFiltroClearsFileAndSetAndLogs) {
    struct Case {
        const char* name;
        bool file;
        bool numbers;
    } cases[] = {{"file and set", true, true}, {"blank file only", true, false}, {"set only", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so the log line checked below can only come from this case.
        std::filesystem::remove(path(KPI_FILE));
        dialogs_->shown.clear();
        App& app = make_app();
        app.city_for_log.set("Rosario");
        if (c.file) write_file(path(SUPPRESS_FILE), c.numbers ? "+5493415550000\n" : "\n  \n");
        if (c.numbers) suppress().assign({"+5493415550000"});
        app.contacts.merge({lead("A", "+5493415550000")});
        app.refresh_tree();
        ASSERT_EQ(app.scroll_list()->lead_model()->row_at(0).contacted, c.numbers);
        dialogs_->yes_no_answers = {true};
        app.vaciar_filtro();
        drain_posted();
        EXPECT_FALSE(std::filesystem::exists(path(SUPPRESS_FILE)));
        EXPECT_TRUE(suppress().snapshot().empty());
        EXPECT_FALSE(app.scroll_list()->lead_model()->row_at(0).contacted);
        EXPECT_EQ(app.status(), "🗑️ Filtro histórico vacío.");
        const std::string log = read_file(path(KPI_FILE));
        // The line ends with CRLF and carries the city set through city_for_log, with "-" for name
        // and phone.
        EXPECT_NE(log.find(",Rosario,vaciar_filtro,-,-,ok\r\n"), std::string::npos) << log;
    }
}

TEST_F(AppTest, VaciarFiltroThatCannotDeleteWarnsAndStillEmptiesTheSet) {
    App& app = make_app();
    // A folder with something inside stands where the file should be, so deleting it fails.
    std::filesystem::create_directories(path(SUPPRESS_FILE) / "held");
    suppress().assign({"+5493415550000"});
    dialogs_->yes_no_answers = {true};
    const QString before = app.status();
    app.vaciar_filtro();
    drain_posted();
    EXPECT_TRUE(suppress().snapshot().empty());
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, "warning");
    EXPECT_EQ(dialogs_->shown[1].title, "Filtro");
    EXPECT_EQ(dialogs_->shown[1].text, "Vaciado en memoria pero falló borrar el archivo local txt.");
    // The status line is left as it was and nothing is logged when the file could not be deleted.
    EXPECT_EQ(app.status(), before);
    EXPECT_FALSE(std::filesystem::exists(path(KPI_FILE)));
}

TEST_F(AppTest, DashboardCountsLeadsAndTodaysSends) {
    App& app = make_app();
    std::vector<Contact> leads;
    for (int i = 0; i < 10; ++i) {
        // Four leads have an email (i < 4) and three an Instagram (i < 3).
        leads.push_back(lead("L" + std::to_string(i), "+54911000000" + std::to_string(i), i < 4 ? "a@b.com" : "", "",
                             i < 3 ? "@ig" : ""));
    }
    app.contacts.merge(leads);
    log_kpi("enviado_sel", "Rosario", "A", "+1", "", path(KPI_FILE));
    log_kpi("lote_open", "Rosario", "B", "+2", "", path(KPI_FILE));
    log_kpi("buscado", "Rosario", "Reenviado Express", "+3", "", path(KPI_FILE));
    log_kpi("lote_fallo", "Rosario", "C", "+4", "", path(KPI_FILE));
    // Nothing changes before the refresh.
    EXPECT_EQ(app.metric_total()->text(), "0");
    app.update_dashboard();
    EXPECT_EQ(app.metric_total()->text(), "10");
    EXPECT_EQ(app.metric_emails()->text(), "4");
    EXPECT_EQ(app.metric_ig()->text(), "3");
    // Two sends: enviado_sel and lote_open count, while buscado and lote_fallo do not.
    EXPECT_EQ(app.metric_sent()->text(), "2");
    // What a screen reader says for each figure: its title and its value, not the title twice.
    const std::pair<QLabel*, QString> spoken[] = {{app.metric_total(), "Leads Totales: 10"},
                                                  {app.metric_emails(), "Leads con Email: 4"},
                                                  {app.metric_ig(), "Leads con IG: 3"},
                                                  {app.metric_sent(), "Mensajes Enviados: 2"}};
    for (const auto& [label, name] : spoken) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
    }

    dialogs_->yes_no_answers = {true};
    app.clear_all();
    QTest::mouseClick(app.findChild<QPushButton*>("btn_refresh_stats"), Qt::LeftButton);
    EXPECT_EQ(app.metric_total()->text(), "0");
    // The lead total follows the emptied list, while the send count still reads 2, since it comes
    // from the KPI log and not from the list.
    EXPECT_EQ(app.metric_sent()->text(), "2");
}
