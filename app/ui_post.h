#pragma once

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <functional>
#include <iostream>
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

// Puts `fn` on the UI thread's event queue of `context` with no delay and returns at once.
// Posted calls run one at a time in the order posted; a call posted after `context` is
// destroyed is discarded. Callable from any thread.
inline void post_to_ui(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context, [fn = std::move(fn)] { run_guarded(fn); }, Qt::QueuedConnection);
}

}  // namespace korvante
