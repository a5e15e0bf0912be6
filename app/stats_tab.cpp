// The dashboard tab: four metric cards and their refresh.

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "app/app.h"
#include "app/ui_post.h"
#include "records/kpi_log.h"
#include "records/kpi_stats.h"

namespace korvante {

void App::_build_stats_tab() {
    auto* layout = new QVBoxLayout(tab_stats_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel("DASHBOARD DE RENDIMIENTO", tab_stats_);
    title->setObjectName("lbl_dashboard_title");
    title->setStyleSheet("font-size: 20px; font-weight: bold;");
    title->setContentsMargins(0, 20, 0, 20);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    stats_frame_ = new QFrame(tab_stats_);
    stats_frame_->setObjectName("stats_frame");
    auto* frame_holder = new QWidget(tab_stats_);
    auto* holder_layout = new QVBoxLayout(frame_holder);
    holder_layout->setContentsMargins(20, 10, 20, 10);
    holder_layout->addWidget(stats_frame_);
    layout->addWidget(frame_holder, 1);

    auto* grid = new QGridLayout(stats_frame_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    metric_total_ = _create_metric_card(stats_frame_, "Leads Totales", "0", 0, 0);
    metric_emails_ = _create_metric_card(stats_frame_, "Leads con Email", "0", 0, 1);
    metric_ig_ = _create_metric_card(stats_frame_, "Leads con IG", "0", 1, 0);
    metric_sent_ = _create_metric_card(stats_frame_, "Mensajes Enviados", "0", 1, 1);
    metric_total_->setObjectName("metric_total");
    metric_emails_->setObjectName("metric_emails");
    metric_ig_->setObjectName("metric_ig");
    metric_sent_->setObjectName("metric_sent");

    auto* refresh = new QPushButton("🔄 Actualizar Estadísticas", tab_stats_);
    refresh->setObjectName("btn_refresh_stats");
    auto* refresh_holder = new QWidget(tab_stats_);
    auto* refresh_layout = new QVBoxLayout(refresh_holder);
    refresh_layout->setContentsMargins(0, 20, 0, 20);
    refresh_layout->addWidget(refresh, 0, Qt::AlignHCenter);
    layout->addWidget(refresh_holder);
    connect(refresh, &QPushButton::clicked, this, [this] { run_guarded([this] { update_dashboard(); }); });
}

QLabel* App::_create_metric_card(QWidget* parent, const QString& title, const QString& value, int r, int c) {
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
    // title alone; set_metric keeps the name current.
    value_label->setProperty("metric_title", title);
    value_label->setAccessibleDescription(title);
    value_label->setAccessibleName(title + ": " + value);
    layout->addWidget(title_label, 0, Qt::AlignHCenter);
    layout->addWidget(value_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    auto* cell = new QWidget(parent);
    auto* cell_layout = new QVBoxLayout(cell);
    cell_layout->setContentsMargins(15, 15, 15, 15);
    cell_layout->addWidget(card);
    static_cast<QGridLayout*>(parent->layout())->addWidget(cell, r, c);
    return value_label;
}

void App::update_dashboard() {
    const auto leads = contacts.snapshot();
    int emails = 0;
    int instagram = 0;
    for (const auto& c : leads) {
        emails += c.email.empty() ? 0 : 1;
        instagram += c.instagram.empty() ? 0 : 1;
    }
    const int sent = count_sent_today(workspace().kpi_file(), today_local_date());
    const auto set_metric = [](QLabel* label, qsizetype value) {
        const QString text = QString::number(value);
        label->setText(text);
        label->setAccessibleName(label->property("metric_title").toString() + ": " + text);
    };
    set_metric(metric_total_, static_cast<qsizetype>(leads.size()));
    set_metric(metric_emails_, emails);
    set_metric(metric_ig_, instagram);
    set_metric(metric_sent_, sent);
    // In team mode the team's sends stand beside this desktop's.
    if (store_->team_mode()) {
        const std::optional<int> team = store_->team_sent_today(today_local_date());
        const QString text = QString::number(sent) +
                             (team ? QString(" (equipo: %1)").arg(*team) : QString(" (equipo: sin conexión)"));
        metric_sent_->setText(text);
        metric_sent_->setAccessibleName(metric_sent_->property("metric_title").toString() + ": " + text);
    }
}

}  // namespace korvante
