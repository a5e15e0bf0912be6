#include "records/team_lead_store.h"

#include <libpq-fe.h>

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace korvante {

namespace {

constexpr int SCHEMA_VERSION = 2;
// Serialises the schema's creation and upgrades when several desktops start at once.
constexpr const char* MIGRATION_LOCK = "4711072451";
constexpr const char* CONNECT_TIMEOUT_S = "5";
// No statement of ours waits for long: a table another session keeps locked, a server that
// stopped answering, a transaction left open all end in seconds with an error the user sees.
constexpr const char* SESSION_TIMEOUTS =
    "-c statement_timeout=5000 -c lock_timeout=4000 -c idle_in_transaction_session_timeout=10000";
// How long the dashboard leaves a server that could not be reached alone.
constexpr auto DASHBOARD_RETRY = std::chrono::seconds(10);
constexpr std::size_t ACTIVITY_CHUNK = 500;

// Each step takes the schema from the version before it to its own.
constexpr std::array<const char*, SCHEMA_VERSION> MIGRATIONS = {
    R"sql(
CREATE TABLE korvante_leads (
    id bigserial PRIMARY KEY,
    telefono text NOT NULL UNIQUE,
    nombre text NOT NULL,
    website text NOT NULL DEFAULT '',
    email text NOT NULL DEFAULT '',
    instagram text NOT NULL DEFAULT '',
    facebook text NOT NULL DEFAULT '',
    tipo_linea smallint NOT NULL DEFAULT 0,
    found_by text NOT NULL,
    found_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE korvante_claims (
    telefono text PRIMARY KEY,
    desktop text NOT NULL,
    nombre text NOT NULL,
    claimed_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE korvante_activity (
    desktop text NOT NULL,
    seq bigint NOT NULL,
    ts text NOT NULL,
    ciudad text NOT NULL,
    accion text NOT NULL,
    nombre text NOT NULL,
    telefono text NOT NULL,
    extra text NOT NULL,
    PRIMARY KEY (desktop, seq)
);
CREATE INDEX korvante_activity_ts ON korvante_activity (ts);
)sql",
    // Stages, notes and follow-ups, shared by the team: who changed them last and when, and a
    // revision that grows with every change so a desktop pulls only what is new to it.
    R"sql(
CREATE SEQUENCE IF NOT EXISTS korvante_status_rev;
CREATE TABLE IF NOT EXISTS korvante_status (
    telefono text PRIMARY KEY,
    etapa smallint NOT NULL DEFAULT 0,
    etapa_at text NOT NULL DEFAULT '',
    notas text NOT NULL DEFAULT '',
    seguimiento text NOT NULL DEFAULT '',
    notas_at text NOT NULL DEFAULT '',
    plantilla text NOT NULL DEFAULT '',
    contactado_at text NOT NULL DEFAULT '',
    changed_by text NOT NULL,
    changed_at timestamptz NOT NULL DEFAULT now(),
    rev bigint NOT NULL DEFAULT nextval('korvante_status_rev')
);
CREATE INDEX IF NOT EXISTS korvante_status_rev_idx ON korvante_status (rev);
)sql",
};

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string first_line(const char* text) {
    std::string s = text != nullptr ? text : "";
    if (const auto end = s.find('\n'); end != std::string::npos) s.resize(end);
    return s;
}

std::string tipo_code(LineType t) { return t == LineType::Mobile ? "1" : t == LineType::Fixed ? "2" : "0"; }

LineType tipo_from(const std::string& code) {
    return code == "1" ? LineType::Mobile : code == "2" ? LineType::Fixed : LineType::Unknown;
}

std::string new_desktop_id() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id = QSysInfo::machineHostName().toStdString();
    if (id.empty()) id = "escritorio";
    id += '-';
    for (int i = 0; i < 8; ++i) id += "0123456789abcdef"[digit(rd)];
    return id;
}

}  // namespace

ServerAddress read_server_address(const std::string& url) {
    ServerAddress address;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    // libpq's own complaint quotes the text, password and all: it is never shown.
    PQfreemem(error);
    if (options == nullptr) return address;
    std::string user;
    std::string host;
    std::string port;
    std::string dbname;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        const std::string key = o->keyword;
        const std::string value = o->val != nullptr ? o->val : "";
        if (key == "user") user = value;
        if (key == "host" && !value.empty()) host = value;
        if (key == "hostaddr" && host.empty()) host = value;
        if (key == "port") port = value;
        if (key == "dbname") dbname = value;
        if (key == "password") address.password = value;
    }
    PQconninfoFree(options);
    // "user:Pa/ss@db/x" reads as host "user", port "Pa" and database "ss@db/x"; "user:P@ss@db"
    // as host "ss@db". No real address has an "@" there or letters in its port.
    const bool port_ok = port.find_first_not_of("0123456789,") == std::string::npos;
    const bool names_ok = host.find('@') == std::string::npos && dbname.find('@') == std::string::npos &&
                          user.find_first_of(":/") == std::string::npos;
    if (!port_ok || !names_ok) {
        address.password.clear();
        return address;
    }
    address.valid = true;
    if (host.empty()) host = "localhost";
    if (port.empty()) port = "5432";
    address.shown = (user.empty() ? std::string() : user + "@") + host + ":" + port + "/" +
                    (dbname.empty() ? std::string("(base predeterminada)") : dbname);
    return address;
}

std::string masked_server_name(const std::string& url) {
    const ServerAddress address = read_server_address(url);
    return address.valid ? address.shown : "(dirección de servidor no válida)";
}

namespace {

// A message of libpq may quote what it was given; the password never leaves this file.
std::string without_password(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

}  // namespace

TeamLeadStore::TeamLeadStore(std::unique_ptr<SqliteLeadStore> local, std::string url)
    : local_(std::move(local)),
      url_(std::move(url)),
      address_(read_server_address(url_)),
      server_name_(address_.valid ? address_.shown : "(dirección de servidor no válida)") {
    try {
        if (auto id = local_->meta("desktop_id")) {
            desktop_id_ = *id;
        } else {
            desktop_id_ = new_desktop_id();
            local_->set_meta("desktop_id", desktop_id_);
        }
    } catch (const StoreError&) {
        // Without a local file the identity lasts this run; claims stay unique all the same.
        desktop_id_ = new_desktop_id();
    }
    local_->set_change_author(desktop_id_);
}

TeamLeadStore::~TeamLeadStore() {
    std::lock_guard lock(mutex_);
    disconnect_locked();
}

void TeamLeadStore::disconnect_locked() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
}

void TeamLeadStore::unavailable_locked(const std::string& reason) {
    disconnect_locked();
    last_failure_ = std::chrono::steady_clock::now();
    throw TeamUnavailable("Sin conexión con el servidor del equipo " + server_name_ + " (" +
                          without_password(reason, address_.password) +
                          "). No se abre ningún chat sin reservar el número en el servidor: otro escritorio "
                          "podría contactar al mismo negocio. Se vuelve a conectar solo en el próximo envío.");
}

namespace {

// One statement with bound parameters. A broken connection becomes TeamUnavailable through
// `broken`; any other failure a StoreError.
template <typename Broken>
Result run(pg_conn* conn, const char* sql, const std::vector<std::string>& params, Broken&& broken) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    Result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
             &PQclear);
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    const std::string reason = first_line(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK) broken(reason);
    const char* code = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view sqlstate = code != nullptr ? code : "";
    if (sqlstate == "42501") {
        throw StoreError("El rol del servidor del equipo no tiene permiso para esta operación (" + reason +
                         "). Quien administra el servidor tiene que darle SELECT, INSERT, UPDATE y DELETE sobre las "
                         "tablas korvante_*.");
    }
    if (sqlstate == "57014" || sqlstate == "55P03" || sqlstate == "25P03") {
        throw StoreError("El servidor del equipo no respondió a tiempo (" + reason +
                         "): otra sesión puede tener bloqueadas las tablas. Probá de nuevo en un momento.");
    }
    throw StoreError("El servidor del equipo rechazó una operación: " + reason);
}

}  // namespace

pg_conn* TeamLeadStore::connection_locked() {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return conn_;
    disconnect_locked();
    // Tried, it would fail with a message quoting the text.
    if (!address_.valid) {
        unavailable_locked("la dirección de KORVANTE_DATABASE_URL no es válida; una contraseña con «/», «%», «@» o "
                           "espacios tiene que ir codificada (%2F, %25, %40, %20), o mejor en ~/.pgpass");
    }
    // The URI's own settings come last and win over these defaults. A connection whose
    // network goes away without a word is given up within seconds (keep-alives, and the
    // time unanswered data may wait), not after the system's minutes.
    const char* keywords[] = {"connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "application_name", "options",
                              "dbname",           nullptr};
    const char* values[] = {CONNECT_TIMEOUT_S, "1",        "10",         "5",          "3", "15000",
                            "korvante",        SESSION_TIMEOUTS, url_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK)
        unavailable_locked(conn_ != nullptr ? first_line(PQerrorMessage(conn_)) : "sin memoria");
    // The server's notices ("already exists, skipping") are no news for the user.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    if (!migrated_) {
        migrate_locked(conn_);
        migrated_ = true;
    }
    return conn_;
}

void TeamLeadStore::migrate_locked(pg_conn* conn) {
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    // A current schema needs no more than reading its version: a team member's role with only
    // SELECT, INSERT, UPDATE and DELETE rights, and no CREATE on the schema, can use it.
    {
        const Result exists = run(conn, "SELECT to_regclass('korvante_schema') IS NOT NULL", {}, broken);
        if (std::string_view(PQgetvalue(exists.get(), 0, 0)) == "t") {
            const Result v = run(conn, "SELECT coalesce(max(version), 0) FROM korvante_schema", {}, broken);
            const int version = std::stoi(PQgetvalue(v.get(), 0, 0));
            if (version > SCHEMA_VERSION) {
                disconnect_locked();
                throw StoreError("el servidor del equipo " + server_name_ +
                                 " tiene datos de una versión más nueva de KORVANTE; actualizá el programa");
            }
            if (version == SCHEMA_VERSION) return;
        }
    }
    run(conn, "BEGIN", {}, broken);
    try {
        run(conn, "SELECT pg_advisory_xact_lock($1::bigint)", {MIGRATION_LOCK}, broken);
        run(conn, "CREATE TABLE IF NOT EXISTS korvante_schema (version integer NOT NULL)", {}, broken);
        const Result v = run(conn, "SELECT coalesce(max(version), 0) FROM korvante_schema", {}, broken);
        const int version = std::stoi(PQgetvalue(v.get(), 0, 0));
        if (version > SCHEMA_VERSION) {
            throw StoreError("el servidor del equipo " + server_name_ +
                             " tiene datos de una versión más nueva de KORVANTE; actualizá el programa");
        }
        for (int step = version; step < SCHEMA_VERSION; ++step) {
            // The migrations are the program's own text, with no outside value in them.
            const Result r(PQexec(conn, MIGRATIONS.at(static_cast<std::size_t>(step))), &PQclear);
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                const std::string reason = first_line(PQerrorMessage(conn));
                if (PQstatus(conn) != CONNECTION_OK) unavailable_locked(reason);
                throw StoreError("No se pudo preparar el servidor del equipo: " + reason);
            }
        }
        run(conn, "DELETE FROM korvante_schema", {}, broken);
        run(conn, "INSERT INTO korvante_schema (version) VALUES ($1::integer)", {std::to_string(SCHEMA_VERSION)},
            broken);
        run(conn, "COMMIT", {}, broken);
    } catch (const TeamUnavailable&) {
        throw;
    } catch (...) {
        if (conn_ != nullptr) PQclear(PQexec(conn_, "ROLLBACK"));
        disconnect_locked();
        throw;
    }
}

void TeamLeadStore::push_locked() {
    pg_conn* conn = connection_locked();
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    const auto in_transaction = [&](const auto& body) {
        run(conn, "BEGIN", {}, broken);
        try {
            body();
            run(conn, "COMMIT", {}, broken);
        } catch (const TeamUnavailable&) {
            throw;
        } catch (...) {
            PQclear(PQexec(conn, "ROLLBACK"));
            throw;
        }
    };

    if (const auto leads = local_->unpushed_leads(); !leads.empty()) {
        in_transaction([&] {
            for (const auto& p : leads) {
                const Contact& c = p.lead;
                run(conn,
                    "INSERT INTO korvante_leads (telefono, nombre, website, email, instagram, facebook, tipo_linea, "
                    "found_by) VALUES ($1, $2, $3, $4, $5, $6, $7::smallint, $8) ON CONFLICT (telefono) DO NOTHING",
                    {c.telefono, c.nombre, c.website, c.email, c.instagram, c.facebook, tipo_code(c.tipo_linea),
                     desktop_id_},
                    broken);
            }
        });
        local_->mark_pushed(leads.back().pos);
    }
    for (;;) {
        const auto rows = local_->pending_activity(ACTIVITY_CHUNK);
        if (rows.empty()) break;
        // (desktop, seq) is unique: a chunk that reached the server before this desktop could
        // drop it locally is not written twice when it is sent again.
        in_transaction([&] {
            for (const auto& p : rows) {
                const ActivityRow& r = p.row;
                run(conn,
                    "INSERT INTO korvante_activity (desktop, seq, ts, ciudad, accion, nombre, telefono, extra) "
                    "VALUES ($1, $2::bigint, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
                    {desktop_id_, std::to_string(p.seq), r.ts, r.ciudad, r.accion, r.nombre, r.telefono, r.extra},
                    broken);
            }
        });
        local_->drop_activity(rows.back().seq);
    }
    if (local_->meta("pull_reset") == "1") {
        const Result r = run(conn, "SELECT coalesce(max(id), 0) FROM korvante_leads", {}, broken);
        local_->set_meta("pulled_up_to", PQgetvalue(r.get(), 0, 0));
        local_->set_meta("pull_reset", "0");
    }
}

std::string TeamLeadStore::start_note() const {
    std::string note = local_->start_note();
    if (!note.empty()) note += ' ';
    note += "👥 Modo equipo: " + server_name_ + ".";
    return note;
}

std::vector<Contact> TeamLeadStore::load_leads() { return local_->load_leads(); }

std::vector<Contact> TeamLeadStore::pull_team_leads(std::string* problem) {
    std::vector<Contact> leads;
    std::lock_guard lock(mutex_);
    try {
        push_earlier_contacts_locked(connection_locked());
        push_locked();
        const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
        const std::string mark = local_->meta("pulled_up_to").value_or("0");
        const Result r = run(connection_locked(),
                             "SELECT id, telefono, nombre, website, email, instagram, facebook, tipo_linea::text "
                             "FROM korvante_leads WHERE id > $1::bigint ORDER BY id",
                             {mark}, broken);
        std::vector<Contact> found;
        const int n = PQntuples(r.get());
        for (int i = 0; i < n; ++i) {
            const auto value = [&](int column) { return std::string(PQgetvalue(r.get(), i, column)); };
            Contact c;
            c.telefono = value(1);
            c.nombre = value(2);
            c.website = value(3);
            c.email = value(4);
            c.instagram = value(5);
            c.facebook = value(6);
            c.tipo_linea = tipo_from(value(7));
            found.push_back(std::move(c));
        }
        // The other desktops' finds join the end of this desktop's list.
        for (Contact& c : local_->add_pulled_leads(found)) leads.push_back(std::move(c));
        if (n > 0) local_->set_meta("pulled_up_to", PQgetvalue(r.get(), n - 1, 0));
    } catch (const StoreError& e) {
        // The list of this desktop is there all the same; the team's finds come next time.
        if (problem != nullptr) *problem = e.what();
    }
    return leads;
}

void TeamLeadStore::add_leads(const std::vector<Contact>& leads) { local_->add_leads(leads); }

void TeamLeadStore::clear_leads() {
    // The cleared leads stay in the team's table; this desktop no longer pulls them in.
    std::lock_guard lock(mutex_);
    try {
        push_locked();
    } catch (const StoreError&) {
    }
    local_->clear_leads();
    local_->set_meta("pull_reset", "1");
}

void TeamLeadStore::note_earlier_contacts(const std::vector<std::string>& phones) {
    std::lock_guard lock(mutex_);
    earlier_contacts_ = phones;
}

void TeamLeadStore::push_earlier_contacts_locked(pg_conn* conn) {
    if (earlier_contacts_.empty()) return;
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    // Numbers are "+" and digits: safe in an array literal. A business already claimed keeps
    // its claim.
    for (std::size_t at = 0; at < earlier_contacts_.size(); at += ACTIVITY_CHUNK) {
        std::string array = "{";
        for (std::size_t i = at; i < std::min(earlier_contacts_.size(), at + ACTIVITY_CHUNK); ++i) {
            if (earlier_contacts_[i].find_first_not_of("+0123456789") != std::string::npos) continue;
            if (array.size() > 1) array += ',';
            array += earlier_contacts_[i];
        }
        array += '}';
        run(conn,
            "INSERT INTO korvante_claims (telefono, desktop, nombre) SELECT unnest($1::text[]), $2, $3 "
            "ON CONFLICT (telefono) DO NOTHING",
            {array, desktop_id_, "(contactado antes del modo equipo)"}, broken);
    }
    earlier_contacts_.clear();
}

ClaimResult TeamLeadStore::claim(const Contact& lead) {
    std::lock_guard lock(mutex_);
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    // A connection that broke since its last use is only found out by a statement: one more
    // try on a new connection. The claim is safe to repeat, as this desktop wins its own
    // claim again. A connection that could not be made at all is not tried twice.
    const bool had_connection = conn_ != nullptr;
    for (int attempt = 0;; ++attempt) {
        try {
            push_earlier_contacts_locked(connection_locked());
            const Result r = run(connection_locked(),
                                 "INSERT INTO korvante_claims (telefono, desktop, nombre) VALUES ($1, $2, $3) "
                                 "ON CONFLICT (telefono) DO UPDATE SET claimed_at = korvante_claims.claimed_at "
                                 "WHERE korvante_claims.desktop = EXCLUDED.desktop "
                                 "RETURNING (xmax = 0) AS inserted",
                                 {lead.telefono, desktop_id_, lead.nombre}, broken);
            if (PQntuples(r.get()) != 1) return ClaimResult::TakenByTeam;
            // A row the statement inserted has no deleting transaction yet; one it updated
            // (this desktop's own earlier claim) has.
            return std::string_view(PQgetvalue(r.get(), 0, 0)) == "t" ? ClaimResult::Won : ClaimResult::Renewed;
        } catch (const TeamUnavailable&) {
            if (attempt > 0 || !had_connection) throw;
        }
    }
}

void TeamLeadStore::release_claim(const std::string& phone) {
    std::lock_guard lock(mutex_);
    try {
        const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
        run(connection_locked(), "DELETE FROM korvante_claims WHERE telefono = $1 AND desktop = $2",
            {phone, desktop_id_}, broken);
    } catch (const StoreError&) {
    }
}

void TeamLeadStore::log_team_activity(const std::vector<ActivityRow>& rows) {
    try {
        local_->enqueue_activity(rows);
    } catch (const StoreError&) {
        // kpis.csv still holds the row; only the team's copy is missing.
    }
}

std::optional<int> TeamLeadStore::team_sent_today(const std::string& today) {
    std::lock_guard lock(mutex_);
    if (conn_ == nullptr && std::chrono::steady_clock::now() - last_failure_ < DASHBOARD_RETRY) return std::nullopt;
    try {
        push_locked();
        const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
        const Result r = run(connection_locked(),
                             "SELECT count(*) FROM korvante_activity WHERE ts LIKE $1 "
                             "AND accion IN ('enviado_sel', 'lote_open')",
                             {today + "T%"}, broken);
        return std::stoi(PQgetvalue(r.get(), 0, 0));
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

void TeamLeadStore::sync() {
    std::lock_guard lock(mutex_);
    try {
        push_earlier_contacts_locked(connection_locked());
        push_locked();
        push_statuses_locked(connection_locked());
    } catch (const StoreError&) {
        // Kept locally; the next sync hands it over.
    }
}

StatusMap TeamLeadStore::load_statuses() { return local_->load_statuses(); }

LeadStatus TeamLeadStore::set_stage(const std::string& phone, Stage stage, const std::string& at) {
    return local_->set_stage(phone, stage, at);
}

LeadStatus TeamLeadStore::set_notes(const std::string& phone, const std::string& notas, const std::string& seguimiento,
                                    const std::string& at) {
    return local_->set_notes(phone, notas, seguimiento, at);
}

LeadStatus TeamLeadStore::record_chat(const std::string& phone, const std::string& plantilla, const std::string& at) {
    return local_->record_chat(phone, plantilla, at);
}

bool TeamLeadStore::do_not_contact(const std::string& phone) {
    if (local_->do_not_contact(phone)) return true;
    // Another desktop's "No contactar" may not have been pulled yet: the server has the last word.
    std::lock_guard lock(mutex_);
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    const bool had_connection = conn_ != nullptr;
    for (int attempt = 0;; ++attempt) {
        try {
            push_statuses_locked(connection_locked());
            const Result r = run(connection_locked(), "SELECT etapa::text FROM korvante_status WHERE telefono = $1",
                                 {phone}, broken);
            return PQntuples(r.get()) == 1 &&
                   std::string_view(PQgetvalue(r.get(), 0, 0)) == std::to_string(stage_code(Stage::NoContactar));
        } catch (const TeamUnavailable&) {
            // As with a claim: a connection that broke since its last use gets one more try.
            if (attempt > 0 || !had_connection) throw;
        }
    }
}

void TeamLeadStore::push_statuses_locked(pg_conn* conn) {
    const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
    // Each part keeps the newer of the two: the stage by its date, the notes and follow-up by
    // theirs, the first chat's date the earliest. Desktops' clocks are taken to agree.
    for (const auto& p : local_->unpushed_statuses()) {
        const LeadStatus& st = p.status;
        run(conn,
            "INSERT INTO korvante_status (telefono, etapa, etapa_at, notas, seguimiento, notas_at, plantilla, "
            "contactado_at, changed_by) VALUES ($1, $2::smallint, $3, $4, $5, $6, $7, $8, $9) "
            "ON CONFLICT (telefono) DO UPDATE SET "
            "etapa = CASE WHEN EXCLUDED.etapa_at >= korvante_status.etapa_at THEN EXCLUDED.etapa "
            "ELSE korvante_status.etapa END, "
            "etapa_at = greatest(EXCLUDED.etapa_at, korvante_status.etapa_at), "
            "notas = CASE WHEN EXCLUDED.notas_at >= korvante_status.notas_at THEN EXCLUDED.notas "
            "ELSE korvante_status.notas END, "
            "seguimiento = CASE WHEN EXCLUDED.notas_at >= korvante_status.notas_at THEN EXCLUDED.seguimiento "
            "ELSE korvante_status.seguimiento END, "
            "notas_at = greatest(EXCLUDED.notas_at, korvante_status.notas_at), "
            "plantilla = CASE WHEN EXCLUDED.contactado_at <> '' AND EXCLUDED.plantilla <> '' THEN EXCLUDED.plantilla "
            "ELSE korvante_status.plantilla END, "
            "contactado_at = CASE WHEN korvante_status.contactado_at = '' THEN EXCLUDED.contactado_at "
            "WHEN EXCLUDED.contactado_at = '' THEN korvante_status.contactado_at "
            "ELSE least(EXCLUDED.contactado_at, korvante_status.contactado_at) END, "
            "changed_by = EXCLUDED.changed_by, changed_at = now(), rev = nextval('korvante_status_rev')",
            {p.telefono, std::to_string(stage_code(st.stage)), st.stage_at, st.notas, st.seguimiento, st.notas_at,
             st.plantilla, st.contactado_at, desktop_id_},
            broken);
        local_->mark_status_pushed(p.telefono, p.pending);
    }
}

StatusMap TeamLeadStore::pull_team_statuses(std::string* problem) {
    StatusMap changed;
    std::lock_guard lock(mutex_);
    try {
        const auto broken = [this](const std::string& reason) { unavailable_locked(reason); };
        push_statuses_locked(connection_locked());
        const std::string mark = local_->meta("status_pulled_up_to").value_or("0");
        const Result r = run(connection_locked(),
                             "SELECT rev, telefono, etapa::text, etapa_at, notas, seguimiento, notas_at, plantilla, "
                             "contactado_at, changed_by FROM korvante_status WHERE rev > $1::bigint ORDER BY rev",
                             {mark}, broken);
        const int n = PQntuples(r.get());
        for (int i = 0; i < n; ++i) {
            const auto value = [&](int column) { return std::string(PQgetvalue(r.get(), i, column)); };
            LeadStatus st;
            st.stage = stage_from_code(std::stoi(value(2))).value_or(Stage::Contactado);
            st.stage_at = value(3);
            st.notas = value(4);
            st.seguimiento = value(5);
            st.notas_at = value(6);
            st.plantilla = value(7);
            st.contactado_at = value(8);
            st.changed_by = value(9);
            if (local_->keep_pulled_status(value(1), st)) changed[value(1)] = st;
        }
        if (n > 0) local_->set_meta("status_pulled_up_to", PQgetvalue(r.get(), n - 1, 0));
    } catch (const StoreError& e) {
        // What was changed here waits locally; the team's changes come with the next pull.
        if (problem != nullptr) *problem = e.what();
    }
    return changed;
}

std::unique_ptr<LeadStore> open_lead_store(const std::filesystem::path& folder, const std::string& database_url) {
    auto local = std::make_unique<SqliteLeadStore>(folder.empty() ? std::filesystem::path(LEAD_DB_FILE)
                                                                  : folder / LEAD_DB_FILE);
    if (database_url.empty()) return local;
    return std::make_unique<TeamLeadStore>(std::move(local), database_url);
}

std::unique_ptr<LeadStore> open_lead_store_from_env(const std::filesystem::path& folder) {
    const char* url = std::getenv(DATABASE_URL_ENV);
    return open_lead_store(folder, url != nullptr ? url : "");
}

}  // namespace korvante
