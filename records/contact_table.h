#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/contact.h"
#include "records/lead_store.h"

namespace korvante {

// The leads found so far: phone (E.164) to record, in insertion order; the first
// record for a phone wins. Shared by the UI thread and a search worker.
class ContactTable {
public:
    std::vector<Contact> snapshot() const;
    // The record for `phone`, if the table holds one.
    std::optional<Contact> find(const std::string& phone) const;
    std::size_t size() const;
    // Empties the table, and its store when it has one. Returns the store's complaint ("" when
    // none): the table in memory is empty either way, and the store follows when it can.
    std::string clear();
    // The same without touching the store yet (the UI thread): write_pending() does that.
    void clear_later();

    struct MergeResult {
        std::vector<Contact> added;  // the records that entered the table, in order
        // Leads already there whose empty WhatsApp number a record filled, as they are now.
        std::vector<Contact> filled;
        std::size_t total = 0;       // table size after the merge
        std::string store_error;     // why the store could not keep them ("" when it did)
        bool store_recovered = false;  // writes that had failed before were kept this time
    };
    // Inserts each record whose phone is new, in order, in one holding of the lock; a record
    // whose phone is there fills only that lead's WhatsApp number, when it has none. The new
    // and filled ones go to the store in one transaction, after whatever earlier write still
    // waits.
    MergeResult merge(const std::vector<Contact>& records);
    // The same without touching the store yet (the UI thread).
    MergeResult merge_later(const std::vector<Contact>& records);
    // "Deshacer" of a clear: merge_later of the cleared `records`, with the store undoing the
    // rest of its clear first.
    MergeResult undo_clear_later(const std::vector<Contact>& records);

    // Hands the store, in order, what the table did and the store has not yet kept (writes
    // that failed are kept and tried again here, never dropped). Any thread but the UI's: it
    // may wait for the file.
    struct WriteOutcome {
        std::string error;       // why something still waits ("" when all is kept)
        bool recovered = false;  // writes that had failed before are now kept
    };
    WriteOutcome write_pending();
    bool writes_pending() const;

    // One change the store has still to make, in the table's order.
    struct StoreOp {
        enum class Kind { Add, Clear, UndoClear, Complete } kind = Kind::Add;
        std::vector<Contact> leads;
        // Makes this change in `store`; throws StoreError as the store does.
        void apply_to(LeadStore& store) const;
    };
    // What waits for the store since a write failed: the leads (each counted once), whether a
    // clear waits too, and why; all empty when nothing failed. Never waits for the file.
    struct Waiting {
        std::size_t leads = 0;
        bool clear = false;
        std::string error;
    };
    Waiting waiting_writes() const;
    // The changes still queued for the store, in order (kept elsewhere when the program closes
    // before the store could take them).
    std::vector<StoreOp> pending_writes() const;

    struct CompleteResult {
        std::vector<Contact> completed;  // the records as they are now, of those that gained a field
        std::string store_error;         // why the store could not keep the new fields ("" when it did)
    };
    // For each record whose phone the table holds, fills that lead's empty fields from it and
    // never replaces one that holds something; the store learns the same in one transaction,
    // in order behind the writes still waiting. Not on the UI thread: it may wait for the file.
    CompleteResult complete(const std::vector<Contact>& records);

    // Appends the records whose phone is new, which the store already keeps (the team's
    // leads pulled after the start); the others fill a missing WhatsApp number, as merge does.
    void add_kept(const std::vector<Contact>& records);

    // From now on the table is kept in `store` (which must outlive it): its leads of earlier
    // runs are read in first, behind those already here. May wait for the file.
    void attach_store(LeadStore* store);
    // The same without reading: put_first() takes the leads once a worker has read them.
    void use_store(LeadStore* store);
    // Leads of earlier runs: they go before those found since the start.
    void put_first(const std::vector<Contact>& records);
    LeadStore* store() const { return store_; }

private:
    // True when `record` gave the lead at `pos` the WhatsApp number it lacked.
    bool fill_whatsapp_locked(std::size_t pos, const Contact& record);
    void clear_locked();
    CompleteResult complete_in_table(const std::vector<Contact>& records);
    MergeResult merge_locked(const std::vector<Contact>& records);

    mutable std::mutex mutex_;
    LeadStore* store_ = nullptr;
    std::vector<Contact> rows_;
    std::unordered_map<std::string, std::size_t> index_;
    // Taken after mutex_ when both are, and held only to touch the queue.
    mutable std::mutex queue_mutex_;
    std::deque<StoreOp> queue_;
    // Why the last write failed, under queue_mutex_ ("" once all is kept): read by the window
    // while a write may be waiting for the file.
    std::string queue_error_;
    // Held while the store works through the queue: one writer at a time, in order.
    std::mutex write_mutex_;
    bool write_failed_ = false;
};

// A value shared between threads, read and written under its own lock.
template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace korvante
