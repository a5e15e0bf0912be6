// The lead list's embedded database, on real files in a temporary folder.

#include "records/sqlite_lead_store.h"

#include <gtest/gtest.h>

#include <chrono>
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
