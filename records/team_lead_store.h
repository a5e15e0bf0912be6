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
    // A server that keeps the connection open but stops answering (hung, or behind a network
    // that swallows everything) is never heard from by the socket: the wait ends by our clock.
    static constexpr std::chrono::milliseconds DEFAULT_ANSWER_WAIT{8000};

    // `local` is the embedded store in the same folder; `url` a libpq connection URI;
    // `earlier_id` a name in the team an earlier version kept outside the folder, taken over
    // by a folder that has none yet (see SqliteLeadStore::team_identity).
    // `answer_wait` is how long the server may stay silent (while connecting, or on a
    // statement) before the connection is given up as dead.
    TeamLeadStore(std::unique_ptr<SqliteLeadStore> local, std::string url, std::string earlier_id = {},
                  std::chrono::milliseconds answer_wait = DEFAULT_ANSWER_WAIT);
    ~TeamLeadStore() override;

    std::string start_note() const override;
    std::vector<Contact> load_leads() override;
    std::vector<Contact> pull_team_leads(std::string* problem = nullptr, const StopToken* stop = nullptr) override;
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
    void sync(const StopToken* stop = nullptr) override;
    StatusMap load_statuses() override;
    LeadStatus set_stage(const std::string& phone, Stage stage, const std::string& at) override;
    LeadStatus set_notes(const std::string& phone, const std::string& notas, const std::string& seguimiento,
                         const std::string& at) override;
    LeadStatus record_chat(const std::string& phone, const std::string& plantilla, const std::string& at) override;
    bool do_not_contact(const std::string& phone, const StopToken* stop = nullptr) override;
    StatusMap pull_team_statuses(std::string* problem = nullptr, const StopToken* stop = nullptr) override;
    void shut_down() override;

    // This desktop's name in the claims and the activity rows of the team: its working
    // folder's. Read from korvante.db at the first use; throws StoreBusy while another program
    // holds the file locked.
    std::string desktop_id() const;

private:
    // One connection to the server, used by one call at a time.
    struct Connection {
        // Taken through lock_unless: a call waiting for another's round trip hears its own stop meanwhile.
        std::mutex mutex;
        pg_conn* pg = nullptr;
        // The stop of the call under way.
        const StopToken* stop = nullptr;
        // A COMMIT is on its way: its answer is worth a moment's wait after a stop, since
        // whether it was kept cannot be known once the connection is dropped.
        bool committing = false;
        // A failed connection is not tried again by the dashboard for a while, so that a
        // server that is away does not hold up the window; claims always try.
        std::chrono::steady_clock::time_point last_failure{};
    };

    // The stop of a call, set on its connection for as long as the call lasts.
    struct StopScope {
        StopScope(Connection& c, const StopToken* stop) : conn(c) { conn.stop = stop; }
        ~StopScope() { conn.stop = nullptr; }
        StopScope(const StopScope&) = delete;
        StopScope& operator=(const StopScope&) = delete;
        Connection& conn;
    };

    // `conn` for one call; not locked when `stop` or the close came first.
    std::unique_lock<std::mutex> lock_for_call(Connection& conn, const StopToken* stop) const;

    // `attempt` (statements on `conn`) with `stop` cutting its waits short; when a connection
    // that broke since its last use fails it, it is tried once more on a new one.
    template <typename Attempt>
    auto stoppable_with_one_retry_locked(Connection& conn, const StopToken* stop, const Attempt& attempt);
    // `conn`, connected (again) when needed; throws TeamUnavailable.
    Connection& connection_locked(Connection& conn);
    void disconnect_locked(Connection& conn);
    void migrate_locked(Connection& conn);
    void adopt_earlier_identity_locked(Connection& conn);
    // `what` says in Spanish what happened; `detail`, libpq's or the server's own words, goes
    // last, in parentheses.
    [[noreturn]] void unavailable_locked(Connection& conn, const std::string& what, const std::string& detail);
    void push_locked(Connection& conn);
    void push_earlier_contacts_locked(Connection& conn);
    // This desktop's changes of stages, notes and follow-ups, merged into the team's (only
    // `phone`'s when given).
    void push_statuses_locked(Connection& conn, const std::string* phone = nullptr);
    using PgResult = std::unique_ptr<pg_result, void (*)(pg_result*)>;
    // One statement with bound parameters, waited for in ticks. A stop (of the call under
    // way) or the close drops the connection and throws StopRequested: a statement cut off
    // so never commits on its own, as each write that must not half happen runs in a
    // transaction. A broken connection, or a server that does not answer within
    // answer_wait_, throws TeamUnavailable; any other failure a TeamServerError.
    PgResult run_locked(Connection& conn, const char* sql, const std::vector<std::string>& params);
    void await_result_locked(Connection& conn);
    // The answer awaited, as run_locked returns or throws it.
    PgResult result_locked(Connection& conn);
    bool interrupted_locked(const Connection& conn) const;
    // A `body` of statements on `conn` that the server keeps whole or not at all.
    template <typename Body>
    void in_transaction_locked(Connection& conn, const Body& body);
    // The rows held in memory go to the local outbox, in order; they stay when it cannot take them.
    void keep_unsaved_activity();

    std::unique_ptr<SqliteLeadStore> local_;
    std::string url_;
    ServerAddress address_;
    std::string server_name_;
    // Apart from the connections: a claim never waits for a pull to learn it.
    mutable std::mutex desktop_id_mutex_;
    mutable std::string desktop_id_;
    std::chrono::milliseconds answer_wait_;
    // Pushes, pulls and the dashboard's count on one connection; claims and the "No
    // contactar" question a send asks on another, so that a send never waits behind a long
    // push or a pull.
    Connection sync_;
    Connection send_;
    // Earlier contacts not yet claimed on the server.
    std::mutex earlier_mutex_;
    std::vector<std::string> earlier_contacts_;
    // The marks of the pulls as they were before the last clear, for its undo (under sync_'s lock).
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> pull_marks_before_clear_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> migrated_{false};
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
