#pragma once

#include <cstddef>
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
    // none): the table in memory is empty either way.
    std::string clear();

    struct MergeResult {
        std::vector<Contact> added;  // the records that entered the table, in order
        std::size_t total = 0;       // table size after the merge
        std::string store_error;     // why the store could not keep them ("" when it did)
    };
    // Inserts each record whose phone is new, in order, in one holding of the lock; the new
    // ones go to the store in one transaction.
    MergeResult merge(const std::vector<Contact>& records);

    struct CompleteResult {
        std::vector<Contact> completed;  // the records as they are now, of those that gained a field
        std::string store_error;         // why the store could not keep the new fields ("" when it did)
    };
    // For each record whose phone the table holds, fills that lead's empty fields from it and
    // never replaces one that holds something; the store learns the same in one transaction.
    CompleteResult complete(const std::vector<Contact>& records);

    // Appends the records whose phone is new, which the store already keeps (the team's
    // leads pulled after the start).
    void add_kept(const std::vector<Contact>& records);

    // From now on the table is kept in `store` (which must outlive it): its leads of earlier
    // runs are read in first, behind those already here.
    void attach_store(LeadStore* store);
    LeadStore* store() const { return store_; }

private:
    mutable std::mutex mutex_;
    LeadStore* store_ = nullptr;
    std::vector<Contact> rows_;
    std::unordered_map<std::string, std::size_t> index_;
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
