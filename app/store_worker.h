#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui_post.h"
#include "records/contact_table.h"
#include "records/lead_store.h"
#include "records/pending_writes.h"

namespace korvante {

// The one thread that reads and writes the local lead store for the window, so that the UI
// thread never waits for korvante.db (another program may hold it locked for seconds):
// - at start it reads the stored list, waiting while the file is locked (never starting an
//   empty list in its place), and hands it to the window;
// - then it writes what the table queued (a city merged on the UI thread, a clear), and
//   tries again every `retry` what could not be written, until it is kept;
// - and it runs small jobs for the store that must not run on the UI thread.
// What the store still could not take when it ends (the file locked to the last, a full disk)
// goes to `pending`, which it writes into the store first at the next start.
// Everything it reports is posted; it never waits for the UI thread.
class StoreWorker {
public:
    struct Hooks {
        // The stored list (or none, when it could not be read; the note says why) and the
        // store's start note.
        std::function<void(std::vector<Contact> leads, std::string note)> loaded;
        // The stored list cannot be read yet (another program holds the file locked).
        std::function<void(std::string text)> waiting;
        // A status line to show: a write that failed, a write that finally went through.
        std::function<void(std::string text)> status;
    };

    StoreWorker(ContactTable& contacts, std::shared_ptr<LeadStore> store, std::shared_ptr<UiPoster> poster,
                Hooks hooks, std::chrono::milliseconds retry, PendingWritesFile pending);
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;
    // Ends the thread; a write under way ends at once (the store was shut down).
    ~StoreWorker();

    // The table queued a write: it is made now.
    void kick();
    // Runs `job` on the worker, after the writes queued before it; one still queued at the
    // close runs then, with the store shut down (its waits end at once).
    void run(std::function<void()> job);

private:
    void work();
    void load();
    void write();
    // What an earlier run kept aside goes into the store, in order; "" when all of it went
    // in, else why not (what did not go in stays in kept_).
    std::string write_kept();
    // Whatever the store has not taken, kept aside for the next start.
    void keep_what_is_left();
    // Waits for a kick, a job, the close or `timeout`; false once closing.
    bool wait(std::chrono::milliseconds timeout);

    ContactTable& contacts_;
    std::shared_ptr<LeadStore> store_;
    std::shared_ptr<UiPoster> poster_;
    Hooks hooks_;
    std::chrono::milliseconds retry_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool kicked_ = false;
    bool closing_ = false;
    std::vector<std::function<void()>> jobs_;
    std::string last_error_;
    PendingWritesFile pending_;
    // Read from `pending_` at the start, until the store has taken it.
    PendingWrites kept_;
    std::thread thread_;
};

}  // namespace korvante
