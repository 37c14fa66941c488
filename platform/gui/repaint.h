#pragma once
// When the next frame is due. The frame loop sleeps until the earliest
// deadline anyone asked for; a request from another thread (a request worker
// finishing) also wakes the sleeping loop through `wake`. A moving backdrop
// asks apart from the rest: a frame only it needs can leave the rest of the
// window as it stands.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace nb::gui {

class RepaintScheduler {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the loop's wait; it must be callable from any thread.
    explicit RepaintScheduler(std::function<void()> wake = {});

    // A frame as soon as possible. Any thread.
    void request_now();
    // A frame no later than `seconds` from now. Any thread.
    void request_after(double seconds);
    // The backdrop moves on in `seconds`; nothing else of the window need
    // change for it. Any thread.
    void request_backdrop_after(double seconds);

    // The earliest deadline asked for, the backdrop's included, if any.
    std::optional<Clock::time_point> deadline() const;
    // True when a frame's deadline has come by `now`; it is cleared, and so
    // is the backdrop's, which a whole frame serves as well.
    bool take_due(Clock::time_point now);
    // True (and it is cleared) when the backdrop's deadline has come by `now`.
    bool take_backdrop_due(Clock::time_point now);

    // The thread that runs the loop; requests from it need no wake-up.
    void set_loop_thread(std::thread::id id);
    // How many frames the loop's own thread asked for at once so far: while
    // a frame asks for none, what it drew moves only on a timer (a spinner
    // turning) or not at all.
    std::uint64_t loop_requests_now() const;

private:
    void request_at(std::optional<Clock::time_point>& deadline, Clock::time_point when);
    std::optional<Clock::time_point> earliest_locked() const;

    mutable std::mutex mutex_;
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> backdrop_deadline_;
    std::function<void()> wake_;
    std::thread::id loop_thread_;
    std::uint64_t loop_requests_now_ = 0;
};

}  // namespace nb::gui
