#include "records/contact_table.h"

namespace korvante {

std::vector<Contact> ContactTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::optional<Contact> ContactTable::find(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(phone);
    if (it == index_.end()) return std::nullopt;
    return rows_[it->second];
}

std::size_t ContactTable::size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::string ContactTable::clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    index_.clear();
    if (store_ == nullptr) return {};
    try {
        store_->clear_leads();
    } catch (const StoreError& e) {
        return e.what();
    }
    return {};
}

void ContactTable::attach_store(LeadStore* store) {
    // Read before the lock.
    std::vector<Contact> stored = store != nullptr ? store->load_leads() : std::vector<Contact>{};
    std::lock_guard lock(mutex_);
    store_ = store;
    for (Contact& record : stored) {
        if (index_.contains(record.telefono)) continue;
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(std::move(record));
    }
}

bool ContactTable::fill_whatsapp_locked(std::size_t pos, const Contact& record) {
    Contact& kept = rows_[pos];
    if (!kept.whatsapp.empty() || record.whatsapp.empty()) return false;
    kept.whatsapp = record.whatsapp;
    return true;
}

void ContactTable::add_kept(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    for (const Contact& record : records) {
        if (const auto it = index_.find(record.telefono); it != index_.end()) {
            fill_whatsapp_locked(it->second, record);
            continue;
        }
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(record);
    }
}

ContactTable::MergeResult ContactTable::merge(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    MergeResult result;
    for (const Contact& record : records) {
        if (const auto it = index_.find(record.telefono); it != index_.end()) {
            if (fill_whatsapp_locked(it->second, record)) result.filled.push_back(rows_[it->second]);
            continue;
        }
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(record);
        result.added.push_back(record);
    }
    result.total = rows_.size();
    // Under the lock, so that the store's order is the table's; the store only writes its
    // local file here, never waits for a server.
    if (store_ != nullptr) {
        try {
            std::vector<Contact> kept = result.added;
            kept.insert(kept.end(), result.filled.begin(), result.filled.end());
            store_->add_leads(kept);
        } catch (const StoreError& e) {
            result.store_error = e.what();
        }
    }
    return result;
}

}  // namespace korvante
