/*
 * Turns each frame's input events into per-button press, release, click and drag states. The
 * events are applied in order, then the time limit is checked once more for buttons still held.
 */
#include "platform/gui/pointer.h"

#include <cmath>

namespace nb::gui {

void PointerTracker::decide(ButtonTrack& t) {
    if (!t.down || !t.could_be_click) return;
    const float dx = x_ - t.press_x, dy = y_ - t.press_y;
    // From a press at 10,10 a move to 14,14 (5.7 points) stays a click, while 14,15 (6.4 points)
    // makes it a drag.
    if (std::hypot(dx, dy) > kMaxClickDistance || t.held_until - t.press_time > kMaxClickDuration) {
        t.could_be_click = false;
        t.drag_started = true;
    }
}

void PointerTracker::update(const std::vector<InputEvent>& events, double now) {
    for (auto& t : buttons_) t.pressed = t.released = t.clicked = t.drag_started = false;
    for (const auto& e : events) {
        switch (e.kind) {
            case InputEvent::Kind::PointerMoved:
                x_ = e.x;
                y_ = e.y;
                has_position_ = true;
                for (auto& t : buttons_) decide(t);
                break;
            case InputEvent::Kind::PointerGone:
                has_position_ = false;
                break;
            case InputEvent::Kind::PointerButton: {
                ButtonTrack& t = buttons_[static_cast<int>(e.button)];
                x_ = e.x;
                y_ = e.y;
                has_position_ = true;
                if (e.pressed && !t.down) {
                    t = ButtonTrack{};
                    t.down = t.pressed = t.could_be_click = true;
                    t.press_x = e.x;
                    t.press_y = e.y;
                    t.press_time = t.held_until = now;
                } else if (!e.pressed && t.down) {
                    // The release may lie further away than the last move, so the distance is
                    // checked again before the click is settled.
                    decide(t);
                    t.down = false;
                    t.released = true;
                    t.clicked = t.could_be_click;
                }
                break;
            }
            default: break;
        }
    }
    // Holding still past the time limit also turns a press into a drag.
    for (auto& t : buttons_) {
        // Set after the events, so a button released in this frame keeps the time of the frame
        // before.
        if (t.down) t.held_until = now;
        decide(t);
    }
}

}  // namespace nb::gui
