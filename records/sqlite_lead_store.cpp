#include "records/sqlite_lead_store.h"

#include <sqlite3.h>

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/file_aside.h"
#include "base/stoppable_lock.h"
#include "records/team_lead_store.h"

namespace korvante {

namespace {

constexpr int SCHEMA_VERSION = 5;
constexpr int BUSY_TICK_MS = 10;

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS leads (
    pos INTEGER PRIMARY KEY AUTOINCREMENT,
    telefono TEXT NOT NULL UNIQUE,
    nombre TEXT NOT NULL,
    website TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    instagram TEXT NOT NULL DEFAULT '',
    facebook TEXT NOT NULL DEFAULT '',
    tipo_linea INTEGER NOT NULL DEFAULT 0,
    pushed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS team_outbox (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL,
    ciudad TEXT NOT NULL,
    accion TEXT NOT NULL,
    nombre TEXT NOT NULL,
    telefono TEXT NOT NULL,
    extra TEXT NOT NULL
);
)sql";

// Stages, notes and follow-ups by phone, apart from the leads so that "Limpiar Lista" leaves
// them; each stage change dated in the history. `pending` counts this desktop's changes not yet
// handed to the team's server (0: none).
constexpr const char* LEAD_STATUS_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS lead_status (
    telefono TEXT PRIMARY KEY,
    etapa INTEGER NOT NULL DEFAULT 0,
    etapa_at TEXT NOT NULL DEFAULT '',
    notas TEXT NOT NULL DEFAULT '',
    seguimiento TEXT NOT NULL DEFAULT '',
    notas_at TEXT NOT NULL DEFAULT '',
    plantilla TEXT NOT NULL DEFAULT '',
    contactado_at TEXT NOT NULL DEFAULT '',
    changed_by TEXT NOT NULL DEFAULT '',
    pending INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS lead_status_etapa ON lead_status (etapa);
CREATE TABLE IF NOT EXISTS lead_stage_history (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    telefono TEXT NOT NULL,
    etapa INTEGER NOT NULL,
    at TEXT NOT NULL,
    changed_by TEXT NOT NULL DEFAULT ''
);
)sql";

bool is_busy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// A failure of the database itself, as opposed to one of the statement.
bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN;
}



class DbFailure : public StoreError {
public:
    DbFailure(int code, const std::string& text) : StoreError(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

[[noreturn]] void busy(const std::string& name);

[[noreturn]] void fail(sqlite3* db, int code, const std::string& what) {
    if (is_busy(code)) busy(what);
    throw DbFailure(code, what + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

// Another program's lock outlasted the wait.
[[noreturn]] void busy(const std::string& name) {
    throw StoreBusy(name + " está en uso por otro programa, que la tiene bloqueada");
}

void exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, "korvante.db");
}

// One prepared statement; every outside value goes in through a bound parameter.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) fail(db, rc, "korvante.db");
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, rc, "korvante.db");
    }
    void run_again() {
        while (step()) {
        }
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(stmt_, column);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p),
                                                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, rc, "korvante.db");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

constexpr const char* LEAD_COLUMNS = "telefono, nombre, website, email, instagram, facebook, tipo_linea, whatsapp";

Contact lead_from(const Statement& s, int first) {
    Contact c;
    c.telefono = s.text(first);
    c.nombre = s.text(first + 1);
    c.website = s.text(first + 2);
    c.email = s.text(first + 3);
    c.instagram = s.text(first + 4);
    c.facebook = s.text(first + 5);
    const std::int64_t tipo = s.int64(first + 6);
    c.tipo_linea = tipo == 1 ? LineType::Mobile : tipo == 2 ? LineType::Fixed : LineType::Unknown;
    c.whatsapp = s.text(first + 7);
    return c;
}

std::int64_t tipo_code(LineType t) { return t == LineType::Mobile ? 1 : t == LineType::Fixed ? 2 : 0; }

// A lead already kept is not written again, but a WhatsApp number it lacked is filled in;
// `added` receives the leads that are new or so filled, in order. A lead filled here that came
// from this desktop goes to the team again, to carry its number there.
void insert_leads(sqlite3* db, const std::vector<Contact>& leads, bool pushed, std::vector<Contact>* added) {
    // A lead cleared from the list but still waiting for the server, found again: it joins the
    // list anew, at its end.
    Statement unhide(db, "DELETE FROM leads WHERE telefono = ?1 AND listed = 0");
    Statement insert(db, "INSERT OR IGNORE INTO leads (telefono, nombre, website, email, instagram, facebook, "
                         "tipo_linea, pushed, whatsapp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // Only a lead on the list: one cleared from it must not come back with the number.
    Statement fill(db, "UPDATE leads SET whatsapp = ?2, pushed = min(pushed, ?3) WHERE telefono = ?1 AND whatsapp = '' "
                       "AND listed = 1");
    for (const Contact& c : leads) {
        if (!pushed) unhide.bind(1, c.telefono).run_again();
        insert.bind(1, c.telefono).bind(2, c.nombre).bind(3, c.website).bind(4, c.email).bind(5, c.instagram);
        insert.bind(6, c.facebook).bind(7, tipo_code(c.tipo_linea)).bind(8, std::int64_t{pushed ? 1 : 0});
        insert.bind(9, c.whatsapp);
        insert.run_again();
        bool changed = sqlite3_changes(db) > 0;
        if (!changed && !c.whatsapp.empty()) {
            fill.bind(1, c.telefono).bind(2, c.whatsapp).bind(3, std::int64_t{pushed ? 1 : 0});
            fill.run_again();
            changed = sqlite3_changes(db) > 0;
        }
        if (added != nullptr && changed) added->push_back(c);
    }
}

}  // namespace

SqliteLeadStore::SqliteLeadStore(std::filesystem::path file, std::chrono::milliseconds busy_wait)
    : file_(std::move(file)), busy_wait_(busy_wait) {}

sqlite3* SqliteLeadStore::db_locked() {
    if (db_ == nullptr) open_locked();
    return db_;
}

int SqliteLeadStore::on_busy(void* self, int count) {
    // Waited for in ticks, so that the close is heard at once.
    const auto* store = static_cast<SqliteLeadStore*>(self);
    const StopToken* stop = store->busy_stop_.load();
    if (store->closing_.load() || (stop != nullptr && stop->stop_requested()) ||
        static_cast<std::int64_t>(count) * BUSY_TICK_MS >= store->busy_wait_.count())
        return 0;
    sqlite3_sleep(BUSY_TICK_MS);
    return 1;
}

void SqliteLeadStore::shut_down() { closing_.store(true); }

SqliteLeadStore::~SqliteLeadStore() {
    std::lock_guard lock(mutex_);
    close_locked();
}

void SqliteLeadStore::close_locked() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteLeadStore::ensure_schema(sqlite3* db) {
    // A file that is not a database, or one damaged inside, fails here rather than later in
    // the middle of a search.
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check.step() || check.text(0) != "ok") throw DbFailure(SQLITE_CORRUPT, "korvante.db: dañada");
    }
    Statement version(db, "PRAGMA user_version");
    version.step();
    const std::int64_t found = version.int64(0);
    if (found < SCHEMA_VERSION) {
        Transaction t(db);
        if (found < 1) exec(db, SCHEMA);
        // Leads cleared from the list that the team's server has not had yet.
        if (found < 2) exec(db, "ALTER TABLE leads ADD COLUMN listed INTEGER NOT NULL DEFAULT 1");
        // The WhatsApp number the business's own site links to.
        if (found < 3) exec(db, "ALTER TABLE leads ADD COLUMN whatsapp TEXT NOT NULL DEFAULT ''");
        // Stages, notes and follow-ups, kept apart from the leads.
        if (found < 4) exec(db, LEAD_STATUS_SCHEMA);
        // When the team's server took the stage and the notes, on its clock: the team's
        // "newer wins" compares those, never the desktops' own clocks.
        if (found < 5) {
            exec(db, "ALTER TABLE lead_status ADD COLUMN etapa_srv TEXT NOT NULL DEFAULT ''");
            exec(db, "ALTER TABLE lead_status ADD COLUMN notas_srv TEXT NOT NULL DEFAULT ''");
        }
        exec(db, ("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
        t.commit();
    }
}

sqlite3* SqliteLeadStore::open_file_locked(const std::string& name) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbFailure(rc, "korvante.db: " + reason);
    }
    sqlite3_busy_handler(db, &SqliteLeadStore::on_busy, this);
    try {
        // Readers and the writer no longer wait for each other, and a commit is one append.
        exec(db, "PRAGMA journal_mode = WAL");
        ensure_schema(db);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    return db;
}

void SqliteLeadStore::open_locked() {
    const std::string name = file_.filename().string();
    std::error_code ec;
    const bool existed = std::filesystem::exists(file_, ec);
    try {
        db_ = open_file_locked(file_.string());
        return;
    } catch (const DbFailure& e) {
        // Locked by another program: nothing is wrong with the file, and nothing replaces it.
        if (is_busy(e.code())) busy(name);
        if (!existed) {
            // A folder that cannot hold the file (missing, read-only): the list is kept in
            // memory and written there once it can be, as the other files are; each failed
            // write says so.
            detached_ = true;
            db_ = open_file_locked(":memory:");
            return;
        }
        if (!is_damage(e.code())) {
            note_ = "⚠️ No se pudo abrir " + name + " (" + e.what() +
                    "): los leads de esta sesión no se guardarán al cerrar.";
            db_ = open_file_locked(":memory:");
            return;
        }
    }
    std::filesystem::path aside;
    if (set_aside_unreadable(file_, &aside)) {
        // A journal left by the damaged file belongs to it, not to the fresh one.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            std::filesystem::path journal = file_;
            journal += suffix;
            set_aside_unreadable(journal);
        }
        try {
            db_ = open_file_locked(file_.string());
            note_ = "⚠️ " + name + " estaba dañada: se guardó aparte como " + aside.filename().string() +
                    " y se empezó una nueva.";
            return;
        } catch (const StoreError&) {
        }
    }
    note_ = "⚠️ No se pudo abrir " + name + " ni apartarla: los leads de esta sesión no se guardarán al cerrar.";
    db_ = open_file_locked(":memory:");
}

void SqliteLeadStore::reattach_locked() {
    if (!detached_) return;
    sqlite3* file_db = open_file_locked(file_.string());
    // What this run kept in memory goes into the file, behind what it may hold already.
    try {
        std::vector<Contact> kept;
        {
            Statement s(db_, (std::string("SELECT ") + LEAD_COLUMNS + " FROM leads ORDER BY pos").c_str());
            while (s.step()) kept.push_back(lead_from(s, 0));
        }
        Transaction t(file_db);
        insert_leads(file_db, kept, false, nullptr);
        t.commit();
    } catch (...) {
        sqlite3_close_v2(file_db);
        throw;
    }
    close_locked();
    db_ = file_db;
    detached_ = false;
}

std::string SqliteLeadStore::start_note() const {
    std::lock_guard lock(mutex_);
    return note_;
}

std::vector<Contact> SqliteLeadStore::load_leads() {
    std::lock_guard lock(mutex_);
    std::vector<Contact> leads;
    Statement s(db_locked(), (std::string("SELECT ") + LEAD_COLUMNS + " FROM leads WHERE listed = 1 ORDER BY pos").c_str());
    while (s.step()) leads.push_back(lead_from(s, 0));
    return leads;
}

void SqliteLeadStore::add_leads(const std::vector<Contact>& leads) {
    if (leads.empty()) return;
    std::lock_guard lock(mutex_);
    std::string not_in_file;
    try {
        db_locked();
        reattach_locked();
    } catch (const StoreError& e) {
        not_in_file = e.what();
    }
    // Into the file, or into memory while the file cannot hold them (they go to the file
    // with the next write that can).
    if (db_ != nullptr) {
        try {
            Transaction t(db_);
            insert_leads(db_, leads, false, nullptr);
            t.commit();
        } catch (const StoreError& e) {
            not_in_file = e.what();
        }
    }
    if (!not_in_file.empty()) {
        throw StoreError("No se pudieron guardar los leads en " + file_.filename().string() + " (" + not_in_file +
                         "): siguen en la lista y se guardarán cuando se pueda.");
    }
}

void SqliteLeadStore::complete_leads(const std::vector<Contact>& leads) {
    if (leads.empty()) return;
    std::lock_guard lock(mutex_);
    try {
        Transaction t(db_locked());
        Statement update(db_, "UPDATE leads SET nombre = IIF(nombre = '', ?2, nombre), "
                              "website = IIF(website = '', ?3, website), email = IIF(email = '', ?4, email), "
                              "instagram = IIF(instagram = '', ?5, instagram), "
                              "facebook = IIF(facebook = '', ?6, facebook), "
                              "whatsapp = IIF(whatsapp = '', ?7, whatsapp) WHERE telefono = ?1");
        for (const Contact& c : leads) {
            update.bind(1, c.telefono).bind(2, c.nombre).bind(3, c.website).bind(4, c.email).bind(5, c.instagram);
            update.bind(6, c.facebook).bind(7, c.whatsapp);
            update.run_again();
        }
        t.commit();
    } catch (const StoreError& e) {
        throw StoreError("No se pudieron completar los leads en " + file_.filename().string() + " (" + e.what() +
                         "): están completos en la lista y se guardarán cuando se pueda.");
    }
}

void SqliteLeadStore::clear_leads() {
    std::lock_guard lock(mutex_);
    exec(db_locked(), "DELETE FROM leads");
    try {
        reattach_locked();
    } catch (const StoreError&) {
        // Still in memory, and empty there: the file, once it can be opened, gets nothing.
    }
}

std::vector<SqliteLeadStore::PendingLead> SqliteLeadStore::unpushed_leads() {
    std::lock_guard lock(mutex_);
    std::vector<PendingLead> out;
    Statement s(db_locked(), (std::string("SELECT pos, ") + LEAD_COLUMNS + " FROM leads WHERE pushed = 0 ORDER BY pos").c_str());
    while (s.step()) out.push_back(PendingLead{s.int64(0), lead_from(s, 1)});
    return out;
}

void SqliteLeadStore::mark_pushed(std::int64_t up_to_pos) {
    std::lock_guard lock(mutex_);
    Transaction t(db_locked());
    Statement s(db_, "UPDATE leads SET pushed = 1 WHERE pos <= ?1");
    s.bind(1, up_to_pos).run_again();
    Statement gone(db_, "DELETE FROM leads WHERE listed = 0 AND pushed = 1");
    gone.run_again();
    t.commit();
}

void SqliteLeadStore::clear_list_keeping_unpushed() {
    std::lock_guard lock(mutex_);
    Transaction t(db_locked());
    exec(db_, "DELETE FROM leads WHERE pushed = 1");
    exec(db_, "UPDATE leads SET listed = 0");
    t.commit();
}

std::vector<Contact> SqliteLeadStore::add_pulled_leads(const std::vector<Contact>& leads) {
    std::lock_guard lock(mutex_);
    std::vector<Contact> added;
    Transaction t(db_locked());
    insert_leads(db_, leads, true, &added);
    t.commit();
    return added;
}

void SqliteLeadStore::enqueue_activity(const std::vector<ActivityRow>& rows) {
    if (rows.empty()) return;
    std::lock_guard lock(mutex_);
    Transaction t(db_locked());
    Statement s(db_, "INSERT INTO team_outbox (ts, ciudad, accion, nombre, telefono, extra) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const ActivityRow& r : rows) {
        s.bind(1, r.ts).bind(2, r.ciudad).bind(3, r.accion).bind(4, r.nombre).bind(5, r.telefono).bind(6, r.extra);
        s.run_again();
    }
    t.commit();
}

std::vector<SqliteLeadStore::PendingRow> SqliteLeadStore::pending_activity(std::size_t at_most) {
    std::lock_guard lock(mutex_);
    std::vector<PendingRow> out;
    Statement s(db_locked(), "SELECT seq, ts, ciudad, accion, nombre, telefono, extra FROM team_outbox ORDER BY seq LIMIT ?1");
    s.bind(1, static_cast<std::int64_t>(at_most));
    while (s.step()) {
        out.push_back(PendingRow{s.int64(0), ActivityRow{s.text(1), s.text(2), s.text(3), s.text(4), s.text(5),
                                                         s.text(6)}});
    }
    return out;
}

void SqliteLeadStore::drop_activity(std::int64_t up_to_seq) {
    std::lock_guard lock(mutex_);
    Statement s(db_locked(), "DELETE FROM team_outbox WHERE seq <= ?1");
    s.bind(1, up_to_seq).run_again();
}

std::optional<std::string> SqliteLeadStore::meta(const std::string& key) {
    std::lock_guard lock(mutex_);
    Statement s(db_locked(), "SELECT value FROM meta WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void SqliteLeadStore::erase_meta(const std::string& key) {
    std::lock_guard lock(mutex_);
    Statement s(db_locked(), "DELETE FROM meta WHERE key = ?1");
    s.bind(1, key).run_again();
}

void SqliteLeadStore::set_meta(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    Statement s(db_locked(), "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2");
    s.bind(1, key).bind(2, value).run_again();
}

namespace {

constexpr const char* STATUS_COLUMNS =
    "etapa, etapa_at, notas, seguimiento, notas_at, plantilla, contactado_at, changed_by";

LeadStatus status_from(const Statement& s, int first) {
    LeadStatus st;
    // A stage of a newer version of the program reads as the nearest this one knows.
    st.stage = stage_from_code(static_cast<int>(s.int64(first))).value_or(Stage::Contactado);
    st.stage_at = s.text(first + 1);
    st.notas = s.text(first + 2);
    st.seguimiento = s.text(first + 3);
    st.notas_at = s.text(first + 4);
    st.plantilla = s.text(first + 5);
    st.contactado_at = s.text(first + 6);
    st.changed_by = s.text(first + 7);
    return st;
}

LeadStatus read_status(sqlite3* db, const std::string& phone) {
    Statement s(db, (std::string("SELECT ") + STATUS_COLUMNS + " FROM lead_status WHERE telefono = ?1").c_str());
    s.bind(1, phone);
    return s.step() ? status_from(s, 0) : LeadStatus{};
}

// `local`: a change made on this desktop, to be handed to the team; otherwise one that came
// from the team, already there.
void write_status(sqlite3* db, const std::string& phone, const LeadStatus& st, bool local) {
    Statement s(db, "INSERT INTO lead_status (telefono, etapa, etapa_at, notas, seguimiento, notas_at, plantilla, "
                    "contactado_at, changed_by, pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                    "ON CONFLICT (telefono) DO UPDATE SET etapa = ?2, etapa_at = ?3, notas = ?4, seguimiento = ?5, "
                    "notas_at = ?6, plantilla = ?7, contactado_at = ?8, changed_by = ?9, "
                    "pending = CASE WHEN ?10 = 0 THEN 0 ELSE pending + 1 END");
    s.bind(1, phone).bind(2, std::int64_t{stage_code(st.stage)}).bind(3, st.stage_at).bind(4, st.notas);
    s.bind(5, st.seguimiento).bind(6, st.notas_at).bind(7, st.plantilla).bind(8, st.contactado_at);
    s.bind(9, st.changed_by).bind(10, std::int64_t{local ? 1 : 0});
    s.run_again();
}

void add_history(sqlite3* db, const std::string& phone, const LeadStatus& st) {
    Statement s(db, "INSERT INTO lead_stage_history (telefono, etapa, at, changed_by) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, phone).bind(2, std::int64_t{stage_code(st.stage)}).bind(3, st.stage_at).bind(4, st.changed_by);
    s.run_again();
}

}  // namespace

void SqliteLeadStore::join_team(std::string earlier) {
    std::lock_guard lock(mutex_);
    team_ = true;
    earlier_identity_ = std::move(earlier);
}

std::string SqliteLeadStore::team_identity() {
    std::lock_guard lock(mutex_);
    return team_identity_locked();
}

std::string SqliteLeadStore::team_identity_locked() {
    if (!team_ || !identity_.empty()) return identity_;
    // A folder copied elsewhere, or reached from another machine, carries korvante.db along:
    // the name is only the folder's own where it was made.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(file_, error).parent_path();
    if (const auto real = std::filesystem::weakly_canonical(folder, error); !error) folder = real;
    const std::string place = QSysInfo::machineHostName().toStdString() + "|" + folder.string();
    Transaction t(db_locked());
    std::optional<std::string> kept;
    std::string kept_place;
    {
        Statement s(db_, "SELECT key, value FROM meta WHERE key IN ('team_identity', 'team_identity_place')");
        while (s.step()) {
            if (s.text(0) == "team_identity") kept = s.text(1);
            else kept_place = s.text(1);
        }
    }
    if (kept && !kept->empty() && kept_place == place) {
        identity_ = *kept;
        return identity_;
    }
    // A copy starts afresh: what the original claimed then reads as another desktop's, which
    // keeps a business from being contacted twice rather than once too often.
    const std::string identity = !kept && !earlier_identity_.empty() ? earlier_identity_ : new_desktop_id();
    Statement s(db_, "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2");
    s.bind(1, std::string("team_identity")).bind(2, identity).run_again();
    s.bind(1, std::string("team_identity_place")).bind(2, place).run_again();
    t.commit();
    identity_ = identity;
    return identity_;
}

StatusMap SqliteLeadStore::load_statuses() {
    std::lock_guard lock(mutex_);
    StatusMap out;
    Statement s(db_locked(), (std::string("SELECT telefono, ") + STATUS_COLUMNS + " FROM lead_status").c_str());
    while (s.step()) out.emplace(s.text(0), status_from(s, 1));
    return out;
}

LeadStatus SqliteLeadStore::change_status_locked(const std::string& phone,
                                                 const std::function<bool(LeadStatus&)>& change) {
    const std::string author = team_identity_locked();
    Transaction t(db_locked());
    LeadStatus st = read_status(db_, phone);
    const LeadStatus before = st;
    if (!change(st)) return st;
    st.changed_by = author;
    write_status(db_, phone, st, true);
    if (st.stage != before.stage) add_history(db_, phone, st);
    // A part changed here goes to the team's server with its age on this desktop's clock,
    // not with the server's moment of what it replaced.
    const bool stage_changed = st.stage != before.stage || st.stage_at != before.stage_at;
    const bool notes_changed =
        st.notas != before.notas || st.seguimiento != before.seguimiento || st.notas_at != before.notas_at;
    Statement forget(db_, "UPDATE lead_status SET etapa_srv = IIF(?2, '', etapa_srv), "
                          "notas_srv = IIF(?3, '', notas_srv) WHERE telefono = ?1");
    forget.bind(1, phone).bind(2, std::int64_t{stage_changed ? 1 : 0}).bind(3, std::int64_t{notes_changed ? 1 : 0});
    forget.run_again();
    t.commit();
    return st;
}

LeadStatus SqliteLeadStore::set_stage(const std::string& phone, Stage stage, const std::string& at) {
    std::lock_guard lock(mutex_);
    try {
        return change_status_locked(phone, [&](LeadStatus& st) {
            if (st.stage == stage) return false;
            st.stage = stage;
            st.stage_at = at;
            return true;
        });
    } catch (const StoreError& e) {
        throw StoreError("No se pudo guardar la etapa en " + file_.filename().string() + " (" + e.what() + ").");
    }
}

LeadStatus SqliteLeadStore::set_notes(const std::string& phone, const std::string& notas,
                                      const std::string& seguimiento, const std::string& at) {
    std::lock_guard lock(mutex_);
    try {
        return change_status_locked(phone, [&](LeadStatus& st) {
            if (st.notas == notas && st.seguimiento == seguimiento) return false;
            st.notas = notas;
            st.seguimiento = seguimiento;
            st.notas_at = at;
            return true;
        });
    } catch (const StoreError& e) {
        throw StoreError("No se pudieron guardar las notas en " + file_.filename().string() + " (" + e.what() + ").");
    }
}

LeadStatus SqliteLeadStore::record_chat(const std::string& phone, const std::string& plantilla,
                                        const std::string& at) {
    std::lock_guard lock(mutex_);
    return change_status_locked(phone, [&](LeadStatus& st) {
        if (st.stage == Stage::Nuevo) {
            st.stage = Stage::Contactado;
            st.stage_at = at;
        }
        st.plantilla = plantilla;
        if (st.contactado_at.empty()) st.contactado_at = at;
        return true;
    });
}

bool SqliteLeadStore::do_not_contact(const std::string& phone, const StopToken* stop) {
    // A send asks this before its chat: neither another thread's wait for a locked file nor
    // its own may outlast its stop.
    const auto stopped = [&] { return closing_.load() || (stop != nullptr && stop->stop_requested()); };
    const std::unique_lock lock = lock_unless(mutex_, stopped);
    if (!lock.owns_lock()) throw StopRequested{};
    busy_stop_.store(stop);
    const struct Clear {
        std::atomic<const StopToken*>& stop;
        ~Clear() { stop.store(nullptr); }
    } clear{busy_stop_};
    try {
        Statement s(db_locked(), "SELECT etapa FROM lead_status WHERE telefono = ?1");
        s.bind(1, phone);
        return s.step() && s.int64(0) == stage_code(Stage::NoContactar);
    } catch (const StoreError& e) {
        if (stop != nullptr && stop->stop_requested()) throw StopRequested{};
        throw StoreError("No se pudo leer en " + file_.filename().string() +
                         " si el número pidió no ser contactado (" + e.what() + ").");
    }
}

std::vector<SqliteLeadStore::PendingStatus> SqliteLeadStore::unpushed_statuses() {
    std::lock_guard lock(mutex_);
    std::vector<PendingStatus> out;
    Statement s(db_locked(),
                (std::string("SELECT telefono, pending, etapa_srv, notas_srv, ") + STATUS_COLUMNS +
                 " FROM lead_status WHERE pending > 0")
                    .c_str());
    while (s.step()) out.push_back(PendingStatus{s.text(0), s.int64(1), status_from(s, 4), {s.text(2), s.text(3)}});
    return out;
}

void SqliteLeadStore::mark_status_pushed(const std::string& phone, std::int64_t pending) {
    std::lock_guard lock(mutex_);
    // A change made while the push was under way keeps its place in the queue.
    Statement s(db_locked(), "UPDATE lead_status SET pending = 0 WHERE telefono = ?1 AND pending = ?2");
    s.bind(1, phone).bind(2, pending).run_again();
}

bool SqliteLeadStore::keep_pulled_status(const std::string& phone, const LeadStatus& status,
                                         const ServerTimes& server_at) {
    std::lock_guard lock(mutex_);
    Transaction t(db_locked());
    {
        Statement s(db_, "SELECT pending FROM lead_status WHERE telefono = ?1");
        s.bind(1, phone);
        // This desktop's own change goes to the server first; the server's merge comes back.
        if (s.step() && s.int64(0) > 0) return false;
    }
    const LeadStatus before = read_status(db_, phone);
    const bool differs = before != status;
    if (differs) {
        write_status(db_, phone, status, false);
        if (before.stage != status.stage) add_history(db_, phone, status);
    }
    Statement s(db_, "UPDATE lead_status SET etapa_srv = ?2, notas_srv = ?3 WHERE telefono = ?1");
    s.bind(1, phone).bind(2, server_at.stage).bind(3, server_at.notes).run_again();
    t.commit();
    return differs;
}

}  // namespace korvante
