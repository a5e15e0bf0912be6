#include "app/store_worker.h"

#include <filesystem>
#include <iostream>
#include <utility>

namespace korvante {

StoreWorker::StoreWorker(ContactTable& contacts, std::shared_ptr<LeadStore> store, std::shared_ptr<UiPoster> poster,
                         Hooks hooks, std::chrono::milliseconds retry, PendingWritesFile pending)
    : contacts_(contacts),
      store_(std::move(store)),
      poster_(std::move(poster)),
      hooks_(std::move(hooks)),
      retry_(retry),
      pending_(std::move(pending)),
      thread_([this] { work(); }) {}

StoreWorker::~StoreWorker() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    cv_.notify_all();
    store_->shut_down();
    thread_.join();
}

void StoreWorker::kick() {
    {
        const std::lock_guard lock(mutex_);
        kicked_ = true;
    }
    cv_.notify_all();
}

void StoreWorker::run(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

bool StoreWorker::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return closing_ || kicked_ || !jobs_.empty(); });
    kicked_ = false;
    return !closing_;
}

void StoreWorker::work() {
    load();
    for (;;) {
        write();
        std::vector<std::function<void()>> jobs;
        {
            const std::lock_guard lock(mutex_);
            if (closing_) break;
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) run_guarded(job);
        if (!jobs.empty()) continue;
        // What could not be written is tried again after a while; a search's merge that
        // failed on its own thread is found here too.
        if (!wait(retry_)) break;
    }
    // The last writes get one more try on the way out (a lock still held ends it at once), and
    // so do the jobs queued behind them: a stage changed just before the close is kept.
    write();
    std::vector<std::function<void()>> jobs;
    {
        const std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) run_guarded(job);
    keep_what_is_left();
}

void StoreWorker::keep_what_is_left() {
    PendingWrites left = std::move(kept_);
    for (ContactTable::StoreOp& op : contacts_.pending_writes()) left.leads.push_back(std::move(op));
    std::vector<ActivityRow> rows = store_->take_unsaved_activity();
    left.activity.insert(left.activity.end(), rows.begin(), rows.end());
    const std::filesystem::path kept_in = pending_.save(left);
    if (left.empty()) return;
    // The window is gone: the terminal, if any, is the last place to say where they went.
    if (kept_in.empty()) {
        std::cerr << "korvante: " << left.lead_count() << " leads y " << left.activity.size()
                  << " filas de actividad no se pudieron guardar en ninguna carpeta.\n";
    } else {
        std::cerr << "korvante: " << left.lead_count() << " leads sin guardar en korvante.db quedaron en "
                  << kept_in.string() << "; entran en korvante.db al volver a abrir KORVANTE.\n";
    }
}

std::string StoreWorker::write_kept() {
    while (!kept_.leads.empty()) {
        const ContactTable::StoreOp& op = kept_.leads.front();
        try {
            op.apply_to(*store_);
        } catch (const StoreError& e) {
            return e.what();
        }
        kept_.leads.erase(kept_.leads.begin());
    }
    return {};
}

void StoreWorker::load() {
    std::string kept_note;
    kept_ = pending_.load(&kept_note);
    const std::size_t kept_leads = kept_.lead_count();
    // The team store keeps them itself from here on (in memory while korvante.db is locked).
    if (!kept_.activity.empty()) store_->log_team_activity(std::exchange(kept_.activity, {}));
    bool said_busy = false;
    for (;;) {
        try {
            std::vector<Contact> leads = store_->load_leads();
            if (!kept_.leads.empty()) {
                // Before the list is shown, so that it shows them.
                if (const std::string why_not = write_kept(); !why_not.empty()) {
                    kept_note += "⚠️ " + std::to_string(kept_leads) + " leads guardados aparte en " +
                                 pending_.path().filename().string() +
                                 " todavía no entraron en korvante.db: " + why_not;
                } else {
                    leads = store_->load_leads();
                    if (kept_leads > 0) {
                        kept_note += "✅ " + std::to_string(kept_leads) +
                                     " leads que habían quedado sin guardar ya están en korvante.db.";
                    }
                }
            }
            // What is left (nothing, mostly: the files go); the rows are the store's now.
            pending_.save(kept_);
            std::string note = store_->start_note();
            if (!kept_note.empty()) note += (note.empty() ? "" : " ") + kept_note;
            poster_->post([this, leads = std::move(leads), note]() mutable { hooks_.loaded(std::move(leads), note); });
            return;
        } catch (const StoreBusy& e) {
            // Never an empty list in its place: the file is read once it is free.
            if (!std::exchange(said_busy, true)) {
                poster_->post([this, text = std::string("⏳ ") + e.what() +
                                            ": la lista guardada se cargará en cuanto se libere."] {
                    hooks_.waiting(text);
                });
            }
            if (!wait(retry_)) return;
        } catch (const StoreError& e) {
            poster_->post([this, note = std::string("⚠️ No se pudo leer la lista guardada: ") + e.what()] {
                hooks_.loaded({}, note);
            });
            return;
        }
    }
}

void StoreWorker::write() {
    if (!contacts_.writes_pending()) return;
    const ContactTable::WriteOutcome outcome = contacts_.write_pending();
    if (!outcome.error.empty()) {
        // Said once per kind of failure, not at every try.
        if (std::exchange(last_error_, outcome.error) != outcome.error) {
            poster_->post([this, text = "⚠️ " + outcome.error] { hooks_.status(text); });
        }
        return;
    }
    last_error_.clear();
    if (outcome.recovered) {
        poster_->post([this] { hooks_.status("✅ Los leads pendientes ya están guardados en korvante.db."); });
    }
}

}  // namespace korvante
