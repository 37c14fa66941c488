#pragma once
// One sound's waveform in a rectangle: its stored peaks in one of five
// styles ("bars", "mirror", "dots", "line", "smooth"), the played part in a
// second colour, an optional playhead, and a flat placeholder for a sound
// without peaks. Cards, list rows, the transport bar, the detail panel and
// the Settings preview all draw with it; each picks its own colours and sizes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

struct WaveformColors {
    Color32 unplayed;
    std::optional<Color32> unplayed_end;  // the unplayed colour runs into this at the right edge
    Color32 played;
    std::optional<Color32> played_end;
    bool operator==(const WaveformColors&) const = default;
};

struct WaveformView {
    WaveformColors colors;
    std::string_view style;        // any other text draws bars
    std::span<const float> peaks;  // in time order; empty draws the placeholder
    float progress = 0.0f;         // played fraction, clamped to 0..1
    float bar_width = 2.0f;        // also the dot size
    float gap = 1.0f;
    bool playhead = false;
    // The dot sprite from `waveform_dot_texture`; 0 draws the dots as
    // polygons (tests without a window).
    std::uint32_t dot_texture = 0;
};

// Draws the view into `rect`. Nothing reaches outside the rectangle: shapes
// are cut at its edges rather than clipped, so a card's entrance can move
// them (only the "line" style's strokes are clipped by the painter), and the
// painter's clip rectangle applies as usual.
void paint_waveform(ImDrawList* painter, const Rect& rect, const WaveformView& view);

// The colour of the unplayed (played) part at x (0 left edge, 1 right edge).
Color32 unplayed_color_at(const WaveformView& view, float x);
Color32 played_color_at(const WaveformView& view, float x);

// The peaks as drawn: each divided by the loudest (at least 0.01), lifted by
// the power 0.68 and floored at 0.04.
void normalize_peaks(std::span<const float> peaks, std::vector<float>& out);

// The window's dot sprite, made on first use: a soft white disc.
std::uint32_t waveform_dot_texture(gui::GuiContext& ctx);

}  // namespace nb
