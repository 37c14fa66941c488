#pragma once
// The pictures of the option cards: each paints what its option looks like
// into the card's preview rect. They read only what they are given (a copy
// of the theme, a setting, the frame time), so a card shows a choice the
// way it will look without applying it.
#include <array>
#include <optional>
#include <string_view>

#include "app/model/app_parts.h"
#include "app/model/look.h"
#include "app/paint/waveform.h"

struct ImDrawList;

namespace nb {

// The backdrop tones: "true-black", "dark-gray", "midnight".
void paint_surface_swatch(const Theme& theme, ImDrawList* painter, const Rect& rect, std::string_view value);

// A themeGradient text ("none" previews the default dark gradient); a text
// that is no gradient paints nothing.
void paint_palette_preview(ImDrawList* painter, const Rect& rect, std::string_view value);

// "floating" (inset panels with shadows) or "classic" (edge to edge).
void paint_layout_preview(const Theme& theme, ImDrawList* painter, const Rect& rect, std::string_view value);

// Three sample cards in the card artwork mode `value`.
void paint_card_art_preview(const Theme& theme, bool category_colors, ImDrawList* painter, const Rect& rect,
                            std::string_view value);

// The waveform style `value` over a fixed wave, a third of it played, in the
// colours of the waveformColor setting `waveform_color`.
void paint_waveform_preview(const Theme& theme, std::string_view waveform_color, ImDrawList* painter, const Rect& rect,
                            std::string_view value);

// The ambient scene `value` as it moves at time `time` (seconds).
void paint_scene_preview(const Theme& theme, float time, ImDrawList* painter, const Rect& rect,
                         std::string_view value);

// ---- What the previews are made of (pure) ----

// The 90 peaks of the waveform preview.
std::array<float, 90> waveform_preview_peaks();

// The colours of the waveform preview for a waveformColor setting: the
// played part and the rest, each with the colour a gradient runs into.
WaveformColors waveform_preview_colors(const Theme& theme, std::string_view waveform_color);

// The back-and-forth of the scene pictures: x mod 2 folded to 0..1..0 and
// eased in and out.
float scene_swing(float x);

}  // namespace nb
