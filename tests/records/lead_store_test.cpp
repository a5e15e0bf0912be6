// The lead list's embedded database, on real files in a temporary folder.

#include "records/sqlite_lead_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/contact_table.h"
#include "records/team_lead_store.h"
#include "support/sqlite_locker.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

Contact lead(const std::string& name, const std::string& phone, LineType tipo = LineType::Mobile) {
    return Contact{name, phone, "web.com.ar", "a@web.com.ar", "@ig", "fb", tipo};
}

std::vector<std::string> phones(const std::vector<Contact>& leads) {
    std::vector<std::string> out;
    for (const Contact& c : leads) out.push_back(c.telefono);
    return out;
}

constexpr std::chrono::milliseconds SHORT_WAIT(50);

}  // namespace

TEST(SqliteLeadStore, ALockedFileIsWaitedForAndReadWhenFreeNeverReplaced) {
    TempDir dir;
    SqliteLeadStore(dir / LEAD_DB_FILE).add_leads({lead("Uno", "+5493415550001"), lead("Dos", "+5493415550002")});
    auto locker = std::make_unique<SqliteLocker>(dir / LEAD_DB_FILE);
    SqliteLeadStore store(dir / LEAD_DB_FILE, SHORT_WAIT);
    EXPECT_THROW(store.load_leads(), StoreBusy);
    EXPECT_THROW(store.load_leads(), StoreBusy);
    EXPECT_EQ(store.start_note(), "");
    locker.reset();
    EXPECT_EQ(phones(store.load_leads()), (std::vector<std::string>{"+5493415550001", "+5493415550002"}));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
}

TEST(ContactTableStore, WritesThatFailWhileTheFileIsLockedAreKeptAndMadeInOrderLater) {
    TempDir dir;
    SqliteLeadStore(dir / LEAD_DB_FILE).add_leads({lead("Viejo", "+5493415550009")});
    SqliteLeadStore store(dir / LEAD_DB_FILE, SHORT_WAIT);
    ContactTable table;
    table.attach_store(&store);
    auto locker = std::make_unique<SqliteLocker>(dir / LEAD_DB_FILE);
    // A city, a clear, and two more cities while another program holds the file.
    const ContactTable::MergeResult first = table.merge({lead("Uno", "+5493415550001")});
    EXPECT_NE(first.store_error.find("se guardarán cuando se pueda"), std::string::npos) << first.store_error;
    table.clear_later();
    EXPECT_NE(table.merge({lead("Dos", "+5493415550002")}).store_error, "");
    EXPECT_NE(table.merge({lead("Tres", "+5493415550003")}).store_error, "");
    EXPECT_TRUE(table.writes_pending());
    locker.reset();
    const ContactTable::WriteOutcome written = table.write_pending();
    EXPECT_EQ(written.error, "");
    EXPECT_TRUE(written.recovered);
    EXPECT_FALSE(table.writes_pending());
    EXPECT_EQ(phones(SqliteLeadStore(dir / LEAD_DB_FILE).load_leads()),
              (std::vector<std::string>{"+5493415550002", "+5493415550003"}));
}

TEST(SqliteLeadStore, ARestartFindsTheListAsItWasAndAClearedListStaysEmpty) {
    TempDir dir;
    const std::vector<Contact> rosario = {lead("Zeta", "+5493415550003"), lead("Ábaco", "+5493415550001", LineType::Fixed)};
    const std::vector<Contact> cordoba = {lead("casa", "+5493515550002"),
                                          Contact{"Sin web, \"comillas\"", "+5493515550009", "", "", "", "", {}}};
    {
        ContactTable table;
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        table.attach_store(&store);
        EXPECT_TRUE(table.merge(rosario).store_error.empty());
        // A phone already listed stays with its first record.
        EXPECT_TRUE(table.merge({lead("Zeta otra vez", "+5493415550003")}).store_error.empty());
        EXPECT_TRUE(table.merge(cordoba).store_error.empty());
    }
    ContactTable table;
    SqliteLeadStore store(dir / LEAD_DB_FILE);
    EXPECT_EQ(store.start_note(), "");
    table.attach_store(&store);
    std::vector<Contact> expected = rosario;
    expected.insert(expected.end(), cordoba.begin(), cordoba.end());
    EXPECT_EQ(table.snapshot(), expected);

    EXPECT_EQ(table.clear(), "");
    EXPECT_TRUE(SqliteLeadStore(dir / LEAD_DB_FILE).load_leads().empty());
}

namespace {

// A korvante.db written before leads had a WhatsApp of their own, made by Python's sqlite3 (a
// writer that shares nothing with the store).
bool write_first_version_database(const std::filesystem::path& file) {
    TempDir scratch;
    write_file(scratch / "old_db.py", R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE leads (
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
CREATE TABLE team_outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT NOT NULL, ciudad TEXT NOT NULL,
    accion TEXT NOT NULL, nombre TEXT NOT NULL, telefono TEXT NOT NULL, extra TEXT NOT NULL);
INSERT INTO leads (telefono, nombre, website, email, instagram, facebook, tipo_linea)
    VALUES ('+5493414217788', 'Fijo Viejo', 'fijo.com.ar', '', '', '', 2);
PRAGMA user_version = 1;
""")
db.commit()
)PY");
    const std::string command = "python3 '" + (scratch / "old_db.py").string() + "' '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(SqliteLeadStore, KeepsTheSiteWhatsAppAndFillsItWhenTheLeadIsMetAgain) {
    TempDir dir;
    ASSERT_TRUE(write_first_version_database(dir / LEAD_DB_FILE));
    Contact old_fixed{"Fijo Viejo", "+5493414217788", "fijo.com.ar", "", "", "", LineType::Fixed};
    Contact with_whatsapp = lead("Con WhatsApp", "+5493415550001", LineType::Fixed);
    with_whatsapp.whatsapp = "+5493415559999";
    {
        ContactTable table;
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        EXPECT_EQ(store.start_note(), "");
        table.attach_store(&store);
        // The lead of the earlier file is there, without a WhatsApp.
        EXPECT_EQ(table.snapshot(), std::vector<Contact>{old_fixed});
        EXPECT_TRUE(table.merge({with_whatsapp}).store_error.empty());

        // Met again with a WhatsApp: the number fills the empty one and nothing else changes;
        // one the lead has already is not replaced.
        Contact again{"Otro nombre", "+5493414217788", "otra.com.ar", "otro@otra.com.ar", "", "", LineType::Mobile};
        again.whatsapp = "+5493416660000";
        Contact replaced = with_whatsapp;
        replaced.whatsapp = "+5493417770000";
        const ContactTable::MergeResult merged = table.merge({again, replaced});
        EXPECT_TRUE(merged.added.empty());
        old_fixed.whatsapp = "+5493416660000";
        EXPECT_EQ(merged.filled, std::vector<Contact>{old_fixed});
        EXPECT_EQ(table.snapshot(), (std::vector<Contact>{old_fixed, with_whatsapp}));
    }
    EXPECT_EQ(SqliteLeadStore(dir / LEAD_DB_FILE).load_leads(), (std::vector<Contact>{old_fixed, with_whatsapp}));
}

TEST(SqliteLeadStore, ADamagedDatabaseIsSetAsideAndAFreshOneStarted) {
    // A database whose pages were overwritten in the middle, and a file that is no database.
    TempDir source;
    {
        SqliteLeadStore store(source / LEAD_DB_FILE);
        std::vector<Contact> many;
        for (int i = 0; i < 2000; ++i) many.push_back(lead("Negocio " + std::to_string(i), "+54911" + std::to_string(40000000 + i)));
        store.add_leads(many);
    }
    std::string damaged = read_file(source / LEAD_DB_FILE);
    ASSERT_GT(damaged.size(), 40000u);
    for (std::size_t i = 8192; i < 24576; ++i) damaged[i] = static_cast<char>(i * 7);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"pages overwritten", damaged}, {"not a database", std::string(5000, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / LEAD_DB_FILE, c.bytes);
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        EXPECT_TRUE(store.load_leads().empty());
        EXPECT_EQ(store.start_note().rfind("⚠️ korvante.db estaba dañada: se guardó aparte como korvante.db.unreadable-", 0),
                  0u)
            << store.start_note();
        store.add_leads({lead("Nuevo", "+5493415550000")});
        EXPECT_EQ(phones(SqliteLeadStore(dir / LEAD_DB_FILE).load_leads()), std::vector<std::string>{"+5493415550000"});
        // The damaged file is kept whole beside the new one.
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind("korvante.db.unreadable-", 0) != 0) continue;
            ++aside;
            EXPECT_EQ(read_file(entry.path()), c.bytes);
        }
        EXPECT_EQ(aside, 1);
    }
}

TEST(SqliteLeadStore, AFolderThatCannotHoldTheDatabaseKeepsTheListUntilItCan) {
    TempDir dir;
    // A plain file where the folder should be: nothing can be created there.
    const std::filesystem::path folder = dir / "datos";
    write_file(folder, "");
    SqliteLeadStore store(folder / LEAD_DB_FILE);
    EXPECT_EQ(store.start_note(), "");
    try {
        store.add_leads({lead("Uno", "+5493415550001")});
        ADD_FAILURE() << "the write did not fail";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("siguen en la lista y se guardarán cuando se pueda"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(phones(store.load_leads()), std::vector<std::string>{"+5493415550001"});
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));

    // The folder is there now: the next city's write carries the whole list.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    store.add_leads({lead("Dos", "+5493415550002")});
    EXPECT_EQ(phones(SqliteLeadStore(folder / LEAD_DB_FILE).load_leads()),
              (std::vector<std::string>{"+5493415550001", "+5493415550002"}));
}

// Team mode: the name in the team belongs to the working folder, kept in its korvante.db.
TEST(SqliteLeadStore, EachWorkingFolderIsADesktopOfTheTeamOfItsOwn) {
    TempDir dir;
    const auto identity = [&](const std::string& folder, const std::string& earlier = {}) {
        std::filesystem::create_directories(dir / folder);
        SqliteLeadStore store(dir / folder / LEAD_DB_FILE);
        store.join_team(earlier);
        return store.team_identity();
    };
    // The name an earlier version kept for the user goes to a folder that has none yet.
    const std::string first = identity("primera", "escritorio-viejo");
    EXPECT_EQ(first, "escritorio-viejo");
    EXPECT_EQ(identity("primera", "otro"), first);
    EXPECT_EQ(identity("primera"), first);
    const std::string second = identity("segunda");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(identity("segunda"), second);

    // A copied folder, korvante.db and all, is a desktop of its own from its first use; the
    // original stays itself.
    std::filesystem::copy(dir / "primera", dir / "copia", std::filesystem::copy_options::recursive);
    const std::string copy = identity("copia", "escritorio-viejo");
    EXPECT_NE(copy, first);
    EXPECT_NE(copy, second);
    EXPECT_EQ(identity("copia"), copy);
    EXPECT_EQ(identity("primera"), first);

    // A store alone is in no team.
    EXPECT_EQ(SqliteLeadStore(dir / "primera" / LEAD_DB_FILE).team_identity(), "");
}

TEST(TeamServerName, NamesUserHostPortAndDatabaseButNeverThePassword) {
    const char* invalid = "(dirección de servidor no válida)";
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://ana:s3cr3t@db.agencia.com.ar:6432/leads", "ana@db.agencia.com.ar:6432/leads"},
        {"postgresql://ana:s3cr3t@db.agencia.com.ar/leads?sslmode=require", "ana@db.agencia.com.ar:5432/leads"},
        {"postgresql:///leads?host=/var/run/postgresql&password=s3cr3t", "/var/run/postgresql:5432/leads"},
        {"host=10.0.0.5 port=5433 dbname=equipo password=s3cr3t", "10.0.0.5:5433/equipo"},
        {"postgresql://ana@db:5432/leads", "ana@db:5432/leads"},
        {"postgresql://ana:s3%2Fcr3t@db/leads", "ana@db:5432/leads"},
        // Passwords written without encoding: libpq misreads them, or cannot read them at all.
        {"postgresql://ana:s3cr3t@[", invalid},
        {"postgresql://korvante:Pa/ss9Secret@db:5432/korvante", invalid},
        {"postgresql://korvante:Pa@ss9Secret@db:5432/korvante", invalid},
        {"postgresql://korvante:Pa%ss9Secret@db:5432/korvante", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(masked_server_name(c.url), c.shown);
    }
}
