// The dashboard tab: the panel of cards and charts, and the figures of its refresh.

#include <QDate>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "app/app.h"
#include "app/dashboard_panel.h"
#include "app/ui_post.h"
#include "records/kpi_stats.h"

namespace korvante {

void App::_build_stats_tab() {
    auto* layout = new QVBoxLayout(tab_stats_);
    layout->setContentsMargins(0, 0, 0, 0);
    dashboard_ = new DashboardPanel(tab_stats_);
    layout->addWidget(dashboard_);
    connect(dashboard_, &DashboardPanel::refresh_requested, this,
            [this] { run_guarded([this] { update_dashboard(); }); });
    // Figures written meanwhile by anyone (another desktop, the team) show when the tab does.
    connect(tabview_, &QTabWidget::currentChanged, this, [this](int index) {
        if (tabview_->widget(index) == tab_stats_) refresh_dashboard();
    });
}

void App::refresh_dashboard() {
    run_guarded([this] { update_dashboard(); });
}

void App::update_dashboard() {
    const auto leads = contacts.snapshot();
    DashboardFigures figures;
    figures.leads = leads.size();
    for (const auto& c : leads) {
        figures.with_email += c.email.empty() ? 0 : 1;
        figures.with_instagram += c.instagram.empty() ? 0 : 1;
    }
    // One date for the count and the charts, so that a refresh across midnight agrees with itself.
    const std::string today = today_local_date();
    figures.today = QDate::fromString(QString::fromStdString(today), Qt::ISODate);
    figures.activity = read_kpi_activity(workspace().kpi_file(), today);
    // The same days as the charts: the leads first contacted since the first of them.
    figures.funnel = funnel_since(
        statuses_, figures.today.addDays(1 - KPI_CHART_DAYS).toString(Qt::ISODate).toStdString());
    // In team mode the team's sends stand beside this desktop's. The server is asked on a
    // thread of its own: a slow or locked server never holds up the window, and the figure
    // shows when it arrives (until then the last one read today).
    if (store_->team_mode()) {
        figures.team_mode = true;
        if (team_count_day_ == today) {
            figures.team_sent_today = team_sent_today_;
        } else {
            figures.team_pending = true;
        }
        fetch_team_count(today);
    }
    dashboard_->show_figures(figures);
}

void App::fetch_team_count(const std::string& today) {
    if (team_count_fetching_) return;
    team_count_fetching_ = true;
    ask_store_apart([](LeadStore& store) { return store.team_sent_today(); },
                    [this, today](std::optional<int> count) {
                        team_count_fetching_ = false;
                        team_count_day_ = today;
                        team_sent_today_ = count;
                        dashboard_->show_team_count(count);
                    });
}

QFrame* App::stats_frame() const { return dashboard_->stats_frame(); }
QLabel* App::metric_total() const { return dashboard_->metric_total(); }
QLabel* App::metric_emails() const { return dashboard_->metric_emails(); }
QLabel* App::metric_ig() const { return dashboard_->metric_ig(); }
QLabel* App::metric_sent() const { return dashboard_->metric_sent(); }

}  // namespace korvante
