// "⚙️ Ajustes": the settings file, the dialog driven directly, and its button in the window.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "app/settings_dialog.h"
#include "app/user_settings.h"
#include "app_fixture.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

int files_in(const std::filesystem::path& folder) {
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    return files;
}

TEST(SettingsFile, KeepsTheSettingAndReadsDefaultsFromWhatItCannotUse) {
    TempDir dir;
    SettingsFile missing(qpath(dir / "KORVANTE.ini"));
    EXPECT_EQ(missing.load(), UserSettings{});
    EXPECT_FALSE(UserSettings{}.skip_fixed_lines);
    EXPECT_EQ(files_in(dir.path()), 0);

    ASSERT_TRUE(missing.save(UserSettings{true}));
    EXPECT_EQ(SettingsFile(qpath(dir / "KORVANTE.ini")).load(), UserSettings{true});
    ASSERT_TRUE(missing.save(UserSettings{false}));
    EXPECT_EQ(SettingsFile(qpath(dir / "KORVANTE.ini")).load(), UserSettings{false});

    // A value the program never writes is no choice of the user's (QVariant reads "si" as true).
    for (const char* value : {"si", "1", "", "truee"}) {
        write_file(dir / "odd.ini", std::string("[lotes]\nomitir_fijos=") + value + "\n");
        EXPECT_EQ(SettingsFile(qpath(dir / "odd.ini")).load(), UserSettings{}) << value;
    }
    // Without a file the settings last for the run only.
    EXPECT_TRUE(SettingsFile(QString()).save(UserSettings{true}));
}

TEST(SettingsFile, ADamagedFileGivesTheDefaultsAndIsSetAsideBeforeTheFirstSave) {
    TempDir dir;
    const std::string damaged = "[lotes\nomitir_fijos=true\n\x01\x02 sin igual\n";
    write_file(dir / "KORVANTE.ini", damaged);
    SettingsFile file(qpath(dir / "KORVANTE.ini"));
    EXPECT_EQ(file.load(), UserSettings{});
    EXPECT_EQ(read_file(dir / "KORVANTE.ini"), damaged);

    ASSERT_TRUE(file.save(UserSettings{true}));
    EXPECT_EQ(SettingsFile(qpath(dir / "KORVANTE.ini")).load(), UserSettings{true});
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("KORVANTE.ini.unreadable-")) {
            ++aside;
            EXPECT_EQ(read_file(entry.path()), damaged);
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST(SettingsDialog, ShowsTheSettingsAndGivesWhatTheUserChose) {
    SettingsDialog dialog(UserSettings{});
    EXPECT_EQ(dialog.windowTitle(), "⚙️ Ajustes");
    QCheckBox* skip = dialog.findChild<QCheckBox*>("chk_omitir_fijos");
    ASSERT_EQ(skip, dialog.chk_omitir_fijos());
    EXPECT_EQ(skip->text(), "Omitir teléfonos fijos en los lotes");
    EXPECT_FALSE(skip->isChecked());
    EXPECT_EQ(dialog.btn_guardar()->text(), "Guardar");
    EXPECT_EQ(dialog.btn_cancelar()->text(), "Cancelar");

    dialog.show();
    QTest::mouseClick(skip, Qt::LeftButton);
    QTest::mouseClick(dialog.btn_guardar(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.settings(), UserSettings{true});

    SettingsDialog again(UserSettings{true});
    EXPECT_TRUE(again.chk_omitir_fijos()->isChecked());
    again.show();
    QTest::mouseClick(again.btn_cancelar(), Qt::LeftButton);
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

TEST_F(AppTest, AjustesSitsInTheHeaderWithoutMovingTheRowsBelow) {
    App& app = make_app();
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    QPushButton* button = app.findChild<QPushButton*>("btn_ajustes");
    ASSERT_EQ(button, app.btn_ajustes());
    EXPECT_EQ(button->text(), "⚙️ Ajustes");
    ASSERT_TRUE(button->isVisible());
    auto rect_of = [&app](const QWidget* w) { return QRect(w->mapTo(&app, QPoint(0, 0)), w->size()); };
    const QRect ajustes = rect_of(button);
    const QRect title = rect_of(app.findChild<QLabel*>("lbl_title"));
    const QRect slogan = rect_of(app.findChild<QLabel*>("lbl_slogan"));
    const QRect form = rect_of(app.findChild<QWidget*>("config_frame"));
    EXPECT_TRUE(app.rect().contains(ajustes));
    EXPECT_FALSE(ajustes.intersects(title));
    EXPECT_FALSE(ajustes.intersects(slogan));
    // No taller than the title and slogan it stands beside.
    EXPECT_GE(ajustes.top(), title.top());
    EXPECT_LE(ajustes.bottom(), slogan.bottom());
    EXPECT_LT(ajustes.bottom(), form.top());
}

TEST_F(AppTest, SettingsThatCannotBeWrittenLastForTheRunAndSaySo) {
    write_file(path("plain"), "no soy una carpeta");
    AppOptions options;
    options.settings_file = qpath(path("plain") / "KORVANTE.ini");
    App& app = make_app(std::move(options));
    dialogs_->settings_answers = {UserSettings{true}};
    app.open_settings();
    EXPECT_TRUE(app.settings().skip_fixed_lines);
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, "warning");
    EXPECT_EQ(dialogs_->shown[1].title, "Ajustes");
    EXPECT_TRUE(dialogs_->shown[1].text.endsWith("\nValen hasta que cierres el programa.")) << dialogs_->shown[1].text.toStdString();

    // Cancelled: nothing changes, nothing is said.
    dialogs_->shown.clear();
    app.open_settings();
    EXPECT_TRUE(app.settings().skip_fixed_lines);
    EXPECT_EQ(dialogs_->shown.size(), 1u);
}

}  // namespace
