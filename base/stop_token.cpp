/*
 * A flag guarded by a mutex, with a condition variable so that waiters wake as soon as a stop is
 * requested.
 */
#include "base/stop_token.h"

namespace korvante {

void StopToken::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool StopToken::stop_requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool StopToken::wait_for(double seconds) const {
    std::unique_lock lock(mutex_);
    // A wait of zero or less only reports the flag.
    if (seconds <= 0) return stopped_;
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped_; });
}

}  // namespace korvante
