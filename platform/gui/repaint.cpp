#include "platform/gui/repaint.h"

#include <algorithm>

namespace nb::gui {

RepaintScheduler::RepaintScheduler(std::function<void()> wake)
    : wake_(std::move(wake)), loop_thread_(std::this_thread::get_id()) {}

void RepaintScheduler::request_now() { request_at(Clock::now()); }

void RepaintScheduler::request_after(double seconds) {
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    request_at(Clock::now() + delay);
}

void RepaintScheduler::request_at(Clock::time_point when) {
    bool earlier = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!deadline_ || when < *deadline_) {
            deadline_ = when;
            earlier = true;
        }
    }
    // The loop recomputes its wait after every frame, so only a request from
    // elsewhere has to interrupt a wait that is already under way.
    if (earlier && wake_ && std::this_thread::get_id() != loop_thread_) wake_();
}

std::optional<RepaintScheduler::Clock::time_point> RepaintScheduler::deadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadline_;
}

bool RepaintScheduler::take_due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deadline_ || *deadline_ > now) return false;
    deadline_.reset();
    return true;
}

void RepaintScheduler::set_loop_thread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_thread_ = id;
}

}  // namespace nb::gui
