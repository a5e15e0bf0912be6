// The auto-send sequence on a real X server sends its keys only into a WhatsApp window of
// another program: windows of another title, and this program's own windows, get nothing;
// nothing goes out while the input focus is off the active window or another program holds
// the keyboard.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/desktop_facilities.h"
#include "app/fake_dialogs.h"
#include "app/message_panel.h"
#include "records/workspace.h"
#include "support/fake_desktop.h"
#include "outreach/auto_send.h"
#include "support/temp_dir.h"
#include "x11/x_stage.h"

namespace korvante::testing {
namespace {

class AcceptingClipboard : public FileClipboard {
public:
    bool copy_file(const std::string& /*path*/) override { return true; }
};

// korvante_key_target under a given title, with the focus.
class OtherProgramWindow {
public:
    explicit OtherProgramWindow(const QString& title) {
        process_.start(QStringLiteral(KORVANTE_KEY_TARGET), {title});
        ready_ = QTest::qWaitFor(
            [&] { return lines().starts_with("ready ") && lines().find('\n') != std::string::npos; }, 30000);
        if (ready_)
            id_ = std::stoul(output_.substr(6));
    }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    ~OtherProgramWindow() {
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool ready() const { return ready_; }
    XStage::Window id() const { return id_; }
    // Every key it got so far, after its "ready" line.
    std::string keys() {
        const std::string all = lines();
        const auto end_of_ready = all.find('\n');
        return end_of_ready == std::string::npos ? std::string() : all.substr(end_of_ready + 1);
    }
    // Waits for the Enter that `keyboard` presses past the guard: X delivers in order, so once
    // it has arrived, whatever was sent to this window before it has arrived too.
    bool got_last_enter(KeyboardAutomation& keyboard) {
        keyboard.press_enter();
        return QTest::qWaitFor([&] { return keys().ends_with("enter\n"); }, 30000);
    }
    std::string lines() {
        output_ += process_.readAllStandardOutput().toStdString();
        return output_;
    }

private:
    QProcess process_;
    std::string output_;
    bool ready_ = false;
    XStage::Window id_ = 0;
};

class FocusGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        keyboard_ = load_keyboard_automation();
        ASSERT_TRUE(keyboard_->available());
        write_file(dir_ / "promo.pdf", "%PDF");
        attachment_.set((dir_ / "promo.pdf").string());
    }

    bool focus_is(const std::string& title) {
        return QTest::qWaitFor([&] { return keyboard_->focused_window().title == title; }, 30000);
    }

    // The whole sequence with an attachment. True when it sent its keys, false when they were
    // held back.
    bool run_sequence() {
        try {
            run_auto_send_sequence(*keyboard_, clipboard_, attachment_, AutoSendTiming{0, 0, 0}, stop_);
            return true;
        } catch (const KeysWithheld&) {
            return false;
        }
    }

    TempDir dir_;
    std::unique_ptr<KeyboardAutomation> keyboard_;
    AcceptingClipboard clipboard_;
    Guarded<std::string> attachment_;
    StopToken stop_;
};

TEST_F(FocusGuardTest, OnlyAWhatsAppWindowOfAnotherProgramGetsTheKeys) {
    const struct {
        const char* title;
        bool sent;
    } cases[] = {
        {"(2) WhatsApp — Chromium", true},
        {"bash — Konsole", false},
        {"notas WhatsApp.txt - Mousepad", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        OtherProgramWindow window(QString::fromUtf8(c.title));
        ASSERT_TRUE(window.ready());
        ASSERT_TRUE(focus_is(c.title)) << keyboard_->focused_window().title;
        EXPECT_FALSE(keyboard_->focused_window().ours);

        EXPECT_EQ(run_sequence(), c.sent);
        ASSERT_TRUE(window.got_last_enter(*keyboard_)) << window.keys();
        EXPECT_EQ(window.keys(), c.sent ? "ctrl+v\nenter\nenter\n" : "enter\n");
    }
}

// XTEST keys go to the X input focus, whichever window the window manager calls active; with
// a reparenting window manager the focus is in the client window inside a frame.
TEST_F(FocusGuardTest, KeysOnlyWhenTheInputFocusIsInTheActiveWindow) {
    const struct {
        const char* name;
        bool framed;
        bool focus_on_whatsapp;
        bool sent;
    } cases[] = {
        {"focus and active window on WhatsApp", false, true, true},
        {"the same with WhatsApp in a window manager's frame", true, true, true},
        {"WhatsApp active, the focus on a terminal", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XStage stage;
        ASSERT_TRUE(stage.connected());
        OtherProgramWindow terminal(QStringLiteral("bash — Konsole"));
        OtherProgramWindow whatsapp(QStringLiteral("WhatsApp"));
        ASSERT_TRUE(terminal.ready() && whatsapp.ready());
        if (c.framed)
            stage.frame(whatsapp.id());
        stage.set_active_window(whatsapp.id());
        OtherProgramWindow& focused = c.focus_on_whatsapp ? whatsapp : terminal;
        OtherProgramWindow& other = c.focus_on_whatsapp ? terminal : whatsapp;
        stage.set_input_focus(focused.id());
        const FocusedWindow seen = keyboard_->focused_window();
        EXPECT_EQ(seen.known, c.sent);
        EXPECT_TRUE(c.sent || seen.why_unknown == FocusUnknown::not_active_window);

        EXPECT_EQ(run_sequence(), c.sent);
        ASSERT_TRUE(focused.got_last_enter(*keyboard_)) << focused.keys();
        EXPECT_EQ(focused.keys(), c.sent ? "ctrl+v\nenter\nenter\n" : "enter\n");
        EXPECT_EQ(other.keys(), "");
    }
}

// Some window managers give the focus to the frame itself: the window described is still the
// client inside it, the one the window manager calls active.
TEST_F(FocusGuardTest, AFocusedFrameStandsForItsClient) {
    XStage stage;
    ASSERT_TRUE(stage.connected());
    OtherProgramWindow whatsapp(QStringLiteral("WhatsApp"));
    ASSERT_TRUE(whatsapp.ready());
    const XStage::Window frame = stage.frame(whatsapp.id());
    stage.set_active_window(whatsapp.id());
    stage.set_input_focus(frame);
    const FocusedWindow seen = keyboard_->focused_window();
    EXPECT_TRUE(seen.known);
    EXPECT_EQ(seen.title, "WhatsApp");
}

// An open menu or a screen locker holds the keyboard: XTEST keys go to it, not to the focus.
TEST_F(FocusGuardTest, NoKeysWhileAnotherProgramHoldsTheKeyboard) {
    OtherProgramWindow window(QStringLiteral("WhatsApp"));
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(focus_is("WhatsApp"));
    XStage locker;
    ASSERT_TRUE(locker.connected());
    ASSERT_TRUE(locker.grab_keyboard());
    EXPECT_EQ(keyboard_->focused_window().why_unknown, FocusUnknown::keyboard_grabbed);

    EXPECT_FALSE(run_sequence());
    EXPECT_EQ(locker.key_presses_received(), 0);
    locker.ungrab_keyboard();
    ASSERT_TRUE(window.got_last_enter(*keyboard_)) << window.keys();
    EXPECT_EQ(window.keys(), "enter\n");
}

class KeyRecorder : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Control) keys.push_back(event->key());
    }
};

TEST_F(FocusGuardTest, OurOwnWindowGetsNoKeysWhateverItsTitle) {
    KeyRecorder window;
    window.setWindowTitle("WhatsApp");
    window.setFocusPolicy(Qt::StrongFocus);
    window.resize(240, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    ASSERT_TRUE(focus_is("WhatsApp"));
    EXPECT_TRUE(keyboard_->focused_window().ours);

    EXPECT_FALSE(run_sequence());
    keyboard_->press_enter();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.keys.empty() && window.keys.back() == Qt::Key_Return; }, 30000));
    EXPECT_EQ(window.keys, std::vector<int>{Qt::Key_Return});
}

// An attachment chosen, then deleted: "Abrir Chat" with "Auto Mensaje" must not paste what the
// clipboard held before (a password, an account number copied earlier) into the chat.
TEST_F(FocusGuardTest, AnAttachmentGoneSinceItWasChosenLeavesTheClipboardOutOfTheChat) {
    OtherProgramWindow whatsapp(QStringLiteral("WhatsApp"));
    ASSERT_TRUE(whatsapp.ready());
    ASSERT_TRUE(focus_is("WhatsApp"));
    QGuiApplication::clipboard()->setText(QStringLiteral("CBU 0170099220000067797370 clave: Pa55word"));

    Journal browsed;
    TempDir data;
    AppOptions options;
    options.workspace = std::make_shared<Workspace>(data.path());
    auto dialogs = std::make_shared<FakeDialogs>();
    options.dialogs = dialogs;
    options.places.api_key = "unused";
    options.browser = std::make_shared<FakeBrowser>(browsed);
    options.keyboard = std::shared_ptr<KeyboardAutomation>(load_keyboard_automation());
    options.auto_send = AutoSendTiming{0.05, 0.05, 0.05};
    App app(std::move(options));
    app.chk_auto_send()->setChecked(true);
    app.contacts.merge({Contact{"Café", "+5493415550000", "", "", "", ""}});
    app.message_panel()->txt_msg()->setPlainText("Hola");
    const std::filesystem::path catalogue = dir_ / "catalogo.pdf";
    write_file(catalogue, "%PDF");
    dialogs->file_answers.push_back(QString::fromStdString(catalogue.string()));
    QTest::mouseClick(app.message_panel()->btn_adjuntar(), Qt::LeftButton);
    std::filesystem::remove(catalogue);

    app.send_single("+5493415550000");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.run_active(); }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(browsed.entries().size(), 1u);
    // Only the Enter pressed here past the guard arrives: no Ctrl+V, no Enter of the send.
    ASSERT_TRUE(whatsapp.got_last_enter(*keyboard_)) << whatsapp.keys();
    EXPECT_EQ(whatsapp.keys(), "enter\n");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "CBU 0170099220000067797370 clave: Pa55word");
    const auto said = std::find_if(dialogs->shown.begin(), dialogs->shown.end(),
                                   [](const FakeDialogs::Shown& d) { return d.title == "Auto Mensaje"; });
    ASSERT_NE(said, dialogs->shown.end());
    EXPECT_TRUE(said->text.contains("No se pudo adjuntar «catalogo.pdf»")) << said->text.toStdString();
    EXPECT_TRUE(app.message_panel()->lbl_adjunto_status()->text().startsWith("⚠️ Falta el adjunto"));
}

}  // namespace
}  // namespace korvante::testing
