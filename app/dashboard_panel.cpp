/*
 * Builds the dashboard tab and keeps it current. DashboardFigures handed to show_figures fill the
 * four metric cards and the two text lines at once, and are kept in latest_. The two charts are
 * built only on the first showEvent, from latest_. After that, each new set of figures redraws
 * bars and axes only while the tab is visible; otherwise it marks them undrawn for the next show.
 * The charts' accessible descriptions are rewritten with every set once the charts exist, visible
 * or not. The helpers in the anonymous namespace turn figures into bar values, axis ranges, date
 * labels and rate texts.
 */
#include "app/dashboard_panel.h"

#include <QCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <QStringList>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvante {

namespace {

// The dark chart palette. The bar colours tell the kinds apart, and each set's legend entry shows
// the same colour.
const QColor CHART_BACKGROUND("#2b2b2b");
const QColor CHART_TEXT("#DCE4EE");
const QColor CHART_GRID("#3d4145");
const QColor SINGLE_COLOUR("#3b8ed0");
const QColor BATCH_COLOUR("#10b981");
const QColor FAILED_COLOUR("#ef4444");
const QColor FOUND_COLOUR("#00b8d4");

QString day_text(const QDate& day) { return day.toString(QStringLiteral("dd/MM")); }

// The date of entry `i` of the days, the last being `today`.
QDate day_at(const DashboardFigures& f, std::size_t i) {
    // Entries run oldest to newest, so the offset is i minus the count plus one: with 30 days,
    // entry 29 is today and entry 0 is 29 days before it.
    return f.today.addDays(static_cast<qint64>(i) - static_cast<qint64>(f.activity.days.size()) + 1);
}

// The value axis: a top above the highest bar, on whole ticks of 1, 2, 5, 10, 20, 50…
struct Scale {
    // The default, used while the highest value is below 4, is 0 to 4 with a tick on each whole
    // number.
    int top = 4;
    int ticks = 5;
};

Scale value_scale(int highest) {
    if (highest < 4)
        return {};
    int step = 1;
    // The step grows 1, 2, 5, 10, 20, 50, 100… (doubling, except every third move multiplies by
    // 2.5) until fewer than five steps reach the highest value. For 12: 12/1 and 12/2 are 5 or
    // more, but 12/5 is 2, so the step stays at 5.
    for (int i = 0; highest / step >= 5; ++i) step = i % 3 == 1 ? step * 5 / 2 : step * 2;
    // The top is one step above the whole steps under the highest, so it always lies strictly
    // above it: 12 with step 5 gives (2 + 1) × 5 = 15 and ticks 0, 5, 10, 15. The loop leaves a
    // quotient of 2 to 4, so there are four to six ticks.
    const int top = (highest / step + 1) * step;
    return {top, top / step + 1};
}

// The member pointer picks which count of each day becomes a bar value, in day order, so one
// helper serves all four bar sets.
QList<qreal> values(const std::vector<KpiDay>& days, int KpiDay::*field) {
    QList<qreal> out;
    out.reserve(static_cast<qsizetype>(days.size()));
    for (const KpiDay& d : days) out.append(d.*field);
    return out;
}

// The set is emptied and refilled rather than replaced, so it stays in its series with its colour
// and legend entry.
void replace_values(QBarSet* set, const QList<qreal>& list) {
    set->remove(0, set->count());
    set->append(list);
}

QBarSet* bar_set(const QString& label, const QColor& colour) {
    auto* set = new QBarSet(label);
    set->setColor(colour);
    // A border in the fill colour keeps the stacked segments from showing an outline between them.
    set->setBorderColor(colour);
    return set;
}

// The day axis: a bar per day, the date (dd/MM) under every fifth one counting back from
// today, since thirty dates side by side do not fit; the value axis in whole numbers.
void attach_axes(QChart* chart, QAbstractSeries* series) {
    auto* days = new QCategoryAxis(chart);
    // Each label sits on its end value, which show_days sets to the bar's own index, so a date
    // lies under the middle of its bar.
    days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    auto* counts = new QValueAxis(chart);
    counts->setLabelFormat(QStringLiteral("%d"));
    // The same start as Scale's default, kept until show_days sets the real range.
    counts->setRange(0, 4);
    counts->setTickCount(5);
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(days), static_cast<QAbstractAxis*>(counts)}) {
        QFont font = axis->labelsFont();
        font.setPixelSize(10);
        axis->setLabelsFont(font);
        axis->setLabelsColor(CHART_TEXT);
        axis->setGridLineColor(CHART_GRID);
        axis->setLinePenColor(CHART_GRID);
    }
    // No vertical line per day; only the value axis draws grid lines.
    days->setGridLineVisible(false);
    chart->addAxis(days, Qt::AlignBottom);
    chart->addAxis(counts, Qt::AlignLeft);
    series->attachAxis(days);
    series->attachAxis(counts);
}

void show_days(QChart* chart, const DashboardFigures& f, int highest) {
    const auto count = static_cast<int>(f.activity.days.size());
    for (QAbstractAxis* axis : chart->axes(Qt::Horizontal)) {
        if (auto* days = qobject_cast<QCategoryAxis*>(axis)) {
            // The old labels are removed first, since the dates move on as the days pass.
            for (const QString& label : days->categoriesLabels()) days->remove(label);
            // Half a unit on each side centres bar i on i: 30 days span -0.5 to 29.5.
            days->setStartValue(-0.5);
            days->setRange(-0.5, count - 0.5);
            // Starting at (count - 1) % 5 makes the labelled entries end exactly on the last one,
            // today: for 30 days they are 4, 9, …, 29.
            for (int i = (count - 1) % 5; i < count; i += 5)
                days->append(day_text(day_at(f, static_cast<std::size_t>(i))), i);
        }
    }
    for (QAbstractAxis* axis : chart->axes(Qt::Vertical)) {
        if (auto* counts = qobject_cast<QValueAxis*>(axis)) {
            const Scale scale = value_scale(highest);
            counts->setRange(0, scale.top);
            counts->setTickCount(scale.ticks);
        }
    }
}

// "(40 %)" of `part` in `whole`; "(—)" when there is no whole to measure against.
QString rate(int part, int whole) {
    // A whole of zero or below gives no rate, so there is never a division by zero.
    if (whole <= 0) return QStringLiteral("(—)");
    // The rate is rounded to the nearest whole percent: 3 of 8 is 37.5, shown as "(38 %)".
    return QStringLiteral("(%1 %)").arg(static_cast<int>(std::lround(100.0 * part / whole)));
}

}  // namespace

// Each rate is taken of the step before, not of the contacts: 10 contacted, 4 replied and 2
// interested give (40 %) and then (50 %). The noun after the clients is singular only for a count
// of one.
QString funnel_text(const FunnelFigures& f, int days) {
    return QStringLiteral("Embudo (últimos %1 días): %2 contactados → %3 respondieron %4 → %5 interesados %6 → %7 "
                          "%8 %9")
        .arg(days)
        .arg(f.contactados)
        .arg(f.respondieron)
        .arg(rate(f.respondieron, f.contactados))
        .arg(f.interesados)
        .arg(rate(f.interesados, f.respondieron))
        .arg(f.clientes)
        .arg(f.clientes == 1 ? QStringLiteral("cliente") : QStringLiteral("clientes"))
        .arg(rate(f.clientes, f.interesados));
}

QString template_replies_text(const FunnelFigures& f) {
    // With no templates at all, a sentence stands in place of an empty list.
    if (f.por_plantilla.empty()) return QStringLiteral("Respuesta por plantilla: todavía no hay chats con etapa.");
    QStringList parts;
    for (const TemplateReplies& t : f.por_plantilla) {
        parts << QStringLiteral("%1 %2 de %3 %4")
                     .arg(QString::fromStdString(t.plantilla))
                     .arg(t.respondieron)
                     .arg(t.contactados)
                     .arg(rate(t.respondieron, t.contactados));
    }
    return QStringLiteral("Respuesta por plantilla: ") + parts.join(QStringLiteral(" · "));
}

// The tab is a column: the centred title, then the stats frame (stretching, with 20 px at each
// side), then the refresh button below it.
DashboardPanel::DashboardPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("dashboard_panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel("DASHBOARD DE RENDIMIENTO", this);
    title->setObjectName("lbl_dashboard_title");
    title->setStyleSheet("font-size: 20px; font-weight: bold;");
    // Narrower than the cards' 20 px so that the charts keep a readable height in the
    // 600 px window.
    title->setContentsMargins(0, 10, 0, 10);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    stats_frame_ = new QFrame(this);
    stats_frame_->setObjectName("stats_frame");
    auto* frame_holder = new QWidget(this);
    auto* holder_layout = new QVBoxLayout(frame_holder);
    holder_layout->setContentsMargins(20, 0, 20, 0);
    holder_layout->addWidget(stats_frame_);
    layout->addWidget(frame_holder, 1);

    // Zero margins and spacing here, since each row brings its own.
    body_ = new QVBoxLayout(stats_frame_);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);

    // The four cards side by side: two rows of them would leave the charts no room.
    auto* cards = new QWidget(stats_frame_);
    cards->setObjectName("metric_cards");
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    metric_total_ = _create_metric_card(cards, "Leads Totales", "0", 0);
    metric_emails_ = _create_metric_card(cards, "Leads con Email", "0", 1);
    metric_ig_ = _create_metric_card(cards, "Leads con IG", "0", 2);
    metric_sent_ = _create_metric_card(cards, "Mensajes Enviados", "0", 3);
    metric_total_->setObjectName("metric_total");
    metric_emails_->setObjectName("metric_emails");
    metric_ig_->setObjectName("metric_ig");
    metric_sent_->setObjectName("metric_sent");
    body_->addWidget(cards);

    // What the chats brought, in words: read whole by a screen reader, as shown.
    for (QLabel** label : {&lbl_embudo_, &lbl_plantillas_}) {
        *label = new QLabel(stats_frame_);
        (*label)->setWordWrap(true);
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setContentsMargins(15, 0, 15, 4);
        body_->addWidget(*label);
    }
    lbl_embudo_->setObjectName("lbl_embudo");
    lbl_embudo_->setStyleSheet("font-size: 13px; font-weight: bold;");
    lbl_plantillas_->setObjectName("lbl_plantillas");
    lbl_plantillas_->setStyleSheet("font-size: 12px;");

    // An empty row that takes the frame's spare height; build_charts fills it on the first show.
    charts_ = new QWidget(stats_frame_);
    charts_->setObjectName("charts");
    auto* charts_layout = new QHBoxLayout(charts_);
    charts_layout->setContentsMargins(10, 0, 10, 10);
    charts_layout->setSpacing(10);
    body_->addWidget(charts_, 1);

    btn_refresh_stats_ = new QPushButton("🔄 Actualizar Estadísticas", this);
    btn_refresh_stats_->setObjectName("btn_refresh_stats");
    auto* refresh_holder = new QWidget(this);
    auto* refresh_layout = new QVBoxLayout(refresh_holder);
    refresh_layout->setContentsMargins(0, 10, 0, 10);
    refresh_layout->addWidget(btn_refresh_stats_, 0, Qt::AlignHCenter);
    layout->addWidget(refresh_holder);
    // The button only signals. Whoever listens reads the figures and hands them to show_figures.
    connect(btn_refresh_stats_, &QPushButton::clicked, this, &DashboardPanel::refresh_requested);

    // Before any refresh: zeros over the last days up to today.
    latest_.today = QDate::currentDate();
    // Zeros for each of the KPI_CHART_DAYS entries, so a first show before any refresh still draws
    // dated, empty bars.
    latest_.activity.days.resize(KPI_CHART_DAYS);
}

void DashboardPanel::build_charts() {
    chart_chats_ = create_chart("Chats abiertos por día", "chart_chats");
    chart_leads_ = create_chart("Leads encontrados por día", "chart_leads");
    auto* layout = static_cast<QHBoxLayout*>(charts_->layout());
    layout->addWidget(chart_chats_, 1);
    layout->addWidget(chart_leads_, 1);

    // The stack follows append order: individual sends at the bottom, batch sends on them,
    // failures on top. A day's bar height is therefore the sum that draw_charts scales to.
    auto* chats = new QStackedBarSeries(chart_chats_->chart());
    set_single_ = bar_set("Individuales", SINGLE_COLOUR);
    set_batch_ = bar_set("En lote", BATCH_COLOUR);
    set_failed_ = bar_set("Fallidos", FAILED_COLOUR);
    chats->append({set_single_, set_batch_, set_failed_});
    chats->setBarWidth(0.7);
    chart_chats_->chart()->addSeries(chats);
    attach_axes(chart_chats_->chart(), chats);

    auto* leads = new QBarSeries(chart_leads_->chart());
    set_found_ = bar_set("Leads encontrados", FOUND_COLOUR);
    leads->append(set_found_);
    leads->setBarWidth(0.7);
    chart_leads_->chart()->addSeries(leads);
    attach_axes(chart_leads_->chart(), leads);
    // A single set needs no legend; the chart title names it.
    chart_leads_->chart()->legend()->setVisible(false);

    // Draws the figures that arrived before the tab was first shown, and writes the descriptions
    // that show_figures skipped while the charts were null.
    draw_charts(latest_);
    describe_charts(latest_);
}

// The parent must already have a QGridLayout, since the cell is placed into it through a static
// cast. Each card takes its own column with equal stretch.
QLabel* DashboardPanel::_create_metric_card(QWidget* parent, const QString& title, const QString& value, int column) {
    auto* card = new QFrame(parent);
    card->setObjectName("metric_card");
    card->setFixedHeight(120);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 15, 0, 0);
    layout->setSpacing(5);
    auto* title_label = new QLabel(title, card);
    title_label->setStyleSheet("font-size: 14px; background: transparent;");
    auto* value_label = new QLabel(value, card);
    value_label->setStyleSheet("font-size: 32px; font-weight: bold; background: transparent;");
    // A screen reader announces the figure with its title ("Leads Totales: 12"), never the
    // title alone; show_figures keeps the name current.
    value_label->setProperty("metric_title", title);
    // The stored title is what show_figures puts before every new value, keeping the accessible
    // name in the form "title: value".
    value_label->setAccessibleDescription(title);
    value_label->setAccessibleName(title + ": " + value);
    layout->addWidget(title_label, 0, Qt::AlignHCenter);
    layout->addWidget(value_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    auto* cell = new QWidget(parent);
    auto* cell_layout = new QVBoxLayout(cell);
    cell_layout->setContentsMargins(15, 15, 15, 15);
    cell_layout->addWidget(card);
    auto* grid = static_cast<QGridLayout*>(parent->layout());
    grid->setColumnStretch(column, 1);
    grid->addWidget(cell, 0, column);
    return value_label;
}

QChartView* DashboardPanel::create_chart(const QString& title, const char* name) {
    // The chart is made without a parent and handed to the view below, which then owns it.
    auto* chart = new QChart;
    chart->setTitle(title);
    QFont title_font = chart->titleFont();
    title_font.setPixelSize(13);
    title_font.setBold(true);
    chart->setTitleFont(title_font);
    chart->setTitleBrush(CHART_TEXT);
    chart->setBackgroundBrush(CHART_BACKGROUND);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 2, 4, 2));
    // No animation, so each redraw shows the new bars at once.
    chart->setAnimationOptions(QChart::NoAnimation);
    QLegend* legend = chart->legend();
    legend->setAlignment(Qt::AlignTop);
    legend->setLabelColor(CHART_TEXT);
    QFont legend_font = legend->font();
    legend_font.setPixelSize(11);
    legend->setFont(legend_font);

    auto* view = new QChartView(chart, charts_);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setMinimumHeight(150);
    // The drawing itself says nothing to a screen reader: the name says what the chart is,
    // the description carries its figures (kept current by show_figures).
    view->setAccessibleName(title);
    return view;
}

void DashboardPanel::show_team_count(std::optional<int> team_sent_today) {
    // A copy of the last figures with only the team fields changed, so the cards and charts repeat
    // the last full refresh. team_pending is cleared because an answer, or its absence, has now
    // arrived.
    DashboardFigures figures = latest_;
    figures.team_sent_today = team_sent_today;
    figures.team_pending = false;
    show_figures(figures);
}

void DashboardPanel::show_figures(const DashboardFigures& figures) {
    const auto set_metric = [](QLabel* label, const QString& text) {
        label->setText(text);
        label->setAccessibleName(label->property("metric_title").toString() + ": " + text);
    };
    set_metric(metric_total_, QString::number(figures.leads));
    set_metric(metric_emails_, QString::number(figures.with_email));
    set_metric(metric_ig_, QString::number(figures.with_instagram));
    // In team mode the team's sends stand beside this desktop's.
    QString sent = QString::number(std::max(figures.activity.sent_today, 0));
    // A log that could not be read whole gives no figure to trust: it says so instead of a
    // number that is too low.
    if (!figures.activity.read_error.empty()) sent = "? (" + QString::fromStdString(figures.activity.read_error) + ")";
    // There are three cases for the team: a figure, still waiting, or no figure after the wait,
    // which is shown as no connection.
    if (figures.team_mode) {
        sent += figures.team_sent_today ? QString(" (equipo: %1)").arg(*figures.team_sent_today)
                : figures.team_pending  ? QString(" (equipo: consultando…)")
                                        : QString(" (equipo: sin conexión)");
    }
    set_metric(metric_sent_, sent);
    // Label text and accessible name are the same string, so a screen reader reads the line whole.
    for (const auto& [label, text] : {std::pair{lbl_embudo_, funnel_text(figures.funnel, KPI_CHART_DAYS)},
                                      std::pair{lbl_plantillas_, template_replies_text(figures.funnel)}}) {
        label->setText(text);
        label->setAccessibleName(text);
    }
    // Stored before the null check, so figures that come before the first show are the ones
    // build_charts draws.
    latest_ = figures;
    if (chart_chats_ == nullptr)
        return;
    describe_charts(figures);
    // A hidden tab skips the bar and axis work and remembers it. showEvent then draws latest_, so
    // only the newest figures are ever laid out.
    undrawn_ = !isVisible();
    if (!undrawn_)
        draw_charts(figures);
}

void DashboardPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show pays for building the charts, and build_charts draws latest_ itself.
    if (chart_chats_ == nullptr) {
        build_charts();
    } else if (undrawn_) {
        draw_charts(latest_);
    }
    // Both paths leave the charts current, so a later hide and show draws nothing again.
    undrawn_ = false;
}

void DashboardPanel::draw_charts(const DashboardFigures& f) {
    const auto& days = f.activity.days;
    replace_values(set_single_, values(days, &KpiDay::single_sends));
    replace_values(set_batch_, values(days, &KpiDay::batch_sends));
    replace_values(set_failed_, values(days, &KpiDay::failed_opens));
    replace_values(set_found_, values(days, &KpiDay::leads_found));
    int chats_highest = 0;
    int found_highest = 0;
    for (const KpiDay& d : days) {
        // A stacked bar is as tall as its three parts together, so the scale fits that sum: a day
        // with 3, 2 and 1 gives 6, step 2, top 8.
        chats_highest = std::max(chats_highest, d.single_sends + d.batch_sends + d.failed_opens);
        found_highest = std::max(found_highest, d.leads_found);
    }
    show_days(chart_chats_->chart(), f, chats_highest);
    show_days(chart_leads_->chart(), f, found_highest);
}

void DashboardPanel::describe_charts(const DashboardFigures& f) {
    const auto& days = f.activity.days;
    // A zeroed KpiDay that holds the running sums of every count.
    KpiDay total;
    int found_highest = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        total.single_sends += days[i].single_sends;
        total.batch_sends += days[i].batch_sends;
        total.failed_opens += days[i].failed_opens;
        total.leads_found += days[i].leads_found;
        // The comparison is strictly greater, so among days tied for the most leads the earliest
        // is named.
        if (days[i].leads_found > found_highest) {
            found_highest = days[i].leads_found;
            best = i;
        }
    }
    // The last entry is today. With no days, today's figures are zeros and the first date is
    // empty.
    const KpiDay today = days.empty() ? KpiDay{} : days.back();
    const QString first = days.empty() ? QString() : day_text(day_at(f, 0));
    // "Chats abiertos" counts individual and batch sends only; failed opens are reported apart.
    chart_chats_->setAccessibleDescription(
        QStringLiteral("Últimos %1 días, del %2 al %3: %4 chats abiertos (%5 individuales, %6 en lote) y %7 "
                       "fallidos. Hoy: %8 individuales, %9 en lote, %10 fallidos.")
            .arg(days.size())
            .arg(first, day_text(f.today))
            .arg(total.single_sends + total.batch_sends)
            .arg(total.single_sends)
            .arg(total.batch_sends)
            .arg(total.failed_opens)
            .arg(today.single_sends)
            .arg(today.batch_sends)
            .arg(today.failed_opens));

    QString leads = QStringLiteral("Últimos %1 días, del %2 al %3: %4 leads encontrados. Hoy: %5.")
                        .arg(days.size())
                        .arg(first, day_text(f.today))
                        .arg(total.leads_found)
                        .arg(today.leads_found);
    // The busiest day is named only when some day found a lead.
    if (found_highest > 0)
        leads += QStringLiteral(" Día con más: %1, con %2.").arg(day_text(day_at(f, best))).arg(found_highest);
    chart_leads_->setAccessibleDescription(leads);
}

}  // namespace korvante
