// The auto-send sequence on a real X server sends its keys only into a WhatsApp window of
// another program: windows of another title, and this program's own windows, get nothing.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/desktop_facilities.h"
#include "outreach/auto_send.h"
#include "support/temp_dir.h"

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
        ready_ = QTest::qWaitFor([&] { return lines().starts_with("ready\n"); }, 30000);
    }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    ~OtherProgramWindow() {
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool ready() const { return ready_; }
    // Every key it got so far, after its "ready" line.
    std::string keys() {
        const std::string all = lines();
        return all.size() > 6 ? all.substr(6) : std::string();
    }
    std::string lines() {
        output_ += process_.readAllStandardOutput().toStdString();
        return output_;
    }

private:
    QProcess process_;
    std::string output_;
    bool ready_ = false;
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
        // A last Enter sent past the guard: X delivers in order, so once it has arrived,
        // whatever the sequence sent has arrived before it.
        keyboard_->press_enter();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.keys().ends_with("enter\n"); }, 30000)) << window.keys();
        EXPECT_EQ(window.keys(), c.sent ? "ctrl+v\nenter\nenter\n" : "enter\n");
    }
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

}  // namespace
}  // namespace korvante::testing
