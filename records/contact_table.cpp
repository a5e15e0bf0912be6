/*
 * Keeps the leads in a vector with a phone-to-position index, so lookups are by phone and order is
 * insertion order. Each change to the rows is made under mutex_, and the matching StoreOp is
 * queued under queue_mutex_ while mutex_ is still held, so the store sees changes in the table's
 * order. write_pending drains that queue into the LeadStore one op at a time. The *_later methods
 * only queue, while merge, clear and complete also drain the queue.
 */
#include "records/contact_table.h"

#include <unordered_set>
#include <utility>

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

// The caller holds mutex_. A Clear is queued only when a store is attached; without one, emptying
// memory is all there is.
void ContactTable::clear_locked() {
    rows_.clear();
    index_.clear();
    if (store_ == nullptr) return;
    const std::lock_guard queue(queue_mutex_);
    queue_.push_back(StoreOp{StoreOp::Kind::Clear, {}});
}

// Only the error is passed on; whether earlier failures recovered is dropped here.
std::string ContactTable::clear() {
    clear_later();
    return write_pending().error;
}

void ContactTable::clear_later() {
    const std::lock_guard lock(mutex_);
    clear_locked();
}

void ContactTable::StoreOp::apply_to(LeadStore& store) const {
    switch (kind) {
        case Kind::Add: store.add_leads(leads); break;
        case Kind::Clear: store.clear_leads(); break;
        case Kind::UndoClear: store.undo_clear(); break;
        case Kind::Complete: store.complete_leads(leads); break;
    }
}

// Each op is copied under queue_mutex_, and that lock is released while the store works, so other
// threads can queue and waiting_writes can read meanwhile. Only the write_mutex_ holder pops, so
// the op at the front is still the one applied. The op is popped only after it succeeds. For
// example, a failed call returns {error, false}, the next call that drains the queue returns {"",
// true}, and a third returns {"", false}.
ContactTable::WriteOutcome ContactTable::write_pending() {
    const std::lock_guard writing(write_mutex_);
    for (;;) {
        StoreOp op;
        {
            const std::lock_guard queue(queue_mutex_);
            if (queue_.empty()) break;
            op = queue_.front();
        }
        try {
            op.apply_to(*store_);
        } catch (const StoreError& e) {
            // Kept at the head of the queue, in order, for the next try.
            write_failed_ = true;
            // A failed Clear gets a message saying the saved list will be emptied later; other ops
            // pass the store's message on as it is.
            std::string error = op.kind != StoreOp::Kind::Clear
                                    ? std::string(e.what())
                                    : std::string("No se pudo vaciar la lista guardada (") + e.what() +
                                          "): se vaciará cuando se pueda.";
            const std::lock_guard queue(queue_mutex_);
            queue_error_ = error;
            return {std::move(error), false};
        }
        const std::lock_guard queue(queue_mutex_);
        queue_.pop_front();
    }
    {
        const std::lock_guard queue(queue_mutex_);
        queue_error_.clear();
    }
    return {"", std::exchange(write_failed_, false)};
}

bool ContactTable::writes_pending() const {
    const std::lock_guard queue(queue_mutex_);
    return !queue_.empty();
}

// Reports only while a failure is recorded and ops still wait. Phones are deduplicated across ops:
// an Add of A and B followed by a Complete of B counts 2 leads.
ContactTable::Waiting ContactTable::waiting_writes() const {
    const std::lock_guard queue(queue_mutex_);
    Waiting waiting;
    if (queue_error_.empty() || queue_.empty()) return waiting;
    waiting.error = queue_error_;
    std::unordered_set<std::string> phones;
    for (const StoreOp& op : queue_) {
        if (op.kind == StoreOp::Kind::Clear) waiting.clear = true;
        for (const Contact& lead : op.leads) phones.insert(lead.telefono);
    }
    waiting.leads = phones.size();
    return waiting;
}

std::vector<ContactTable::StoreOp> ContactTable::pending_writes() const {
    const std::lock_guard queue(queue_mutex_);
    return {queue_.begin(), queue_.end()};
}

// Leads the store already holds are appended without queuing anything, and any phone already in
// the table is skipped.
void ContactTable::attach_store(LeadStore* store) {
    // Read before the lock.
    std::vector<Contact> stored = store != nullptr ? store->load_leads() : std::vector<Contact>{};
    use_store(store);
    std::lock_guard lock(mutex_);
    for (Contact& record : stored) {
        if (index_.contains(record.telefono)) continue;
        index_.emplace(record.telefono, rows_.size());
        rows_.push_back(std::move(record));
    }
}

// The caller holds mutex_. Only an empty number is filled, and only from a non-empty one.
bool ContactTable::fill_whatsapp_locked(std::size_t pos, const Contact& record) {
    Contact& kept = rows_[pos];
    if (!kept.whatsapp.empty() || record.whatsapp.empty()) return false;
    kept.whatsapp = record.whatsapp;
    return true;
}

void ContactTable::use_store(LeadStore* store) {
    std::lock_guard lock(mutex_);
    store_ = store;
}

// Rebuilds both rows and index with the given records ahead of the current rows. Since the first
// record for a phone wins, a given record replaces a current row with the same phone, and
// duplicates within the records collapse too. Nothing is queued.
void ContactTable::put_first(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    std::vector<Contact> rows;
    rows.reserve(records.size() + rows_.size());
    std::unordered_map<std::string, std::size_t> index;
    // The cast gives both pointers the same type, which the braced list needs.
    for (const std::vector<Contact>* part : {&records, static_cast<const std::vector<Contact>*>(&rows_)}) {
        for (const Contact& record : *part) {
            if (index.contains(record.telefono)) continue;
            index.emplace(record.telefono, rows.size());
            rows.push_back(record);
        }
    }
    rows_ = std::move(rows);
    index_ = std::move(index);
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

// write_pending may also write ops that other calls queued earlier.
ContactTable::MergeResult ContactTable::merge(const std::vector<Contact>& records) {
    MergeResult result = merge_later(records);
    const WriteOutcome written = write_pending();
    result.store_error = written.error;
    result.store_recovered = written.recovered;
    return result;
}

ContactTable::MergeResult ContactTable::merge_later(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    return merge_locked(records);
}

// UndoClear and the following Add are queued within one holding of mutex_, so no other op can land
// between them.
ContactTable::MergeResult ContactTable::undo_clear_later(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    if (store_ != nullptr) {
        const std::lock_guard queue(queue_mutex_);
        queue_.push_back(StoreOp{StoreOp::Kind::UndoClear, {}});
    }
    return merge_locked(records);
}

// Each new record enters the index at once, so a later duplicate in the same batch is skipped.
// Example: with the table holding A, the records A (with a number), B and B again add B, fill A if
// its number was empty, and queue one Add of [B, A].
ContactTable::MergeResult ContactTable::merge_locked(const std::vector<Contact>& records) {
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
    // Queued under the lock, so that the store's order is the table's.
    if (store_ != nullptr && (!result.added.empty() || !result.filled.empty())) {
        std::vector<Contact> kept = result.added;
        kept.insert(kept.end(), result.filled.begin(), result.filled.end());
        const std::lock_guard queue(queue_mutex_);
        queue_.push_back(StoreOp{StoreOp::Kind::Add, std::move(kept)});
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
    CompleteResult result = complete_in_table(records);
    result.store_error = write_pending().error;
    return result;
}

// Records whose phone is unknown are ignored. The phone and the line type are never changed here.
ContactTable::CompleteResult ContactTable::complete_in_table(const std::vector<Contact>& records) {
    std::lock_guard lock(mutex_);
    CompleteResult result;
    for (const Contact& record : records) {
        const auto it = index_.find(record.telefono);
        if (it == index_.end()) continue;
        Contact& kept = rows_[it->second];
        bool gained = fill_empty(kept.nombre, record.nombre);
        // fill_empty is called before || so that every field gets its chance; with the operands
        // reversed, a true gained would skip the later fills.
        gained = fill_empty(kept.website, record.website) || gained;
        gained = fill_empty(kept.email, record.email) || gained;
        gained = fill_empty(kept.instagram, record.instagram) || gained;
        gained = fill_empty(kept.facebook, record.facebook) || gained;
        gained = fill_empty(kept.whatsapp, record.whatsapp) || gained;
        // The lead is copied as it is after the fills, which is also what the store receives.
        if (gained) result.completed.push_back(kept);
    }
    // Queued in the table's order, behind writes still waiting.
    if (store_ != nullptr && !result.completed.empty()) {
        const std::lock_guard queue(queue_mutex_);
        queue_.push_back(StoreOp{StoreOp::Kind::Complete, result.completed});
    }
    return result;
}

}  // namespace korvante
