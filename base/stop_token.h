#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvante {

// Raised once when the program is closing. Workers wait on it instead of sleeping,
// and network transfers poll it, so that closing the window never waits for a
// pause or a slow server.
class StopToken {
public:
    void request_stop();
    bool stop_requested() const;

    // Sleeps for `seconds` unless a stop is requested first. Returns true when stopped.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool stopped_ = false;
};

// Thrown by a worker step that notices the stop; the worker unwinds quietly.
struct StopRequested {};

}  // namespace korvante
