#pragma once

// A real PostgreSQL server for one test program: initdb on a temporary data folder, started
// with pg_ctl on a free port of 127.0.0.1 (and a socket folder of its own), stopped at the end.
// PostgreSQL refuses to run as root, so under root its programs run as the "postgres" user.
// KORVANTE_PG_BINDIR (from CMake, `pg_config --bindir`) names the folder of its programs.

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace korvante::testing {

class PgServer {
public:
    PgServer() {
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (pw == nullptr) {
                error_ = "no \"postgres\" user to run the server as";
                return;
            }
            as_user_ = "runuser -u postgres -- ";
            if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error_ = "cannot hand the temporary folder to postgres";
                return;
            }
        }
        port_ = free_port();
        if (!run("initdb -D " + data() + " -U postgres --auth=trust -E UTF8 --no-sync > " + (dir_ / "initdb.log").string() + " 2>&1")) {
            error_ = "initdb failed: " + read_file(dir_ / "initdb.log");
            return;
        }
        if (!start()) {
            error_ = "the server did not start: " + read_file(dir_ / "server.log");
            return;
        }
        if (!admin("CREATE DATABASE korvante")) error_ = "CREATE DATABASE failed";
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        if (running_) stop();
    }

    // Empty when the server runs.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // A connection URI for the test database; the password is never checked (trust).
    std::string url(const std::string& password = "") const {
        return "postgresql://postgres" + (password.empty() ? "" : ":" + password) + "@127.0.0.1:" +
               std::to_string(port_) + "/korvante";
    }

    bool start() {
        running_ = run("pg_ctl -D " + data() + " -l " + log() + " -w -t 60 -o \"-p " + std::to_string(port_) +
                       " -k " + dir_.path().string() + " -c listen_addresses=127.0.0.1 -c fsync=off\" start > /dev/null");
        return running_;
    }
    // A fast stop: the open connections are cut, as when the server goes down.
    bool stop() {
        const bool stopped = run("pg_ctl -D " + data() + " -m fast -w -t 60 stop > /dev/null");
        running_ = !stopped;
        return stopped;
    }

    // One statement on the test database as the superuser; its first value, or "" on failure.
    std::string query(const std::string& sql, const std::string& db = "korvante") const {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + db;
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) return "";
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), &PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) return PQgetvalue(r.get(), 0, 0);
        return PQresultStatus(r.get()) == PGRES_COMMAND_OK ? "ok" : "";
    }

    // Connections over TCP as `role` must give its password from now on (the others are
    // still trusted).
    bool require_password(const std::string& role) {
        const std::filesystem::path hba = dir_ / "data" / "pg_hba.conf";
        const std::string rules = "host all " + role + " 127.0.0.1/32 scram-sha-256\n" + read_file(hba);
        std::ofstream(hba, std::ios::trunc) << rules;
        if (!run("pg_ctl -D " + data() + " reload > /dev/null")) return false;
        // The server reads the rules again on its own time: until a connection without the
        // password is refused.
        const std::string conninfo =
            "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + role + " dbname=postgres";
        for (int i = 0; i < 250; ++i) {
            std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
            if (PQstatus(conn.get()) != CONNECTION_OK) return true;
            ::usleep(20000);
        }
        return false;
    }

private:
    bool admin(const std::string& sql) const { return query(sql, "postgres") == "ok"; }
    std::string data() const { return (dir_ / "data").string(); }
    std::string log() const { return (dir_ / "server.log").string(); }
    bool run(const std::string& command) const {
        const std::string line = as_user_ + std::string(KORVANTE_PG_BINDIR) + "/" + command;
        return std::system(line.c_str()) == 0;
    }
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
    }

    TempDir dir_;
    std::string as_user_;
    std::string error_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace korvante::testing
