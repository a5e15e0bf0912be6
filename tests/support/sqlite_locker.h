#pragma once

// Another program holding an SQLite database locked for as long as this object lives. On a file
// nobody has open, nobody else can read or write it (exclusive locking mode); on one another
// connection has open in WAL mode, that connection can read but not write (a write
// transaction held open).

#include <sqlite3.h>

#include <filesystem>
#include <memory>

namespace korvante::testing {

class SqliteLocker {
public:
    explicit SqliteLocker(const std::filesystem::path& file) {
        sqlite3* db = nullptr;
        sqlite3_open(file.string().c_str(), &db);
        db_.reset(db);
        if (sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM leads;", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db, "PRAGMA locking_mode = NORMAL", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        }
    }

private:
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

}  // namespace korvante::testing
