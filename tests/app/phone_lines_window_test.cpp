// Fixed lines, and numbers that suppression files hold in the form written before the "15"
// after the area code and the "0" after "+54" were dropped, through the real window: a search
// against the stand-in Places service, the list, "⚙️ Ajustes", the batch and the export.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <algorithm>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "support/fake_desktop.h"
#include "support/fake_places.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// The text-search query the Places server is primed with. search() types only the city, so this
// matches only while the rubro entry holds "Inmobiliaria".
const std::string QUERY = "Inmobiliaria en Rosario, Argentina";

class PhoneLinesWindowTest : public AppTest {
protected:
    // Builds the window against the primed Places server with auto-send off, a 1 s batch delay and
    // the "Hola {nombre}" template, so a batch journals just one "open" per lead.
    App& make_phone_app() {
        AppOptions options;
        // A short pause between cities keeps the search quick.
        options.city_pause_s = 0.01;
        options.places = fake_places_config(places_);
        options.browser = browser_;
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        options.auto_send = AutoSendTiming{0, 0, 0};
        App& app = make_app(std::move(options));
        QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
        app.chk_auto_send()->setChecked(false);
        app.entry_delay()->setText("1");
        app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
        return app;
    }

    // Searches Rosario and waits for the list.
    bool search(App& app) {
        app.entry_city()->setText("Rosario");
        QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
        // Waits for the final search status, then drains queued calls so the list holds the merged
        // leads.
        const bool ended = wait_until([&] { return app.status().startsWith("✅ Búsqueda finalizada"); });
        drain_posted();
        return ended;
    }

    bool batch(App& app) {
        QTest::mouseClick(app.btn_batch(), Qt::LeftButton);
        // Same as search(): waits for the final batch status, then runs the queued refresh.
        const bool ended = wait_until([&] { return app.status().startsWith("✅ Lote finalizado"); });
        drain_posted();
        return ended;
    }

    // Returns each row's name and contacted flag in the list's display order.
    static std::vector<std::pair<std::string, bool>> listed(App& app) {
        const LeadListModel* model = app.scroll_list()->lead_model();
        std::vector<std::pair<std::string, bool>> rows;
        for (int i = 0; i < model->rowCount(); ++i)
            rows.emplace_back(model->row_at(i).contact.nombre, model->row_at(i).contacted);
        return rows;
    }

    FakePlaces places_;
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    std::vector<QString> statuses_;
};

// The "Estado" cells of an exported workbook, read with Python's zipfile.
QString exported_states(const std::filesystem::path& workbook) {
    // Runs python3 on a script that opens the workbook's first sheet XML and prints every
    // inline-string cell of column H whose text is "Nuevo" or "Recontactado", space-separated in
    // document order. It waits up to 60 s and returns the trimmed output, which is empty if
    // nothing was printed.
    QProcess python;
    python.start("python3", {"-c",
                             "import re, sys, zipfile\n"
                             "xml = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode()\n"
                             "print(' '.join(re.findall(r'<c r=\"H\\d+\"[^>]*><is><t>(Nuevo|Recontactado)</t>', xml)))",
                             QString::fromStdString(workbook.string())});
    python.waitForFinished(60000);
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

TEST_F(PhoneLinesWindowTest, OldSuppressionEntriesStillSuppressLeadsWrittenWithTheFifteen) {
    const std::string history = "+549341155550110\n"   // "0341 15-555-0110", contacted before the mend
                                "+549111555550111\n"   // "011 15-5555-0111" before ...
                                "+5491155550111\n"     // ... and after it
                                "+54903415550117";     // "+54 (0341) 555-0117" before
    // Written and reloaded before the app starts, so the start status counts all four entries.
    write_file(path(SUPPRESS_FILE), history);
    suppress().load();
    // Delta has no history entry. Its "0341 15-555-0112" normalizes to "+5493415550112", which is
    // the one chat the batch opens and the only number appended to the file.
    places_.set_businesses(QUERY, {{"a", "Alfa", "", "0341 15-555-0110", "", "OK"},
                                   {"b", "Beta", "", "011 15-5555-0111", "", "OK"},
                                   {"c", "Gama", "+54 (0341) 555-0117", "", "", "OK"},
                                   {"d", "Delta", "", "0341 15-555-0112", "", "OK"}});
    App& app = make_phone_app();
    EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 4)");
    ASSERT_TRUE(search(app));

    using Row = std::pair<std::string, bool>;
    // Listed in name order, with Delta the one lead not marked contacted.
    EXPECT_EQ(listed(app), (std::vector<Row>{{"Alfa", true}, {"Beta", true}, {"Delta", false}, {"Gama", true}}));
    dialogs_->file_answers = {QString::fromStdString(path("lista.xlsx").string())};
    app.export_to_excel();
    // In the table's order: Alfa, Beta, Gama, Delta.
    EXPECT_EQ(exported_states(path("lista.xlsx")), "Recontactado Recontactado Recontactado Nuevo");

    // After the batch, the expected suppression file lists every number in ascending string order,
    // with the old entries unchanged and Delta's number among them.
    ASSERT_TRUE(batch(app));
    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550112", "Hola Delta")});
    // The start status counts only Delta.
    EXPECT_TRUE(std::find(statuses_.begin(), statuses_.end(), "🚀 Iniciando Lote: 1 contactos | 1.0s delay (±30% al azar)...") !=
                statuses_.end());
    // The entries stay as they were written; the new one joins them.
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)),
              "+54903415550117\n+549111555550111\n+5491155550111\n+549341155550110\n+5493415550112");
}

TEST_F(PhoneLinesWindowTest, FixedLinesAreMarkedAskedAboutAndLeftOutOfBatchesWhenSet) {
    // "+54 341 421-7788" and "0341 421-7789" are fixed lines; "+54 9 341 …" and "0341 15-…" are
    // mobiles.
    places_.set_businesses(QUERY, {{"a", "Alfa Movil", "+54 9 341 555-0101", "", "", "OK"},
                                   {"b", "Beta Fijo", "+54 341 421-7788", "", "", "OK"},
                                   {"c", "Gama Fijo", "", "0341 421-7789", "", "OK"},
                                   {"d", "Delta Movil", "", "0341 15-555-0104", "", "OK"}});
    App& app = make_phone_app();
    ASSERT_TRUE(search(app));

    const LeadListModel* model = app.scroll_list()->lead_model();
    ASSERT_EQ(model->rowCount(), 4);
    for (int i = 0; i < model->rowCount(); ++i) {
        const LeadRow& row = model->row_at(i);
        const bool fixed = row.contact.nombre.ends_with("Fijo");
        // Fixed lines get a "☎ fijo" mark on the card and ", teléfono fijo," in their accessible
        // text; mobiles get neither.
        EXPECT_EQ(card_style(row).line_mark, fixed ? "☎ fijo" : "") << row.contact.nombre;
        EXPECT_EQ(model->index(i).data(Qt::AccessibleTextRole).toString().contains(", teléfono fijo,"), fixed)
            << row.contact.nombre;
    }

    // "Abrir Chat" on a fixed line asks first.
    app.send_single("+5493414217788");
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Teléfono fijo");
    EXPECT_TRUE(journal_.entries().empty());

    // Off by default; turned on in "⚙️ Ajustes".
    EXPECT_FALSE(app.settings().skip_fixed_lines);
    UserSettings skip_fixed;
    skip_fixed.skip_fixed_lines = true;
    // The settings dialog is answered with skip_fixed_lines on, and settings_shown records that it
    // opened with the option off.
    dialogs_->settings_answers = {skip_fixed};
    QTest::mouseClick(app.btn_ajustes(), Qt::LeftButton);
    ASSERT_EQ(dialogs_->settings_shown.size(), 1u);
    EXPECT_FALSE(dialogs_->settings_shown[0].skip_fixed_lines);
    EXPECT_TRUE(app.settings().skip_fixed_lines);

    ASSERT_TRUE(batch(app));
    // Only the two mobiles are opened, and the start status notes the two fixed lines left out.
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"open " + make_whatsapp_link("+5493415550101", "Hola Alfa Movil"),
                                        "open " + make_whatsapp_link("+5493415550104", "Hola Delta Movil")}));
    EXPECT_TRUE(std::find(statuses_.begin(), statuses_.end(),
                          "🚀 Iniciando Lote: 2 contactos | 1.0s delay (±30% al azar)... | 2 teléfonos fijos omitidos") !=
                statuses_.end());

    // Only fixed lines left: nothing to start, and the dialog says why.
    dialogs_->shown.clear();
    // The mobiles are now contacted and the fixed lines are skipped, so nothing is left to send;
    // the dialog appends the fixed-line count.
    app.batch_send_all();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Lote listo");
    EXPECT_EQ(dialogs_->shown[0].text, "No hay prospectos nuevos en la lista. Se omiten los que ya enviaste "
                                       "mensajes.\n2 teléfonos fijos omitidos");

    // The setting is the user's until changed.
    app_.reset();
    // A new app over the same folder reads the setting back.
    EXPECT_TRUE(make_phone_app().settings().skip_fixed_lines);
}

}  // namespace
