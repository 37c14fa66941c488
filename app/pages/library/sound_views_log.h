#pragma once
// What the grid and the list tell the window tests through the frame log:
// each drawn card or row with its sound, index, rectangle and opacity, one
// line whenever that changes.
#include <cstddef>
#include <string_view>

#include "app/kit/ui.h"
#include "app/model/records.h"

namespace nb {

void log_drawn_sound(Ui& ui, std::string_view kind, const ui::Sound& sound, std::size_t index, const Rect& rect,
                     float opacity);

}  // namespace nb
