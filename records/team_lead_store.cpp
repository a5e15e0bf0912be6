#include "records/team_lead_store.h"

#include <libpq-fe.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/stoppable_lock.h"
#include "records/kpi_log.h"

namespace korvante {

namespace {

constexpr int SCHEMA_VERSION = TEAM_SCHEMA_VERSION;
// Serialises the schema's creation and upgrades when several desktops start at once.
constexpr const char* MIGRATION_LOCK = "4711072451";
// Where the pulls of the team's leads have got to, as clear_leads moves it.
constexpr std::array<const char*, 2> PULL_MARK_KEYS = {"pulled_up_to", "pull_reset_at"};
// How often a wait for the server looks at the stop and the close.
constexpr int WAIT_TICK_MS = 50;
// How long a COMMIT already sent is still waited for after a stop.
constexpr auto COMMIT_GRACE = std::chrono::milliseconds(250);
// No statement of ours waits for long: a table another session keeps locked, a server that
// stopped answering, a transaction left open all end in seconds with an error the user sees.
constexpr const char* SESSION_TIMEOUTS =
    "-c statement_timeout=5000 -c lock_timeout=4000 -c idle_in_transaction_session_timeout=10000";
// How long the dashboard leaves a server that could not be reached alone.
constexpr auto DASHBOARD_RETRY = std::chrono::seconds(10);
constexpr std::size_t ACTIVITY_CHUNK = 500;
// Leads pushed per transaction: a stop between two is heard, and what went before is kept.
constexpr std::size_t LEAD_CHUNK = 200;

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
    // The moment of each activity row on the server's clock, for the team's "today".
    R"sql(
ALTER TABLE korvante_activity ADD COLUMN at timestamptz;
)sql",
    // The WhatsApp number the business's own site links to.
    R"sql(
ALTER TABLE korvante_leads ADD COLUMN IF NOT EXISTS whatsapp text NOT NULL DEFAULT '';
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
    // The transaction that wrote each row last, so that desktops pull by commit order: an id
    // or a revision is taken when a row is written, not when it is committed, and a long push
    // that commits after a short one would leave rows below a mark made of them. And the
    // moment the server took each stage and note change, on its own clock, for "newer wins":
    // rows kept before know none and count as the oldest.
    R"sql(
ALTER TABLE korvante_leads ADD COLUMN tx xid8 NOT NULL DEFAULT pg_current_xact_id();
CREATE INDEX korvante_leads_tx ON korvante_leads (tx, id);
ALTER TABLE korvante_status ADD COLUMN tx xid8 NOT NULL DEFAULT pg_current_xact_id();
CREATE INDEX korvante_status_tx ON korvante_status (tx, rev);
ALTER TABLE korvante_status ADD COLUMN etapa_ts timestamptz;
ALTER TABLE korvante_status ADD COLUMN notas_ts timestamptz;
)sql",
};

using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

std::string first_line(const char* text) {
    std::string s = text != nullptr ? text : "";
    if (const auto end = s.find('\n'); end != std::string::npos) s.resize(end);
    return s;
}

std::string tipo_code(LineType t) { return t == LineType::Mobile ? "1" : t == LineType::Fixed ? "2" : "0"; }

LineType tipo_from(const std::string& code) {
    return code == "1" ? LineType::Mobile : code == "2" ? LineType::Fixed : LineType::Unknown;
}

// Where a pull stands in the server's commit order: the transaction that wrote the last row
// pulled, and the row's id (or revision) in it. Kept as "tx/id".
struct PullMark {
    std::string tx = "0";
    std::string id = "0";
};

PullMark read_mark(const std::optional<std::string>& kept) {
    PullMark mark;
    if (!kept) return mark;
    const auto slash = kept->find('/');
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (slash == std::string::npos || !digits(kept->substr(0, slash)) || !digits(kept->substr(slash + 1))) return mark;
    return PullMark{kept->substr(0, slash), kept->substr(slash + 1)};
}

// Only rows whose transactions have all ended, none still under way nor begun since: no row
// can later appear before them in commit order, however long its push takes.
constexpr const char* SETTLED = "tx < pg_snapshot_xmin(pg_current_snapshot())";

}  // namespace

std::string new_desktop_id() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id = QSysInfo::machineHostName().toStdString();
    if (id.empty()) id = "escritorio";
    id += '-';
    for (int i = 0; i < 8; ++i) id += "0123456789abcdef"[digit(rd)];
    return id;
}

std::string team_time_zone() {
    const char* zone = std::getenv(TIME_ZONE_ENV);
    return zone != nullptr && *zone != '\0' ? zone : "America/Argentina/Buenos_Aires";
}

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

TeamLeadStore::TeamLeadStore(std::unique_ptr<SqliteLeadStore> local, std::string url, std::string earlier_id,
                             std::chrono::milliseconds answer_wait)
    : local_(std::move(local)),
      url_(std::move(url)),
      address_(read_server_address(url_)),
      server_name_(address_.valid ? address_.shown : "(dirección de servidor no válida)"),
      answer_wait_(answer_wait) {
    local_->join_team(std::move(earlier_id));
}

std::string TeamLeadStore::desktop_id() const {
    std::lock_guard lock(desktop_id_mutex_);
    if (desktop_id_.empty()) desktop_id_ = local_->team_identity();
    return desktop_id_;
}

TeamLeadStore::~TeamLeadStore() {
    for (Connection* conn : {&sync_, &send_}) {
        std::lock_guard lock(conn->mutex);
        disconnect_locked(*conn);
    }
}

void TeamLeadStore::disconnect_locked(Connection& conn) {
    // The server sees the socket close and ends the session, rolling back what was open.
    if (conn.pg != nullptr) PQfinish(conn.pg);
    conn.pg = nullptr;
}

void TeamLeadStore::unavailable_locked(Connection& conn, const std::string& what, const std::string& detail) {
    disconnect_locked(conn);
    conn.last_failure = std::chrono::steady_clock::now();
    std::string text = what +
                       " No se abre ningún chat sin reservar el número en el servidor: otro escritorio podría "
                       "contactar al mismo negocio.";
    if (!detail.empty()) text += " (" + without_password(detail, address_.password) + ")";
    throw TeamUnavailable(text);
}

namespace {

// True when `socket` is ready to read (or to write), after at most one tick.
bool wait_for_socket(int socket, bool read, bool write) {
    if (socket < 0) return true;
    const auto events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(socket), events, 0};
    return WSAPoll(&p, 1, WAIT_TICK_MS) > 0;
#else
    pollfd p{socket, events, 0};
    return poll(&p, 1, WAIT_TICK_MS) > 0;
#endif
}

// A statement refused by the server: its SQLSTATE decides what the user is told.
class Refused : public TeamServerError {
public:
    Refused(const std::string& text, std::string sqlstate, std::string detail)
        : TeamServerError(text), sqlstate_(std::move(sqlstate)), detail_(std::move(detail)) {}
    const std::string& sqlstate() const { return sqlstate_; }
    const std::string& detail() const { return detail_; }

private:
    std::string sqlstate_;
    std::string detail_;
};

std::string connection_lost(const std::string& server) {
    return "Se cortó la conexión con el servidor del equipo " + server + ".";
}

std::string in_parentheses(const std::string& detail) { return detail.empty() ? "" : " (" + detail + ")"; }

// "8" or "0,3", as seconds are written here.
std::string seconds_text(std::chrono::milliseconds wait) {
    const auto tenths = wait.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 == 0 ? "" : "," + std::to_string(tenths % 10));
}

}  // namespace

std::unique_lock<std::mutex> TeamLeadStore::lock_for_call(Connection& conn, const StopToken* stop) const {
    return lock_unless(conn.mutex, [&] { return closing_.load() || (stop != nullptr && stop->stop_requested()); });
}

bool TeamLeadStore::interrupted_locked(const Connection& conn) const {
    return closing_.load() || (conn.stop != nullptr && conn.stop->stop_requested());
}

void TeamLeadStore::shut_down() {
    closing_.store(true);
    local_->shut_down();
}

void TeamLeadStore::await_result_locked(Connection& conn) {
    // Keep-alives and tcp_user_timeout only hear of a network that stopped taking bytes; a
    // server that hangs, or a path that takes the bytes and never answers, is left by our
    // clock. A stop or the close drops the connection rather than asking the server to
    // cancel: a cancel request of its own could hang just the same.
    auto give_up = std::chrono::steady_clock::now() + answer_wait_;
    std::chrono::steady_clock::time_point stopped_at{};
    for (;;) {
        const int flushed = PQflush(conn.pg);
        if (flushed < 0) unavailable_locked(conn, connection_lost(server_name_), first_line(PQerrorMessage(conn.pg)));
        if (flushed == 0) {
            if (PQconsumeInput(conn.pg) == 0)
                unavailable_locked(conn, connection_lost(server_name_), first_line(PQerrorMessage(conn.pg)));
            if (PQisBusy(conn.pg) == 0) return;
        }
        if (interrupted_locked(conn)) {
            if (!conn.committing || std::chrono::steady_clock::now() > stopped_at + COMMIT_GRACE) {
                disconnect_locked(conn);
                throw StopRequested{};
            }
            if (stopped_at == std::chrono::steady_clock::time_point{}) stopped_at = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() > give_up) {
            unavailable_locked(conn,
                               "El servidor del equipo no responde: " + server_name_ + " no contestó en " +
                                   seconds_text(answer_wait_) +
                                   " s y se dejó la conexión; se vuelve a intentar en el próximo envío.",
                               "");
        }
        // A server that is still sending (a long pull on a slow line) is not one that hangs.
        if (wait_for_socket(PQsocket(conn.pg), true, flushed == 1))
            give_up = std::chrono::steady_clock::now() + answer_wait_;
    }
}

Result TeamLeadStore::run_locked(Connection& conn, const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    if (PQsendQueryParams(conn.pg, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0) ==
        0) {
        const std::string reason = first_line(PQerrorMessage(conn.pg));
        unavailable_locked(conn, connection_lost(server_name_), reason);
    }
    await_result_locked(conn);
    return result_locked(conn);
}

Result TeamLeadStore::result_locked(Connection& conn) {
    // One statement, one result; an error, if any, is the one that tells.
    Result r(nullptr, &PQclear);
    while (PGresult* next = PQgetResult(conn.pg)) {
        const ExecStatusType status = PQresultStatus(next);
        if (!r || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) {
            r.reset(next);
        } else {
            PQclear(next);
        }
    }
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    const std::string reason = without_password(first_line(PQerrorMessage(conn.pg)), address_.password);
    if (PQstatus(conn.pg) != CONNECTION_OK)
        unavailable_locked(conn, connection_lost(server_name_), reason);
    const char* code = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = code != nullptr ? code : "";
    if (sqlstate == "42501") {
        throw Refused("El rol «" + std::string(PQuser(conn.pg)) + "» del servidor del equipo no tiene permiso para "
                      "esta operación. Quien administra el servidor tiene que darle SELECT, INSERT, UPDATE y DELETE "
                      "sobre las tablas korvante_* y USAGE sobre sus secuencias." + in_parentheses(reason),
                      sqlstate, reason);
    }
    if (sqlstate == "57014" || sqlstate == "55P03" || sqlstate == "25P03") {
        throw Refused("El servidor del equipo no respondió a tiempo: otra sesión puede tener bloqueadas las tablas. "
                      "Probá de nuevo en un momento." + in_parentheses(reason),
                      sqlstate, reason);
    }
    throw Refused("El servidor del equipo rechazó una operación. Probá de nuevo; si se repite, avisá a quien "
                  "administra el servidor." + in_parentheses(reason),
                  sqlstate, reason);
}

TeamLeadStore::Connection& TeamLeadStore::connection_locked(Connection& conn) {
    if (conn.pg != nullptr && PQstatus(conn.pg) == CONNECTION_OK) return conn;
    disconnect_locked(conn);
    // Tried, it would fail with a message quoting the text.
    if (!address_.valid) {
        unavailable_locked(conn,
                           "La dirección de KORVANTE_DATABASE_URL no es válida: una contraseña con «/», «%», «@» "
                           "o espacios tiene que ir codificada (%2F, %25, %40, %20), o mejor en ~/.pgpass.",
                           "");
    }
    // The URI's own settings come last and win over these defaults. A connection whose
    // network goes away without a word is given up within seconds (keep-alives, and the
    // time unanswered data may wait), not after the system's minutes.
    const char* keywords[] = {"keepalives",       "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "tcp_user_timeout", "application_name", "options",             "dbname",
                              nullptr};
    const char* values[] = {"1", "10", "5", "3", "15000", "korvante", SESSION_TIMEOUTS, url_.c_str(), nullptr};
    // Connected step by step rather than in one call, so that a server that takes the
    // connection and never answers is left after answer_wait_, and a stop or the close
    // is heard at once.
    conn.pg = PQconnectStartParams(keywords, values, 1);
    if (conn.pg == nullptr) unavailable_locked(conn, "Sin memoria para conectar con el servidor del equipo.", "");
    const auto deadline = std::chrono::steady_clock::now() + answer_wait_;
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (PQstatus(conn.pg) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (interrupted_locked(conn)) {
            disconnect_locked(conn);
            throw StopRequested{};
        }
        if (std::chrono::steady_clock::now() > deadline) {
            unavailable_locked(conn,
                               "El servidor del equipo no responde: " + server_name_ +
                                   " no contestó al conectar; se vuelve a intentar en el próximo envío.",
                               "");
        }
        if (wait_for_socket(PQsocket(conn.pg), step == PGRES_POLLING_READING, step != PGRES_POLLING_READING))
            step = PQconnectPoll(conn.pg);
    }
    if (PQstatus(conn.pg) != CONNECTION_OK) {
        const std::string reason = first_line(PQerrorMessage(conn.pg));
        // A wrong password stays wrong: no promise that it works next time.
        if (reason.find("password authentication failed") != std::string::npos ||
            (PQconnectionNeedsPassword(conn.pg) != 0 && address_.password.empty())) {
            const std::string user = PQuser(conn.pg) != nullptr ? PQuser(conn.pg) : "";
            unavailable_locked(conn,
                               "El servidor del equipo " + server_name_ + " rechazó la contraseña del rol «" + user +
                                   "»: es incorrecta o falta. Corregila en KORVANTE_DATABASE_URL (o en ~/.pgpass) "
                                   "y volvé a abrir KORVANTE.",
                               reason);
        }
        unavailable_locked(conn,
                           "Sin conexión con el servidor del equipo " + server_name_ +
                               ". Se vuelve a conectar solo en el próximo envío.",
                           reason);
    }
    // Statements are sent without blocking, so that a full socket is waited for like an answer.
    PQsetnonblocking(conn.pg, 1);
    // The server's notices ("already exists, skipping") are no news for the user.
    PQsetNoticeProcessor(conn.pg, [](void*, const char*) {}, nullptr);
    if (!migrated_.load()) {
        migrate_locked(conn);
        migrated_.store(true);
        adopt_earlier_identity_locked(conn);
    }
    return conn;
}

void TeamLeadStore::adopt_earlier_identity_locked(Connection& conn) {
    // Earlier versions kept the identity in korvante.db; its claims become this one's, so that
    // this desktop's earlier chats stay its own.
    try {
        const std::optional<std::string> earlier = local_->meta("desktop_id");
        if (!earlier) return;
        const std::string id = desktop_id();
        if (*earlier != id) run_locked(conn, "UPDATE korvante_claims SET desktop = $1 WHERE desktop = $2", {id, *earlier});
        local_->erase_meta("desktop_id");
    } catch (const TeamUnavailable&) {
        throw;
    } catch (const StoreError&) {
        // Tried again at the next connection.
        migrated_ = false;
    }
}

void TeamLeadStore::migrate_locked(Connection& conn) {
    const auto newer = [&] {
        return TeamServerError("El servidor del equipo " + server_name_ +
                               " tiene datos de una versión más nueva de KORVANTE: actualizá KORVANTE en este "
                               "escritorio para trabajar con el equipo.");
    };
    // A current schema needs no more than reading its version: a team member's role with only
    // SELECT, INSERT, UPDATE and DELETE rights, and no CREATE on the schema, can use it.
    {
        const Result exists = run_locked(conn, "SELECT to_regclass('korvante_schema') IS NOT NULL", {});
        if (std::string_view(PQgetvalue(exists.get(), 0, 0)) == "t") {
            const Result v = run_locked(conn, "SELECT coalesce(max(version), 0) FROM korvante_schema", {});
            const int version = std::stoi(PQgetvalue(v.get(), 0, 0));
            if (version > SCHEMA_VERSION) {
                disconnect_locked(conn);
                throw newer();
            }
            if (version == SCHEMA_VERSION) return;
        }
    }
    try {
        in_transaction_locked(conn, [&] {
            run_locked(conn, "SELECT pg_advisory_xact_lock($1::bigint)", {MIGRATION_LOCK});
            run_locked(conn, "CREATE TABLE IF NOT EXISTS korvante_schema (version integer NOT NULL)", {});
            const Result v = run_locked(conn, "SELECT coalesce(max(version), 0) FROM korvante_schema", {});
            const int version = std::stoi(PQgetvalue(v.get(), 0, 0));
            if (version > SCHEMA_VERSION) throw newer();
            for (int step = version; step < SCHEMA_VERSION; ++step) {
                // The migrations are the program's own text, with no outside value in them;
                // several statements each, so sent as one simple query.
                if (PQsendQuery(conn.pg, MIGRATIONS.at(static_cast<std::size_t>(step))) == 0) {
                    unavailable_locked(conn, connection_lost(server_name_),
                                       first_line(PQerrorMessage(conn.pg)));
                }
                await_result_locked(conn);
                result_locked(conn);
            }
            run_locked(conn, "DELETE FROM korvante_schema", {});
            run_locked(conn, "INSERT INTO korvante_schema (version) VALUES ($1::integer)",
                       {std::to_string(SCHEMA_VERSION)});
        });
    } catch (const Refused& e) {
        const std::string user = conn.pg != nullptr ? PQuser(conn.pg) : "";
        disconnect_locked(conn);
        if (e.sqlstate() != "42501") throw;
        throw TeamServerError("El servidor del equipo " + server_name_ +
                              " todavía no tiene las tablas de esta versión de KORVANTE y el rol «" + user +
                              "» no puede crearlas. Quien administra el servidor tiene que abrir KORVANTE primero "
                              "con el rol dueño de la base, o darle a «" + user +
                              "» permiso CREATE sobre el esquema public." + in_parentheses(e.detail()));
    } catch (const TeamServerError&) {
        disconnect_locked(conn);
        throw;
    }
}

template <typename Body>
void TeamLeadStore::in_transaction_locked(Connection& conn, const Body& body) {
    run_locked(conn, "BEGIN", {});
    try {
        body();
        // Stopped meanwhile: nothing of it is kept. Once sent, the COMMIT's answer is waited
        // for a moment more, so that the caller knows what the server kept.
        if (interrupted_locked(conn)) throw StopRequested{};
        conn.committing = true;
        const struct Committed {
            bool& committing;
            ~Committed() { committing = false; }
        } committed{conn.committing};
        run_locked(conn, "COMMIT", {});
    } catch (const TeamUnavailable&) {
        throw;
    } catch (...) {
        // A connection given up on a stop is gone already, and the server rolled back.
        if (conn.pg != nullptr) {
            try {
                run_locked(conn, "ROLLBACK", {});
            } catch (...) {
                disconnect_locked(conn);
            }
        }
        throw;
    }
}

void TeamLeadStore::push_locked(Connection& conn) {
    connection_locked(conn);
    const auto leads = local_->unpushed_leads();
    const std::string id = leads.empty() ? std::string() : desktop_id();
    for (std::size_t at = 0; at < leads.size(); at += LEAD_CHUNK) {
        if (interrupted_locked(conn)) throw StopRequested{};
        const std::size_t end = std::min(leads.size(), at + LEAD_CHUNK);
        in_transaction_locked(conn, [&] {
            for (std::size_t i = at; i < end; ++i) {
                const Contact& c = leads[i].lead;
                // A WhatsApp number found for a lead the team has already fills it in, and the
                // lead is written anew so that the other desktops pull it again with its number.
                run_locked(conn,
                    "INSERT INTO korvante_leads (telefono, nombre, website, email, instagram, facebook, tipo_linea, "
                    "found_by, whatsapp) VALUES ($1, $2, $3, $4, $5, $6, $7::smallint, $8, $9) "
                    "ON CONFLICT (telefono) DO UPDATE SET whatsapp = EXCLUDED.whatsapp, "
                    "id = nextval(pg_get_serial_sequence('korvante_leads', 'id')), tx = pg_current_xact_id() "
                    "WHERE korvante_leads.whatsapp = '' AND EXCLUDED.whatsapp <> ''",
                    {c.telefono, c.nombre, c.website, c.email, c.instagram, c.facebook, tipo_code(c.tipo_linea),
                     id, c.whatsapp});
            }
        });
        local_->mark_pushed(leads[end - 1].pos);
    }
    for (;;) {
        if (interrupted_locked(conn)) throw StopRequested{};
        const auto rows = local_->pending_activity(ACTIVITY_CHUNK);
        if (rows.empty()) break;
        // (desktop, seq) is unique: a chunk that reached the server before this desktop could
        // drop it locally is not written twice when it is sent again.
        // Each row's moment on the server's clock: how long before this desktop's "now" it
        // was written, taken from the server's now. A desktop whose clock or zone is off
        // still counts its chats on the right day.
        const std::time_t desktop_now = std::time(nullptr);
        const std::string writer = desktop_id();
        in_transaction_locked(conn, [&] {
            for (const auto& p : rows) {
                const ActivityRow& r = p.row;
                const std::optional<std::time_t> at = local_time_from_kpi_timestamp(r.ts);
                const double ago = at ? std::max(0.0, std::difftime(desktop_now, *at)) : 0.0;
                run_locked(conn,
                           "INSERT INTO korvante_activity (desktop, seq, ts, ciudad, accion, nombre, telefono, extra, "
                           "at) VALUES ($1, $2::bigint, $3, $4, $5, $6, $7, $8, "
                           "now() - make_interval(secs => $9::double precision)) ON CONFLICT DO NOTHING",
                           {writer, std::to_string(p.seq), r.ts, r.ciudad, r.accion, r.nombre, r.telefono,
                            r.extra, std::to_string(ago)});
            }
        });
        local_->drop_activity(rows.back().seq);
    }
    if (const auto cleared_at = local_->meta("pull_reset_at")) {
        // A clear the server did not hear of when it happened: what the team had found by
        // then is not pulled back; what came after is.
        const double ago = std::max(0.0, std::difftime(std::time(nullptr), std::stoll(*cleared_at)));
        const Result r = run_locked(conn,
                                    "SELECT coalesce(max(id), 0) FROM korvante_leads "
                                    "WHERE found_at <= now() - make_interval(secs => $1::double precision)",
                                    {std::to_string(ago)});
        const std::string mark = PQgetvalue(r.get(), 0, 0);
        if (std::stoll(mark) > std::stoll(local_->meta("pulled_up_to").value_or("0")))
            local_->set_meta("pulled_up_to", mark);
        local_->erase_meta("pull_reset_at");
    }
}

std::string TeamLeadStore::start_note() const {
    std::string note = local_->start_note();
    if (!note.empty()) note += ' ';
    note += "👥 Modo equipo: " + server_name_ + ".";
    return note;
}

std::vector<Contact> TeamLeadStore::load_leads() { return local_->load_leads(); }

std::vector<Contact> TeamLeadStore::pull_team_leads(std::string* problem, const StopToken* stop) {
    keep_unsaved_activity();
    std::vector<Contact> leads;
    const auto lock = lock_for_call(sync_, stop);
    if (!lock) return leads;
    const StopScope scope(sync_, stop);
    try {
        push_earlier_contacts_locked(connection_locked(sync_));
        push_locked(sync_);
        // The id floor is a clear's (and an earlier version's mark): what lies below it is
        // never pulled.
        const std::string floor = local_->meta("pulled_up_to").value_or("0");
        const PullMark mark = read_mark(local_->meta("pull_mark"));
        const Result r = run_locked(connection_locked(sync_),
                                    (std::string("SELECT id, telefono, nombre, website, email, instagram, facebook, "
                                                 "tipo_linea::text, whatsapp, tx::text FROM korvante_leads WHERE ") +
                                     SETTLED +
                                     " AND (tx, id) > ($1::xid8, $2::bigint) AND id > $3::bigint AND "
                                     "found_by <> $4 ORDER BY tx, id")
                                        .c_str(),
                                    {mark.tx, mark.id, floor, desktop_id()});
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
            c.whatsapp = value(8);
            found.push_back(std::move(c));
        }
        // The other desktops' finds join the end of this desktop's list; a lead known here
        // comes back only when it brings the WhatsApp number it lacked.
        for (Contact& c : local_->add_pulled_leads(found)) leads.push_back(std::move(c));
        if (n > 0) {
            local_->set_meta("pull_mark",
                             std::string(PQgetvalue(r.get(), n - 1, 9)) + "/" + PQgetvalue(r.get(), n - 1, 0));
        }
    } catch (const StoreError& e) {
        // The list of this desktop is there all the same; the team's finds come next time.
        if (problem != nullptr) *problem = e.what();
    } catch (const StopRequested&) {
        // Stopped, or the window is closing.
    }
    return leads;
}

void TeamLeadStore::add_leads(const std::vector<Contact>& leads) { local_->add_leads(leads); }
// This desktop's copy only: the team's table keeps what its finder gave.
void TeamLeadStore::complete_leads(const std::vector<Contact>& leads) { local_->complete_leads(leads); }

void TeamLeadStore::clear_leads() {
    // The cleared leads stay in the team's table; this desktop no longer pulls them in. Those
    // the server has not had yet stay in the local file, out of the list, until it has them.
    std::lock_guard lock(sync_.mutex);
    local_->clear_list_keeping_unpushed();
    std::vector<std::pair<std::string, std::optional<std::string>>> marks;
    marks.reserve(PULL_MARK_KEYS.size());
    for (const char* key : PULL_MARK_KEYS) marks.emplace_back(key, local_->meta(key));
    pull_marks_before_clear_ = std::move(marks);
    local_->set_meta("pull_reset_at", std::to_string(std::time(nullptr)));
    try {
        push_locked(sync_);
    } catch (const StoreError&) {
    } catch (const StopRequested&) {
    }
}

void TeamLeadStore::undo_clear() {
    // The leads come back through add_leads; what the team had found by the clear is pulled
    // again from where this desktop had got to.
    std::lock_guard lock(sync_.mutex);
    if (!pull_marks_before_clear_) return;
    for (const auto& [key, value] : *pull_marks_before_clear_) {
        if (value) local_->set_meta(key, *value);
        else local_->erase_meta(key);
    }
    pull_marks_before_clear_.reset();
}

void TeamLeadStore::note_earlier_contacts(const std::vector<std::string>& phones) {
    std::lock_guard lock(earlier_mutex_);
    earlier_contacts_ = phones;
}

void TeamLeadStore::push_earlier_contacts_locked(Connection& conn) {
    // Taken by whichever connection gets there first, and given back if it could not finish.
    std::vector<std::string> phones;
    {
        std::lock_guard lock(earlier_mutex_);
        phones.swap(earlier_contacts_);
    }
    if (phones.empty()) return;
    try {
        const std::string id = desktop_id();
        // Numbers are "+" and digits: safe in an array literal. A business already claimed
        // keeps its claim.
        for (std::size_t at = 0; at < phones.size(); at += ACTIVITY_CHUNK) {
            std::string array = "{";
            for (std::size_t i = at; i < std::min(phones.size(), at + ACTIVITY_CHUNK); ++i) {
                if (phones[i].find_first_not_of("+0123456789") != std::string::npos) continue;
                if (array.size() > 1) array += ',';
                array += phones[i];
            }
            array += '}';
            run_locked(conn,
                "INSERT INTO korvante_claims (telefono, desktop, nombre) SELECT unnest($1::text[]), $2, $3 "
                "ON CONFLICT (telefono) DO NOTHING",
                {array, id, "(contactado antes del modo equipo)"});
        }
    } catch (...) {
        std::lock_guard lock(earlier_mutex_);
        if (earlier_contacts_.empty()) earlier_contacts_.swap(phones);
        throw;
    }
}

template <typename Attempt>
auto TeamLeadStore::stoppable_with_one_retry_locked(Connection& conn, const StopToken* stop, const Attempt& attempt) {
    const StopScope scope(conn, stop);
    // A connection that broke since its last use is only found out by a statement: one more
    // try on a new connection. A connection that could not be made at all, or that was given
    // up on for not answering, is not tried twice.
    const bool had_connection = conn.pg != nullptr;
    const auto started = std::chrono::steady_clock::now();
    for (int tries = 0;; ++tries) {
        try {
            return attempt();
        } catch (const TeamUnavailable&) {
            if (tries > 0 || !had_connection || std::chrono::steady_clock::now() - started >= answer_wait_) throw;
        }
    }
}

ClaimResult TeamLeadStore::claim(const Contact& lead, const StopToken* stop) {
    const auto lock = lock_for_call(send_, stop);
    if (!lock) throw StopRequested{};
    // The claim is safe to repeat, as this desktop wins its own claim again. It commits only
    // when its answer is in: a claim whose wait was cut short by a stop is never left behind.
    return stoppable_with_one_retry_locked(send_, stop, [&] {
        push_earlier_contacts_locked(connection_locked(send_));
        ClaimResult result = ClaimResult::TakenByTeam;
        const std::string id = desktop_id();
        in_transaction_locked(send_, [&] {
            const Result r = run_locked(send_,
                                        "INSERT INTO korvante_claims (telefono, desktop, nombre) VALUES ($1, $2, $3) "
                                        "ON CONFLICT (telefono) DO UPDATE SET claimed_at = korvante_claims.claimed_at "
                                        "WHERE korvante_claims.desktop = EXCLUDED.desktop "
                                        "RETURNING (xmax = 0) AS inserted",
                                        {lead.telefono, id, lead.nombre});
            if (PQntuples(r.get()) != 1) return;
            // A row the statement inserted has no deleting transaction yet; one it updated
            // (this desktop's own earlier claim) has.
            result = std::string_view(PQgetvalue(r.get(), 0, 0)) == "t" ? ClaimResult::Won : ClaimResult::Renewed;
        });
        return result;
    });
}

void TeamLeadStore::release_claim(const std::string& phone) {
    const auto lock = lock_for_call(send_, nullptr);
    if (!lock) return;
    try {
        run_locked(connection_locked(send_), "DELETE FROM korvante_claims WHERE telefono = $1 AND desktop = $2",
            {phone, desktop_id()});
    } catch (const StoreError&) {
    } catch (const StopRequested&) {
    }
}

void TeamLeadStore::log_team_activity(const std::vector<ActivityRow>& rows) {
    {
        const std::lock_guard lock(unsaved_mutex_);
        unsaved_activity_.insert(unsaved_activity_.end(), rows.begin(), rows.end());
    }
    keep_unsaved_activity();
}

void TeamLeadStore::keep_unsaved_activity() {
    const std::lock_guard lock(unsaved_mutex_);
    if (unsaved_activity_.empty()) return;
    try {
        local_->enqueue_activity(unsaved_activity_);
        unsaved_activity_.clear();
    } catch (const StoreError&) {
        // Held here, in order, until the file takes them (or the close keeps them elsewhere).
    }
}

std::vector<ActivityRow> TeamLeadStore::take_unsaved_activity() {
    const std::lock_guard lock(unsaved_mutex_);
    return std::exchange(unsaved_activity_, {});
}

std::optional<int> TeamLeadStore::team_sent_today() {
    const auto lock = lock_for_call(sync_, nullptr);
    if (!lock) return std::nullopt;
    if (sync_.pg == nullptr && std::chrono::steady_clock::now() - sync_.last_failure < DASHBOARD_RETRY)
        return std::nullopt;
    try {
        push_locked(sync_);
        // "Today" is the server's date in the program's time zone, whatever the desktops'
        // clocks say; rows kept before the moment was recorded fall back to their own text.
        const Result r = run_locked(
            connection_locked(sync_),
            "SELECT count(*) FROM korvante_activity WHERE accion IN ('enviado_sel', 'lote_open') AND "
            "CASE WHEN at IS NULL THEN left(ts, 10) = to_char(now() AT TIME ZONE $1, 'YYYY-MM-DD') "
            "ELSE (at AT TIME ZONE $1)::date = (now() AT TIME ZONE $1)::date END",
            {team_time_zone()});
        return std::stoi(PQgetvalue(r.get(), 0, 0));
    } catch (const StoreError&) {
        return std::nullopt;
    } catch (const StopRequested&) {
        return std::nullopt;
    }
}

void TeamLeadStore::sync(const StopToken* stop) {
    keep_unsaved_activity();
    // A sync already under way (the dashboard's, a pull) is not waited for past a stop: what
    // waits here goes with the next one.
    const auto lock = lock_for_call(sync_, stop);
    if (!lock) return;
    const StopScope scope(sync_, stop);
    if (interrupted_locked(sync_)) return;
    try {
        push_earlier_contacts_locked(connection_locked(sync_));
        push_locked(sync_);
        push_statuses_locked(connection_locked(sync_));
    } catch (const StoreError&) {
        // Kept locally; the next sync hands it over.
    } catch (const StopRequested&) {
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

bool TeamLeadStore::do_not_contact(const std::string& phone, const StopToken* stop) {
    if (local_->do_not_contact(phone, stop)) return true;
    // Another desktop's "No contactar" may not have been pulled yet: the server has the last word.
    const auto lock = lock_for_call(send_, stop);
    if (!lock) throw StopRequested{};
    return stoppable_with_one_retry_locked(send_, stop, [&] {
        // This desktop's own later change of the lead counts over what the server has.
        push_statuses_locked(connection_locked(send_), &phone);
        const Result r = run_locked(send_,
                                    "SELECT etapa::text FROM korvante_status WHERE telefono = $1", {phone});
        return PQntuples(r.get()) == 1 &&
               std::string_view(PQgetvalue(r.get(), 0, 0)) == std::to_string(stage_code(Stage::NoContactar));
    });
}

namespace {

// Whether the pushed part (etapa or notas) is newer than the server's, by the server's
// moments; one that has none (kept before they were recorded) is older than any that has. Two
// without any compare by their texts, as they always did.
std::string pushed_is_newer(const std::string& part) {
    const std::string ts = "_ts";
    const std::string at = "_at";
    return "coalesce(EXCLUDED." + part + ts + " >= korvante_status." + part + ts + ", korvante_status." + part + ts +
           " IS NULL AND (EXCLUDED." + part + ts + " IS NOT NULL OR EXCLUDED." + part + at +
           " >= korvante_status." + part + at + "))";
}

// A part's moment on the server's clock: the one the server gave it, when it came from there;
// else its age on this desktop (now less its local time, both read here, so that neither the
// desktop's clock nor its zone matters) taken from the server's now.
std::string server_moment(int kept, int age) {
    const std::string k = std::to_string(kept);
    const std::string a = std::to_string(age);
    return "coalesce(nullif($" + k + ", '')::timestamp AT TIME ZONE 'UTC', now() - make_interval(secs => nullif($" + a +
           ", '')::double precision))";
}

// The server's moment as pulled, to be given back as it is.
std::string moment_text(const std::string& column) {
    return "coalesce(to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US'), '')";
}

}  // namespace

void TeamLeadStore::push_statuses_locked(Connection& conn, const std::string* phone) {
    // Each part keeps the newer of the two: the stage by when it changed, the notes and
    // follow-up by when they did, the first chat's date the earliest.
    static const std::string upsert =
        "INSERT INTO korvante_status (telefono, etapa, etapa_at, notas, seguimiento, notas_at, plantilla, "
        "contactado_at, changed_by, etapa_ts, notas_ts) VALUES ($1, $2::smallint, $3, $4, $5, $6, $7, $8, $9, " +
        server_moment(10, 11) + ", " + server_moment(12, 13) +
        ") ON CONFLICT (telefono) DO UPDATE SET "
        "etapa = CASE WHEN " + pushed_is_newer("etapa") + " THEN EXCLUDED.etapa ELSE korvante_status.etapa END, "
        "etapa_at = CASE WHEN " + pushed_is_newer("etapa") + " THEN EXCLUDED.etapa_at ELSE korvante_status.etapa_at END, "
        "etapa_ts = CASE WHEN " + pushed_is_newer("etapa") + " THEN EXCLUDED.etapa_ts ELSE korvante_status.etapa_ts END, "
        "notas = CASE WHEN " + pushed_is_newer("notas") + " THEN EXCLUDED.notas ELSE korvante_status.notas END, "
        "seguimiento = CASE WHEN " + pushed_is_newer("notas") +
        " THEN EXCLUDED.seguimiento ELSE korvante_status.seguimiento END, "
        "notas_at = CASE WHEN " + pushed_is_newer("notas") + " THEN EXCLUDED.notas_at ELSE korvante_status.notas_at END, "
        "notas_ts = CASE WHEN " + pushed_is_newer("notas") + " THEN EXCLUDED.notas_ts ELSE korvante_status.notas_ts END, "
        "plantilla = CASE WHEN EXCLUDED.contactado_at <> '' AND EXCLUDED.plantilla <> '' THEN EXCLUDED.plantilla "
        "ELSE korvante_status.plantilla END, "
        "contactado_at = CASE WHEN korvante_status.contactado_at = '' THEN EXCLUDED.contactado_at "
        "WHEN EXCLUDED.contactado_at = '' THEN korvante_status.contactado_at "
        "ELSE least(EXCLUDED.contactado_at, korvante_status.contactado_at) END, "
        "changed_by = EXCLUDED.changed_by, changed_at = now(), rev = nextval('korvante_status_rev'), "
        "tx = pg_current_xact_id()";
    const auto pending = local_->unpushed_statuses();
    if (pending.empty()) return;
    const std::string id = desktop_id();
    const std::time_t desktop_now = std::time(nullptr);
    const auto age = [&](const std::string& at) {
        const std::optional<std::time_t> local = local_time_from_kpi_timestamp(at);
        return local ? std::to_string(std::max(0.0, std::difftime(desktop_now, *local))) : std::string();
    };
    for (const auto& p : pending) {
        if (phone != nullptr && p.telefono != *phone) continue;
        if (interrupted_locked(conn)) throw StopRequested{};
        const LeadStatus& st = p.status;
        run_locked(conn, upsert.c_str(),
                   {p.telefono, std::to_string(stage_code(st.stage)), st.stage_at, st.notas, st.seguimiento,
                    st.notas_at, st.plantilla, st.contactado_at, id, p.server_at.stage, age(st.stage_at),
                    p.server_at.notes, age(st.notas_at)});
        local_->mark_status_pushed(p.telefono, p.pending);
    }
}

StatusMap TeamLeadStore::pull_team_statuses(std::string* problem, const StopToken* stop) {
    // Rows held since korvante.db was locked wait in its outbox from now on, for the next sync.
    keep_unsaved_activity();
    StatusMap changed;
    const auto lock = lock_for_call(sync_, stop);
    if (!lock) return changed;
    const StopScope scope(sync_, stop);
    try {
        push_statuses_locked(connection_locked(sync_));
        // The revision floor is an earlier version's mark.
        const std::string floor = local_->meta("status_pulled_up_to").value_or("0");
        const PullMark mark = read_mark(local_->meta("status_pull_mark"));
        static const std::string pull =
            "SELECT rev, telefono, etapa::text, etapa_at, notas, seguimiento, notas_at, plantilla, contactado_at, "
            "changed_by, tx::text, " + moment_text("etapa_ts") + ", " + moment_text("notas_ts") +
            " FROM korvante_status WHERE " + SETTLED +
            " AND (tx, rev) > ($1::xid8, $2::bigint) AND rev > $3::bigint ORDER BY tx, rev";
        const Result r = run_locked(connection_locked(sync_), pull.c_str(), {mark.tx, mark.id, floor});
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
            if (local_->keep_pulled_status(value(1), st, {value(11), value(12)})) changed[value(1)] = st;
        }
        if (n > 0) {
            local_->set_meta("status_pull_mark",
                             std::string(PQgetvalue(r.get(), n - 1, 10)) + "/" + PQgetvalue(r.get(), n - 1, 0));
        }
    } catch (const StoreError& e) {
        // What was changed here waits locally; the team's changes come with the next pull.
        if (problem != nullptr) *problem = e.what();
    } catch (const StopRequested&) {
        // Stopped, or the window is closing.
    }
    return changed;
}

std::unique_ptr<LeadStore> open_lead_store(const std::filesystem::path& folder, const std::string& database_url,
                                           const std::string& earlier_desktop_id) {
    auto local = std::make_unique<SqliteLeadStore>(folder.empty() ? std::filesystem::path(LEAD_DB_FILE)
                                                                  : folder / LEAD_DB_FILE);
    if (database_url.empty()) return local;
    return std::make_unique<TeamLeadStore>(std::move(local), database_url, earlier_desktop_id);
}

std::unique_ptr<LeadStore> open_lead_store_from_env(const std::filesystem::path& folder,
                                                    const std::function<std::string()>& earlier_desktop_id) {
    const char* url = std::getenv(DATABASE_URL_ENV);
    const std::string database_url = url != nullptr ? url : "";
    return open_lead_store(folder, database_url,
                           database_url.empty() || !earlier_desktop_id ? std::string() : earlier_desktop_id());
}

}  // namespace korvante
