// The dashboard tab: four metric cards and their refresh.

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/ui_post.h"
#include "records/kpi_log.h"
#include "records/kpi_stats.h"

namespace korvante {

void App::_build_stats_tab() {
    auto* layout = new QVBoxLayout(tab_stats);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel("DASHBOARD DE RENDIMIENTO", tab_stats);
    title->setObjectName("lbl_dashboard_title");
    title->setStyleSheet("font-size: 20px; font-weight: bold;");
    title->setContentsMargins(0, 20, 0, 20);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    stats_frame = new QFrame(tab_stats);
    stats_frame->setObjectName("stats_frame");
    auto* frame_holder = new QWidget(tab_stats);
    auto* holder_layout = new QVBoxLayout(frame_holder);
    holder_layout->setContentsMargins(20, 10, 20, 10);
    holder_layout->addWidget(stats_frame);
    layout->addWidget(frame_holder, 1);

    auto* grid = new QGridLayout(stats_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    metric_total = _create_metric_card(stats_frame, "Leads Totales", "0", 0, 0);
    metric_emails = _create_metric_card(stats_frame, "Leads con Email", "0", 0, 1);
    metric_ig = _create_metric_card(stats_frame, "Leads con IG", "0", 1, 0);
    metric_sent = _create_metric_card(stats_frame, "Mensajes Enviados", "0", 1, 1);
    metric_total->setObjectName("metric_total");
    metric_emails->setObjectName("metric_emails");
    metric_ig->setObjectName("metric_ig");
    metric_sent->setObjectName("metric_sent");

    auto* refresh = new QPushButton("🔄 Actualizar Estadísticas", tab_stats);
    refresh->setObjectName("btn_refresh_stats");
    auto* refresh_holder = new QWidget(tab_stats);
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
    value_label->setAccessibleName(title);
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
    const int sent = count_sent_today(KPI_FILE, today_local_date());
    metric_total->setText(QString::number(leads.size()));
    metric_emails->setText(QString::number(emails));
    metric_ig->setText(QString::number(instagram));
    metric_sent->setText(QString::number(sent));
}

}  // namespace korvante
