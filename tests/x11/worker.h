#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include "app/ui_post.h"

namespace korvante::testing {

// Runs `fn` on a worker thread while this thread, the UI thread, keeps its event loop going,
// as during a batch. Should the UI side never answer, closing `ui` releases the worker.
template <typename T>
T on_worker(UiPoster& ui, const std::function<T()>& fn) {
    std::atomic<bool> done = false;
    std::optional<T> result;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            result = fn();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, 60000)) {
        ADD_FAILURE() << "the worker did not come back";
        ui.close();
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return result.value_or(T{});
}

}  // namespace korvante::testing
