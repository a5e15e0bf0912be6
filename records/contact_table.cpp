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

void ContactTable::clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    index_.clear();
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
    return result;
}

}  // namespace korvante
