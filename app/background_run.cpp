#include "app/background_run.h"

#include <exception>

namespace korvante {

BackgroundRun::BackgroundRun(std::shared_ptr<UiPoster> poster, Hooks hooks)
    : poster_(std::move(poster)), hooks_(std::move(hooks)) {}

BackgroundRun::~BackgroundRun() { stop_and_join(); }

bool BackgroundRun::start(std::function<void(const StopToken& stop)> body) {
    return start_with_epilogue([body = std::move(body)](const StopToken& stop) {
        body(stop);
        return AfterEnd{};
    });
}

bool BackgroundRun::start_with_epilogue(std::function<AfterEnd(const StopToken& stop)> body) {
    if (running_) return false;
    running_ = true;
    if (hooks_.set_busy) hooks_.set_busy(true);
    // The previous run posted its end as its last act, so its thread has finished or is
    // about to: this join does not wait for work.
    if (thread_.joinable()) thread_.join();
    stop_ = std::make_shared<StopToken>();
    thread_ = std::thread([this, stop = stop_, poster = poster_, body = std::move(body)] {
        // The end state comes back however the body ends.
        struct EndGuard {
            BackgroundRun* run;
            std::shared_ptr<UiPoster> poster;
            AfterEnd after_end;
            ~EndGuard() {
                poster->post([r = run, after = std::move(after_end)] {
                    r->running_ = false;
                    if (r->hooks_.set_busy) r->hooks_.set_busy(false);
                    if (after) after();
                });
            }
        } guard{this, poster, {}};
        try {
            guard.after_end = body(*stop);
        } catch (const StopRequested&) {
            // Asked to stop: nothing to report.
        } catch (const std::exception& e) {
            if (hooks_.on_error) hooks_.on_error(e.what());
        } catch (...) {
            if (hooks_.on_error) hooks_.on_error("error desconocido");
        }
    });
    return true;
}

void BackgroundRun::request_stop() {
    if (stop_) stop_->request_stop();
}

void BackgroundRun::stop_and_join() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvante
