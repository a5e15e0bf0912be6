// Keyboard automation through XTEST into a real, focused Qt window; and what happens on a
// desktop without an X server.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_facilities.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "x11/x_stage.h"

namespace korvante::testing {
namespace {

class KeyRecorder : public QWidget {
public:
    KeyRecorder() {
        setFocusPolicy(Qt::StrongFocus);
        resize(240, 120);
    }
    bool pressed(int key, Qt::KeyboardModifiers modifiers) const {
        return std::any_of(presses_.begin(), presses_.end(),
                           [&](const auto& p) { return p.first == key && p.second == modifiers; });
    }
    bool pressed_key(int key) const {
        return std::any_of(presses_.begin(), presses_.end(), [&](const auto& p) { return p.first == key; });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { presses_.emplace_back(event->key(), event->modifiers()); }

private:
    std::vector<std::pair<int, Qt::KeyboardModifiers>> presses_;
};

TEST(X11KeyboardTest, ChordAndEnterReachTheFocusedWindow) {
    const auto keyboard = load_keyboard_automation();
    ASSERT_TRUE(keyboard->available());

    KeyRecorder window;
    window.show();
    window.activateWindow();
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));

    keyboard->paste_chord();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.pressed(Qt::Key_V, Qt::ControlModifier); }, 30000));
    EXPECT_FALSE(window.pressed(Qt::Key_V, Qt::NoModifier));

    // A batch types from its worker thread. Enter arriving without Control also shows that
    // the chord let go of Control.
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            keyboard->press_enter();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    ASSERT_FALSE(error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.pressed_key(Qt::Key_Return); }, 30000));
    EXPECT_TRUE(window.pressed(Qt::Key_Return, Qt::NoModifier));
}

TEST(KeyboardWithoutDisplayTest, UnavailableAndEveryKeyThrows) {
    std::unique_ptr<KeyboardAutomation> keyboard;
    {
        ScopedEnv no_display("DISPLAY", std::nullopt);
        ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
        keyboard = load_keyboard_automation();
    }
    EXPECT_FALSE(keyboard->available());
    EXPECT_FALSE(keyboard->unavailable_under_wayland());
    EXPECT_THROW(keyboard->paste_chord(), std::runtime_error);
    try {
        keyboard->press_enter();
        ADD_FAILURE() << "press_enter did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("DISPLAY"), std::string::npos) << e.what();
    }
}

// Wayland tells no program which window has the focus, so no key may go out; the user is told
// that, not that a library is missing. Under XWayland, a Wayland window with the focus leaves
// X without one.
TEST(KeyboardWithoutDisplayTest, UnderWaylandTheFocusCannotBeSeen) {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    std::unique_ptr<KeyboardAutomation> keyboard;
    {
        ScopedEnv no_display("DISPLAY", std::nullopt);
        keyboard = load_keyboard_automation();
    }
    EXPECT_FALSE(keyboard->available());
    EXPECT_TRUE(keyboard->unavailable_under_wayland());
    EXPECT_EQ(keyboard->focused_window().why_unknown, FocusUnknown::wayland);
    EXPECT_THROW(keyboard->press_enter(), std::runtime_error);

    const auto xwayland = load_keyboard_automation();
    ASSERT_TRUE(xwayland->available());
    XStage stage;
    ASSERT_TRUE(stage.connected());
    stage.set_input_focus(0);
    const FocusedWindow seen = xwayland->focused_window();
    EXPECT_FALSE(seen.known);
    EXPECT_EQ(seen.why_unknown, FocusUnknown::wayland);
}

// The real program on a desktop without X: the keyboard facility cannot load, yet the window
// comes up and the event loop runs. Qt's VNC platform stands in for the screen because it
// greets a client only from the running event loop, which makes that observable.
TEST(KeyboardWithoutDisplayTest, ProgramStillStartsAndRuns) {
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TempDir work_dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=1280x720:port=%1").arg(port));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(work_dir.path().string()));
    program.start(QStringLiteral(KORVANTE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();

    QByteArray greeting;
    const bool settled = QTest::qWaitFor(
        [&] {
            if (program.state() != QProcess::Running)
                return true;
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, port);
            if (!client.waitForConnected(1000) || !client.waitForReadyRead(5000))
                return false;
            greeting = client.readAll();
            return true;
        },
        120000);
    EXPECT_TRUE(settled) << "no greeting and no exit";
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(30000);
    EXPECT_TRUE(running) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(greeting.startsWith("RFB ")) << greeting.toStdString();
}

}  // namespace
}  // namespace korvante::testing
