/*
 * Keeps two deadlines, one for whole frames and one for the backdrop, and wakes the loop when
 * another thread moves the earliest of them forward. Requests only ever pull a deadline closer;
 * taking a due one clears it. The deadlines and the request count are guarded by one mutex.
 */
#include "platform/gui/repaint.h"

#include <algorithm>

namespace nb::gui {

namespace {

// A negative delay counts as zero, so the deadline is never set in the past.
RepaintScheduler::Clock::time_point after(double seconds) {
    return RepaintScheduler::Clock::now() + std::chrono::duration_cast<RepaintScheduler::Clock::duration>(
                                                std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

RepaintScheduler::RepaintScheduler(std::function<void()> wake)
    : wake_(std::move(wake)), loop_thread_(std::this_thread::get_id()) {}

// The lock is given up before request_at, which takes the same non-recursive mutex itself.
void RepaintScheduler::request_now() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() == loop_thread_) ++loop_requests_now_;
    }
    request_at(deadline_, Clock::now());
}

void RepaintScheduler::request_after(double seconds) { request_at(deadline_, after(seconds)); }

void RepaintScheduler::request_backdrop_after(double seconds) { request_at(backdrop_deadline_, after(seconds)); }

void RepaintScheduler::request_at(std::optional<Clock::time_point>& slot, Clock::time_point when) {
    bool earlier = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read before the slot changes. With the backdrop due in 1 s, moving the whole frame from
        // 5 s to 2 s alters its slot but wakes nobody, as the loop already gets up sooner.
        const auto earliest = earliest_locked();
        if (!slot || when < *slot) {
            slot = when;
            earlier = !earliest || when < *earliest;
        }
    }
    // The loop recomputes its wait after every frame, so only a request from
    // elsewhere has to interrupt a wait that is already under way.
    if (earlier && wake_ && std::this_thread::get_id() != loop_thread_) wake_();
}

// The caller must hold the mutex. With one deadline missing the other is given, and with both
// missing the result is empty.
std::optional<RepaintScheduler::Clock::time_point> RepaintScheduler::earliest_locked() const {
    if (!deadline_ || !backdrop_deadline_) return deadline_ ? deadline_ : backdrop_deadline_;
    return std::min(*deadline_, *backdrop_deadline_);
}

std::optional<RepaintScheduler::Clock::time_point> RepaintScheduler::deadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return earliest_locked();
}

bool RepaintScheduler::take_due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deadline_ || *deadline_ > now) return false;
    deadline_.reset();
    backdrop_deadline_.reset();
    return true;
}

// The whole frame's deadline stays as it is, so a frame for the backdrop alone does not use it up.
bool RepaintScheduler::take_backdrop_due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!backdrop_deadline_ || *backdrop_deadline_ > now) return false;
    backdrop_deadline_.reset();
    return true;
}

std::uint64_t RepaintScheduler::loop_requests_now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loop_requests_now_;
}

void RepaintScheduler::set_loop_thread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_thread_ = id;
}

}  // namespace nb::gui
