#include "app/ui_post.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#define KORVANTE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANTE_TSAN 1
#endif
#endif
#ifdef KORVANTE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace korvante {

namespace {

// A posted call crosses threads through Qt's event queue, whose locks ThreadSanitizer cannot
// see (Qt is not built with it, and QMutex sits on bare futexes). Without these two marks
// every posted call would look like a race with the worker that posted it, and a real race
// inside a posted call would drown among them. They say what the queue guarantees: all that
// the posting thread did before posting happens before the call runs or is discarded.
void handed_over([[maybe_unused]] void* call) {
#ifdef KORVANTE_TSAN
    __tsan_release(call);
#endif
}

void taken_over([[maybe_unused]] void* call) {
#ifdef KORVANTE_TSAN
    __tsan_acquire(call);
#endif
}

// One posted call: an event of our own rather than QMetaObject::invokeMethod's functor, so
// that nothing of ours is read on the UI thread before taken_over() has run.
class PostedCall final : public QEvent {
public:
    explicit PostedCall(std::function<void()> fn) : QEvent(type()), fn_(std::move(fn)) {}
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    // Also when Qt discards the call unrun, with its receiver.
    ~PostedCall() override { taken_over(this); }

    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void run() const { run_guarded(fn_); }

private:
    std::function<void()> fn_;
};

class Receiver final : public QObject {
public:
    explicit Receiver(QObject* target) : QObject(target) {}

protected:
    bool event(QEvent* e) override {
        // First of all: even the event's type was written by the posting thread.
        taken_over(e);
        if (e->type() != PostedCall::type()) return QObject::event(e);
        static_cast<PostedCall*>(e)->run();
        return true;
    }
};

}  // namespace

UiPoster::UiPoster(QObject* target) : receiver_(new Receiver(target)), ui_thread_(target->thread()) {
    PostedCall::type();  // registered here, on the UI thread, not by the first worker to post
}

void UiPoster::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto* call = new PostedCall(std::move(fn));
    handed_over(call);
    QCoreApplication::postEvent(receiver_, call);
}

}  // namespace korvante
