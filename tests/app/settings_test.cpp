// "⚙️ Ajustes": the settings file, the dialog driven directly, and its button in the window.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimeEdit>

#include <set>

#include "app/settings_dialog.h"
#include "app/user_settings.h"
#include "app_fixture.h"
#include "support/full_disk.h"
#include "memory_key_store.h"
#include "search/places_searcher.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// Tests the settings feature from the file up to the main window. SettingsFile turns UserSettings
// into an INI file and back: a value it cannot use keeps its default and marks the file damaged,
// and a failed save leaves the old file as it was. with_user_choices and pacing() turn the saved
// choices into search and batch settings, and an environment variable set for a value overrides
// the user's choice. SettingsDialog is driven through its widget accessors, while the App tests
// get their answers from the fixture's dialogs_, which hands out queued answers and records each
// dialog shown. ApiKeyTest adds an in-memory key store whose keyring state is set before the app
// is built.
QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Counts only the folder's direct entries, so a zero proves that loading created no file there,
// not even a lock or temporary file.
int files_in(const std::filesystem::path& folder) {
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    return files;
}

// Every field differs from what a default UserSettings holds in the dialog (8 sites, 300 requests,
// ± 30 %, a cap of 150, hours off, service Automático), so a round trip that drops any field fails
// the comparison.
UserSettings everything_changed() {
    UserSettings settings;
    settings.skip_fixed_lines = true;
    settings.places_api = PlacesApi::New;
    settings.scrape_concurrency = 3;
    settings.places_request_cap = 120;
    settings.jitter_percent = 12;
    // Zero is the "Sin tope" value, the lower end of the daily cap that must still be saved and
    // read back.
    settings.daily_cap = 0;
    settings.hours_on = true;
    // Minutes since midnight: 22:30 is 1350 and 06:00 is 360, so this window wraps past midnight.
    settings.hours = {22 * 60 + 30, 6 * 60};
    return settings;
}

TEST(SettingsFile, KeepsEverySettingAndReadsDefaultsFromWhatItCannotUse) {
    TempDir dir;
    SettingsFile missing(qpath(dir / "KORVANTE.ini"));
    // A missing file is no damage: it gives the defaults, and loading it creates nothing.
    EXPECT_EQ(missing.load(), UserSettings{});
    EXPECT_FALSE(missing.damaged());
    EXPECT_EQ(files_in(dir.path()), 0);

    ASSERT_TRUE(missing.save(everything_changed()));
    SettingsFile again(qpath(dir / "KORVANTE.ini"));
    EXPECT_EQ(again.load(), everything_changed());
    EXPECT_FALSE(again.damaged());
    // Saving the defaults over the changed file must read back as defaults, so no earlier value is
    // left in the file.
    ASSERT_TRUE(missing.save(UserSettings{}));
    EXPECT_EQ(SettingsFile(qpath(dir / "KORVANTE.ini")).load(), UserSettings{});

    // A value the program never writes is no choice of the user's (QVariant reads "si" as
    // true): that setting keeps its default, the others are read, and the file counts as
    // damaged.
    struct Case {
        const char* line;
    };
    // Each value is either just past a limit (-1 and 1001, 51, 0 and 9 sites, 9 requests) or is a
    // form the program never writes ("si", "1", an empty value, words, "9:00", "24:00", "nueva").
    for (const Case& c : {Case{"[lotes]\nomitir_fijos=si"}, Case{"[lotes]\nomitir_fijos=1"}, Case{"[lotes]\nomitir_fijos="},
                          Case{"[lotes]\ntope_diario=-1"}, Case{"[lotes]\ntope_diario=1001"},
                          Case{"[lotes]\nvariacion_pausa_pct=51"}, Case{"[lotes]\nvariacion_pausa_pct=diez"},
                          Case{"[lotes]\nhorario_desde=9:00"}, Case{"[lotes]\nhorario_hasta=24:00"},
                          Case{"[busqueda]\nservicio_places=nueva"}, Case{"[busqueda]\nsitios_a_la_vez=0"},
                          Case{"[busqueda]\nsitios_a_la_vez=9"}, Case{"[busqueda]\ntope_consultas=9"},
                          Case{"[busqueda]\ntope_consultas=trescientas"}}) {
        // Every file also holds a valid horario_activo=true, so the expected settings differ from
        // the defaults only in hours_on, which proves the other keys are still read when one key
        // is bad.
        write_file(dir / "odd.ini", std::string("[lotes]\nhorario_activo=true\n") + c.line + "\n");
        SettingsFile odd(qpath(dir / "odd.ini"));
        UserSettings expected;
        expected.hours_on = true;
        EXPECT_EQ(odd.load(), expected) << c.line;
        EXPECT_TRUE(odd.damaged()) << c.line;
    }
    // Without a file the settings last for the run only.
    EXPECT_TRUE(SettingsFile(QString()).save(everything_changed()));
}

TEST(SettingsFile, TheEnvironmentDecidesBeforeTheUsersChoice) {
    PlacesConfig base;
    base.api = PlacesApi::Legacy;
    base.scrape_concurrency = 2;
    const UserSettings chosen = everything_changed();
    struct Case {
        std::set<std::string> env;
        PlacesApi api;
        int concurrency;
    };
    for (const Case& c : {Case{{}, PlacesApi::New, 3}, Case{{"KORVANTE_PLACES_API"}, PlacesApi::Legacy, 3},
                          Case{{"KORVANTE_SCRAPE_CONCURRENCY"}, PlacesApi::New, 2}}) {
        // The lambda answers whether an environment variable is set. A set variable keeps base's
        // value for that field, and the user's choice fills the others, e.g. with
        // KORVANTE_PLACES_API set the api stays Legacy while concurrency takes the chosen 3.
        const PlacesConfig cfg = with_user_choices(base, chosen, [&](const char* name) { return c.env.contains(name); });
        EXPECT_EQ(cfg.api, c.api);
        EXPECT_EQ(cfg.scrape_concurrency, c.concurrency);
    }
    // "Automático" leaves the program's own choice.
    EXPECT_EQ(with_user_choices(base, UserSettings{}, [](const char*) { return false; }).api, PlacesApi::Legacy);
    // The pacing of the batches.
    const PacingSettings pacing = chosen.pacing();
    // jitter_percent 12 becomes the fraction 0.12.
    EXPECT_DOUBLE_EQ(pacing.jitter, 0.12);
    EXPECT_EQ(pacing.daily_cap, 0);
    ASSERT_TRUE(pacing.hours.has_value());
    // 23:00 is 1380 minutes, which lies inside the window from 1350 that wraps to 360.
    EXPECT_TRUE(pacing.hours->contains(23 * 60));
    // With hours_on false, no window is produced at all, rather than an empty one.
    EXPECT_FALSE(UserSettings{}.pacing().hours.has_value());
}

TEST(SettingsFile, ADamagedFileGivesTheDefaultsAndIsSetAsideBeforeTheFirstSave) {
    TempDir dir;
    // An unclosed section header and control bytes make the file unusable as a whole, not just one
    // key.
    const std::string damaged = "[lotes\nomitir_fijos=true\n\x01\x02 sin igual\n";
    write_file(dir / "KORVANTE.ini", damaged);
    SettingsFile file(qpath(dir / "KORVANTE.ini"));
    EXPECT_EQ(file.load(), UserSettings{});
    EXPECT_TRUE(file.damaged());
    // Loading never rewrites a damaged file: its bytes stay until the first save.
    EXPECT_EQ(read_file(dir / "KORVANTE.ini"), damaged);

    // The save moves the damaged file aside under a name starting "KORVANTE.ini.unreadable-" and
    // then writes the new settings; exactly one such copy, with the original bytes, must result.
    ASSERT_TRUE(file.save(everything_changed()));
    EXPECT_EQ(SettingsFile(qpath(dir / "KORVANTE.ini")).load(), everything_changed());
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("KORVANTE.ini.unreadable-")) {
            ++aside;
            EXPECT_EQ(read_file(entry.path()), damaged);
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST(SettingsFile, TheTeamNameOfAnEarlierVersionIsHandedOutOnceAndTheOtherSettingsStay) {
    TempDir dir;
    const QString path = qpath(dir / "KORVANTE.ini");
    ASSERT_TRUE(SettingsFile(path).save(everything_changed()));
    {
        // Writes the key the way an earlier version left it. The scope ends the QSettings object,
        // which flushes the file before SettingsFile reads it.
        QSettings earlier(path, QSettings::IniFormat);
        earlier.setValue("equipo/escritorio", "escritorio-viejo");
    }
    SettingsFile first(path);
    first.load();
    // take_desktop_id hands the value out once and empties it.
    EXPECT_EQ(first.take_desktop_id(), "escritorio-viejo");
    // A second window, on another folder, gets none: two folders never share a name.
    SettingsFile second(path);
    // By now the old key is gone from the file, yet the other settings read back unchanged.
    EXPECT_EQ(second.load(), everything_changed());
    EXPECT_EQ(second.take_desktop_id(), "");
    EXPECT_EQ(first.take_desktop_id(), "");
}

TEST(SettingsFile, OnAFullDiskTheFileKeepsWhatItHadAndTheReasonIsGiven) {
    FullDisk disk;
    // FullDisk may be unavailable on the host; the test is skipped with its reason rather than
    // failed.
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    SettingsFile first(qpath(disk / "KORVANTE.ini"));
    first.load();
    // A first save gives the file some content, so the check below can tell that the failed save
    // left it alone.
    ASSERT_TRUE(first.save(UserSettings{}));
    const std::string before = read_file(disk / "KORVANTE.ini");
    ASSERT_TRUE(disk.fill());

    SettingsFile file(qpath(disk / "KORVANTE.ini"));
    file.load();
    QString error;
    // The failure comes back both as false and as a message that starts with "no se pudo escribir
    // ".
    EXPECT_FALSE(file.save(everything_changed(), &error));
    EXPECT_TRUE(error.startsWith("no se pudo escribir ")) << error.toStdString();
    // Byte for byte the same, so the save never truncates or partly writes the file before it
    // fails.
    EXPECT_EQ(read_file(disk / "KORVANTE.ini"), before);
    EXPECT_EQ(SettingsFile(qpath(disk / "KORVANTE.ini")).load(), UserSettings{});
}

TEST(SettingsDialog, ShowsTheSettingsAndGivesWhatTheUserChose) {
    SettingsDialog dialog(UserSettings{});
    EXPECT_EQ(dialog.windowTitle(), "⚙️ Ajustes");
    // Object names are part of the dialog's interface: the child found by name must be the
    // accessor's widget.
    QCheckBox* skip = dialog.findChild<QCheckBox*>("chk_omitir_fijos");
    ASSERT_EQ(skip, dialog.chk_omitir_fijos());
    EXPECT_EQ(skip->text(), "Omitir teléfonos fijos en los lotes");
    EXPECT_FALSE(skip->isChecked());
    EXPECT_EQ(dialog.btn_guardar()->text(), "Guardar");
    EXPECT_EQ(dialog.btn_cancelar()->text(), "Cancelar");
    EXPECT_EQ(dialog.cmb_servicio()->currentText(), "Automático");
    EXPECT_EQ(dialog.spin_sitios()->value(), 8);
    EXPECT_EQ(dialog.spin_tope_consultas()->value(), 300);
    EXPECT_EQ(dialog.spin_tope_consultas()->accessibleName(), "Tope de consultas a Places por búsqueda");
    // The spin box shows its value as "± 30 %", so the text, not only value(), is checked.
    EXPECT_EQ(dialog.spin_variacion()->text(), "± 30 %");
    EXPECT_EQ(dialog.spin_tope()->value(), 150);
    // The time edits stay disabled while the hours check box is off.
    EXPECT_FALSE(dialog.time_desde()->isEnabled());
    // The label before the end time says what its accessible name says.
    const auto* until = dialog.findChild<QLabel*>("lbl_hasta");
    ASSERT_NE(until, nullptr);
    EXPECT_EQ(until->text(), "hasta");
    EXPECT_EQ(until->buddy(), dialog.time_hasta());
    EXPECT_EQ(dialog.entry_api_key()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.entry_api_key()->accessibleName(), "Clave de la Places API");
    EXPECT_EQ(dialog.spin_tope()->accessibleName(), "Tope diario de chats");

    dialog.show();
    QTest::mouseClick(skip, Qt::LeftButton, {}, QPoint(8, skip->height() / 2));
    // Index 2 is the entry that yields PlacesApi::New, matching everything_changed.
    dialog.cmb_servicio()->setCurrentIndex(2);
    dialog.spin_sitios()->setValue(3);
    dialog.spin_tope_consultas()->setValue(120);
    dialog.spin_variacion()->setValue(12);
    dialog.spin_tope()->setValue(0);
    // Zero is shown as the special text "Sin tope" instead of a number.
    EXPECT_EQ(dialog.spin_tope()->text(), "Sin tope");
    QTest::mouseClick(dialog.chk_horario(), Qt::LeftButton);
    EXPECT_TRUE(dialog.time_desde()->isEnabled());
    dialog.time_desde()->setTime(QTime(22, 30));
    dialog.time_hasta()->setTime(QTime(6, 0));
    // The typed key has spaces on both sides, and edit() must return it trimmed.
    QTest::keyClicks(dialog.entry_api_key(), "  AIza-nueva  ");
    QTest::mouseClick(dialog.btn_guardar(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.settings(), everything_changed());
    EXPECT_EQ(dialog.edit().api_key, QString("AIza-nueva"));

    // Shown again, it holds what was saved; an untouched key field leaves the key alone.
    SettingsDialog again(everything_changed(), ApiKeyState{false, true, KeyringState::Open});
    EXPECT_EQ(again.settings(), everything_changed());
    // nullopt means "leave the key alone", which is different from an empty key.
    EXPECT_EQ(again.edit().api_key, std::nullopt);
    again.show();
    QTest::mouseClick(again.btn_cancelar(), Qt::LeftButton);
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

TEST(SettingsDialog, SaysWhereTheKeyIsKept) {
    struct Case {
        ApiKeyState key;
        bool editable;
        const char* note;
        // The field invites a first key only where the keyring said it keeps none.
        bool asks_for_a_first_key;
    };
    // The two NoAnswer cases check two parts of the same note. Only the case whose first flag is
    // set, the one noting GOOGLE_API_KEY, makes the field read-only.
    for (const Case& c :
         {Case{{false, false, KeyringState::Open}, true, "llavero del sistema, nunca en un archivo", true},
          Case{{false, false, KeyringState::NoAnswer}, true, "solo hasta que cierres el programa", false},
          Case{{false, false, KeyringState::NoAnswer}, true, "El llavero no respondió", false},
          Case{{false, false, KeyringState::Locked}, true, "El llavero está bloqueado: no se desbloqueó", false},
          Case{{false, false, KeyringState::Reading}, true, "Leyendo la clave guardada", false},
          Case{{true, false, KeyringState::Open}, false, "GOOGLE_API_KEY", true}}) {
        SettingsDialog dialog(UserSettings{}, c.key);
        EXPECT_EQ(dialog.entry_api_key()->isEnabled(), c.editable) << c.note;
        EXPECT_TRUE(dialog.lbl_api_key()->text().contains(c.note)) << dialog.lbl_api_key()->text().toStdString();
        EXPECT_EQ(dialog.entry_api_key()->accessibleDescription(), dialog.lbl_api_key()->text());
        EXPECT_EQ(dialog.entry_api_key()->placeholderText() == "Pegá la clave de Google Cloud", c.asks_for_a_first_key)
            << c.note;
        // Typing counts as an edit only where the field is enabled, so a read-only field never
        // yields a key.
        QTest::keyClicks(dialog.entry_api_key(), "clave");
        EXPECT_EQ(dialog.edit().api_key.has_value(), c.editable) << c.note;
    }
}

TEST_F(AppTest, AjustesSitsInTheHeaderWithoutMovingTheRowsBelow) {
    App& app = make_app();
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    QPushButton* button = app.findChild<QPushButton*>("btn_ajustes");
    ASSERT_EQ(button, app.btn_ajustes());
    EXPECT_EQ(button->text(), "⚙️ Ajustes");
    ASSERT_TRUE(button->isVisible());
    // Maps the widget's origin into the window's coordinates, so widgets with different parents
    // can be compared.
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
    // A plain file where the folder should be makes every write under it fail.
    write_file(path("plain"), "no soy una carpeta");
    AppOptions options;
    options.settings_file = qpath(path("plain") / "KORVANTE.ini");
    App& app = make_app(std::move(options));
    dialogs_->settings_answers = {everything_changed()};
    app.open_settings();
    // The choice applies at once even though it could not be written.
    EXPECT_TRUE(app.settings().skip_fixed_lines);
    // shown records the settings dialog itself, so the warning is the second entry.
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, "warning");
    EXPECT_EQ(dialogs_->shown[1].title, "Ajustes");
    EXPECT_TRUE(dialogs_->shown[1].text.endsWith("\nValen hasta que cierres el programa.")) << dialogs_->shown[1].text.toStdString();

    // Cancelled: nothing changes, nothing is said.
    dialogs_->shown.clear();
    // No answer is queued, so the dialog counts as cancelled, and only the dialog itself is
    // recorded.
    app.open_settings();
    EXPECT_TRUE(app.settings().skip_fixed_lines);
    EXPECT_EQ(dialogs_->shown.size(), 1u);
}

TEST_F(AppTest, SettingsReachTheSearchesAndTheSendsAndADamagedFileSaysSo) {
    // "new" is a valid value for the service, while "doce" is not a number: concurrency falls back
    // to its default of 8, while the daily cap of 7 is still read.
    write_file(path("KORVANTE.ini"), "[busqueda]\nservicio_places=new\nsitios_a_la_vez=doce\n[lotes]\ntope_diario=7\n");
    App& app = make_app();
    EXPECT_EQ(app.places_config().api, PlacesApi::New);
    EXPECT_EQ(app.places_config().scrape_concurrency, 8);
    EXPECT_EQ(app.settings().daily_cap, 7);
    EXPECT_TRUE(app.status().contains("ajustes tenía valores ilegibles")) << app.status().toStdString();

    UserSettings chosen = everything_changed();
    dialogs_->settings_answers = {chosen};
    app.open_settings();
    EXPECT_EQ(app.places_config().api, PlacesApi::New);
    EXPECT_EQ(app.places_config().scrape_concurrency, 3);
    // The choice made in the dialog is written to the window's settings file.
    EXPECT_EQ(SettingsFile(settings_file()).load(), chosen);
}

class ApiKeyTest : public AppTest {
protected:
    // env_key goes into the places options as the key taken from the environment, and store_ acts
    // as the keyring.
    App& make_keyed_app(const std::string& env_key = "") {
        AppOptions options;
        options.key_store = store_;
        options.places.api_key = env_key;
        return make_app(std::move(options));
    }
    // No file of the folder, settings included, holds the key.
    void expect_no_file_holds(const std::string& key) {
        // Walks subfolders too, and reads every regular file, so the key cannot hide in any file
        // the app wrote.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(read_file(entry.path()).find(key), std::string::npos) << entry.path().filename();
        }
    }
    // Tests replace this store before make_keyed_app to start the app with a different keyring
    // state.
    std::shared_ptr<MemoryKeyStore> store_ = std::make_shared<MemoryKeyStore>();
};

TEST_F(ApiKeyTest, TheKeyGivenInAjustesIsKeptInTheKeyringAndUsedAtTheNextStart) {
    App& app = make_keyed_app();
    // The keyring is read in posted work; after draining, exactly one read has taken place and no
    // key is in use yet.
    drain_posted();
    EXPECT_EQ(store_->reads, 1);
    EXPECT_EQ(app.places_config().api_key, "");
    dialogs_->settings_answers = {UserSettings{}};
    dialogs_->key_answers = {QString("AIza-secreta")};
    app.open_settings();
    // The key dialog was told no key was kept yet.
    EXPECT_FALSE(dialogs_->keys_shown.at(0).kept);
    EXPECT_EQ(app.places_config().api_key, "AIza-secreta");
    // The keyring write finishes later; a status starting with "🔑" marks that it is done.
    ASSERT_TRUE(wait_until([&] { return app.status().startsWith("🔑"); }));
    EXPECT_EQ(store_->kept, QString("AIza-secreta"));
    expect_no_file_holds("AIza-secreta");

    // Destroys the app but keeps store_, so the next app finds the kept key as a new start would.
    app_.reset();
    App& next = make_keyed_app();
    ASSERT_TRUE(wait_until([&] { return next.places_config().api_key == "AIza-secreta"; }));
    // nullopt answers the dialog as cancelled.
    dialogs_->settings_answers = {std::nullopt};
    next.open_settings();
    EXPECT_TRUE(dialogs_->keys_shown.back().kept);
}

TEST_F(ApiKeyTest, WithoutAKeyringTheKeyLastsForTheRunAndTheUserIsTold) {
    store_->available = false;
    App& app = make_keyed_app();
    drain_posted();
    // Two answers: the first opening saves, the second is cancelled.
    dialogs_->settings_answers = {UserSettings{}, std::nullopt};
    dialogs_->key_answers = {QString("AIza-de-sesion")};
    app.open_settings();
    // The warning about the key arrives after the keyring write fails, so it is waited for.
    ASSERT_TRUE(wait_until([&] { return dialogs_->shown.size() == 2; }));
    EXPECT_EQ(dialogs_->shown[1].kind, "warning");
    EXPECT_TRUE(dialogs_->shown[1].text.contains("no se guardó en ningún archivo")) << dialogs_->shown[1].text.toStdString();
    EXPECT_EQ(app.places_config().api_key, "AIza-de-sesion");
    expect_no_file_holds("AIza-de-sesion");
    app.open_settings();
    // A key kept only for the run still counts as kept, while the keyring is reported as not
    // answering.
    EXPECT_EQ(dialogs_->keys_shown.back().keyring, KeyringState::NoAnswer);
    EXPECT_TRUE(dialogs_->keys_shown.back().kept);
}

TEST_F(ApiKeyTest, GoogleApiKeyInTheEnvironmentWins) {
    store_->kept = QString("AIza-guardada");
    App& app = make_keyed_app("AIza-del-entorno");
    drain_posted();
    // With an environment key the keyring is not read at all.
    EXPECT_EQ(store_->reads, 0);
    EXPECT_EQ(app.places_config().api_key, "AIza-del-entorno");
    dialogs_->settings_answers = {std::nullopt};
    app.open_settings();
    EXPECT_TRUE(dialogs_->keys_shown.back().from_environment);
}

TEST_F(ApiKeyTest, AKeyringNotReadIsNotTakenForNoKeyAndReintentarPutsTheKeyToUse) {
    struct Case {
        bool locked;  // else it does not answer
        const char* said;
        KeyringState state;
    };
    for (const Case& c : {Case{true, "El llavero está bloqueado: no se desbloqueó", KeyringState::Locked},
                          Case{false, "El llavero no respondió", KeyringState::NoAnswer}}) {
        SCOPED_TRACE(c.said);
        store_ = std::make_shared<MemoryKeyStore>();
        store_->kept = QString("AIza-guardada");
        store_->locked = c.locked;
        // A locked store answers but stays locked; an unlocked one is made unavailable, which
        // stands for a keyring that does not answer.
        store_->available = c.locked;
        dialogs_->shown.clear();
        App& app = make_keyed_app();
        ASSERT_TRUE(wait_until([&] { return app.status().contains(c.said); })) << app.status().toStdString();
        // The keyring note is added to the start status without replacing "✅ Listo.".
        EXPECT_TRUE(app.status().startsWith("✅ Listo.")) << "the start status stays";

        // A search says why it has no key, rather than "Falta GOOGLE_API_KEY".
        QTest::keyClicks(app.entry_rubro(), "Panaderias");
        QTest::keyClicks(app.entry_city(), "Rosario");
        QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
        EXPECT_FALSE(app.run_active());
        ASSERT_EQ(dialogs_->shown.size(), 1u);
        EXPECT_EQ(dialogs_->shown[0].kind, "warning");
        EXPECT_TRUE(dialogs_->shown[0].text.startsWith(c.said)) << dialogs_->shown[0].text.toStdString();

        // The callback runs while the settings dialog is open, so the test can click inside it
        // before it closes.
        dialogs_->drive_settings = [&](SettingsDialog& dialog) {
            EXPECT_EQ(dialogs_->keys_shown.back().keyring, c.state);
            QPushButton* retry = dialog.btn_reintentar();
            EXPECT_FALSE(retry->isHidden());
            EXPECT_EQ(retry->accessibleName(), "Reintentar leer la clave del llavero");
            // Still not read: said again, and the button is there for the next try.
            QTest::mouseClick(retry, Qt::LeftButton);
            // The button stays disabled while a read is under way and comes back when the read
            // ends.
            EXPECT_FALSE(retry->isEnabled());
            ASSERT_TRUE(wait_until([&] { return retry->isEnabled(); }));
            EXPECT_TRUE(dialog.lbl_api_key()->text().startsWith("El llavero sigue"))
                << dialog.lbl_api_key()->text().toStdString();
            EXPECT_TRUE(app.places_config().api_key.empty());

            // Now the keyring opens and gives the key on the next try.
            store_->locked = false;
            store_->available = true;
            QTest::mouseClick(retry, Qt::LeftButton);
            ASSERT_TRUE(wait_until([&] { return retry->isHidden(); }));
            EXPECT_TRUE(dialog.lbl_api_key()->text().startsWith("Se leyó la clave guardada"));
            EXPECT_EQ(dialog.btn_borrar_clave()->accessibleDescription(), dialog.lbl_api_key()->text());
            EXPECT_EQ(dialog.entry_api_key()->placeholderText(), "Guardada. Escribí otra para reemplazarla.");
            // In use at once, without a restart.
            EXPECT_EQ(app.places_config().api_key, "AIza-guardada");
            QTest::mouseClick(dialog.btn_cancelar(), Qt::LeftButton);
        };
        app.open_settings();
        // Cleared before the next case, because the callback captures this iteration's case and
        // app by reference.
        dialogs_->drive_settings = nullptr;
        EXPECT_EQ(app.places_config().api_key, "AIza-guardada");
        EXPECT_TRUE(app.status().startsWith("🔑")) << app.status().toStdString();
        // The next case builds a new store and app, so this one is destroyed first.
        app_.reset();
    }
}

TEST_F(ApiKeyTest, BorrarClaveGuardadaAsksFirstThenLeavesNoKeyButTheEnvironments) {
    struct Case {
        std::string env_key;
        const char* said;
    };
    for (const Case& c : {Case{"", "no hay clave para buscar"}, Case{"AIza-del-entorno", "GOOGLE_API_KEY"}}) {
        SCOPED_TRACE(c.said);
        store_ = std::make_shared<MemoryKeyStore>();
        store_->kept = QString("AIza-guardada");
        App& app = make_keyed_app(c.env_key);
        // An environment key takes precedence over the kept one, so that is the key expected in
        // use.
        const std::string in_use = c.env_key.empty() ? "AIza-guardada" : c.env_key;
        ASSERT_TRUE(wait_until([&] { return app.places_config().api_key == in_use; }));
        dialogs_->drive_settings = [&](SettingsDialog& dialog) {
            QPushButton* remove = dialog.btn_borrar_clave();
            ASSERT_TRUE(remove->isEnabled());
            EXPECT_EQ(remove->accessibleName(), "Borrar la clave guardada en el llavero");
            // Asked first; Enter answers the default, No, and nothing is removed.
            QTest::mouseClick(remove, Qt::LeftButton);
            auto* ask = dialog.findChild<QMessageBox*>("msg_borrar_clave");
            ASSERT_NE(ask, nullptr);
            EXPECT_TRUE(ask->isVisible());
            EXPECT_TRUE(ask->text().contains(c.env_key.empty() ? "escribirla de nuevo" : "GOOGLE_API_KEY"));
            // Return triggers the default button, which is No, so nothing is removed.
            QTest::keyClick(ask, Qt::Key_Return);
            // The question box is gone only after it is closed, so the test waits for it before
            // checking the store.
            ASSERT_TRUE(wait_until([&] { return dialog.findChild<QMessageBox*>("msg_borrar_clave") == nullptr; }));
            drain_posted();
            EXPECT_EQ(store_->kept, QString("AIza-guardada"));
            EXPECT_TRUE(remove->isEnabled());

            QTest::mouseClick(remove, Qt::LeftButton);
            ask = dialog.findChild<QMessageBox*>("msg_borrar_clave");
            ASSERT_NE(ask, nullptr);
            QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
            ASSERT_TRUE(wait_until([&] { return dialog.lbl_api_key()->text().startsWith("Se borró"); }));
            EXPECT_TRUE(dialog.lbl_api_key()->text().contains(c.said)) << dialog.lbl_api_key()->text().toStdString();
            EXPECT_EQ(dialog.entry_api_key()->accessibleDescription(), dialog.lbl_api_key()->text());
            QTest::mouseClick(dialog.btn_cancelar(), Qt::LeftButton);
        };
        app.open_settings();
        dialogs_->drive_settings = nullptr;
        EXPECT_EQ(store_->kept, std::nullopt);
        // After removal only the environment's key is left, and that key is empty when none was
        // set.
        EXPECT_EQ(app.places_config().api_key, c.env_key);
        dialogs_->settings_answers = {std::nullopt};
        app.open_settings();
        // The next dialog is told that no key is kept any more.
        EXPECT_FALSE(dialogs_->keys_shown.back().kept);
        app_.reset();
    }
}

}  // namespace
