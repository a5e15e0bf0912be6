// Measures the focus indicator of each control of the real window on a real X server: the
// window is grabbed with the focus elsewhere and with the focus on the control, and every
// pixel that changed is part of the indicator. For each such pixel the contrast ratio
// (WCAG's formula) between its focused and unfocused colours is computed; the report gives
// the number of changed pixels, the lowest ratio and the median.
//   korvante_focus_contrast [out-folder]   (PNGs of each focused control go there)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "records/workspace.h"
#include "support/temp_dir.h"

using namespace korvante;

namespace {

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb) {
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage grab(App& window) {
    pump(150);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    apply_dark_theme();
    const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    korvante::testing::TempDir data;
    AppOptions options;
    options.workspace = std::make_shared<Workspace>(data.path());
    options.places.api_key = "unused";
    App window(std::move(options));
    window.contacts.merge({Contact{"Costa Azul Propiedades", "+5493415550101", "costa.com", "info@costa.com", "", ""},
                           Contact{"Zeta Negocios", "+5493415550103", "", "", "", ""}});
    window.refresh_tree();
    window.show();
    window.activateWindow();
    pump(500);

    MessagePanel* panel = window.message_panel();
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"entry_rubro", window.entry_rubro()},
        {"chk_auto_send", window.chk_auto_send()},
        {"btn_buscar", window.btn_buscar()},
        {"template_selector", panel->template_selector()},
        {"btn_add_template", panel->btn_add_template()},
        {"txt_msg", panel->txt_msg()},
        {"btn_adjuntar", panel->btn_adjuntar()},
        {"scroll_list (current card)", window.scroll_list()},
        {"btn_batch", window.btn_batch()},
        {"btn_excel", window.btn_excel()},
        {"btn_vaciar", window.btn_vaciar()},
        {"tab bar", window.tabview()->tabBar()},
    };
    window.scroll_list()->setCurrentIndex(window.scroll_list()->lead_model()->index(0));
    int weakest = 0;
    for (const auto& [name, control] : controls) {
        window.btn_limpiar()->setFocus(Qt::TabFocusReason);
        const QImage before = grab(window);
        control->setFocus(Qt::TabFocusReason);
        const QImage after = grab(window);
        std::vector<double> ratios;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                const QRgb a = after.pixel(x, y);
                const QRgb b = before.pixel(x, y);
                // The control that lost the focus changes too; only the one that got it counts.
                if (a != b && control->rect().adjusted(-4, -4, 4, 4).contains(control->mapFrom(&window, QPoint(x, y))))
                    ratios.push_back(contrast(a, b));
            }
        }
        std::sort(ratios.begin(), ratios.end());
        const double lowest = ratios.empty() ? 0 : ratios.front();
        const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
        // The ring's own pixels: the brightest change. Anti-aliased edge pixels are lower.
        const double ring = ratios.empty() ? 0 : ratios[ratios.size() * 9 / 10];
        std::printf("%-28s %6zu px changed  lowest %5.2f  median %5.2f  ring (90th percentile) %5.2f\n", name,
                    ratios.size(), lowest, median, ring);
        if (ring < 3.0) ++weakest;
        if (!out_dir.isEmpty()) {
            QDir().mkpath(out_dir);
            after.save(QDir(out_dir).filePath(QString("focus-%1.png").arg(control->objectName())));
        }
    }
    return weakest == 0 ? 0 : 1;
}
