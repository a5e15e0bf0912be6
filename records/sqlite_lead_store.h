#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/lead_store.h"

struct sqlite3;

namespace korvante {

// The embedded store: the lead list in "korvante.db" (SQLite) beside the other files. A
// database that cannot be opened or read is moved aside (timestamped, as the other files are)
// and a fresh one started; when not even that works, the leads are kept in memory for this
// run and the start note says so.
//
// In team mode it is also the team store's local part: which leads still have to reach the
// server, the activity rows waiting for it, and this desktop's identity.
class SqliteLeadStore : public LeadStore {
public:
    explicit SqliteLeadStore(std::filesystem::path file);
    ~SqliteLeadStore() override;

    const std::filesystem::path& file() const { return file_; }
    std::string start_note() const override;

    std::vector<Contact> load_leads() override;
    void add_leads(const std::vector<Contact>& leads) override;
    void clear_leads() override;
    void complete_leads(const std::vector<Contact>& leads) override;

    // The team store's local part.
    struct PendingLead {
        std::int64_t pos = 0;
        Contact lead;
    };
    // Leads not yet handed to the server, in list order.
    std::vector<PendingLead> unpushed_leads();
    void mark_pushed(std::int64_t up_to_pos);
    // Leads that came from the server: kept, already pushed. Those whose phone is known are
    // passed over; returns the ones added, in order.
    std::vector<Contact> add_pulled_leads(const std::vector<Contact>& leads);

    struct PendingRow {
        std::int64_t seq = 0;  // unique on this desktop, never reused
        ActivityRow row;
    };
    void enqueue_activity(const std::vector<ActivityRow>& rows);
    std::vector<PendingRow> pending_activity(std::size_t at_most);
    void drop_activity(std::int64_t up_to_seq);

    std::optional<std::string> meta(const std::string& key);
    void set_meta(const std::string& key, const std::string& value);

private:
    void open_locked();
    // Opens (creating) and checks a database; throws StoreError.
    static sqlite3* open_file_locked(const std::string& name);
    static void ensure_schema(sqlite3* db);
    // While the list is only in memory: tries the file again and moves the list there.
    void reattach_locked();
    void close_locked();

    std::filesystem::path file_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string note_;
    // The file could not be created at start (its folder is missing or read-only): the list is
    // in memory until it can be.
    bool detached_ = false;
};

}  // namespace korvante
