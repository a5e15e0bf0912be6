#pragma once

// Holds a test server's handler until the test lets it go, so a "slow" server costs no
// real time and never outlives the test. The wait gives up after a bound of its own so a
// broken test cannot hang forever.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvante::testing {

class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

    // Waits at most `seconds`; true once the gate is open.
    bool wait_for(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return open_; });
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace korvante::testing
