// The filter over the lead list: what it matches, its toggles, and that it changes only
// what the list shows.

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <set>

#include "app/lead_filter.h"
#include "app/lead_filter_bar.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app_fixture.h"
#include "support/fake_desktop.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

using Names = std::set<std::string>;

// Leads with accents in names and addresses, handles, pages and phones of several areas, one
// with its site's WhatsApp; Ábaco and Casa Norte are contacted.
std::vector<LeadRow> fixture_rows() {
    const auto row = [](Contact c, bool contacted) { return LeadRow{std::move(c), contacted}; };
    return sorted_lead_rows({
        row({"Peña Propiedades", "+5493415550110", "https://www.pena.com.ar", "info@pena.com.ar", "@penaprop",
             "PenaPropiedades"},
            false),
        row({"ÁBACO Inmuebles", "+5493515550222", "abaco.com", "", "@abaco_inm", ""}, true),
        row({"Casa Norte", "+5492614440333", "", "ventas@casanorte.com", "", "Casa Norte Mendoza"}, true),
        row({"Zeta Propiedades", "+5491122223333", "", "", "", "", LineType::Unknown, "+5493416667777"}, false),
        row({"Müller & Cía", "+5492235550444", "", "MULLER@Example.com", "@muller.cia", ""}, false),
    });
}

Names shown(const LeadListModel& model) {
    Names names;
    for (int i = 0; i < model.rowCount(); ++i) names.insert(model.row_at(i).contact.nombre);
    return names;
}

const Names ALL = {"Peña Propiedades", "ÁBACO Inmuebles", "Casa Norte", "Zeta Propiedades", "Müller & Cía"};

TEST(LeadFilter, MatchesFieldsIgnoringCaseAndAccents) {
    const struct {
        QString text;
        Names expected;
    } cases[] = {
        {"", ALL},
        {"   ", ALL},
        {"pena", {"Peña Propiedades"}},
        {"PEÑA", {"Peña Propiedades"}},
        {"abaco", {"ÁBACO Inmuebles"}},
        {"Ábaco  inm", {"ÁBACO Inmuebles"}},  // every word, anywhere in the lead
        {"@abaco_", {"ÁBACO Inmuebles"}},     // Instagram
        {"casanorte.com", {"Casa Norte"}},     // e-mail
        {"mendoza", {"Casa Norte"}},           // Facebook
        {"www.pena.com.ar", {"Peña Propiedades"}},  // web site
        {"abaco.com", {"ÁBACO Inmuebles"}},
        {"muller@example", {"Müller & Cía"}},  // e-mail written in capitals
        {"cia", {"Müller & Cía"}},
        {"MÜLLER", {"Müller & Cía"}},
        {"propiedades", {"Peña Propiedades", "Zeta Propiedades"}},
        {"pena norte", {}},  // words of two different leads
        {"xyz", {}},
        // Phones, as the user reads them off a card or a listing.
        {"+5493415550110", {"Peña Propiedades"}},
        {"341 555-0110", {"Peña Propiedades"}},
        {"(0341) 555-0110", {"Peña Propiedades"}},
        {"0341 15-555-0110", {"Peña Propiedades"}},
        {"+54 9 351", {"ÁBACO Inmuebles"}},
        {"5550", {"Peña Propiedades", "ÁBACO Inmuebles", "Müller & Cía"}},
        {"0261", {"Casa Norte"}},
        // The WhatsApp of a lead's site, in any of those forms.
        {"+5493416667777", {"Zeta Propiedades"}},
        {"0341 15-666-7777", {"Zeta Propiedades"}},
        {"+54 9 341 666", {"Zeta Propiedades"}},
    };
    LeadListModel model;
    model.set_rows(fixture_rows());
    for (const auto& c : cases) {
        model.set_filter({c.text, false, false});
        EXPECT_EQ(shown(model), c.expected) << '"' << c.text.toStdString() << '"';
        EXPECT_EQ(model.total_count(), 5);
    }
}

TEST(LeadFilter, TogglesNarrowTheTextMatch) {
    const struct {
        QString text;
        bool only_uncontacted;
        bool only_with_email;
        Names expected;
    } cases[] = {
        {"", true, false, {"Peña Propiedades", "Zeta Propiedades", "Müller & Cía"}},
        {"", false, true, {"Peña Propiedades", "Casa Norte", "Müller & Cía"}},
        {"", true, true, {"Peña Propiedades", "Müller & Cía"}},
        {"propiedades", false, true, {"Peña Propiedades"}},
        {"casa", true, false, {}},
    };
    LeadListModel model;
    model.set_rows(fixture_rows());
    for (const auto& c : cases) {
        const LeadFilter filter{c.text, c.only_uncontacted, c.only_with_email};
        model.set_filter(filter);
        EXPECT_TRUE(filter.active());
        EXPECT_EQ(shown(model), c.expected) << '"' << c.text.toStdString() << "\" " << c.only_uncontacted << ' '
                                            << c.only_with_email;
    }
    // New rows (a refresh) pass through the filter in place; display order is kept.
    model.set_filter({"", true, false});
    std::vector<LeadRow> rows = fixture_rows();
    rows.push_back({Contact{"Zulu", "+5491100000000", "", "", "", ""}, false});
    model.set_rows(std::move(rows));
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.row_at(3).contact.nombre, "Zulu");
    EXPECT_EQ(model.row_of_phone("+5493515550222"), -1);  // hidden, though in the list
}

TEST(LeadFilter, FoldingIgnoresCaseAccentsAndForm) {
    EXPECT_EQ(fold_for_filter("Peña ÁBACO Ünïcödé"), "pena abaco unicode");
    // Decomposed input (an accent as its own mark) folds as the composed one.
    EXPECT_EQ(fold_for_filter("Pen\xCC\x83" "a"), "pena");
    EXPECT_EQ(fold_for_filter("\xEF\xAC\x81" "nca"), "finca");  // the "fi" ligature
    EXPECT_EQ(fold_for_filter("+54 9 (341)"), "+54 9 (341)");
    // Spanish letters take a short path of their own; it must agree with the Unicode one,
    // which a text with any other character (here Ø) takes as a whole.
    for (char32_t cp = 0xC0; cp <= 0xFF; ++cp) {
        const std::string letter = QString::fromUcs4(&cp, 1).toStdString();
        EXPECT_EQ(fold_for_filter(letter) + fold_for_filter("Ø"), fold_for_filter(letter + "Ø")) << letter;
    }
    EXPECT_EQ(fold_for_filter("ÑANDÚ Ç ÿ"), "nandu c y");
}

class LeadFilterWindowTest : public AppTest {
protected:
    App& make_filter_app() {
        AppOptions options;
        options.browser = browser_;
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_, true);
        options.auto_send = {0, 0, 0};
        App& app = make_app(std::move(options));
        app.contacts.merge({{"Peña Propiedades", "+5493415550110", "https://pena.com.ar", "info@pena.com.ar", "", ""},
                            {"Ábaco Inmuebles", "+5493515550222", "", "", "@abaco", ""},
                            {"Casa Norte", "+5492614440333", "", "ventas@casanorte.com", "", ""}});
        suppress().assign({"+5492614440333"});
        app.refresh_tree();
        return app;
    }

    static std::vector<std::string> names(App& app) {
        std::vector<std::string> out;
        const auto* model = app.scroll_list()->lead_model();
        for (int i = 0; i < model->rowCount(); ++i) out.push_back(model->row_at(i).contact.nombre);
        return out;
    }

    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
};

TEST_F(LeadFilterWindowTest, TypingFiltersTheListAndTheStatusLineSaysHowMany) {
    App& app = make_filter_app();
    LeadFilterBar* bar = app.filter_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->entry_filtro()->placeholderText(), "Filtrar la vista…");
    EXPECT_EQ(bar->chk_sin_contactar()->text(), "Solo sin contactar");
    EXPECT_EQ(bar->chk_con_email()->text(), "Solo con email");
    const QString before = app.status();

    QTest::keyClicks(bar->entry_filtro(), "PEN");
    EXPECT_EQ(names(app), std::vector<std::string>{"Peña Propiedades"});
    EXPECT_EQ(app.status(), before + "  ·  Mostrando 1 de 3");

    // A status posted while filtered keeps the count beside it.
    app.update_status_safe("🧹 Otra cosa");
    drain_posted();
    EXPECT_EQ(app.status(), "🧹 Otra cosa  ·  Mostrando 1 de 3");

    // A refresh with a new matching lead counts it.
    app.contacts.merge({{"Peñaflor", "+5493415550999", "", "", "", ""}});
    app.refresh_tree();
    EXPECT_EQ(app.status(), "🧹 Otra cosa  ·  Mostrando 2 de 4");

    bar->entry_filtro()->clear();
    bar->chk_sin_contactar()->setChecked(true);
    EXPECT_EQ(names(app), (std::vector<std::string>{"Peña Propiedades", "Peñaflor", "Ábaco Inmuebles"}));
    EXPECT_EQ(app.status(), "🧹 Otra cosa  ·  Mostrando 3 de 4");
    bar->chk_con_email()->setChecked(true);
    EXPECT_EQ(names(app), std::vector<std::string>{"Peña Propiedades"});

    // Escape empties the box; with the toggles off the status line is the status alone.
    QTest::keyClicks(bar->entry_filtro(), "zzz");
    EXPECT_TRUE(names(app).empty());
    EXPECT_EQ(app.status(), "🧹 Otra cosa  ·  Mostrando 0 de 4");
    QTest::keyClick(bar->entry_filtro(), Qt::Key_Escape);
    EXPECT_TRUE(bar->entry_filtro()->text().isEmpty());
    bar->chk_sin_contactar()->setChecked(false);
    bar->chk_con_email()->setChecked(false);
    EXPECT_EQ(names(app).size(), 4u);
    EXPECT_EQ(app.status(), "🧹 Otra cosa");
}

// Assistive tools see the cards shown, and the current card stays current where it is still
// shown, as on a refresh.
TEST_F(LeadFilterWindowTest, AssistiveToolsAndTheCurrentCardFollowTheShownRows) {
    App& app = make_filter_app();
    LeadListView* list = app.scroll_list();
    list->setCurrentIndex(list->lead_model()->index(list->lead_model()->row_of_phone("+5493415550110")));
    ASSERT_EQ(list->currentIndex().row(), 1);  // Casa Norte, Peña Propiedades, Ábaco Inmuebles

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->childCount(), 3);

    app.filter_bar()->entry_filtro()->setText("propiedades");
    EXPECT_EQ(iface->childCount(), 1);
    ASSERT_NE(iface->child(0), nullptr);
    EXPECT_TRUE(iface->child(0)->text(QAccessible::Name).startsWith("Peña Propiedades, lead oro, "))
        << iface->child(0)->text(QAccessible::Name).toStdString();
    EXPECT_EQ(iface->child(1), nullptr);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(list->currentIndex().data(LeadListModel::PhoneRole).toString(), "+5493415550110");
    // Enter on the current card still contacts that lead.
    list->setFocus();
    app.chk_auto_send()->setChecked(false);
    app.message_panel()->txt_msg()->setPlainText("Hola");
    QTest::keyClick(list, Qt::Key_Return);
    finish_runs();
    ASSERT_EQ(journal_.entries().size(), 1u);
    EXPECT_NE(journal_.entries()[0].find("5493415550110"), std::string::npos) << journal_.entries()[0];

    // A filter that hides the current card leaves no card current.
    app.filter_bar()->entry_filtro()->setText("abaco");
    EXPECT_EQ(iface->childCount(), 1);
    EXPECT_FALSE(list->currentIndex().isValid());
}

// The batch and the export work on the whole list, whatever it shows.
TEST_F(LeadFilterWindowTest, BatchAndExportIgnoreTheFilter) {
    App& app = make_filter_app();
    app.filter_bar()->entry_filtro()->setText("casa");
    ASSERT_EQ(names(app), std::vector<std::string>{"Casa Norte"});

    const QString target = QString::fromStdString(path("lista.xlsx").string());
    dialogs_->file_answers = {target};
    app.export_to_excel();
    ASSERT_TRUE(std::filesystem::exists(path("lista.xlsx")));
    const std::string script = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                               "print(''.join(z.read(n).decode() for n in z.namelist() if n.endswith('.xml')))\" '" +
                               path("lista.xlsx").string() + "'";
    std::string xml;
    if (FILE* pipe = ::popen(script.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) xml.append(buffer, n);
        ::pclose(pipe);
    }
    for (const char* name : {"Peña Propiedades", "Ábaco Inmuebles", "Casa Norte"})
        EXPECT_NE(xml.find(name), std::string::npos) << name;

    // Only Casa Norte is shown, and it is contacted; the batch still sends to the other two.
    app.chk_auto_send()->setChecked(false);
    app.entry_delay()->setText("0");
    app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
    app.batch_send_all();
    finish_runs();
    EXPECT_EQ(journal_.entries().size(), 2u);
    EXPECT_TRUE(suppress().contains("+5493415550110"));
    EXPECT_TRUE(suppress().contains("+5493515550222"));
    // Its closing refresh keeps the filter.
    EXPECT_EQ(names(app), std::vector<std::string>{"Casa Norte"});
}

}  // namespace
