#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvante {

// Runs a UI action; an exception that escapes it ends that action only: its text goes
// to stderr and the event loop goes on (Qt must never see an exception).
template <typename Fn>
void run_guarded(Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "error desconocido" << std::endl;
    }
}

// The one way to reach the UI thread from a worker. Workers hold it by shared_ptr, so it
// outlives the window; the window closes it in its destructor, before it joins its workers.
// From then on posts are dropped and blocking calls return at once, so a worker that is
// still running can neither touch a destroyed window nor wait for an event loop that is gone.
class UiPoster {
public:
    // `target` lives on the UI thread; it must outlive every call until close(). Construct
    // the poster on that thread.
    explicit UiPoster(QObject* target);
    UiPoster(const UiPoster&) = delete;
    UiPoster& operator=(const UiPoster&) = delete;

    // Puts `fn` on the target's event queue with no delay and returns at once. Posted calls
    // run one at a time in the order posted; none is dropped while the target is open. A call
    // still queued when the target is destroyed is discarded with it (Qt removes the pending
    // events of a deleted object); a call posted after close() is discarded at once.
    void post(std::function<void()> fn);

    // Runs `fn` on the target's thread and waits for its result: directly when called there,
    // otherwise through the queue. nullopt when the poster closed before `fn` ran, or when `fn`
    // threw. For desktop facilities that Qt only lets the UI thread use (browser, clipboard).
    template <typename T>
    std::optional<T> call(std::function<T()> fn) {
        // The target may already be gone: only the poster's own fields are read here.
        if (closed()) return std::nullopt;
        if (QThread::currentThread() == ui_thread_) {
            try {
                return fn();
            } catch (...) {
                return std::nullopt;
            }
        }
        struct Shared {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            std::optional<T> result;
        };
        auto shared = std::make_shared<Shared>();
        post([shared, fn = std::move(fn)] {
            std::optional<T> result;
            try {
                result = fn();
            } catch (...) {
            }
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done = true;
            shared->cv.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        while (!shared->done) {
            // Wakes now and then to notice a close: the UI thread may be joining us.
            shared->cv.wait_for(lock, std::chrono::milliseconds(50));
            if (!shared->done && closed()) return std::nullopt;
        }
        return std::move(shared->result);
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    // A child of the target that runs the posted calls: deleted with the target, and with it
    // every call still queued.
    QObject* receiver_;
    QThread* ui_thread_;
    bool closed_ = false;
};

}  // namespace korvante
