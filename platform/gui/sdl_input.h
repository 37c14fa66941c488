#pragma once
// Turns the window system's events into the frame's raw input.
#include <optional>

#include "platform/gui/raw_input.h"

union SDL_Event;

namespace nb::gui {

// Adds what `event` means to `input`; positions are divided by
// `pixels_per_point` (window units to points). Gives true when the event is
// input (something the interface should see in a frame).
bool translate_sdl_event(const SDL_Event& event, float points_per_unit, RawInput& input);

// The modifier keys held now.
Modifiers held_modifiers();

}  // namespace nb::gui
