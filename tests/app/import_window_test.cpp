// The import actions in the real window (offscreen): driven by keyboard as a user would, the
// files read on the window's worker, the results in the list, the suppression list and the
// status line.

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <filesystem>
#include <string>

#include "app/import_dialog.h"
#include "app_fixture.h"
#include "support/loopback_server.h"
#include "support/zip_parts.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// Fixture for these tests: it adds helpers that show the window, press an action's button by
// keyboard and read back what the scripted dialogs were shown.
class ImportWindowTest : public AppTest {
protected:
    // The window must be active before any key is sent, or the key events would not reach the
    // focused button. EXPECT is used rather than ASSERT because gtest's fatal assertions can only
    // be used in functions that return void.
    App& make_shown_app(AppOptions options = {}) {
        App& app = make_app(std::move(options));
        app.show();
        app.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app));
        return app;
    }

    // Turns a file in the test directory into the QString that the scripted open-file dialog hands
    // back to the window.
    QString file_answer(const std::string& name) const { return QString::fromStdString(path(name).string()); }

    // Presses `button` by keyboard and waits for the dialog that ends the action.
    void press_and_wait(QPushButton* button, const QString& kind) {
        // Counts the dialogs already shown, so that only those shown after this press count. A
        // dialog of the same kind from an earlier import would otherwise end the wait at once.
        const std::size_t before = dialogs_->shown.size();
        button->setFocus();
        // Space activates a focused QPushButton, as a keyboard user would press it.
        QTest::keyClick(button, Qt::Key_Space);
        // Files are read on the window's worker, so the dialog that ends the action comes later,
        // from the event loop. A failed ASSERT here returns only from this helper; gtest records
        // the failure, but the calling test goes on.
        ASSERT_TRUE(wait_until([&] {
            for (std::size_t i = before; i < dialogs_->shown.size(); ++i)
                if (dialogs_->shown[i].kind == kind)
                    return true;
            return false;
        }));
        finish_runs();
    }

    // Scans from the newest dialog backwards, so the text comes from the latest dialog of that
    // kind. It returns an empty QString when there is none, so a contains() check then fails
    // instead of reading out of range.
    QString last_text(const QString& kind) const {
        for (auto it = dialogs_->shown.rbegin(); it != dialogs_->shown.rend(); ++it)
            if (it->kind == kind)
                return it->text;
        return {};
    }
};

TEST_F(ImportWindowTest, ImportsAListByKeyboardAndRemembersItsColumns) {
    App& app = make_shown_app();
    // Screen readers hear the actions in words.
    const std::pair<QPushButton*, QString> buttons[] = {
        {app.btn_importar(), "Importar leads"},
        {app.btn_importar_numeros(), "Importar números a no contactar"},
        {app.btn_leer_sitios(), "Leer los sitios web de los importados"},
    };
    // Each accessible name is the button's words without its picture.
    for (const auto& [button, name] : buttons) EXPECT_EQ(button->accessibleName(), name);
    app.contacts.merge({Contact{"Ya Estaba", "+5493415550199", "", "", "", "", LineType::Mobile, ""}});
    // Traced against the status line: the first row is new (1 importados), the second matches the
    // contact stored above (1 ya estaban, completados: 1), and the third has no phone (1
    // rechazados). "0341 555-0110" is stored as +5493415550110.
    write_file(path("feria.csv"),
               "Negocio;Tel;Contacto\n"
               "Ferretería Sur;0341 555-0110;sur@ferre.ar\n"
               "Ya Estaba Bis;0341 555-0199;ya@estaba.ar\n"
               "Sin número;;x@y.ar\n");
    dialogs_->file_answers.push_back(file_answer("feria.csv"));
    // "Contacto" holds e-mails but says nothing of it: the user picks "email" by typing its
    // first letter, and Enter imports.
    dialogs_->drive_mapping = [&](ColumnMappingDialog& dialog) {
        EXPECT_EQ(dialog.column_choice(0)->currentText(), "nombre");
        EXPECT_EQ(dialog.column_choice(1)->currentText(), "teléfono");
        QComboBox* contacto = dialog.column_choice(2);
        EXPECT_EQ(contacto->currentText(), "no importar");
        contacto->setFocus();
        // Typing "e" in the combo box selects the first choice that starts with that letter,
        // "email".
        QTest::keyClicks(contacto, "e");
        EXPECT_EQ(contacto->currentText(), "email");
        QTest::keyClick(contacto, Qt::Key_Return);
    };
    press_and_wait(app.btn_importar(), "info");

    EXPECT_EQ(app.contacts.find("+5493415550110").value_or(Contact{}).email, "sur@ferre.ar");
    EXPECT_EQ(app.contacts.find("+5493415550199").value_or(Contact{}).email, "ya@estaba.ar");
    EXPECT_EQ(app.contacts.find("+5493415550199").value_or(Contact{}).nombre, "Ya Estaba");
    EXPECT_EQ(app.status(), "📥 1 importados, 1 ya estaban (completados: 1), 1 rechazados.");
    // The rejected rows are written next to the source file, under its name plus
    // ".rechazados.csv", and the info dialog names that file.
    EXPECT_TRUE(last_text("info").contains("feria.rechazados.csv"));
    EXPECT_TRUE(std::filesystem::exists(path("feria.rechazados.csv")));
    // The focus comes back to the button that started it (the window's own focus: the column
    // choice was a window of its own).
    EXPECT_EQ(app.focusWidget(), app.btn_importar());

    // Another file with the same titles comes as the user left them.
    dialogs_->drive_mapping = nullptr;
    write_file(path("feria2.csv"), "NEGOCIO;tel;contacto\nKiosco;0341 555-0120;k@k.ar\n");
    dialogs_->file_answers.push_back(file_answer("feria2.csv"));
    press_and_wait(app.btn_importar(), "info");
    EXPECT_EQ(dialogs_->mappings_shown.back(),
              (ColumnMapping{ImportField::Nombre, ImportField::Telefono, ImportField::Email}));
    EXPECT_EQ(app.contacts.find("+5493415550120").value_or(Contact{}).email, "k@k.ar");
}

TEST_F(ImportWindowTest, AFileThatCannotBeImportedSaysWhyAndChangesNothing) {
    App& app = make_shown_app();
    write_zip(path("bomba.xlsx"), [] {
        auto parts = xlsx_parts(R"(<row r="1"><c r="A1"><v>5493415550110</v></c></row>)");
        // This entry is given the size 2ULL << 30 = 2,147,483,648 bytes, past the 1 GB named in
        // the expected reason.
        parts.push_back({"xl/media/relleno.bin", "x", 2ULL << 30});
        return parts;
    }());
    // Keeps only the first 300 bytes of a valid workbook, giving a cut-off archive.
    write_file(path("roto.xlsx"), read_file(path("bomba.xlsx")).substr(0, 300));
    // The length 16 is passed explicitly because the bytes contain NULs, which would end a plain
    // C-string. The file's content, not its .csv extension, decides the result.
    write_file(path("foto.csv"), std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    write_file(path("enorme.csv"), "a,b\n");
    // resize_file makes the file one byte larger than MAX_TABLE_FILE_BYTES without writing any
    // data.
    std::filesystem::resize_file(path("enorme.csv"), MAX_TABLE_FILE_BYTES + 1);
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"bomba.xlsx", "más de 1 GB"},
        {"roto.xlsx", "dañado"},
        {"foto.csv", "no es una planilla CSV ni XLSX"},
        {"enorme.csv", "más de 200 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Both import actions must refuse each file with the same reason.
        for (QPushButton* button : {app.btn_importar(), app.btn_importar_numeros()}) {
            dialogs_->file_answers.push_back(file_answer(c.file));
            press_and_wait(button, "error");
            EXPECT_TRUE(last_text("error").contains(c.reason)) << last_text("error").toStdString();
        }
    }
    // Nothing reached the contacts or the suppression list. An empty mappings_shown shows that
    // each file was refused before the column dialog.
    EXPECT_EQ(app.contacts.size(), 0U);
    EXPECT_EQ(suppress().size(), 0U);
    EXPECT_TRUE(dialogs_->mappings_shown.empty());
}

TEST_F(ImportWindowTest, NumbersNotToContactJoinTheSuppressionList) {
    App& app = make_shown_app();
    // Added beforehand, so the file's row with this number counts as "ya estaban".
    suppress().add_and_save("+5493415550110");
    // Rows traced: a "Teléfono" title, ...110 (already listed), ...111 (added) and "12-3456-78"
    // (unreadable). Together they give "1 agregados, 1 ya estaban, 1 ilegibles".
    write_zip(path("no_llamar.xlsx"),
              xlsx_parts(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Teléfono</t></is></c></row>)"
                         R"(<row r="2"><c r="A2"><v>5493415550110</v></c></row>)"
                         R"(<row r="3"><c r="A3"><v>5493415550111</v></c></row>)"
                         R"(<row r="4"><c r="A4" t="inlineStr"><is><t>12-3456-78</t></is></c></row>)"));
    dialogs_->file_answers.push_back(file_answer("no_llamar.xlsx"));
    press_and_wait(app.btn_importar_numeros(), "info");
    EXPECT_TRUE(last_text("info").contains("1 agregados, 1 ya estaban, 1 ilegibles"));
    EXPECT_TRUE(suppress().contains("+5493415550111"));
    // Reloading suppress_numbers.txt checks that the new number was saved to disk, not only held
    // in memory.
    EXPECT_TRUE(load_suppress(path("suppress_numbers.txt")).numbers.contains("+5493415550111"));
}

// The imported leads with a web site and no e-mail get what their pages give, on request.
TEST_F(ImportWindowTest, ReadsTheSitesOfImportedLeadsOnRequest) {
    // A local HTTP server whose page holds a mailto link and an Instagram address.
    LoopbackServer site;
    site.server().Get("/contacto", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<a href=\"mailto:ventas@sur.com.ar\">ventas@sur.com.ar</a> instagram.com/ferresur",
                        "text/html");
    });
    site.start();
    AppOptions options;
    // Set because the site is served from a local address.
    options.places.scrape_allow_local = true;
    App& app = make_shown_app(std::move(options));
    // The button stays hidden until an import leaves leads that have a web site and no e-mail.
    EXPECT_TRUE(app.btn_leer_sitios()->isHidden());
    write_file(path("lista.csv"),
               "nombre,telefono,web,email\n"
               "Ferretería Sur,3415550110," +
                   site.url("/contacto") +
                   ",\n"
                   "Con Email,3415550111," +
                   site.url("/contacto") + ",ya@tiene.ar\n");
    dialogs_->file_answers.push_back(file_answer("lista.csv"));
    press_and_wait(app.btn_importar(), "info");
    EXPECT_TRUE(last_text("info").contains("1 tienen web y no email"));
    ASSERT_FALSE(app.btn_leer_sitios()->isHidden());

    app.btn_leer_sitios()->setFocus();
    QTest::keyClick(app.btn_leer_sitios(), Qt::Key_Space);
    // The sites are read off the key press, so the test waits for the status line that ends the
    // run.
    ASSERT_TRUE(wait_until([&] { return app.status().contains("sitios leídos, "); }));
    finish_runs();
    EXPECT_EQ(app.status(), "🌐 1 de 1 sitios leídos, 1 leads completados.");
    EXPECT_EQ(app.contacts.find("+5493415550110").value_or(Contact{}).email, "ventas@sur.com.ar");
    // The page's instagram.com/ferresur is stored as "@ferresur".
    EXPECT_EQ(app.contacts.find("+5493415550110").value_or(Contact{}).instagram, "@ferresur");
    EXPECT_EQ(app.contacts.find("+5493415550111").value_or(Contact{}).email, "ya@tiene.ar");
}

}  // namespace
