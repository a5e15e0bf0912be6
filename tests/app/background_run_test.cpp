// Background runs and posting: how a run ends, and what happens to posts once the window is gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/background_run.h"
#include "app/ui_post.h"

using namespace korvante;

namespace {

// Runs the event loop in 10 ms slices until `done` holds; returns false after `timeout_ms` so
// callers can ASSERT on it.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Records each busy/idle report and each error text from a run's hooks; the QObject* argument is
// not used.
struct Recorder {
    std::vector<std::string> events;
    BackgroundRun::Hooks hooks(QObject*) {
        return {[this](bool busy) { events.push_back(busy ? "busy" : "idle"); },
                [this](const std::string& error) { errors.push_back(error); }};
    }
    std::vector<std::string> errors;  // written by the worker, read after the run is idle
};

}  // namespace

// Whether the body returns, throws a std::exception, throws something else or throws
// StopRequested, the hooks must see busy then idle. The error list gets the message, "error
// desconocido", or nothing for the last two.
TEST(BackgroundRun, AnyWayTheBodyEndsGivesTheSameEndState) {
    struct Case {
        const char* name;
        std::function<void(const StopToken&)> body;
        std::vector<std::string> errors;
    } cases[] = {
        {"normal end", [](const StopToken&) {}, {}},
        {"exception", [](const StopToken&) { throw std::runtime_error("disco lleno"); }, {"disco lleno"}},
        {"unknown exception", [](const StopToken&) { throw 42; }, {"error desconocido"}},
        {"stop request", [](const StopToken&) { throw StopRequested{}; }, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh target, poster and run for each case keeps the cases from sharing state.
        QObject target;
        auto poster = std::make_shared<UiPoster>(&target);
        Recorder recorder;
        BackgroundRun run(poster, recorder.hooks(&target));
        ASSERT_TRUE(run.start(c.body));
        EXPECT_TRUE(run.running());
        // The idle hook reaches the recorder through the poster, so events must be pumped until
        // the run ends.
        ASSERT_TRUE(pump_until([&] { return !run.running(); }));
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"busy", "idle"}));
        EXPECT_EQ(recorder.errors, c.errors);
    }
}

TEST(BackgroundRun, ASecondStartIsRefusedAndAStopEndsTheWaitingRun) {
    QObject target;
    auto poster = std::make_shared<UiPoster>(&target);
    Recorder recorder;
    BackgroundRun run(poster, recorder.hooks(&target));
    std::atomic<bool> waited_out{false};
    // wait_for returns true when the stop came during the wait, so `waited_out` stays false when
    // request_stop ends it.
    ASSERT_TRUE(run.start([&](const StopToken& stop) { waited_out = !stop.wait_for(60); }));
    // Refused because the first run is still waiting, so this body must never run.
    EXPECT_FALSE(run.start([](const StopToken&) { ADD_FAILURE() << "second run started"; }));
    run.request_stop();
    ASSERT_TRUE(pump_until([&] { return !run.running(); }));
    EXPECT_FALSE(waited_out);
    // Each run has its own token: the stop of the last one does not end the next.
    std::atomic<bool> stopped_at_start{true};
    // A new run must start with a token that has not been stopped.
    ASSERT_TRUE(run.start([&](const StopToken& stop) { stopped_at_start = stop.stop_requested(); }));
    ASSERT_TRUE(pump_until([&] { return !run.running(); }));
    EXPECT_FALSE(stopped_at_start);
}

// Once close() is called, both queued posts and later ones are dropped, and call() gives nullopt.
TEST(UiPoster, PostsAfterTheTargetIsGoneAreDropped) {
    std::shared_ptr<UiPoster> poster;
    int ran = 0;
    {
        QObject target;
        poster = std::make_shared<UiPoster>(&target);
        poster->post([&] { ++ran; });  // still queued when the target goes
        // Closed before the target is destroyed, so nothing queued can reach a dead object.
        poster->close();
    }
    // A worker that outlives the window posts through a closed poster.
    std::thread worker([&] {
        poster->post([&] { ++ran; });
        // A call through a closed poster returns nullopt instead of waiting for a thread that will
        // never run it.
        EXPECT_EQ(poster->call<int>([] { return 1; }), std::nullopt);
    });
    worker.join();
    // Events are processed so that any post that survived would run and raise `ran`.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

// call() blocks the worker until the target's thread runs the function, so this thread must pump
// events before joining, or the worker would wait for good.
TEST(UiPoster, CallRunsOnTheTargetThreadAndReturnsItsResult) {
    QObject target;
    UiPoster poster(&target);
    std::atomic<int> on_ui_thread{-1};
    std::thread worker([&] {
        const auto result = poster.call<bool>([&] { return QThread::currentThread() == target.thread(); });
        // 2 marks a nullopt, apart from false (0) and true (1).
        on_ui_thread = result ? int(*result) : 2;
    });
    ASSERT_TRUE(pump_until([&] { return on_ui_thread != -1; }));
    worker.join();
    EXPECT_EQ(on_ui_thread, 1);
    // A function that throws gives nullopt rather than letting the exception out.
    EXPECT_EQ(poster.call<int>([]() -> int { throw std::runtime_error("x"); }), std::nullopt);
}
