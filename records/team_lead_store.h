#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/lead_store.h"
#include "records/sqlite_lead_store.h"

struct pg_conn;
struct pg_result;

namespace korvante {

// The version of the tables the team store keeps on the server (korvante_schema).
inline constexpr int TEAM_SCHEMA_VERSION = 5;

// A connection text (URI or key=value) read by libpq, as much of it as may be shown.
struct ServerAddress {
    // False when libpq cannot read the text, or reads it into parts no real address has (a
    // password holding "/" or "@" unencoded turns into a port or a host name): nothing of it
    // may then be quoted, and no connection is tried.
    bool valid = false;
    // user@host:port/dbname, never the password; unknown parts take libpq's defaults.
    std::string shown;
    // The password the text holds ("" for none), to be kept out of every message.
    std::string password;
};

// The team store: a PostgreSQL server shared by the desktops of a team, with the embedded
// store as its local part. The list is this desktop's (kept locally, as without a team); the
// server holds the team's lead table (every desktop's finds, pulled in at start), the claims
// (one row per business contacted, whoever did it) and the team's activity log.
//
// Leads and activity rows are written locally first and handed to the server by sync(), so a
// server that is away costs nothing already written. A claim needs the server: without it
// nothing is sent. The connection is made again on the next use after it broke.
class TeamLeadStore : public LeadStore {
public:
    // `local` is the embedded store in the same folder; `url` a libpq connection URI;
    // `earlier_id` a name in the team an earlier version kept outside the folder, taken over
    // by a folder that has none yet (see SqliteLeadStore::team_identity).
    TeamLeadStore(std::unique_ptr<SqliteLeadStore> local, std::string url, std::string earlier_id = {});
    ~TeamLeadStore() override;

    std::string start_note() const override;
    std::vector<Contact> load_leads() override;
    std::vector<Contact> pull_team_leads(std::string* problem = nullptr) override;
    void add_leads(const std::vector<Contact>& leads) override;
    void complete_leads(const std::vector<Contact>& leads) override;
    void clear_leads() override;
    void undo_clear() override;

    bool team_mode() const override { return true; }
    std::string server_name() const override { return server_name_; }
    ClaimResult claim(const Contact& lead, const StopToken* stop = nullptr) override;
    void note_earlier_contacts(const std::vector<std::string>& phones) override;
    void release_claim(const std::string& phone) override;
    void log_team_activity(const std::vector<ActivityRow>& rows) override;
    std::vector<ActivityRow> take_unsaved_activity() override;
    std::optional<int> team_sent_today() override;
    void sync() override;
    StatusMap load_statuses() override;
    LeadStatus set_stage(const std::string& phone, Stage stage, const std::string& at) override;
    LeadStatus set_notes(const std::string& phone, const std::string& notas, const std::string& seguimiento,
                         const std::string& at) override;
    LeadStatus record_chat(const std::string& phone, const std::string& plantilla, const std::string& at) override;
    bool do_not_contact(const std::string& phone, const StopToken* stop = nullptr) override;
    StatusMap pull_team_statuses(std::string* problem = nullptr) override;
    void shut_down() override;

    // This desktop's name in the claims and the activity rows of the team: its working
    // folder's. Read from korvante.db at the first use; throws StoreBusy while another program
    // holds the file locked.
    std::string desktop_id() const;

private:
    // `attempt` (statements on connection_locked()) with `stop` cutting its waits short; when
    // a connection that broke since its last use fails it, it is tried once more on a new one.
    template <typename Attempt>
    auto stoppable_with_one_retry_locked(const StopToken* stop, const Attempt& attempt);
    // The open connection, made (again) when needed; throws TeamUnavailable.
    pg_conn* connection_locked();
    void disconnect_locked();
    void migrate_locked(pg_conn* conn);
    void adopt_earlier_identity_locked(pg_conn* conn);
    [[noreturn]] void unavailable_locked(const std::string& reason);
    void push_locked();
    void push_earlier_contacts_locked(pg_conn* conn);
    // This desktop's changes of stages, notes and follow-ups, merged into the team's.
    void push_statuses_locked(pg_conn* conn);
    using PgResult = std::unique_ptr<pg_result, void (*)(pg_result*)>;
    // One statement with bound parameters, waited for in ticks: a stop (of the call under way)
    // or the close cancels it on the server. A broken connection throws TeamUnavailable, a
    // cancelled statement StopRequested, any other failure a StoreError.
    PgResult run_locked(pg_conn* conn, const char* sql, const std::vector<std::string>& params);
    void await_result_locked(pg_conn* conn, bool* cancelled);
    bool interrupted_locked() const;
    // The rows held in memory go to the local outbox, in order; they stay when it cannot take them.
    void keep_unsaved_activity();

    std::unique_ptr<SqliteLeadStore> local_;
    std::string url_;
    ServerAddress address_;
    std::string server_name_;
    // Apart from mutex_: a claim never waits for a pull to learn it.
    mutable std::mutex desktop_id_mutex_;
    mutable std::string desktop_id_;
    std::mutex mutex_;
    // Earlier contacts not yet claimed on the server.
    std::vector<std::string> earlier_contacts_;
    // The marks of the pulls as they were before the last clear, for its undo.
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> pull_marks_before_clear_;
    pg_conn* conn_ = nullptr;
    // The stop of the call under way (a claim's), and the close of the window.
    const StopToken* stop_ = nullptr;
    std::atomic<bool> closing_{false};
    bool migrated_ = false;
    // A failed connection is not tried again by the dashboard for a while, so that a server
    // that is away does not hold up the window; claims always try.
    std::chrono::steady_clock::time_point last_failure_{};
    // Activity rows korvante.db could not take yet, oldest first: tried again before every
    // later row and at every sync. Its own lock, never held across a server round trip.
    std::mutex unsaved_mutex_;
    std::vector<ActivityRow> unsaved_activity_;
};

ServerAddress read_server_address(const std::string& url);

// A new name for a desktop in the team: its host name and 8 random hex digits.
std::string new_desktop_id();

// The zone whose date is the team's "today": KORVANTE_TIME_ZONE, else Buenos Aires.
inline constexpr const char* TIME_ZONE_ENV = "KORVANTE_TIME_ZONE";
std::string team_time_zone();

// read_server_address(url).shown, or "(dirección de servidor no válida)".
std::string masked_server_name(const std::string& url);

}  // namespace korvante
