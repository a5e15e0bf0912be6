// Kills the save loop with SIGKILL at random moments, over and over in one folder, and looks
// at what each kill left behind: every file must be absent (only before its first save) or
// exactly one of the two complete contents, and the next start must read it back whole.
//
// What a kill can leave besides the files: QSaveFile writes the whole content into a new
// file in the same folder, flushes it to disk and only then puts it in place. On Linux the
// new file has no name at first (O_TMPFILE, where the file system offers it): a kill while it
// is written leaves nothing, as the kernel drops a file without a name. Putting it in place
// links it under the target's name when there is no file yet; over an existing file it is
// linked as "<name>.XXXXXX" and renamed over the target, so a kill in that instant leaves a
// "<name>.XXXXXX" holding the complete new content. Without unnamed files (Windows, some
// file systems) the new file is "<name>.XXXXXX" from the start, and a kill during the write
// leaves it half written. Either way the target itself is never half written, and no start
// reads such a file or removes it: a name pattern cannot tell it from a copy the user made
// ("suppress_numbers.txt.backup" fits it too), and deleting the user's file would be worse
// than leaving ours.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "crash/save_loop_contents.h"
#include "records/suppress_list.h"
#include "records/templates.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace korvante;
using namespace korvante::testing;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's stdout
};

Child start_save_loop(const std::filesystem::path& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = KORVANTE_SAVE_LOOP;
    std::string folder_arg = folder.string();
    char* argv[] = {program.data(), folder_arg.data(), nullptr};
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reads until `count` bytes have come, the writer is gone, or `limit_ms` passed without data.
std::string read_bytes(int fd, std::size_t count, int limit_ms) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0)
            break;
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool has_unnamed_files(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    (void)folder;
    return false;
#endif
}

}  // namespace

TEST(KillDuringSave, EveryFileIsAlwaysOneWholeContent) {
    // The exact bytes of both contents, as the program writes them.
    TempDir reference;
    std::string numbers_bytes[2];
    std::string texts_bytes[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(save_suppress(save_loop_numbers(i), reference / SUPPRESS_FILE));
        numbers_bytes[i] = read_file(reference / SUPPRESS_FILE);
        ASSERT_TRUE(save_templates(save_loop_templates(i), reference / MESSAGE_FILE));
        texts_bytes[i] = read_file(reference / MESSAGE_FILE);
    }
    ASSERT_NE(numbers_bytes[0], numbers_bytes[1]);
    ASSERT_NE(texts_bytes[0], texts_bytes[1]);

    TempDir dir;
    const std::filesystem::path numbers_file = dir / SUPPRESS_FILE;
    const std::filesystem::path texts_file = dir / MESSAGE_FILE;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Up to a few rounds of both saves on a slow machine: most kills land inside one.
    std::uniform_int_distribution<int> delay_us(0, 100000);

    int kills = 0;
    int corrupt = 0;
    int numbers_saves = 0;
    int texts_saves = 0;
    int kills_after_a_save = 0;
    std::set<std::string> strays;
    // A bounded run: at least 30 kills, at most 200, and no new one after about 25 s.
    const auto soft_end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (kills < 200 && (kills < 30 || std::chrono::steady_clock::now() < soft_end)) {
        SCOPED_TRACE("kill " + std::to_string(kills + 1) + ", seed " + std::to_string(seed));
        const Child child = start_save_loop(dir.path());
        ASSERT_GT(child.pid, 0) << "could not start " << KORVANTE_SAVE_LOOP;
        // The start's report: what it read back from the files the last kill left.
        const std::string found = read_bytes(child.out, 2, 60000);
        ASSERT_EQ(found.size(), 2u) << "the save loop did not start";
        EXPECT_TRUE(found[0] == 'A' || found[0] == 'B' || (found[0] == '0' && numbers_saves == 0)) << found;
        EXPECT_TRUE(found[1] == 'A' || found[1] == 'B' || (found[1] == '0' && texts_saves == 0)) << found;

        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child.pid, SIGKILL);
        int wait_status = 0;
        ::waitpid(child.pid, &wait_status, 0);
        const std::string saves = read_bytes(child.out, 1 << 20, 10000);
        ::close(child.out);
        ++kills;
        // Killed by us, not ended by a failed save.
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
        const auto committed = [&](char mark) {
            return static_cast<int>(std::count(saves.begin(), saves.end(), mark));
        };
        numbers_saves += committed('s');
        texts_saves += committed('t');
        if (!saves.empty())
            ++kills_after_a_save;

        const auto check = [&](const std::filesystem::path& file, const std::string(&whole)[2], int saves_so_far) {
            if (!std::filesystem::exists(file)) {
                // Absent is only right while no save of it has ever been committed.
                if (saves_so_far > 0) {
                    ++corrupt;
                    ADD_FAILURE() << file.filename() << " is gone after " << saves_so_far << " saves";
                }
                return;
            }
            const std::string bytes = read_file(file);
            if (bytes != whole[0] && bytes != whole[1]) {
                ++corrupt;
                ADD_FAILURE() << file.filename() << " holds " << bytes.size() << " bytes, neither content ("
                              << whole[0].size() << " or " << whole[1].size() << ")";
            }
        };
        check(numbers_file, numbers_bytes, numbers_saves);
        check(texts_file, texts_bytes, texts_saves);

        int new_strays = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name == SUPPRESS_FILE || name == MESSAGE_FILE)
                continue;
            // A file set aside as unreadable means a start found half a file.
            EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << name;
            if (strays.insert(name).second)
                ++new_strays;
        }
        // One save runs at a time, so one kill can interrupt at most one.
        EXPECT_LE(new_strays, 1);
    }

    EXPECT_EQ(corrupt, 0);
    // The loop must really have been saving when the kills came, or nothing was tested.
    EXPECT_GT(numbers_saves, 0);
    EXPECT_GT(texts_saves, 0);
    const bool unnamed = has_unnamed_files(dir.path());
    std::cout << "kill loop: " << kills << " kills (" << kills_after_a_save
              << " after their run had committed a save), " << numbers_saves << " suppression saves and " << texts_saves
              << " template saves committed, " << corrupt << " corrupt files, " << strays.size()
              << " leftover temporary files; unnamed temporary files (O_TMPFILE) "
              << (unnamed ? "available" : "not available") << " here; seed " << seed << std::endl;
    ::testing::Test::RecordProperty("kills", kills);
    ::testing::Test::RecordProperty("corrupt_files", corrupt);
    ::testing::Test::RecordProperty("leftover_temporary_files", static_cast<int>(strays.size()));
}
