// What korvante.db could not take by the close, kept in a file for the next start.

#include "records/pending_writes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/full_disk.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

using Kind = ContactTable::StoreOp::Kind;

PendingWrites some_writes() {
    PendingWrites writes;
    writes.leads.push_back({Kind::Add,
                            {Contact{"Bar \"Uno\"", "+5493415550201", "uno.com", "a@uno.com", "@uno", "fb",
                                     LineType::Mobile, "+5493415550299"},
                             Contact{"Ñandú", "+543415550202", "", "", "", "", LineType::Fixed}}});
    writes.leads.push_back({Kind::Clear, {}});
    writes.leads.push_back(
        {Kind::Complete, {Contact{"Tres", "+5493415550203", "", "t@tres.com", "", "", LineType::Unknown}}});
    writes.activity.push_back(
        ActivityRow{"2026-03-01 10:00:00", "Rosario", "enviado_sel", "Bar", "+5493415550201", ""});
    return writes;
}

void expect_same(const PendingWrites& read, const PendingWrites& written) {
    ASSERT_EQ(read.leads.size(), written.leads.size());
    for (std::size_t i = 0; i < read.leads.size(); ++i) {
        EXPECT_EQ(read.leads[i].kind, written.leads[i].kind) << i;
        EXPECT_EQ(read.leads[i].leads, written.leads[i].leads) << i;
    }
    ASSERT_EQ(read.activity.size(), written.activity.size());
    EXPECT_EQ(read.activity[0].accion, written.activity[0].accion);
    EXPECT_EQ(read.activity[0].telefono, written.activity[0].telefono);
}

}  // namespace

TEST(PendingWritesFile, KeptBesideKorvanteDbOrElseInTheOtherFolderAndReadBackWhole) {
    const struct {
        const char* name;
        bool data_folder_takes_it;
    } cases[] = {{"data folder", true}, {"data folder full", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        TempDir other;
        const PendingWritesFile file(data.path(), other.path() / "config");
        // A folder where the file would go stands for a folder that cannot take it.
        if (!c.data_folder_takes_it)
            std::filesystem::create_directory(file.path());
        const PendingWrites written = some_writes();
        EXPECT_EQ(written.lead_count(), 3u);

        const std::filesystem::path kept = file.save(written);
        EXPECT_EQ(kept, c.data_folder_takes_it ? file.path() : file.fallback_path());
        EXPECT_TRUE(std::filesystem::is_regular_file(kept));
        std::string problem;
        expect_same(PendingWritesFile(data.path(), other.path() / "config").load(&problem), written);
        EXPECT_EQ(problem, "");

        // Nothing left to keep: the file goes.
        EXPECT_EQ(file.save({}), std::filesystem::path());
        EXPECT_FALSE(std::filesystem::is_regular_file(kept));
        EXPECT_TRUE(file.load().empty());
    }
}

// A data folder on a full disk: the side file goes to the other folder, whole, rather than an
// empty file taken for a saved one beside korvante.db.
TEST(PendingWritesFile, OnAFullDiskTheWritesGoWholeToTheOtherFolder) {
    FullDisk disk;
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    ASSERT_TRUE(disk.fill());
    TempDir other;
    const PendingWritesFile file(disk.path(), other.path());
    const PendingWrites written = some_writes();
    EXPECT_EQ(file.save(written), file.fallback_path());
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    expect_same(PendingWritesFile(disk.path(), other.path()).load(), written);
}

TEST(PendingWritesFile, EachDataFolderHasItsOwnFileInTheOtherFolder) {
    TempDir data_a;
    TempDir data_b;
    TempDir other;
    EXPECT_NE(PendingWritesFile(data_a.path(), other.path()).fallback_path(),
              PendingWritesFile(data_b.path(), other.path()).fallback_path());
}

TEST(PendingWritesFile, AFileThatCannotBeReadIsSetAsideNotOverwritten) {
    TempDir data;
    const PendingWritesFile file(data.path(), data.path());
    write_file(file.path(), "{\"leads\": [{\"cambio\": \"agregar\", \"leads\": [{\"nombre\": 1}]}]");
    std::string problem;
    EXPECT_TRUE(file.load(&problem).empty());
    EXPECT_NE(problem.find("se guardó aparte como korvante-pendientes.json.unreadable-"), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}
