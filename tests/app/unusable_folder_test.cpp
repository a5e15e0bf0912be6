// The real window with a data folder it cannot write: missing, a plain file where the folder
// should be, a folder marked immutable (chattr +i, which root cannot write either) and, for
// a user who is not root, a folder without write permission. The program starts with its
// defaults, says which file it could not write, keeps every change in memory, and writes it
// all once the folder is usable again.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "records/kpi_log.h"
#include "support/fake_desktop.h"
#include "support/fake_places.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

enum class Unusable { Missing, PathIsAFile, Immutable, NoWritePermission };

std::string unusable_name(const ::testing::TestParamInfo<Unusable>& info) {
    switch (info.param) {
        case Unusable::Missing:
            return "Missing";
        case Unusable::PathIsAFile:
            return "PathIsAFile";
        case Unusable::Immutable:
            return "Immutable";
        case Unusable::NoWritePermission:
            return "NoWritePermission";
    }
    return "Unknown";
}

// Sets or clears the immutable flag of a folder; false when this file system or this
// process cannot (the flag needs CAP_LINUX_IMMUTABLE and ext4, xfs, btrfs or the like).
bool set_immutable(const std::filesystem::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Whether a new file can be created in the folder right now.
bool can_create_in(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    std::filesystem::remove(probe);
    return true;
}

Contact lead(const std::string& name, const std::string& phone) {
    return Contact{name, phone, "", "", "", ""};
}

class UnusableFolderTest : public AppTest, public ::testing::WithParamInterface<Unusable> {
protected:
    void TearDown() override {
        AppTest::TearDown();
        // The temporary folder can only be removed once it is writable again.
        if (GetParam() == Unusable::Immutable)
            set_immutable(folder_, false);
        if (GetParam() == Unusable::NoWritePermission) {
            std::error_code ec;
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
        }
    }

    // Empty when the folder is now unusable; otherwise why this machine cannot make it so.
    std::string make_unusable() {
        switch (GetParam()) {
            case Unusable::Missing:
                return {};
            case Unusable::PathIsAFile:
                write_file(folder_, "no soy una carpeta");
                return {};
            case Unusable::Immutable:
                std::filesystem::create_directory(folder_);
                if (!set_immutable(folder_, true))
                    return "the immutable flag cannot be set here";
                return can_create_in(folder_) ? "an immutable folder still takes new files here" : "";
            case Unusable::NoWritePermission:
                std::filesystem::create_directory(folder_);
                std::filesystem::permissions(folder_,
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                return can_create_in(folder_) ? "this user (root) ignores folder permissions" : "";
        }
        return "unknown case";
    }

    void make_usable() {
        switch (GetParam()) {
            case Unusable::Missing:
                std::filesystem::create_directory(folder_);
                break;
            case Unusable::PathIsAFile:
                std::filesystem::remove(folder_);
                std::filesystem::create_directory(folder_);
                break;
            case Unusable::Immutable:
                ASSERT_TRUE(set_immutable(folder_, false));
                break;
            case Unusable::NoWritePermission:
                std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
                break;
        }
        ASSERT_TRUE(can_create_in(folder_));
    }

    // What the folder's path holds: nothing, the plain file's text, or the folder's names.
    std::vector<std::string> what_is_there() const {
        std::error_code ec;
        if (!std::filesystem::exists(folder_, ec))
            return {"(nada)"};
        if (!std::filesystem::is_directory(folder_, ec))
            return {"archivo: " + read_file(folder_)};
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    App& make_unusable_app() {
        AppOptions options;
        // As the program starts: the suppression list is read before the window exists.
        options.workspace = std::make_shared<Workspace>(folder_);
        options.workspace->SUPPRESS.load();
        options.browser = browser_;
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        options.auto_send = AutoSendTiming{0, 0, 0};
        options.city_pause_s = 0.01;
        options.places.api_key = "test-key";
        options.places.base_url = places_.base_url();
        options.places.api = PlacesApi::Legacy;
        options.places.retry_pause_s = 0.01;
        options.places.page_pause_s = 0.01;
        options.places.details_pause_s = 0.0;
        App& app = make_app(std::move(options));
        QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
        return app;
    }

    std::vector<std::string> shown_titles() const {
        std::vector<std::string> titles;
        for (const auto& shown : dialogs_->shown) titles.push_back((shown.kind + " " + shown.title).toStdString());
        return titles;
    }

    std::filesystem::path folder_ = dir_ / "datos";
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    FakePlaces places_;
    std::vector<QString> statuses_;
};

TEST_P(UnusableFolderTest, StartsWithDefaultsSaysWhatItCouldNotWriteAndLosesNothing) {
    if (const std::string why_not = make_unusable(); !why_not.empty())
        GTEST_SKIP() << why_not;
    const std::vector<std::string> unusable_state = what_is_there();

    App& app = make_unusable_app();
    EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 0)");
    std::vector<QString> names;
    for (int i = 0; i < app.message_panel()->template_selector()->count(); ++i) {
        names.push_back(app.message_panel()->template_selector()->itemText(i));
    }
    EXPECT_EQ(names, (std::vector<QString>{"Primer Contacto", "Seguimiento", "Promoción"}));
    EXPECT_EQ(app.message_panel()->txt_msg()->toPlainText().toStdString(), default_templates()["Primer Contacto"]);
    EXPECT_TRUE(dialogs_->shown.empty());

    // A single send: the chat opens and the number counts as contacted for this run; the
    // user hears which file could not keep it, and that the log could not either.
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({lead("Alfa", "+5493415550001"), lead("Beta", "+5493415550002")});
    app.refresh_tree();
    app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
    app.send_single("+5493415550001");
    finish_runs();
    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550001", "Hola Alfa")});
    // The leads in the list are not in a file yet, and the status line keeps saying so.
    EXPECT_EQ(app.status(), "💬 Chat abierto: Alfa | Filtro: 1  ·  ⏳ 2 leads esperan para guardarse en korvante.db "
                            "(se reintenta solo)");
    EXPECT_TRUE(app.scroll_list()->lead_model()->row_at(0).contacted);
    ASSERT_EQ(shown_titles(), (std::vector<std::string>{"warning Filtro", "warning Error"}));
    EXPECT_TRUE(dialogs_->shown[0].text.contains("suppress_numbers.txt")) << dialogs_->shown[0].text.toStdString();
    EXPECT_TRUE(dialogs_->shown[1].text.contains("kpis.csv")) << dialogs_->shown[1].text.toStdString();

    // Saving the template shown: the edit stays in memory, the user hears it was not written.
    dialogs_->shown.clear();
    app.message_panel()->txt_msg()->setPlainText("Texto que el archivo no pudo guardar");
    QTest::mouseClick(app.message_panel()->btn_save_current(), Qt::LeftButton);
    ASSERT_EQ(shown_titles(), std::vector<std::string>{"warning Plantillas"});
    EXPECT_TRUE(dialogs_->shown[0].text.contains("mensajes_enterprise.json")) << dialogs_->shown[0].text.toStdString();
    EXPECT_EQ(app.templates().at("Primer Contacto"), "Texto que el archivo no pudo guardar");

    // A search that finds leads lists them all and reports the log once for the run.
    dialogs_->shown.clear();
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""},
                                                         {"b2", "Bar Dos", "+54 341 555-0202", "", ""}});
    app.entry_rubro()->setText("Bar");
    app.entry_city()->setText("Rosario");
    app.entry_limit()->setText("5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return app.status().startsWith("✅ Búsqueda finalizada"); }));
    drain_posted();
    EXPECT_EQ(app.status(), "✅ Búsqueda finalizada. 4 resultados totales.  ·  ⏳ 4 leads esperan para guardarse en "
                            "korvante.db (se reintenta solo)");
    EXPECT_EQ(app.scroll_list()->lead_model()->rowCount(), 4);
    ASSERT_EQ(shown_titles(), std::vector<std::string>{"warning Error"});
    EXPECT_TRUE(dialogs_->shown[0].text.contains("kpis.csv")) << dialogs_->shown[0].text.toStdString();
    for (const auto& status : statuses_) EXPECT_FALSE(status.startsWith("❌")) << status.toStdString();

    // Nothing was created where the folder should be.
    EXPECT_EQ(what_is_there(), unusable_state);

    // The folder becomes usable: the next writes carry what the run kept in memory.
    make_usable();
    dialogs_->shown.clear();
    app.send_single("+5493415550002");
    finish_runs();
    dialogs_->prompt_answers.push_back(QString("Nueva"));
    QTest::mouseClick(app.message_panel()->btn_add_template(), Qt::LeftButton);
    drain_posted();
    EXPECT_TRUE(dialogs_->shown.size() == 1 && dialogs_->shown[0].kind == "prompt") << shown_titles().size();
    EXPECT_EQ(read_file(folder_ / SUPPRESS_FILE), "+5493415550001\n+5493415550002");
    const TemplateMap written = load_templates(folder_ / MESSAGE_FILE);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written.at("Primer Contacto"), "Texto que el archivo no pudo guardar");
    EXPECT_EQ(written.at("Nueva"), "");
    EXPECT_NE(read_file(folder_ / KPI_FILE).find(",enviado_sel,Beta,+5493415550002,\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DataFolder, UnusableFolderTest,
                         ::testing::Values(Unusable::Missing, Unusable::PathIsAFile, Unusable::Immutable,
                                           Unusable::NoWritePermission),
                         unusable_name);

}  // namespace
