#pragma once
// The look kit's colour arithmetic and the theme derived from the settings.
// Everything here is pure and allocation-free: it runs many times a frame.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/model/look.h"
#include "app/model/settings.h"

namespace nb {

struct Hsv {
    float h = 0.0f;  // degrees [0, 360)
    float s = 0.0f;
    float v = 0.0f;
};

struct CardColors {
    Color32 tint;
    Color32 glow;
};

inline constexpr Color32 kTransparent{};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
// The warning red of destructive actions and errors, and its lighter form for text on dark surfaces.
inline constexpr Rgb kDangerRed{0xFF, 0x45, 0x3A};
inline constexpr Rgb kDangerText{0xFF, 0x7B, 0x73};

// An opaque colour from RGB.
constexpr Color32 opaque(Rgb c) { return Color32{c.r, c.g, c.b, 255}; }

// "#1a2B3c", "1a2b3c", "  ##0a84ff " parse; anything but six hex digits after
// the leading "#"s (white space trimmed first) gives none.
std::optional<Rgb> parse_hex_color(std::string_view text);

Hsv rgb_to_hsv(Rgb c);
Rgb hsv_to_rgb(float h, float s, float v);

// RGB at alpha a (clamped to 0..1), premultiplied.
Color32 color_with_alpha(Rgb c, float a);
Color32 lerp_color(Color32 a, Color32 b, float t);
// Colour channels times f, capped at the alpha; unchanged when f is within 0.001 of 1.
Color32 scale_brightness(float f, Color32 c);
// All four channels times f when the flag is set.
Color32 fade_color_if(bool flag, Color32 c, float f);
// The accent at alpha a on a dark ground; a dark accent gives faint white.
Color32 accent_tint(float contrast, Rgb c, float a);
Color32 panel_fill(const Theme& theme, Color32 c);
struct InsetCardColors {
    Color32 fill;
    Color32 border;
};
InsetCardColors inset_card_colors(bool floating);

// True when the colour's HSV value is below 0.35: the accent then gives way
// to white or the partner colour on dark grounds.
bool is_dark_rgb(Rgb c);

// The contrast ratio of two colours as the web's accessibility guidelines
// define it, from their relative luminance: 1 for equal colours, 21 for black
// and white. Alpha is ignored.
float contrast_ratio(Color32 a, Color32 b);

// White keeps this contrast against a fill for its labels, icons and marks to
// read; pale fills (a near-white accent) take dark content instead.
inline constexpr float kLeastWhiteContrast = 1.6f;
// The colour of what is drawn on an opaque fill: white where white reads on
// it, else `dark`.
Color32 content_on_fill(Color32 fill, Color32 dark);
// The colour under the middle of the accent fills and dots: the accent, or
// halfway to the partner when the look asks for gradients.
Color32 accent_fill_middle(const Theme& theme);
// What is drawn on the accent fill: white, or the window's background colour
// on a pale accent.
Color32 content_on_accent(const Theme& theme);

// The fixed colour of a built-in category ("#f97316" for "Foley"), or none.
std::optional<std::string_view> category_color_hex(std::string_view name);
Color32 category_color_or(Color32 fallback, float contrast, std::string_view name, bool coding);
std::optional<CardColors> card_colors(float contrast, Rgb base, std::string_view mode, std::string_view category,
                                      std::int64_t seed, bool coding);

// CSS cubic-bezier(x1, y1, x2, 1) at t (clamped to 0..1).
float cubic_bezier_ease(float x1, float y1, float x2, float t);

// The three curves of the program.
inline float ease_out(float t) { return cubic_bezier_ease(0.16f, 1.0f, 0.3f, t); }     // entrances, pops
inline float ease_in_out(float t) { return cubic_bezier_ease(0.42f, 0.0f, 0.58f, t); }  // looping motion
inline float ease_sweep(float t) { return cubic_bezier_ease(0.45f, 0.0f, 0.15f, t); }   // progress, shimmer

Theme build_theme(const AppSettings& settings);

}  // namespace nb
