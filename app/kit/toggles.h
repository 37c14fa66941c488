#pragma once
// The value controls: an on/off switch, a horizontal slider with an optional
// step, and a segmented control that picks one key out of a few labelled or
// iconic options. The caller passes the value every frame and applies the
// change the control reports; none of them stores the value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/icons.h"

namespace nb {

struct SegmentOption {
    std::string key;    // reported and compared with the selected key
    std::string label;  // in icon-only mode the segment's tooltip
    std::optional<Icon> icon;
};

// 40 × 24; true in the frame it was clicked (the caller flips the value).
bool toggle_switch(Ui& ui, WidgetId id, bool on);

struct SliderChange {
    bool changed = false;
    float value = 0.0f;  // meaningful only when changed
};

// `width` × 16; the value follows the pointer while dragged and jumps to it on a click.
SliderChange slider(Ui& ui, WidgetId id, float value, float min, float max, float step, float width);

// The value under the pointer at `pointer_x` of a slider whose track starts at
// `left`: snapped to `step` (halves away from zero) when step > 0, clamped to min..max.
float slider_value_at(float pointer_x, float left, float width, float min, float max, float step);

// Where the knob's centre lies for `value`.
float slider_knob_x(float value, float left, float width, float min, float max);

// A row of segments, the natural width or `width` when `fixed`; gives the key
// of a clicked segment that was not selected.
std::optional<std::string> segmented_control(Ui& ui, WidgetId id, const std::vector<SegmentOption>& options,
                                             std::string_view selected, bool icon_only = false, bool fixed = false,
                                             float width = 0.0f);

// The natural widths of the segments (for callers that lay out around them).
std::vector<float> segment_widths(Ui& ui, const std::vector<SegmentOption>& options, bool icon_only);

}  // namespace nb
