#include "app/store_worker.h"

#include <utility>

namespace korvante {

StoreWorker::StoreWorker(ContactTable& contacts, std::shared_ptr<LeadStore> store, std::shared_ptr<UiPoster> poster,
                         Hooks hooks, std::chrono::milliseconds retry)
    : contacts_(contacts),
      store_(std::move(store)),
      poster_(std::move(poster)),
      hooks_(std::move(hooks)),
      retry_(retry),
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
}

void StoreWorker::load() {
    bool said_busy = false;
    for (;;) {
        try {
            std::vector<Contact> leads = store_->load_leads();
            const std::string note = store_->start_note();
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
