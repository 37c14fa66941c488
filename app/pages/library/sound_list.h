#pragma once
// The list of sounds: one row per sound with a drag grip, a play button,
// the name with its category and tags, the waveform on wide bodies, the
// length, a heart and an actions button. Only the visible rows are built.
#include <cstddef>
#include <optional>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// A row's columns, in window points.
struct ListRowLayout {
    Rect grip;
    Rect play;
    Rect name;
    std::optional<Rect> waveform;  // wide rows only
    Rect duration;
    Rect actions;
};

// Bodies at least this wide show the waveform column.
inline constexpr float kWideList = 440.0f;

ListRowLayout list_row_layout(const Rect& row, bool floating, bool wide);

// The row height of the theme's density.
float list_row_height(const Theme& theme);

// Draws the rows of `app.sounds` that meet the viewport (content coordinates
// `view_top`..`view_bottom`), the content's top-left corner at
// (`origin_x`, `origin_y`) on screen and `width` wide.
void show_library_list(App& app, Ui& ui, float row_height, bool wide, float origin_x, float origin_y, float width,
                       float view_top, float view_bottom);

}  // namespace nb
