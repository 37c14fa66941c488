#pragma once
// Click versus drag: a press and release of one button counts as a click when
// the pointer stayed within a small distance and the button was not held too
// long; otherwise it was a drag, which starts the moment either limit is passed.
#include <array>
#include <vector>

#include "platform/gui/raw_input.h"

namespace nb::gui {

inline constexpr float kMaxClickDistance = 6.0f;   // points
inline constexpr double kMaxClickDuration = 0.8;   // seconds

struct ButtonTrack {
    bool down = false;
    float press_x = 0.0f;
    float press_y = 0.0f;
    double press_time = 0.0;
    // The last frame time at which the button was still seen held: the
    // holding time counts up to it, so one slow frame between a press and its
    // release does not make a quick click a drag.
    double held_until = 0.0;
    bool could_be_click = false;
    // This frame only:
    bool pressed = false;
    bool released = false;
    bool clicked = false;
    bool drag_started = false;
};

class PointerTracker {
public:
    // Applies one frame's events at the frame's time.
    void update(const std::vector<InputEvent>& events, double now);

    const ButtonTrack& button(PointerButton b) const { return buttons_[static_cast<int>(b)]; }
    bool clicked(PointerButton b) const { return button(b).clicked; }
    // Held and no longer a click candidate.
    bool dragging(PointerButton b) const { return button(b).down && !button(b).could_be_click; }
    float x() const { return x_; }
    float y() const { return y_; }
    bool has_position() const { return has_position_; }

private:
    void decide(ButtonTrack& t);
    std::array<ButtonTrack, 3> buttons_{};
    float x_ = 0.0f;
    float y_ = 0.0f;
    bool has_position_ = false;
};

}  // namespace nb::gui
