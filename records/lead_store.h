#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/stop_token.h"
#include "records/contact.h"
#include "records/lead_stage.h"

namespace korvante {

inline constexpr const char* LEAD_DB_FILE = "korvante.db";
// A libpq connection URI; when set, the team shares its leads, claims and activity there.
inline constexpr const char* DATABASE_URL_ENV = "KORVANTE_DATABASE_URL";

// The store could not keep something; the text is for the user.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another program holds korvante.db locked: nothing of it could be read or written now; it
// can be tried again later (nothing is replaced meanwhile).
class StoreBusy : public StoreError {
public:
    using StoreError::StoreError;
};

// The team's server cannot be reached. Nothing may be sent meanwhile: without a claim another
// desktop could contact the same business.
class TeamUnavailable : public StoreError {
public:
    using StoreError::StoreError;
};

// The team's server answered, but refused what was asked (missing rights, a schema of a newer
// KORVANTE, a lock it gave up waiting for); the text says what to do about it.
class TeamServerError : public StoreError {
public:
    using StoreError::StoreError;
};

// One row of the activity log as the team keeps it (the columns of kpis.csv).
struct ActivityRow {
    std::string ts;
    std::string ciudad;
    std::string accion;
    std::string nombre;
    std::string telefono;
    std::string extra;
};

enum class ClaimResult {
    Won,          // this desktop may contact the business; the claim is new
    Renewed,      // this desktop had claimed it already (an earlier send): it may, but the
                  // claim is not this send's to give back
    TakenByTeam,  // another desktop claimed it first
};

// Where the leads live between runs, and, in team mode, what the desktops of a team share.
// The embedded store (SQLite, "korvante.db") keeps this desktop's list; the team store
// (PostgreSQL) adds the team's lead table, the claims that keep a business from being
// contacted twice and the team's activity log. The rest of the program sees only this.
//
// Every method may be called from any thread; each implementation serialises its own work and
// takes no other lock while doing it.
class LeadStore {
public:
    LeadStore() = default;
    LeadStore(const LeadStore&) = delete;
    LeadStore& operator=(const LeadStore&) = delete;
    virtual ~LeadStore() = default;

    // What the start status must say about the store ("" when all is well): a damaged
    // database set aside, a database that could not be opened at all.
    virtual std::string start_note() const { return {}; }

    // The leads kept by earlier runs, in the order they entered the list. Reads only what this
    // desktop keeps: it never waits for a server. The first call opens the local file, and
    // may wait seconds for it: never on the UI thread. Throws StoreBusy while another program
    // holds the file locked.
    virtual std::vector<Contact> load_leads() = 0;
    // Team mode: what waits for the server goes to it, and the leads the other desktops found
    // since the last pull come back, already kept locally, to join the end of the list (a lead
    // listed already comes back when it brings the WhatsApp number it lacked). May
    // wait for the server (seconds at most): never on the UI thread. Never throws; a server
    // that cannot be reached gives none and says why in `problem`.
    // A `stop` given ends the wait for the server as the close does.
    virtual std::vector<Contact> pull_team_leads(std::string* problem = nullptr, const StopToken* stop = nullptr) {
        (void)problem;
        (void)stop;
        return {};
    }
    // One city's new leads in one transaction: after a crash all of them are kept or none. A
    // lead kept already only gets the WhatsApp number it lacked. Throws StoreError when they
    // could not be written.
    virtual void add_leads(const std::vector<Contact>& leads) = 0;
    // "Limpiar Lista". Throws StoreError.
    virtual void clear_leads() = 0;
    // "Deshacer" of the last clear, beside the leads themselves (which come back through
    // add_leads): in team mode the team's finds are pulled again as before the clear. Throws
    // StoreError.
    virtual void undo_clear() {}
    // Fills the empty fields of kept leads from these records of the same phones (an imported
    // list that knows more of them); a field that holds something is never replaced. Throws
    // StoreError.
    virtual void complete_leads(const std::vector<Contact>& leads) { (void)leads; }

    // Team mode. The embedded store is a team of one: every claim is won at once.
    virtual bool team_mode() const { return false; }
    // The server as the user may see it: host:port/dbname, never a password.
    virtual std::string server_name() const { return {}; }
    // Claims the lead's phone for this desktop, in one statement, before its chat opens.
    // Throws TeamUnavailable when the server cannot be reached or does not answer in time, and
    // StopRequested when `stop` is raised while the server is waited for (the claim is then
    // rolled back on the server, unless its commit was already on its way).
    virtual ClaimResult claim(const Contact& lead, const StopToken* stop = nullptr) {
        (void)lead;
        (void)stop;
        return ClaimResult::Won;
    }
    // Numbers this desktop contacted before (its suppression file): in team mode they are
    // claimed for it, as earlier contacts, before its next claim or sync, so that no other
    // desktop contacts those businesses again. Never throws.
    virtual void note_earlier_contacts(const std::vector<std::string>& phones) { (void)phones; }
    // The chat did not open after all: the claim goes, so that a later batch tries again.
    // Never throws; a claim that cannot be released stays (the business is then skipped).
    virtual void release_claim(const std::string& phone) { (void)phone; }
    // Keeps activity rows for the team. They are written here first and reach the server
    // with the next sync(), so none is lost while it is away. Never throws.
    virtual void log_team_activity(const std::vector<ActivityRow>& rows) { (void)rows; }
    // The activity rows that could not be written here yet (korvante.db locked, a full disk),
    // in order; they are no longer this store's to keep. For the close.
    virtual std::vector<ActivityRow> take_unsaved_activity() { return {}; }
    // The team's sends today, by the server's date in the program's time zone; nullopt
    // without a team or without the server.
    virtual std::optional<int> team_sent_today() { return std::nullopt; }
    // Hands what waits for the server (leads, activity rows) to it. Never throws; a `stop`
    // given ends the wait for the server, leaving the rest for the next sync.
    virtual void sync(const StopToken* stop = nullptr) { (void)stop; }

    // Stages, notes and follow-ups, by phone. They are kept apart from the leads (and from the
    // suppression file), so that clearing either leaves them. Reads only what this desktop
    // keeps. Throws StoreError.
    virtual StatusMap load_statuses() { return {}; }
    // The lead's stage, dated `at` (local time); returns the status as now kept. Throws
    // StoreError.
    virtual LeadStatus set_stage(const std::string& phone, Stage stage, const std::string& at) {
        (void)phone;
        (void)stage;
        (void)at;
        throw StoreError("Esta lista no guarda etapas.");
    }
    // The lead's notes and follow-up date (YYYY-MM-DD or ""). Throws StoreError.
    virtual LeadStatus set_notes(const std::string& phone, const std::string& notas, const std::string& seguimiento,
                                 const std::string& at) {
        (void)phone;
        (void)notas;
        (void)seguimiento;
        (void)at;
        throw StoreError("Esta lista no guarda notas.");
    }
    // A chat opened with the message template `plantilla`: a lead still "Nuevo" becomes
    // "Contactado"; a later stage stays. Throws StoreError.
    virtual LeadStatus record_chat(const std::string& phone, const std::string& plantilla, const std::string& at) {
        (void)phone;
        (void)plantilla;
        (void)at;
        throw StoreError("Esta lista no guarda etapas.");
    }
    // Whether the number asked not to be contacted ("No contactar"). In team mode the team's
    // word counts, so it may wait for the server (seconds at most). Throws StoreError when it
    // cannot be told: a send must then not go out. A `stop` given ends that wait with
    // StopRequested.
    virtual bool do_not_contact(const std::string& phone, const StopToken* stop = nullptr) {
        (void)phone;
        (void)stop;
        return false;
    }
    // Team mode: hands this desktop's changes to the server and returns the stages, notes and
    // follow-ups other desktops changed since the last pull, already kept locally. May wait
    // for the server (seconds at most): never on the UI thread. Never throws.
    virtual StatusMap pull_team_statuses(std::string* problem = nullptr, const StopToken* stop = nullptr) {
        (void)problem;
        (void)stop;
        return {};
    }
    // The window is closing: every wait for the server, now or later, ends at once (a claim
    // then throws StopRequested, the rest give up as without a server). Any thread.
    virtual void shut_down() {}
};

// The embedded store in `folder` (empty: the current folder); with `database_url` non-empty,
// the team store on that server, which keeps its own local part in the same file. The
// desktop's name in the team is the folder's, kept there; `earlier_desktop_id` (a name an
// earlier version kept outside the folder) is taken over by a folder that has none yet. Opens
// no file: the store does that at its first use.
std::unique_ptr<LeadStore> open_lead_store(const std::filesystem::path& folder, const std::string& database_url,
                                           const std::string& earlier_desktop_id = {});

// The same, with the URL read from KORVANTE_DATABASE_URL; `earlier_desktop_id` is asked only
// in team mode.
std::unique_ptr<LeadStore> open_lead_store_from_env(const std::filesystem::path& folder,
                                                    const std::function<std::string()>& earlier_desktop_id = {});

}  // namespace korvante
