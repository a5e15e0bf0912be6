// Saves a PNG of the real KORVANTE window: korvante_screenshot out.png [--demo] [--tab stats]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "records/suppress_list.h"

using namespace korvante;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvante_screenshot out.png [--demo] [--tab stats]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool stats_tab = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tab" && i + 1 < argc) stats_tab = std::string(argv[++i]) == "stats";
    }
    apply_dark_theme();
    SUPPRESS.numbers = load_suppress();
    App window;
    window.show();
    if (stats_tab) window.tabview->setCurrentIndex(1);

    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
