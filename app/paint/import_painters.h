#pragma once
// The painters of imports and jobs in progress: status tiles, the check mark
// of a finished job, the spinner, determinate and indeterminate progress
// bars, the large card of a drop or a running import, the accent icon tile
// and the dashed outline of drop zones.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/icons.h"

namespace nb {

// How far the check mark has come `elapsed` seconds after the job finished:
// the share of the tick drawn and of the ring's expansion (1 = gone).
struct CheckMarkPose {
    float tick = 1.0f;
    float ring = 1.0f;
};
CheckMarkPose check_mark_pose(double elapsed);

// The green tick of a finished job, drawn in with an expanding ring.
void paint_check_mark(Ui& ui, float cx, float cy, double elapsed);

// A quarter arc turning once every 0.72 s on a faint track; white when the
// accent is dark.
void paint_spinner(Ui& ui, Color32 color, float cx, float cy, float size);

// A rounded track filled to `fraction` (clamped to 0..1); a fill of half a
// pixel or less is left out.
void paint_progress_bar(Ui& ui, const Rect& rect, float fraction);
void paint_progress_fill(Ui& ui, const Rect& rect);

// A segment sweeping the track every 1.25 s.
void paint_indeterminate_progress(Ui& ui, const Rect& rect);

// Where the sweeping segment lies at `time` seconds, as fractions of the
// track's width from its left edge (before clipping to the track).
std::pair<float, float> indeterminate_segment(double time);

// The raised card of a drop or a running import, centred on (cx, cy). With
// no title it says "Importing sounds…" above an indeterminate bar.
struct OverlayTexts {
    std::string title;
    std::string subtitle;
};
void paint_importing_overlay(Ui& ui, float cx, float cy, Icon icon, const std::optional<OverlayTexts>& texts,
                             bool compact);

// A small accent tile (white-tinted when the accent is dark) with an icon.
void paint_icon_tile(Ui& ui, const Rect& rect, Icon icon, float icon_size);

// A dashed outline (6 on, 4 off, carried around the corners) of the rounded
// rectangle.
void paint_dashed_rounded_rect(Ui& ui, const Rect& rect, float radius, Color32 color);

// The pieces of that outline that are drawn, as line segments (x0, y0, x1, y1).
std::vector<std::array<float, 4>> dashed_outline_pieces(const Rect& rect, float radius);

}  // namespace nb
