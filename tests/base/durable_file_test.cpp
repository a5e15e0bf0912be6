/*
 * Tests replace_file_durably. On a disk with no room left, it must return false, put the reason in
 * the error out-parameter, and leave the old content in place. Through a symlink, it must write
 * the link's target, leave the link a link, and keep the target's permissions. Both tests count
 * the folder's entries afterwards, so any leftover temporary file would show up.
 */
#include "base/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/full_disk.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// Counts every entry directly in the folder, files and links alike, without descending into
// subfolders.
std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(DurableFile, OnAFullDiskTheOldContentStaysAndTheReasonIsGiven) {
    FullDisk disk;
    // A non-empty reason means a full disk could not be set up on this machine, so the test is
    // skipped instead of failing.
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    write_file(disk / "lista.txt", "+5493415550101\n+5493415550102");
    // The old file is written before the disk is filled, so the replacement is the first write
    // that finds no room.
    ASSERT_TRUE(disk.fill());

    std::string error;
    EXPECT_FALSE(replace_file_durably(disk / "lista.txt", "+5493415550101\n+5493415550102\n+5493415550103", &error));
    EXPECT_EQ(error, "no queda espacio en el disco");
    EXPECT_EQ(read_file(disk / "lista.txt"), "+5493415550101\n+5493415550102");
    // Nothing half-written is left beside it: the file and the filler.
    EXPECT_EQ(files_in(disk.path()), 2u);
}

TEST(DurableFile, ReplacesTheFileWhereALinkPointsKeepingItsPermissions) {
    TempDir dir;
    write_file(dir / "real.txt", "viejo");
    std::filesystem::permissions(dir / "real.txt", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The link is made after the permissions are set, so the check further down shows they
    // survived the replacement.
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");

    std::string error;
    ASSERT_TRUE(replace_file_durably(dir / "link.txt", "nuevo", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "real.txt"), "nuevo");
    EXPECT_EQ(std::filesystem::status(dir / "real.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The two entries are real.txt and link.txt; a temporary file left beside them would make
    // three.
    EXPECT_EQ(files_in(dir.path()), 2u);
}
