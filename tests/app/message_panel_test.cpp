/*
 * Tests for MessagePanel that drive it through its widgets. A fixture builds a fresh panel over a
 * TemplateFile in a temporary folder. FakeDialogs answers its prompts and file dialogs from
 * queues, and a Guarded<std::string> holds the chosen attachment. Each test clicks or types, then
 * checks the selector, the text box, the in-memory templates, the file on disk and the dialogs
 * that were recorded. Answers must be queued before the click that asks for them, because the fake
 * hands them out in order.
 */
#include "app/message_panel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

#include "app_fixture.h"
#include "fake_dialogs.h"
#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::FakeDialogs;
using korvante::testing::read_file;
using korvante::testing::TempDir;
using korvante::testing::write_file;

namespace {

#ifdef _WIN32
// The line ending of the saved template file, which the empty-name save test compares byte for
// byte.
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

class MessagePanelTest : public ::testing::Test {
protected:
    // Destroys any earlier panel before its TemplateFile is replaced, then builds the new panel
    // from that file's load(), so each call starts again from what is on disk.
    MessagePanel& make_panel(const std::filesystem::path& file_path = {}) {
        panel_.reset();
        // An empty path means the default file in the temp folder. The failed-write test passes a
        // path inside a folder that does not exist.
        file_ = std::make_unique<TemplateFile>(file_path.empty() ? dir_ / MESSAGE_FILE : file_path);
        panel_ = std::make_unique<MessagePanel>(dialogs_, *file_, file_->load(), attachment_);
        return *panel_;
    }

    // Reads the combo box items in display order, so the tests see the order that adding a
    // template produces.
    std::vector<QString> selector_names() const {
        std::vector<QString> names;
        for (int i = 0; i < panel_->template_selector()->count(); ++i) {
            names.push_back(panel_->template_selector()->itemText(i));
        }
        return names;
    }

    QString box() const { return panel_->txt_msg()->toPlainText(); }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // A nullopt answer stands for a cancelled prompt, as the "cancelled" case below uses it.
    void answer_prompt(std::optional<QString> text) { dialogs_.prompt_answers.push_back(std::move(text)); }
    std::filesystem::path file() const { return dir_ / MESSAGE_FILE; }

    TempDir dir_;
    FakeDialogs dialogs_;
    // Shared with the panel: choosing a file writes it and cancelling empties it, and the tests
    // read it back through get().
    Guarded<std::string> attachment_;
    std::unique_ptr<TemplateFile> file_;
    std::unique_ptr<MessagePanel> panel_;
};

const std::vector<QString> DEFAULT_NAMES = {"Primer Contacto", "Seguimiento", "Promoción"};

QString default_text(const std::string& name) { return QString::fromStdString(default_templates()[name]); }

// ensurePolished applies the style before the palette is read, so the colour returned is the one
// the label actually shows.
QString text_colour(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText).name();
}

}  // namespace

TEST_F(MessagePanelTest, WithoutAFileShowsTheDefaultsAndTheFirstText) {
    MessagePanel& panel = make_panel();
    EXPECT_EQ(selector_names(), DEFAULT_NAMES);
    EXPECT_EQ(panel.template_selector()->currentText(), "Primer Contacto");
    EXPECT_EQ(panel.current_template_name, "Primer Contacto");
    EXPECT_EQ(box(), default_text("Primer Contacto"));
    EXPECT_EQ(panel.lbl_adjunto_status()->text(), "Ningún archivo seleccionado");
    EXPECT_FALSE(std::filesystem::exists(file())) << "loading never writes";
}

TEST_F(MessagePanelTest, PickingATemplateShowsItsTextAndDropsTheUnsavedEdit) {
    MessagePanel& panel = make_panel();
    panel.txt_msg()->setPlainText("borrador sin guardar");
    // Moving the combo box's current item is what switches templates. The unsaved draft is
    // replaced, not kept or written.
    QTest::keyClick(panel.template_selector(), Qt::Key_Down);
    EXPECT_EQ(panel.current_template_name, "Seguimiento");
    EXPECT_EQ(box(), default_text("Seguimiento"));

    QTest::keyClick(panel.template_selector(), Qt::Key_Up);
    EXPECT_EQ(box(), default_text("Primer Contacto"));
    EXPECT_EQ(panel.templates, default_templates());
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(MessagePanelTest, SaveStoresTheTrimmedTextInPlaceAndKeepsTheBoxAsTyped) {
    MessagePanel& panel = make_panel();
    panel.change_template("Seguimiento");
    // Blank lines and spaces before the text, spaces and a tab after it, and a no-break space,
    // quotes, an emoji and a backslash inside it, to show that only the outer whitespace is
    // trimmed.
    const QString typed = QString::fromUtf8("\n\n  Hola\u00A0{nombre}, \"¿todo bien?\" 😀\nchau \\o/  \t\n");
    panel.txt_msg()->setPlainText(typed);
    click(panel.btn_save_current());

    const std::string stored = "Hola\u00A0{nombre}, \"¿todo bien?\" 😀\nchau \\o/";
    EXPECT_EQ(panel.templates["Seguimiento"], stored);
    EXPECT_EQ(panel.message_text().toStdString(), stored);
    // The box is left as typed. The only difference is display: QPlainTextEdit hands the no-break
    // space back as a plain space.
    EXPECT_EQ(box(), QString(typed).replace(QChar::Nbsp, u' ')) << "plain text shows no-break spaces as spaces";
    TemplateMap expected = default_templates();
    expected["Seguimiento"] = stored;
    // The comparison covers key order, so the edited template stays in its original place instead
    // of moving to the end.
    EXPECT_EQ(load_templates(file()), expected) << "same place in the order";
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "info");
    EXPECT_EQ(dialogs_.shown[0].title, "Éxito");
    EXPECT_EQ(dialogs_.shown[0].text, "Plantilla 'Seguimiento' guardada.");
}

TEST_F(MessagePanelTest, AnEmptyFileObjectMeansNoNamesAndSavesUnderTheEmptyName) {
    write_file(file(), "{}");
    MessagePanel& panel = make_panel();
    EXPECT_TRUE(selector_names().empty());
    EXPECT_EQ(panel.current_template_name, "");
    EXPECT_EQ(box(), "");

    panel.txt_msg()->setPlainText("  texto libre ");
    click(panel.btn_save_current());
    // An empty object on disk leaves the current name empty, so the save writes one entry under
    // the empty key, indented by four spaces.
    EXPECT_EQ(read_file(file()), "{" + NL + R"(    "": "texto libre")" + NL + "}");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Plantilla '' guardada.");
    EXPECT_TRUE(selector_names().empty()) << "a save does not refresh the selector";
}

TEST_F(MessagePanelTest, AddStopsOnCancelEmptyNameOrDuplicate) {
    const struct Case {
        const char* name;
        std::optional<QString> answer;
        bool warns;
    } cases[] = {
        {"cancelled", std::nullopt, false},
        {"empty", QString(""), false},
        {"duplicate", QString("Seguimiento"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.shown.clear();
        MessagePanel& panel = make_panel();
        panel.txt_msg()->setPlainText("borrador");
        answer_prompt(c.answer);
        click(panel.btn_add_template());

        // Every case shows the name prompt first. Only the duplicate case adds a warning after it.
        ASSERT_GE(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].kind, "prompt");
        EXPECT_EQ(dialogs_.shown[0].title, "Nueva Plantilla");
        EXPECT_EQ(dialogs_.shown[0].text, "Nombre de la plantilla:");
        if (c.warns) {
            ASSERT_EQ(dialogs_.shown.size(), 2u);
            EXPECT_EQ(dialogs_.shown[1].kind, "warning");
            EXPECT_EQ(dialogs_.shown[1].title, "Aviso");
            EXPECT_EQ(dialogs_.shown[1].text, "Ya existe una plantilla con ese nombre.");
        } else {
            EXPECT_EQ(dialogs_.shown.size(), 1u);
        }
        EXPECT_EQ(panel.templates, default_templates());
        EXPECT_EQ(selector_names(), DEFAULT_NAMES);
        EXPECT_EQ(panel.current_template_name, "Primer Contacto");
        EXPECT_EQ(box(), "borrador");
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
}

TEST_F(MessagePanelTest, AddTakesTheNameAsTypedAndRewritesTheFileAtOnce) {
    MessagePanel& panel = make_panel();
    std::vector<QString> names = DEFAULT_NAMES;
    // One name differs from an existing one only in case and the other is only spaces. Both are
    // accepted as typed, so the duplicate check matches exactly and nothing is trimmed.
    for (const QString& name : {QString("seguimiento"), QString("   ")}) {
        SCOPED_TRACE(name.toStdString());
        panel.txt_msg()->setPlainText("borrador que se pierde");
        answer_prompt(name);
        click(panel.btn_add_template());

        // A new template is appended at the end, selected, and starts with empty text. The draft
        // in the box is lost.
        names.push_back(name);
        EXPECT_EQ(selector_names(), names);
        EXPECT_EQ(panel.template_selector()->currentText(), name);
        EXPECT_EQ(panel.current_template_name, name.toStdString());
        EXPECT_EQ(box(), "");
        const TemplateMap on_disk = load_templates(file());
        EXPECT_EQ(on_disk, panel.templates);
        ASSERT_EQ(on_disk.size(), names.size());
        EXPECT_EQ(on_disk.back().first, name.toStdString());
        EXPECT_EQ(on_disk.back().second, "");
    }
    EXPECT_EQ(panel.templates["Primer Contacto"], default_text("Primer Contacto").toStdString());
    for (const auto& shown : dialogs_.shown) EXPECT_EQ(shown.kind, "prompt") << "nothing is shown on success";
}

TEST_F(MessagePanelTest, FailedWritesWarnAndKeepTheChangesInMemory) {
    // The folder in this path does not exist, so every write fails while the in-memory state still
    // changes.
    MessagePanel& panel = make_panel(dir_ / "sin-carpeta" / MESSAGE_FILE);
    panel.txt_msg()->setPlainText("texto nuevo");
    click(panel.btn_save_current());
    EXPECT_EQ(panel.templates["Primer Contacto"], "texto nuevo");

    answer_prompt(QString("Otra"));
    click(panel.btn_add_template());
    EXPECT_EQ(selector_names().back(), "Otra");
    EXPECT_EQ(panel.current_template_name, "Otra");

    std::vector<FakeDialogs::Shown> warnings;
    for (const auto& shown : dialogs_.shown) {
        EXPECT_NE(shown.title, "Éxito");
        if (shown.kind == "warning") warnings.push_back(shown);
    }
    // There are two warnings, one from the save and one from the add, and no success message for
    // either.
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.title, "Plantillas");
        EXPECT_TRUE(warning.text.contains("mensajes_enterprise.json")) << warning.text.toStdString();
    }
}

TEST_F(MessagePanelTest, AnUnusableFileIsSetAsideBeforeTheFirstWrite) {
    // Cut-off JSON cannot be read, so the panel starts from the defaults. The first write must
    // keep the unreadable text in a separate file instead of overwriting it.
    write_file(file(), "{\"Mía\": \"texto a medias");
    MessagePanel& panel = make_panel();
    EXPECT_EQ(panel.templates, default_templates());
    answer_prompt(QString("Nueva"));
    click(panel.btn_add_template());

    std::vector<std::string> aside;
    // Collects every other file in the folder. Exactly one is expected, holding the original bytes
    // unchanged.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path() != file()) aside.push_back(read_file(entry.path()));
    }
    EXPECT_EQ(aside, std::vector<std::string>{"{\"Mía\": \"texto a medias"});
    EXPECT_EQ(load_templates(file()), panel.templates);
}

TEST_F(MessagePanelTest, AttachmentLabelShowsOnlyTheFileNameAndCancelClearsIt) {
    // A name written with backslashes, as a Windows dialog returns it, shows its last part.
    write_file(dir_ / "promo final.png", "png");
    write_file(dir_ / "ana\\Docs\\lista.pdf", "%PDF");
    const QString folder = QString::fromStdString(dir_.path().string());
    const struct Step {
        QString answer;  // empty: the dialog is cancelled
        QString label;
        QString colour;
        QString spoken;  // what assistive tools read
    } steps[] = {
        {folder + "/promo final.png", "📎 promo final.png", "#17a2b8", "Archivo adjunto: promo final.png"},
        {folder + "/ana\\Docs\\lista.pdf", "📎 lista.pdf", "#17a2b8", "Archivo adjunto: lista.pdf"},
        {"", "Ningún archivo seleccionado", "#929292", "Ningún archivo seleccionado"},
    };
    MessagePanel& panel = make_panel();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.answer.toStdString());
        dialogs_.shown.clear();
        // An empty answer makes the fake dialog act as cancelled.
        dialogs_.file_answers.push_back(step.answer);
        click(panel.btn_adjuntar());

        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].kind, "open");
        EXPECT_EQ(dialogs_.shown[0].title, "Seleccionar Imagen o PDF");
        EXPECT_EQ(dialogs_.shown[0].text, "Archivos (*.jpg *.jpeg *.png *.pdf *.webp)");
        // The attachment keeps the full path exactly as the dialog returned it. Only the label
        // cuts it down to the last part of the name.
        EXPECT_EQ(attachment_.get(), step.answer.toStdString());
        EXPECT_EQ(panel.lbl_adjunto_status()->text(), step.label);
        EXPECT_EQ(text_colour(panel.lbl_adjunto_status()), step.colour);
        // The accessible name is a separate sentence without the emoji, so assistive tools read
        // words rather than the symbol.
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(panel.lbl_adjunto_status());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(QAccessible::Name), step.spoken);
    }
}

TEST_F(MessagePanelTest, AnAttachmentThatGoesMissingShowsOnItsLabel) {
    const std::filesystem::path file = dir_ / "catalogo.pdf";
    write_file(file, "%PDF");
    MessagePanel& panel = make_panel();
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(panel.lbl_adjunto_status());
    ASSERT_NE(label, nullptr);

    // A file that is not there when chosen is refused on the spot.
    dialogs_.file_answers.push_back(QString::fromStdString((dir_ / "otro.pdf").string()));
    click(panel.btn_adjuntar());
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[1].kind, "error");
    EXPECT_EQ(attachment_.get(), "");

    dialogs_.file_answers.push_back(QString::fromStdString(file.string()));
    click(panel.btn_adjuntar());
    EXPECT_EQ(attachment_.get(), file.string());
    EXPECT_TRUE(panel.check_attachment());

    // Moved away: the label says so without waiting for a send, and so does its name.
    std::filesystem::rename(file, dir_ / "movido.pdf");
    // The panel notices the missing file without any click, so the test polls for up to ten
    // seconds instead of checking once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.lbl_adjunto_status()->text() == "⚠️ Falta el adjunto: catalogo.pdf"; }, 10000))
        << panel.lbl_adjunto_status()->text().toStdString();
    // Compared by prefix only, so wording may follow the file name.
    EXPECT_TRUE(label->text(QAccessible::Name).startsWith("Falta el archivo adjunto catalogo.pdf"));
    EXPECT_FALSE(panel.check_attachment());

    // Back in its place: the label is as before.
    std::filesystem::rename(dir_ / "movido.pdf", file);
    // After the file returns, the label goes back to the plain attached form and check_attachment
    // passes again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.lbl_adjunto_status()->text() == "📎 catalogo.pdf"; }, 10000));
    EXPECT_TRUE(panel.check_attachment());
}
