// What the salesperson keeps after the chat: a lead's stage, notes and follow-up, set from its
// card and its detail panel, kept by the lead store and, in team mode, pulled from the team.

#include <QDate>
#include <QGridLayout>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/lead_detail_panel.h"
#include "app/lead_list_view.h"
#include "app/run_announcer.h"
#include "app/store_worker.h"
#include "records/kpi_log.h"

namespace korvante {

namespace {
QString q(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

void App::_build_lead_details(QGridLayout* list_grid, int row) {
    detail_panel_ = new LeadDetailPanel(list_grid->parentWidget());
    list_grid->addWidget(detail_panel_, row, 0);
    connect(scroll_list_, &LeadListView::stage_requested, this,
            [this](const QString& phone, Stage stage) { run_guarded([&] { set_lead_stage(phone, stage); }); });
    connect(scroll_list_, &LeadListView::details_requested, this,
            [this](const QString& phone) { run_guarded([&] { open_lead_details(phone); }); });
    connect(detail_panel_, &LeadDetailPanel::save_requested, this,
            [this](const QString& phone) { run_guarded([&] { save_lead_details(phone); }); });
    // The panel gives the focus back to the card it was opened on.
    connect(detail_panel_, &LeadDetailPanel::closed, this, [this] { scroll_list_->setFocus(Qt::OtherFocusReason); });
}

void App::start_lead_statuses() {
    // Read on the store worker, after nothing: the window does not wait for korvante.db.
    store_worker_->run([store = store_, poster = poster_, this] {
        try {
            StatusMap kept = store->load_statuses();
            poster->post([this, kept = std::move(kept)]() mutable {
                // A change made here before the read came back is newer than what was read.
                for (auto& [phone, status] : statuses_) kept[phone] = status;
                statuses_ = std::move(kept);
                statuses_ready_ = true;
                refresh_tree();
                refresh_dashboard();
            });
        } catch (const StoreError& e) {
            poster->post([this, text = " ⚠️ No se pudieron leer las etapas y notas: " + q(e.what())] {
                statuses_ready_ = true;
                status_text_ += text;
                show_status();
            });
        }
    });
    if (!store_->team_mode())
        return;
    // Another desktop's change shows here within two periods: its push, then this pull.
    team_pull_timer_ = new QTimer(this);
    team_pull_timer_->setInterval(options_.team_pull_interval);
    connect(team_pull_timer_, &QTimer::timeout, this, [this] { pull_team_statuses(); });
    team_pull_timer_->start();
    pull_team_statuses();
}

void App::write_lead_status(const std::string& phone, const LeadStatus& shown, const QString& title,
                            std::function<LeadStatus(LeadStore&)> write) {
    const LeadStatus before = lead_status(phone);
    // Shown at once; the store worker writes it after the writes queued before it, and the
    // status as the store then keeps it replaces this one.
    keep_lead_status(phone, shown);
    store_worker_->run([store = store_, poster = poster_, this, phone, before, title, write = std::move(write)] {
        try {
            LeadStatus kept = write(*store);
            poster->post([this, phone, kept = std::move(kept)] {
                keep_lead_status(phone, kept);
                // Handed to the team at once rather than at the next pull.
                pull_team_statuses();
            });
        } catch (const StoreError& e) {
            poster->post([this, phone, before, title, text = q(e.what())] {
                keep_lead_status(phone, before);
                dialogs().error(title, text);
            });
        }
    });
}

void App::pull_team_statuses() {
    if (!store_->team_mode() || team_status_pulling_)
        return;
    team_status_pulling_ = true;
    // On a thread of its own: the server may take seconds, the window never waits for it.
    ask_store_apart(
        [](LeadStore& store) {
            std::string problem;
            StatusMap changed = store.pull_team_statuses(&problem);
            return std::pair{std::move(changed), std::move(problem)};
        },
        [this](const std::pair<StatusMap, std::string>& got) {
            const auto& [changed, problem] = got;
            team_status_pulling_ = false;
            if (!changed.empty()) {
                for (const auto& [phone, status] : changed) statuses_[phone] = status;
                refresh_tree();
            }
            // A server that went away is said once, not at every pull.
            const QString text = q(problem);
            if (text == team_pull_problem_)
                return;
            team_pull_problem_ = text;
            if (!text.isEmpty())
                update_status_safe("⚠️ Etapas del equipo sin actualizar: " + text);
        });
}

LeadStatus App::lead_status(const std::string& phone) const {
    const auto it = statuses_.find(phone);
    return it != statuses_.end() ? it->second : LeadStatus{};
}

void App::keep_lead_status(const std::string& phone, const LeadStatus& status) {
    statuses_[phone] = status;
    refresh_tree();
}

void App::set_lead_stage(const QString& phone, Stage stage) {
    const std::optional<Contact> lead = contacts.find(phone.toStdString());
    if (!lead)
        return;
    const std::string at = kpi_timestamp_now();
    LeadStatus shown = lead_status(lead->telefono);
    if (shown.stage != stage) {
        shown.stage = stage;
        shown.stage_at = at;
    }
    write_lead_status(lead->telefono, shown, "Etapa", [phone = lead->telefono, stage, at](LeadStore& store) {
        return store.set_stage(phone, stage, at);
    });
    const QString text = "🏷️ " + q(lead->nombre) + ": " + QString::fromUtf8(stage_name(stage));
    update_status_safe(text);
    status_announcer_->announce(text);
}

void App::open_lead_details(const QString& phone) {
    const std::optional<Contact> lead = contacts.find(phone.toStdString());
    if (!lead)
        return;
    detail_panel_->show_lead(phone, q(lead->nombre), lead_status(lead->telefono));
}

void App::save_lead_details(const QString& phone) {
    const std::optional<Contact> lead = contacts.find(phone.toStdString());
    if (!lead)
        return;
    const std::string at = kpi_timestamp_now();
    const std::string notas = detail_panel_->notas();
    const std::string seguimiento = detail_panel_->seguimiento();
    LeadStatus shown = lead_status(lead->telefono);
    if (shown.notas != notas || shown.seguimiento != seguimiento) {
        shown.notas = notas;
        shown.seguimiento = seguimiento;
        shown.notas_at = at;
    }
    write_lead_status(lead->telefono, shown, "Notas",
                      [phone = lead->telefono, notas, seguimiento, at](LeadStore& store) {
                          return store.set_notes(phone, notas, seguimiento, at);
                      });
    QString text = "📝 Notas guardadas: " + q(lead->nombre);
    if (!seguimiento.empty()) {
        text += " · seguimiento el " +
                QDate::fromString(q(seguimiento), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
    }
    update_status_safe(text);
    status_announcer_->announce(text);
    detail_panel_->hide();
    scroll_list_->setFocus(Qt::OtherFocusReason);
}

void App::count_follow_ups(const std::vector<LeadRow>& rows) {
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    int due = 0;
    int overdue = 0;
    for (const LeadRow& row : rows) {
        const FollowUp f = follow_up_of(row.status, today);
        due += f == FollowUp::Today ? 1 : 0;
        overdue += f == FollowUp::Overdue ? 1 : 0;
    }
    QString note;
    if (due > 0 || overdue > 0) {
        note = QString("📅 Seguimiento: %1 para hoy").arg(due);
        if (overdue > 0)
            note += QString(", %1 vencidos").arg(overdue);
    }
    if (note == due_note_)
        return;
    due_note_ = note;
    show_status();
}

}  // namespace korvante
