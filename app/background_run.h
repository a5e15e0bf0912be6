#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/ui_post.h"
#include "base/stop_token.h"

namespace korvante {

// Starts and ends every background run (search, batch) the same way. Lives on the UI
// thread, which owns the running flag:
// - start() refuses a second run at once, without blocking, and disables the run buttons on
//   the click itself rather than through a post that a second click could overtake;
// - each run gets a fresh stop token, so one run can be stopped without closing the window;
// - whatever way the body ends (normally, by an exception, by a stop request), one posted
//   call restores the end state and clears the flag;
// - the UI thread never joins a working thread: only the destructor joins, after stopping it.
class BackgroundRun {
public:
    struct Hooks {
        // UI thread: true when a run starts (called directly), false when it ends (posted).
        std::function<void(bool busy)> set_busy;
        // Worker thread: the text of an exception that escaped the body; the hook reports it.
        std::function<void(const std::string& error)> on_error;
    };

    BackgroundRun(std::shared_ptr<UiPoster> poster, Hooks hooks);
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    ~BackgroundRun();

    // What a body may leave for the UI thread to do once the end state is back (a closing
    // dialog that should find the buttons enabled).
    using AfterEnd = std::function<void()>;

    // UI thread. False, and nothing happens, while a run is going.
    bool start(std::function<void(const StopToken& stop)> body);
    // The same, for a body that returns what to do after the end.
    bool start_with_epilogue(std::function<AfterEnd(const StopToken& stop)> body);
    // UI thread.
    bool running() const { return running_; }
    // UI thread: asks the current run to end at its next wait or transfer.
    void request_stop();
    // Stops the current run and waits for its thread (window destruction only).
    void stop_and_join();

private:
    std::shared_ptr<UiPoster> poster_;
    Hooks hooks_;
    bool running_ = false;
    std::shared_ptr<StopToken> stop_;
    std::thread thread_;
};

}  // namespace korvante
