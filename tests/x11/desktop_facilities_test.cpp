// The browser launcher and the file clipboard against the real desktop services of Qt's xcb
// platform: a stand-in xdg-open records what the browser would get, and another process
// (xclip) reads the clipboard.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QPlainTextEdit>

#include "app/app.h"
#include "app/desktop_facilities.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/fake_dialogs.h"
#include "outreach/chat_link.h"
#include "support/fake_desktop.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "worker.h"

namespace korvante::testing {
namespace {

namespace fs = std::filesystem;

// The launcher looks for xdg-open on PATH first, then $DEFAULT_BROWSER / $BROWSER. So the
// stand-in lives in one folder for the whole process, and PATH holds that folder alone while
// a test runs: nothing else can be found, and no real browser ever opens.
class BrowserLauncherTest : public ::testing::Test {
protected:
    // Writes its environment to "environment" beside it, then appends each argument it gets,
    // one a line, to "opened": once the link has arrived, the environment is there too.
    struct StandIn {
        StandIn() {
            write_file(dir / "xdg-open", "#!/bin/sh\n/usr/bin/env > '" + (dir / "environment").string() +
                                             "'\nprintf '%s\\n' \"$@\" >> '" + (dir / "opened").string() + "'\n");
        }
        TempDir dir;
    };
    static const TempDir& stand_in_dir() {
        static const StandIn stand_in;
        return stand_in.dir;
    }

    void SetUp() override { make_stand_in_executable(true); }
    void TearDown() override {
        fs::remove(stand_in_dir() / "opened");
        fs::remove(stand_in_dir() / "environment");
    }

    static void make_stand_in_executable(bool executable) {
        fs::permissions(stand_in_dir() / "xdg-open", executable ? fs::perms::owner_all : fs::perms::owner_read);
    }

    // What the stand-in has received so far, one argument a line; waits for `lines` lines.
    static std::vector<std::string> opened(std::size_t lines) {
        const fs::path file = stand_in_dir() / "opened";
        std::vector<std::string> result;
        // A time-out needs no report of its own: the caller compares what did arrive.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                result.clear();
                const std::string text = read_file(file);
                std::size_t start = 0;
                for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                    result.push_back(text.substr(start, end - start));
                }
                return result.size() >= lines;
            },
            30000));
        return result;
    }

    ScopedEnv path_{"PATH", stand_in_dir().path().string()};
    ScopedEnv default_browser_{"DEFAULT_BROWSER", std::nullopt};
    ScopedEnv browser_{"BROWSER", std::nullopt};
    ScopedEnv snap_{"SNAP", std::nullopt};  // would send the URL to a desktop portal instead
    QObject ui_target_;
    std::shared_ptr<UiPoster> ui_ = std::make_shared<UiPoster>(&ui_target_);
    QtBrowserLauncher launcher_{ui_};
};

// A click-to-chat link as the link builder makes it: "+" for a blank, escapes for "+", ",",
// "¿", a line break and "%", bare "~".
constexpr const char* LINK_UI = "https://wa.me/5493415550000?text=Hola+Juan%2C%C2%BF%0A1%2B1%3D2+%25~ok";
constexpr const char* LINK_WORKER = "https://wa.me/5493415550001?text=%C2%A1Listo%21+%F0%9F%92%AC%0A~%2B+";

TEST_F(BrowserLauncherTest, BrowserGetsTheLinkByteForByteFromTheUiThread) {
    EXPECT_TRUE(launcher_.open_url(LINK_UI));
    EXPECT_EQ(opened(1), std::vector<std::string>{LINK_UI});
}

TEST_F(BrowserLauncherTest, BrowserGetsNoSecretOfTheProgramInItsEnvironment) {
    const ScopedEnv key("GOOGLE_API_KEY", "AIzaSyTESTKEY-distinctive-0123456789");
    const ScopedEnv database("KORVANTE_DATABASE_URL", "postgresql://korvante:clave-secreta@db.example.com/korvante");
    const ScopedEnv password("PGPASSWORD", "clave-secreta");
    const ScopedEnv ordinary("KORVANTE_TEST_ORDINARY", "se-hereda");

    EXPECT_TRUE(launcher_.open_url(LINK_UI));
    ASSERT_EQ(opened(1), std::vector<std::string>{LINK_UI});
    const std::string environment = "\n" + read_file(stand_in_dir() / "environment");
    for (const char* hidden : {"\nGOOGLE_API_KEY=", "\nKORVANTE_DATABASE_URL=", "\nPGPASSWORD="}) {
        EXPECT_EQ(environment.find(hidden), std::string::npos) << hidden;
    }
    EXPECT_EQ(environment.find("clave-secreta"), std::string::npos);
    EXPECT_NE(environment.find("\nKORVANTE_TEST_ORDINARY=se-hereda\n"), std::string::npos);
    EXPECT_NE(environment.find("\nPATH=" + stand_in_dir().path().string() + "\n"), std::string::npos);
}

TEST_F(BrowserLauncherTest, BrowserGetsTheLinkByteForByteFromAWorker) {
    EXPECT_TRUE(on_worker<bool>(*ui_, [&] { return launcher_.open_url(LINK_WORKER); }));
    EXPECT_EQ(opened(1), std::vector<std::string>{LINK_WORKER});
}

TEST_F(BrowserLauncherTest, AbrirChatInTheRealWindowReachesTheBrowserByteForByte) {
    TempDir data;
    AppOptions options;
    options.workspace = std::make_shared<Workspace>(data.path());
    options.dialogs = std::make_shared<FakeDialogs>();
    options.places.api_key = "unused";
    App app(std::move(options));
    app.chk_auto_send()->setChecked(false);
    app.contacts.merge({Contact{"Café & Cía", "+5493415550000", "", "", "", ""}});
    app.refresh_tree();
    app.message_panel()->txt_msg()->setPlainText("Hola {nombre}, ¿50% + envío/gratis?\n~ya 💬");
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    LeadListView* list = app.scroll_list();
    const QRect button = CardGeometry::for_row(list->visualRect(list->lead_model()->index(0))).button;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());

    const std::string expected =
        make_whatsapp_link("+5493415550000", "Hola Café & Cía, ¿50% + envío/gratis?\n~ya 💬");
    EXPECT_EQ(opened(1), std::vector<std::string>{expected});
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.status() == "💬 Chat abierto: Café & Cía | Filtro: 1"; }, 10000))
        << app.status().toStdString();
}

TEST_F(BrowserLauncherTest, FailsWithoutLaunchingAnything) {
    // Not one of these reaches the browser: URLs that are not fully encoded or not absolute.
    for (const char* bad :
         {"https://wa.me/549?text=Hola Juan", "https://wa.me/549?text=100%", "wa.me/549?text=x", ""}) {
        EXPECT_FALSE(launcher_.open_url(bad)) << bad;
    }
    // A browser that cannot be started: the stand-in loses its execute bit, whether Qt has
    // already found it (the start fails) or looks for it now (nothing is found).
    make_stand_in_executable(false);
    EXPECT_FALSE(launcher_.open_url(LINK_UI));
    EXPECT_FALSE(on_worker<bool>(*ui_, [&] { return launcher_.open_url(LINK_UI); }));
    EXPECT_FALSE(fs::exists(stand_in_dir() / "opened"));
}

class FileClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        ASSERT_FALSE(xclip_.isEmpty()) << "xclip is missing: run scripts/install-deps";
    }

    // What another X client gets when it pastes the clipboard as `target`. This process has
    // to answer that request, so its event loop runs while the reader waits.
    QByteArray paste_elsewhere(const QString& target) {
        QProcess reader;
        reader.start(xclip_, {"-selection", "clipboard", "-o", "-t", target});
        EXPECT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        return reader.readAllStandardOutput();
    }

    TempDir dir_;
    QString xclip_;
    QObject ui_target_;
    std::shared_ptr<UiPoster> ui_ = std::make_shared<UiPoster>(&ui_target_);
    QtFileClipboard clipboard_{ui_};
};

TEST_F(FileClipboardTest, AnotherProgramPastesExactlyTheFileUrl) {
    struct Case {
        const char* name;
        const char* in_url;
        bool from_worker;
    };
    // Names a shell or a glob would mangle; in the URL they are escaped as file managers do.
    const Case cases[] = {
        {"it's \"quoted\".png", "it's%20%22quoted%22.png", false},
        {"[copia] foto.jpg", "%5Bcopia%5D%20foto.jpg", false},
        {"$HOME $(id) `id`.pdf", "$HOME%20$(id)%20%60id%60.pdf", false},
        {"factura *?.webp", "factura%20*%3F.webp", false},
        {"año 100%.png", "a%C3%B1o%20100%25.png", true},
    };
    const QByteArray folder_url = QUrl::fromLocalFile(QString::fromStdString(dir_.path().string())).toEncoded();
    QByteArray last_url;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / c.name).string();
        write_file(path, "contenido");
        const bool copied = c.from_worker ? on_worker<bool>(*ui_, [&] { return clipboard_.copy_file(path); })
                                          : clipboard_.copy_file(path);
        ASSERT_TRUE(copied);
        last_url = folder_url + "/" + c.in_url;
        EXPECT_EQ(paste_elsewhere("text/uri-list"), last_url + "\r\n");
    }
    EXPECT_EQ(paste_elsewhere("x-special/gnome-copied-files"), "copy\n" + last_url);

    // Nothing at the path: false, and the clipboard keeps what it held.
    EXPECT_FALSE(clipboard_.copy_file((dir_ / "borrado.png").string()));
    EXPECT_EQ(paste_elsewhere("text/uri-list"), last_url + "\r\n");
}

// Stands in for the keyboard: at Ctrl+V another X client pastes the clipboard, from the
// thread that types, as the browser would at that moment; Enter is only noted.
class PasteProbeKeyboard : public KeyboardAutomation {
public:
    explicit PasteProbeKeyboard(QString xclip) : xclip_(std::move(xclip)) {}
    bool available() const override { return true; }
    FocusedWindow focused_window() override { return {true, false, "WhatsApp"}; }
    void paste_chord() override {
        QProcess reader;
        reader.start(xclip_, {"-selection", "clipboard", "-o", "-t", "text/uri-list"});
        // Longer than the wait before Enter, so a clipboard served only after it shows.
        reader.waitForFinished(10000);
        journal.add("paste " + reader.readAllStandardOutput().trimmed().toStdString());
    }
    void press_enter() override { journal.add("enter"); }
    Journal journal;

private:
    QString xclip_;
};

TEST_F(FileClipboardTest, AbrirChatServesTheAttachmentToThePasteBeforeEnter) {
    auto keyboard = std::make_shared<PasteProbeKeyboard>(xclip_);
    Journal browsed;
    TempDir data;
    AppOptions options;
    options.workspace = std::make_shared<Workspace>(data.path());
    options.dialogs = std::make_shared<FakeDialogs>();
    options.places.api_key = "unused";
    options.browser = std::make_shared<FakeBrowser>(browsed);
    options.keyboard = keyboard;
    options.auto_send = AutoSendTiming{0.05, 0.05, 0.05};
    App app(std::move(options));
    app.chk_auto_send()->setChecked(true);
    app.contacts.merge({Contact{"Café", "+5493415550000", "", "", "", ""}});
    app.refresh_tree();
    app.message_panel()->txt_msg()->setPlainText("Hola");
    const std::string leaflet = (dir_ / "folleto 1.pdf").string();
    write_file(leaflet, "%PDF");
    app.attachment_path.set(leaflet);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    app.send_single("+5493415550000");
    EXPECT_TRUE(app.run_active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.run_active(); }, 30000));
    const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(leaflet)).toEncoded();
    EXPECT_EQ(keyboard->journal.entries(), (std::vector<std::string>{"paste " + url.toStdString(), "enter"}));
    EXPECT_EQ(app.status(), "💬 Chat abierto: Café | Filtro: 1");
}

}  // namespace
}  // namespace korvante::testing
