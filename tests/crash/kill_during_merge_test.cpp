// Kills the merge loop with SIGKILL at random moments, over and over on one "korvante.db", and
// reopens the list each time: it must always be whole cities, none of those already committed
// missing, and the database must never be found damaged (set aside).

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
#include <string>
#include <thread>

#include "crash/merge_loop_cities.h"
#include "records/sqlite_lead_store.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace korvante;
using namespace korvante::testing;

namespace {

struct Loop {
    pid_t pid = -1;
    int out = -1;
};

Loop start_merge_loop(const std::filesystem::path& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = KORVANTE_MERGE_LOOP;
    std::string folder_arg = folder.string();
    char* argv[] = {program.data(), folder_arg.data(), nullptr};
    Loop loop;
    if (posix_spawn(&loop.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) loop.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    loop.out = fds[0];
    return loop;
}

// Reads until `stop_at` has come (included), the writer is gone, or `limit_ms` passed without data.
std::string read_until(int fd, char stop_at, int limit_ms) {
    std::string got;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0 || ::read(fd, &c, 1) != 1) break;
        got += c;
        if (c == stop_at) break;
    }
    return got;
}

}  // namespace

TEST(KillDuringMerge, TheListIsAlwaysTheCitiesCommittedAndAtMostTheOneInProgress) {
    TempDir dir;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 150000);

    int committed = 0;  // cities known to be in the database
    int kills = 0;
    const auto soft_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (kills < 150 && (kills < 25 || std::chrono::steady_clock::now() < soft_end)) {
        SCOPED_TRACE("kill " + std::to_string(kills + 1) + ", seed " + std::to_string(seed));
        const Loop loop = start_merge_loop(dir.path());
        ASSERT_GT(loop.pid, 0) << "could not start " << KORVANTE_MERGE_LOOP;
        const std::string found = read_until(loop.out, '\n', 60000);
        ASSERT_FALSE(found.empty()) << "the merge loop did not start";
        ASSERT_NE(found, "?\n") << "a city was cut short";
        const int at_start = std::stoi(found);
        // The city in progress at the last kill may have committed without saying so.
        EXPECT_TRUE(at_start == committed || at_start == committed + 1) << at_start << " vs " << committed;

        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(loop.pid, SIGKILL);
        int wait_status = 0;
        ::waitpid(loop.pid, &wait_status, 0);
        const std::string rest = read_until(loop.out, '\0', 10000);
        ::close(loop.out);
        ++kills;
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
        committed = at_start + static_cast<int>(std::count(rest.begin(), rest.end(), 'c'));
    }

    SqliteLeadStore store(dir / LEAD_DB_FILE);
    EXPECT_EQ(store.start_note(), "");
    const std::optional<int> cities = whole_cities(store.load_leads());
    ASSERT_TRUE(cities.has_value());
    EXPECT_GE(*cities, committed);
    EXPECT_LE(*cities, committed + 1);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos);
    // The loop must really have been merging when the kills came.
    EXPECT_GT(committed, kills / 2);
    std::cout << "merge kill loop: " << kills << " kills, " << committed << " cities committed\n";
}
