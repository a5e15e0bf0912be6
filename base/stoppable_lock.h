#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace korvante {

// Takes `mutex`, unless `give_up()` turns true first (a stop, the close): the lock comes back
// not owned then. A plain mutex tried every couple of milliseconds rather than a timed one:
// the clock-based lock of std::timed_mutex is invisible to this toolchain's ThreadSanitizer,
// which then takes every unlock of it for a fault.
template <typename GiveUp>
std::unique_lock<std::mutex> lock_unless(std::mutex& mutex, const GiveUp& give_up) {
    std::unique_lock lock(mutex, std::try_to_lock);
    while (!lock.owns_lock() && !give_up()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.try_lock();
    }
    return lock;
}

}  // namespace korvante
