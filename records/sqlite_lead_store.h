#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // Opens nothing yet: the file is opened (and checked) at the first use. A statement waits
    // up to `busy_wait` for another program's lock, then fails (StoreBusy).
    explicit SqliteLeadStore(std::filesystem::path file,
                             std::chrono::milliseconds busy_wait = std::chrono::milliseconds(5000));
    ~SqliteLeadStore() override;

    const std::filesystem::path& file() const { return file_; }
    std::string start_note() const override;

    std::vector<Contact> load_leads() override;
    void add_leads(const std::vector<Contact>& leads) override;
    void clear_leads() override;
    void complete_leads(const std::vector<Contact>& leads) override;
    void shut_down() override;

    // The team store's local part.
    struct PendingLead {
        std::int64_t pos = 0;
        Contact lead;
    };
    // Leads not yet handed to the server, in list order, those cleared from the list included.
    std::vector<PendingLead> unpushed_leads();
    // Those up to `up_to_pos` have reached the server; the cleared ones among them go.
    void mark_pushed(std::int64_t up_to_pos);
    // "Limpiar Lista" in team mode: the list empties, but leads the server has not had yet
    // stay in the file, out of the list, until they are pushed.
    void clear_list_keeping_unpushed();
    // Leads that came from the server: kept, already pushed. Those whose phone is known are
    // passed over but fill a WhatsApp number missing here; returns the ones added or so
    // filled, in order.
    std::vector<Contact> add_pulled_leads(const std::vector<Contact>& leads);

    struct PendingRow {
        std::int64_t seq = 0;  // unique on this desktop, never reused
        ActivityRow row;
    };
    void enqueue_activity(const std::vector<ActivityRow>& rows);
    std::vector<PendingRow> pending_activity(std::size_t at_most);
    void drop_activity(std::int64_t up_to_seq);

    StatusMap load_statuses() override;
    LeadStatus set_stage(const std::string& phone, Stage stage, const std::string& at) override;
    LeadStatus set_notes(const std::string& phone, const std::string& notas, const std::string& seguimiento,
                         const std::string& at) override;
    LeadStatus record_chat(const std::string& phone, const std::string& plantilla, const std::string& at) override;
    bool do_not_contact(const std::string& phone, const StopToken* stop = nullptr) override;

    // Team mode: this working folder is a desktop of the team. `earlier` is a name an earlier
    // version kept outside the folder (in the user's settings), which a folder with none yet
    // takes over, so that its earlier claims stay its own.
    void join_team(std::string earlier);
    // The folder's name in the team, the same from run to run: kept in korvante.db with the
    // host and the folder it was made for. A copy of the folder (another path, another host)
    // makes a name of its own at its first use, so two folders never share one. "" alone.
    // Throws StoreBusy while another program holds the file locked.
    std::string team_identity();

    // The team store's part of the statuses: which changes of this desktop the server still
    // lacks, and the team's changes kept as they come.
    // When the team's server took the stage and the notes as they are here, on its own clock
    // (UTC, YYYY-MM-DDTHH:MM:SS.ffffff); "" for a change of this desktop not yet there.
    struct ServerTimes {
        std::string stage;
        std::string notes;
    };
    struct PendingStatus {
        std::string telefono;
        std::int64_t pending = 0;
        LeadStatus status;
        ServerTimes server_at;
    };
    std::vector<PendingStatus> unpushed_statuses();
    // The server has the change counted `pending`; a later one still waits.
    void mark_status_pushed(const std::string& phone, std::int64_t pending);
    // A status from the server, kept unless this desktop changed that lead since; true when
    // it was kept and differs from what was here.
    bool keep_pulled_status(const std::string& phone, const LeadStatus& status, const ServerTimes& server_at = {});

    std::optional<std::string> meta(const std::string& key);
    void set_meta(const std::string& key, const std::string& value);
    void erase_meta(const std::string& key);

private:
    // The open database, opened now if it is not yet; throws StoreBusy, or StoreError.
    sqlite3* db_locked();
    void open_locked();
    // Opens (creating) and checks a database; throws StoreError.
    sqlite3* open_file_locked(const std::string& name);
    static int on_busy(void* self, int count);
    static void ensure_schema(sqlite3* db);
    // While the list is only in memory: tries the file again and moves the list there.
    void reattach_locked();
    void close_locked();
    // Reads the lead's status, lets `change` edit it (false: nothing to change) and writes it
    // back as this desktop's change, in one transaction.
    LeadStatus change_status_locked(const std::string& phone, const std::function<bool(LeadStatus&)>& change);
    std::string team_identity_locked();

    std::filesystem::path file_;
    // Taken through lock_unless where a send waits, so that it hears its stop behind another thread's busy wait.
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string note_;
    // The file could not be created at start (its folder is missing or read-only): the list is
    // in memory until it can be.
    bool detached_ = false;
    // Team mode: the name a folder without one takes over, and the folder's name once read.
    bool team_ = false;
    std::string earlier_identity_;
    std::string identity_;
    std::atomic<bool> closing_{false};
    // The stop of the call whose statement waits for another program's lock, if it has one.
    std::atomic<const StopToken*> busy_stop_{nullptr};
    std::chrono::milliseconds busy_wait_;
};

}  // namespace korvante
