#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/contact.h"

namespace korvante {

// The leads found so far: phone (E.164) to record, in insertion order; the first
// record for a phone wins. Shared by the UI thread and a search worker.
class ContactTable {
public:
    std::vector<Contact> snapshot() const;
    // The record for `phone`, if the table holds one.
    std::optional<Contact> find(const std::string& phone) const;
    std::size_t size() const;
    void clear();

    struct MergeResult {
        std::vector<Contact> added;  // the records that entered the table, in order
        std::size_t total = 0;       // table size after the merge
    };
    // Inserts each record whose phone is new, in order, in one holding of the lock.
    MergeResult merge(const std::vector<Contact>& records);

private:
    mutable std::mutex mutex_;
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
