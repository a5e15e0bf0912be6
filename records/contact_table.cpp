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

void ContactTable::add_kept(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    for (const Contact& record : records) {
        if (index_.contains(record.telefono)) continue;
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(record);
    }
}

ContactTable::MergeResult ContactTable::merge(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    MergeResult result;
    for (const Contact& record : records) {
        if (index_.contains(record.telefono)) continue;
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(record);
        result.added.push_back(record);
    }
    result.total = rows_.size();
    // Under the lock, so that the store's order is the table's; the store only writes its
    // local file here, never waits for a server.
    if (store_ != nullptr) {
        try {
            store_->add_leads(result.added);
        } catch (const StoreError& e) {
            result.store_error = e.what();
        }
    }
    return result;
}

namespace {

bool fill_empty(std::string& field, const std::string& value) {
    if (!field.empty() || value.empty()) return false;
    field = value;
    return true;
}

}  // namespace

ContactTable::CompleteResult ContactTable::complete(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    CompleteResult result;
    for (const Contact& record : records) {
        const auto it = index_.find(record.telefono);
        if (it == index_.end()) continue;
        Contact& kept = rows_[it->second];
        bool gained = fill_empty(kept.nombre, record.nombre);
        gained = fill_empty(kept.website, record.website) || gained;
        gained = fill_empty(kept.email, record.email) || gained;
        gained = fill_empty(kept.instagram, record.instagram) || gained;
        gained = fill_empty(kept.facebook, record.facebook) || gained;
        gained = fill_empty(kept.whatsapp, record.whatsapp) || gained;
        if (gained) result.completed.push_back(kept);
    }
    if (store_ != nullptr && !result.completed.empty()) {
        try {
            store_->complete_leads(result.completed);
        } catch (const StoreError& e) {
            result.store_error = e.what();
        }
    }
    return result;
}

}  // namespace korvante
