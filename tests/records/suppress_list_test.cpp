#include "records/suppress_list.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/full_disk.h"
#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::read_file;
using korvante::testing::TempDir;
using korvante::testing::write_file;

TEST(SuppressList, LoadsAnyLayout) {
    struct Case {
        const char* name;
        std::string content;
        PhoneSet expected;
    } cases[] = {
        {"spaces, repeats and blank lines", "  +5493415550000 \n\n+5493415550000\n   \n", {"+5493415550000"}},
        {"CR LF line ends", "+541143210000\r\n+5493415550000\r\n", {"+541143210000", "+5493415550000"}},
        {"CR line ends", "+541143210000\r+5493415550000", {"+541143210000", "+5493415550000"}},
        {"inner spaces stay", "+54 9 341 555 0000\n", {"+54 9 341 555 0000"}},
        {"unicode white space trimmed", "\xC2\xA0+5491100001111\t\n", {"+5491100001111"}},
        {"non-phone lines kept", "hola\n", {"hola"}},
        {"byte-order mark ignored", "\xEF\xBB\xBF+5491100001111\n", {"+5491100001111"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "s.txt", c.content);
        EXPECT_EQ(load_suppress(dir / "s.txt").numbers, c.expected) << c.name;
    }
}

// A byte-order mark inside the file (two files joined, a line pasted from one) used to stay
// in its entry: that number then never matched its lead, and when such an entry came first
// the next save wrote it at the start of the file, where loading took it for the file's mark.
TEST(SuppressList, ByteOrderMarkAtAnEntrysEdgeIsNoPartOfIt) {
    TempDir dir;
    write_file(dir / "s.txt", "+5491100001111\n  \xEF\xBB\xBF+5493415550000\xEF\xBB\xBF \r\n\xEF\xBB\xBF\n");
    const PhoneSet expected{"+5491100001111", "+5493415550000"};
    EXPECT_EQ(load_suppress(dir / "s.txt").numbers, expected);

    // Found by tests/fuzz/load_suppress_fuzz: the lone entry did not survive a save and a load.
    write_file(dir / "s.txt", "  \xEF\xBB\xBF+5.4911054929665");
    const PhoneSet loaded = load_suppress(dir / "s.txt").numbers;
    EXPECT_EQ(loaded, PhoneSet{"+5.4911054929665"});
    ASSERT_TRUE(save_suppress(loaded, dir / "s.txt"));
    EXPECT_EQ(load_suppress(dir / "s.txt").numbers, loaded);
}

TEST(SuppressList, MissingFileGivesEmptySetAndCreatesNothing) {
    TempDir dir;
    EXPECT_TRUE(load_suppress(dir / "s.txt").numbers.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "s.txt"));
}

TEST(SuppressList, FileThatCannotBeOpenedIsUnreadable) {
    TempDir dir;
    std::filesystem::create_directories(dir / "s.txt" / "inner");
    const SuppressLoad loaded = load_suppress(dir / "s.txt");
    EXPECT_TRUE(loaded.unreadable);
    EXPECT_TRUE(loaded.numbers.empty());
    EXPECT_TRUE(loaded.loses_data());
}

TEST(SuppressList, SavesSortedByCharacterCodeWithoutFinalLineBreak) {
    TempDir dir;
    EXPECT_TRUE(save_suppress({"+5493415550000", "+541143210000", "+5411999", "+541112345678"}, dir / "s.txt"));
    EXPECT_EQ(read_file(dir / "s.txt"), "+541112345678\n+541143210000\n+5411999\n+5493415550000");

    EXPECT_TRUE(save_suppress({}, dir / "s.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "s.txt"));
    EXPECT_EQ(read_file(dir / "s.txt"), "");
}

TEST(SuppressList, RoundTripsThroughTheFile) {
    TempDir dir;
    const PhoneSet numbers{"+5493415550000", "+541143210000", "+12125550100"};
    ASSERT_TRUE(save_suppress(numbers, dir / "s.txt"));
    EXPECT_EQ(load_suppress(dir / "s.txt").numbers, numbers);
}

// One line in another encoding (a number typed with a Latin-1 note) used to empty the whole
// history, and the next batch wrote to every business again.
TEST(SuppressList, LineThatIsNotUtf8IsSkippedAndTheFileSetAsideBeforeTheFirstSave) {
    TempDir dir;
    const std::string history = "+5493415550000\r\n+5493415550001\r\nN\xFAmero de Jos\xE9\r\n+5493415550002";
    write_file(dir / "s.txt", history);
    const PhoneSet three{"+5493415550000", "+5493415550001", "+5493415550002"};
    const SuppressLoad loaded = load_suppress(dir / "s.txt");
    EXPECT_EQ(loaded.numbers, three);
    EXPECT_EQ(loaded.skipped_lines, 1u);
    EXPECT_FALSE(loaded.unreadable);

    SuppressionSet set(dir / "s.txt");
    set.load();
    EXPECT_EQ(set.snapshot(), three);
    EXPECT_EQ(set.skipped_lines(), 1u);
    // Loading alone leaves the file where it is.
    EXPECT_EQ(read_file(dir / "s.txt"), history);

    ASSERT_TRUE(set.add_and_save("+5491100000000").saved);
    EXPECT_EQ(read_file(dir / "s.txt"), "+5491100000000\n+5493415550000\n+5493415550001\n+5493415550002");
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("s.txt.unreadable-", 0) == 0) {
            ++aside;
            EXPECT_EQ(read_file(entry.path()), history);
        }
    }
    EXPECT_EQ(aside, 1);

    // Later saves just replace the (now readable) file.
    ASSERT_TRUE(set.add_and_save("+5491100000001").saved);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2);
}

TEST(SuppressList, CountsEveryLineThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string content;
        PhoneSet expected;
        std::size_t skipped;
    } cases[] = {
        {"clean file", "+5493415550000\n\n+5493415550001\n", {"+5493415550000", "+5493415550001"}, 0},
        {"every line bad", "\xFF\r\xC3\n\xED\xA0\x80", {}, 3},
        {"bad lines among good ones, CR line ends",
         "\xE9\r+5493415550000\r\xFE\xFF\r+5493415550001",
         {"+5493415550000", "+5493415550001"},
         2},
        {"character cut at the end of the file", "+5493415550000\n+54934155\xC3", {"+5493415550000"}, 1},
        {"good multi-byte text kept", "\xC2\xA0+5493415550000 \n\xE9", {"+5493415550000"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "s.txt", c.content);
        const SuppressLoad loaded = load_suppress(dir / "s.txt");
        EXPECT_EQ(loaded.numbers, c.expected);
        EXPECT_EQ(loaded.skipped_lines, c.skipped);
        EXPECT_FALSE(loaded.unreadable);
    }
}

TEST(SuppressList, FailedSaveReportsFalseAndKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    TempDir dir;
    ASSERT_TRUE(save_suppress({"+5491100000000"}, dir / "s.txt"));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(save_suppress({"+5491100000000", "+5491100000001"}, dir / "s.txt"));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(dir / "s.txt"), "+5491100000000");
}

TEST(SuppressList, SaveThatCannotWriteReportsFalseWithTheReason) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(save_suppress({"+5491100000000"}, dir / "no-such-folder" / "s.txt", &error));
    EXPECT_FALSE(error.empty());
    // The set keeps the phone for the rest of the run even though the file could not take it.
    SuppressionSet set(dir / "no-such-folder" / "s.txt");
    const auto result = set.add_and_save("+5491100000000");
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(set.contains("+5491100000000"));
    std::filesystem::create_directories(dir / "taken" / "inner");
    EXPECT_FALSE(save_suppress({"+5491100000000"}, dir / "taken"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inner"));
}

TEST(SuppressList, AtomicSaveLeavesNoTemporaryFiles) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(save_suppress({"+549110000000" + std::to_string(i)}, dir / "s.txt"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(SuppressList, ClearDeletesTheFileAndIsTrueWhenAbsent) {
    TempDir dir;
    EXPECT_TRUE(clear_suppress_file(dir / "s.txt"));
    write_file(dir / "s.txt", "+5491100000000");
    EXPECT_TRUE(clear_suppress_file(dir / "s.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "s.txt"));
    // No file can be there when its folder is missing or is a plain file: nothing to delete.
    EXPECT_TRUE(clear_suppress_file(dir / "no-such-folder" / "s.txt"));
    write_file(dir / "plain", "no soy una carpeta");
    EXPECT_TRUE(clear_suppress_file(dir / "plain" / "s.txt"));
}

TEST(SuppressList, ClearFailsWhenTheFileCannotBeDeleted) {
    TempDir dir;
    // A non-empty directory under the file's name cannot be removed as a file.
    std::filesystem::create_directories(dir / "s.txt" / "inner");
    EXPECT_FALSE(clear_suppress_file(dir / "s.txt"));
}

// Files written before the normaliser dropped the "15" after the area code and the "0" after
// "+54" hold those numbers in their earlier form.
TEST(SuppressionSet, OldFormEntriesSuppressTheNumbersAsTheyAreWrittenNow) {
    TempDir dir;
    const std::string history =
        "+549341155550110\n"   // "0341 15-555-0110" before
        "+549111555550111\n"   // "011 15-5555-0111" before ...
        "+5491155550111\n"     // ... and again after: both forms in one file
        "+54903415550117\n"    // "+54 (0341) 555-0117" before
        "+5493415550000";
    write_file(dir / "s.txt", history);
    SuppressionSet set(dir / "s.txt");
    set.load();

    for (const char* phone : {"+5493415550110", "+5491155550111", "+5493415550117", "+549341155550110",
                              "+5493415550000"}) {
        EXPECT_TRUE(set.contains(phone)) << phone;
        EXPECT_TRUE(set.with_numbers([&](const PhoneSet& numbers) { return numbers.contains(phone); })) << phone;
    }
    EXPECT_FALSE(set.contains("+5493415550111"));
    // The count and the file are of what was written.
    EXPECT_EQ(set.size(), 5u);
    EXPECT_EQ(set.snapshot(), (PhoneSet{"+549111555550111", "+549341155550110", "+5491155550111", "+54903415550117",
                                        "+5493415550000"}));

    ASSERT_TRUE(set.add_and_save("+5493415550999").saved);
    EXPECT_EQ(read_file(dir / "s.txt"),
              "+54903415550117\n+549111555550111\n+5491155550111\n+549341155550110\n+5493415550000\n+5493415550999");
    EXPECT_TRUE(set.contains("+5493415550110"));

    // A number contacted again in its present form becomes an entry of its own.
    ASSERT_TRUE(set.add_and_save("+5493415550110").saved);
    EXPECT_EQ(set.size(), 7u);
    EXPECT_NE(read_file(dir / "s.txt").find("\n+5493415550110\n"), std::string::npos);

    set.clear();
    EXPECT_FALSE(set.contains("+5493415550117"));
    set.assign({"+549341155550110"});
    EXPECT_TRUE(set.contains("+5493415550110"));
    EXPECT_EQ(set.snapshot(), PhoneSet{"+549341155550110"});
}

TEST(SuppressList, OnAFullDiskTheFileKeepsItsNumbersAndTheSetItsNewOne) {
    korvante::testing::FullDisk disk;
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    write_file(disk / SUPPRESS_FILE, "+5491100000001\n+5491100000002");
    SuppressionSet set(disk / SUPPRESS_FILE);
    set.load();
    ASSERT_TRUE(disk.fill());

    const auto result = set.add_and_save("+5491100000003");
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, "no queda espacio en el disco");
    EXPECT_TRUE(set.contains("+5491100000003"));
    EXPECT_EQ(read_file(disk / SUPPRESS_FILE), "+5491100000001\n+5491100000002");
    SuppressionSet restarted(disk / SUPPRESS_FILE);
    restarted.load();
    EXPECT_EQ(restarted.snapshot(), (PhoneSet{"+5491100000001", "+5491100000002"}));
}
