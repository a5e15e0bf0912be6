#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>

#include "records/kpi_stats.h"
#include "records/lead_stage.h"

class QBarSet;
class QChart;
class QChartView;
class QFrame;
class QLabel;
class QPushButton;
class QValueAxis;
class QVBoxLayout;

namespace korvante {

// What one refresh of the dashboard shows.
struct DashboardFigures {
    std::size_t leads = 0;
    std::size_t with_email = 0;
    std::size_t with_instagram = 0;
    // Today's sends and the chart days, from the activity log.
    KpiActivity activity;
    // The last of activity.days.
    QDate today;
    // In team mode, the team's sends today beside this desktop's; none while the server
    // cannot be reached.
    bool team_mode = false;
    std::optional<int> team_sent_today;
    // The server has not answered yet today.
    bool team_pending = false;
    // What the chats of the last days brought: the stages of the leads first contacted then.
    FunnelFigures funnel;
};

// The funnel in words: "Embudo (últimos 30 días): 10 contactados → 4 respondieron (40 %) → …",
// each rate of the step before it.
QString funnel_text(const FunnelFigures& funnel, int days);
// The replies per template: "Respuesta por plantilla: Primer Contacto 3 de 8 (38 %) · …".
QString template_replies_text(const FunnelFigures& funnel);

// The dashboard tab: its title, the four metric cards, the two charts of the last days (chats
// opened, stacked by kind with the failures apart; leads found) and the refresh button. It
// shows what it is given; App reads the figures.
class DashboardPanel : public QWidget {
    Q_OBJECT

public:
    explicit DashboardPanel(QWidget* parent = nullptr);

    // The team's figure alone, read later than the rest.
    void show_team_count(std::optional<int> team_sent_today);
    void show_figures(const DashboardFigures& figures);

    QFrame* stats_frame() const { return stats_frame_; }
    QLabel* metric_total() const { return metric_total_; }
    QLabel* metric_emails() const { return metric_emails_; }
    QLabel* metric_ig() const { return metric_ig_; }
    QLabel* metric_sent() const { return metric_sent_; }
    QLabel* lbl_embudo() const { return lbl_embudo_; }
    QLabel* lbl_plantillas() const { return lbl_plantillas_; }
    // Null until the tab is first shown: the charts cost a good part of a second to set up,
    // which a start-up or a search that never shows them should not pay.
    QChartView* chart_chats() const { return chart_chats_; }
    QChartView* chart_leads() const { return chart_leads_; }
    QPushButton* btn_refresh_stats() const { return btn_refresh_stats_; }
    // The rows of the frame, top to bottom: the cards, then the charts. A further figure goes
    // in here (insertWidget) and keeps the tab's look.
    QVBoxLayout* body() const { return body_; }

signals:
    void refresh_requested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* _create_metric_card(QWidget* parent, const QString& title, const QString& value, int column);
    QChartView* create_chart(const QString& title, const char* name);
    void build_charts();
    // The bars and axes; the descriptions are kept current apart, hidden or not.
    void draw_charts(const DashboardFigures& figures);
    void describe_charts(const DashboardFigures& figures);

    QFrame* stats_frame_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QLabel* metric_total_ = nullptr;
    QLabel* metric_emails_ = nullptr;
    QLabel* metric_ig_ = nullptr;
    QLabel* metric_sent_ = nullptr;
    QLabel* lbl_embudo_ = nullptr;
    QLabel* lbl_plantillas_ = nullptr;
    QChartView* chart_chats_ = nullptr;
    QChartView* chart_leads_ = nullptr;
    QBarSet* set_single_ = nullptr;
    QBarSet* set_batch_ = nullptr;
    QBarSet* set_failed_ = nullptr;
    QBarSet* set_found_ = nullptr;
    QPushButton* btn_refresh_stats_ = nullptr;
    QWidget* charts_ = nullptr;
    // The last figures shown. Those that came while the tab was hidden are drawn when it is
    // shown: a search posts a refresh after every city, and laying out charts nobody sees
    // would only slow it.
    DashboardFigures latest_;
    bool undrawn_ = false;
};

}  // namespace korvante
