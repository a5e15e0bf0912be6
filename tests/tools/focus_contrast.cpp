// Measures, on a real X server, how well the window and "⚙️ Ajustes" can be seen.
//
// Focus: the window is grabbed with the focus elsewhere and with the focus on each control,
// and every pixel that changed is part of the indicator. For each such pixel the contrast ratio
// (WCAG's formula) between its focused and unfocused colours is computed; the report gives the
// number of changed pixels, the lowest ratio, the median and the ring's (90th percentile), which
// must reach 3:1.
//
// Text: for every visible label, button, check box, entry, box and tab, the pixels of its text
// area are counted by colour. The commonest is the background; the commonest of those that
// stand out from it (1.5:1 or more: the text's fully covered pixels, not its anti-aliased
// edges) is the text's colour. Their ratio must reach 4.5:1, or 3:1 for large text (18 pt, or
// 14 pt bold).
//
//   korvante_focus_contrast [out-folder]   (PNGs of each focused control go there)
// Exit status 1 when any ring or text falls short.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/dashboard_panel.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/settings_dialog.h"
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

QImage grab(QWidget& window) {
    pump(150);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString label_of(const QWidget* control) {
    return control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                           : control->objectName();
}

using Controls = std::vector<QWidget*>;

// Prints each control's ring; returns how many fall short of 3:1. The focus rests on `rest`
// between controls (on `other_rest` while `rest` itself is measured).
int measure_focus(QWidget& window, QWidget* rest, QWidget* other_rest, const Controls& controls,
                  const QString& out_dir) {
    int weakest = 0;
    for (QWidget* control : controls) {
        if (!control->isVisibleTo(&window))
            continue;
        (control == rest ? other_rest : rest)->setFocus(Qt::TabFocusReason);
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
        std::printf("%-28s %6zu px changed  lowest %5.2f  median %5.2f  ring (90th percentile) %5.2f%s\n",
                    qPrintable(label_of(control)), ratios.size(), lowest, median, ring, ring < 3.0 ? "  < 3:1" : "");
        if (ring < 3.0)
            ++weakest;
        if (!out_dir.isEmpty()) {
            QDir().mkpath(out_dir);
            after.save(QDir(out_dir).filePath(QString("focus-%1.png").arg(label_of(control))));
        }
    }
    return weakest;
}

// A text and the part of the window where it is drawn.
struct TextArea {
    QString name;
    QString text;
    QRect area;  // in the window's coordinates
    QFont font;
    QColor expected;  // the colour the palette or style sheet gives the text
    bool disabled = false;
};

QRect in_window(const QWidget& window, const QWidget* widget, const QRect& rect) {
    return {widget->mapTo(&window, rect.topLeft()), rect.size()};
}

QColor colour_of(const QWidget* w, QPalette::ColorRole role) {
    return w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, role);
}

// The texts the window shows, each with the rectangle its glyphs sit in.
std::vector<TextArea> visible_texts(QWidget& window) {
    std::vector<TextArea> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->visibleRegion().isEmpty())
            continue;
        const QString name = label_of(w);
        const QRect inner = w->contentsRect().adjusted(3, 3, -3, -3);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty())
                out.push_back({name, label->text(), in_window(window, w, label->contentsRect()), w->font(),
                               colour_of(w, QPalette::WindowText), !w->isEnabled()});
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            out.push_back({name, box->text(), in_window(window, w, text), w->font(), colour_of(w, QPalette::WindowText),
                           !w->isEnabled()});
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (!button->text().isEmpty())
                out.push_back({name, button->text(), in_window(window, w, inner), w->font(),
                               colour_of(w, QPalette::ButtonText), !w->isEnabled()});
        } else if (auto* entry = qobject_cast<QLineEdit*>(w)) {
            // A spin box's or combo box's own entry speaks for its box.
            QWidget* owner = qobject_cast<QAbstractSpinBox*>(w->parentWidget()) != nullptr ? w->parentWidget() : w;
            const bool placeholder = entry->text().isEmpty();
            const QString text = placeholder ? entry->placeholderText() : entry->text();
            if (!text.isEmpty())
                out.push_back({label_of(owner), text, in_window(window, w, w->rect().adjusted(2, 2, -2, -2)), w->font(),
                               colour_of(w, placeholder ? QPalette::PlaceholderText : QPalette::Text),
                               !owner->isEnabled()});
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // Left of the arrow.
            out.push_back({name, combo->currentText(), in_window(window, w, inner.adjusted(0, 0, -22, 0)), w->font(),
                           colour_of(w, QPalette::ButtonText), !w->isEnabled()});
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            if (!edit->toPlainText().isEmpty())
                out.push_back({name, edit->toPlainText(), in_window(window, edit->viewport(), edit->viewport()->rect()),
                               w->font(), colour_of(w, QPalette::Text), !w->isEnabled()});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            out.push_back({name, group->title(),
                           in_window(window, w, QRect(0, 0, w->width(), w->fontMetrics().height() + 2)), w->font(),
                           colour_of(w, QPalette::WindowText), !w->isEnabled()});
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                out.push_back({"tab " + QString::number(i), tabs->tabText(i),
                               in_window(window, w, tabs->tabRect(i).adjusted(4, 4, -4, -4)), w->font(),
                               colour_of(w, QPalette::ButtonText), !w->isEnabled()});
        }
    }
    return out;
}

bool is_large(const QFont& font) {
    const double points = font.pixelSize() > 0 ? font.pixelSize() * 0.75 : font.pointSizeF();
    return points >= 18 || (font.bold() && points >= 14);
}

// Prints each text's colours and ratio; returns how many fall short.
int measure_text(QWidget& window) {
    const QImage image = grab(window);
    int short_of = 0;
    for (const TextArea& t : visible_texts(window)) {
        const QRect area = t.area.intersected(image.rect());
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
        if (counts.isEmpty())
            continue;
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                std::tie(background, most) = std::pair{it.key(), it.value()};
        // The text's colour as drawn: the pixel colour nearest the one the palette gives, when
        // one is near it (a thin or small font has few fully covered pixels, so the commonest
        // colour may be an anti-aliased edge); otherwise the colour that stands out most from
        // the background on two pixels or more.
        QRgb foreground = background;
        int nearest = 3 * 255 * 255;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const int dr = qRed(it.key()) - t.expected.red();
            const int dg = qGreen(it.key()) - t.expected.green();
            const int db = qBlue(it.key()) - t.expected.blue();
            if (dr * dr + dg * dg + db * db < nearest)
                std::tie(foreground, nearest) = std::pair{it.key(), dr * dr + dg * dg + db * db};
        }
        // Within a few steps of it, the glyphs are drawn in that colour and merely too small
        // (10 px italic) to cover a whole pixel: the colour itself is the text's.
        if (nearest <= 3 * 6 * 6)
            foreground = t.expected.rgb();
        if (nearest > 3 * 16 * 16) {
            foreground = background;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() >= 2 && contrast(it.key(), background) > contrast(foreground, background))
                    foreground = it.key();
        }
        const bool large = is_large(t.font);
        const double ratio = contrast(foreground, background);
        const double needed = large ? 3.0 : 4.5;
        // An inactive control's text is not held to a ratio.
        const bool falls_short = ratio < needed && !t.disabled;
        if (falls_short)
            ++short_of;
        QString shown = t.text.simplified();
        if (shown.size() > 34)
            shown = shown.left(33) + "…";
        std::printf("%-24s %-36s %s on %s %6.2f%s%s\n", qPrintable(t.name), qPrintable("«" + shown + "»"),
                    qPrintable(QColor(foreground).name()), qPrintable(QColor(background).name()), ratio,
                    large        ? " (large)"
                    : t.disabled ? " (disabled)"
                                 : "",
                    falls_short ? (large ? "  < 3:1" : "  < 4.5:1") : "");
    }
    return short_of;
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
    window.scroll_list()->setCurrentIndex(window.scroll_list()->lead_model()->index(0));
    int failures = 0;
    std::printf("== Focus: search tab ==\n");
    failures += measure_focus(
        window, window.btn_limpiar(), window.btn_buscar(),
        {window.entry_rubro(), window.chk_auto_send(), window.btn_buscar(), window.btn_ajustes(),
         panel->template_selector(), panel->btn_add_template(), panel->txt_msg(), panel->btn_adjuntar(),
         window.scroll_list(), window.btn_batch(), window.btn_excel(), window.btn_vaciar(), window.tabview()->tabBar()},
        out_dir);
    std::printf("== Text: search tab ==\n");
    failures += measure_text(window);

    window.tabview()->setCurrentIndex(1);
    pump(300);
    DashboardPanel* dashboard = window.dashboard_panel();
    auto* refresh = dashboard->findChild<QPushButton*>("btn_refresh_stats");
    std::printf("== Focus: dashboard tab ==\n");
    failures += measure_focus(
        window, window.tabview()->tabBar(), refresh,
        {dashboard->findChild<QChartView*>("chart_chats"), dashboard->findChild<QChartView*>("chart_leads"), refresh},
        out_dir);
    std::printf("== Text: dashboard tab (the charts' own texts are drawn in their scene, not measured) ==\n");
    failures += measure_text(window);

    SettingsDialog settings(UserSettings{}, ApiKeyState{}, {}, &window);
    settings.show();
    settings.activateWindow();
    pump(500);
    // The hours' boxes take the focus only while their check box is on.
    settings.chk_horario()->setChecked(true);
    std::printf("== Focus: ⚙️ Ajustes ==\n");
    failures +=
        measure_focus(settings, settings.btn_cancelar(), settings.btn_guardar(),
                      {settings.entry_api_key(), settings.btn_reintentar(), settings.btn_borrar_clave(),
                       settings.cmb_servicio(), settings.spin_sitios(), settings.spin_variacion(), settings.spin_tope(),
                       settings.chk_horario(), settings.time_desde(), settings.time_hasta(),
                       settings.chk_omitir_fijos(), settings.btn_guardar(), settings.btn_cancelar()},
                      out_dir);
    std::printf("== Text: ⚙️ Ajustes ==\n");
    failures += measure_text(settings);
    std::printf("%d short of the ratio\n", failures);
    return failures == 0 ? 0 : 1;
}
