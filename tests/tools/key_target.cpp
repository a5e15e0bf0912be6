// A window of another program for the keyboard tests on a real X server: it takes the
// keyboard focus under the title it is given and prints every key it receives, one a line
// ("ctrl+v", "enter", or the key's code), after a first line "ready WINDOW" once it is active
// (WINDOW: its native window id, in decimal).
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

class KeyTarget : public QPlainTextEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Control) return;
        if (key == Qt::Key_V && event->modifiers() == Qt::ControlModifier) {
            std::puts("ctrl+v");
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            std::puts("enter");
        } else {
            std::printf("key %d\n", key);
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: korvante_key_target TITLE\n", stderr);
        return 2;
    }
    KeyTarget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    window.resize(320, 160);
    window.show();
    window.activateWindow();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return;
        }
        poll.stop();
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    return QApplication::exec();
}
