/*
 * Converts and mixes colours, and turns the settings into a Theme. Hex strings go through
 * parse_hex_color to Rgb, become premultiplied Color32 values through opaque or color_with_alpha,
 * and are then scaled by the contrast that build_theme derives from the brightness setting. Hue
 * work is done on Rgb and Hsv before alpha is applied, because premultiplied channels no longer
 * hold the plain colour. Nothing is kept between calls.
 */
#include "app/look/theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nb {

namespace {

// Casting a float beyond a byte's range is undefined, so both ends are cut before the cast. What
// remains is truncated: 254.9 gives 254.
std::uint8_t clamp_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Rounds first because clamp_byte truncates: 127.5 gives 128.
std::uint8_t round_byte(float v) { return clamp_byte(std::round(v)); }

// trunc(c × f + 0.5), clamped: the rounding of the fading helpers.
std::uint8_t fade_byte(std::uint8_t c, float f) { return clamp_byte(std::trunc(float(c) * f + 0.5f)); }

// NaN passes through, since both comparisons are false; in color_with_alpha it then ends as alpha
// 0 in round_byte.
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Independent of the locale and defined for negative char values, unlike std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct CategoryColor {
    std::string_view name;
    std::string_view hex;
};

// Names match exactly, case included.
constexpr std::array<CategoryColor, 8> kCategoryColors{{
    {"Foley", "#f97316"},
    {"Vocals", "#ec4899"},
    {"Realistic", "#22c55e"},
    {"Musical", "#a855f7"},
    {"UI / Digital", "#0ea5e9"},
    {"Cinematic", "#ef4444"},
    {"Transitions", "#eab308"},
    {"Ambience", "#06b6d4"},
}};

// For this file's own literals: a mistyped one gives a default Rgb, not an error.
Rgb must_parse(std::string_view hex) { return parse_hex_color(hex).value_or(Rgb{}); }

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Counted after the # signs are gone, so shorthand such as #fff is refused.
    if (text.size() != 6) return std::nullopt;
    std::array<std::uint8_t, 3> bytes{};
    for (int i = 0; i < 3; ++i) {
        int hi = hex_digit(text[2 * i]);
        int lo = hex_digit(text[2 * i + 1]);
        // hex_digit marks a non-digit with -1, which must not reach the sum below.
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

// The largest channel picks a third of the colour circle, and the difference of the other two
// places the hue within it. For #f97316 red leads: (115 - 22) / (249 - 22) is 0.41, so the hue is
// about 24.6 degrees.
Hsv rgb_to_hsv(Rgb c) {
    const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float delta = mx - mn;
    float h = 0.0f;
    // Greys have no spread: their hue stays 0 and nothing is divided by zero.
    if (delta != 0.0f) {
        if (mx == r) {
            float m = std::fmod((g - b) / delta, 6.0f);
            // fmod keeps the sign, so a red with more blue than green is negative here; adding 6
            // puts it between 300 and 360 degrees.
            if (m < 0.0f) m += 6.0f;
            h = 60.0f * m;
        } else if (mx == g) {
            h = 60.0f * ((b - r) / delta + 2.0f);
        } else {
            h = 60.0f * ((r - g) / delta + 4.0f);
        }
    }
    return Hsv{h, mx == 0.0f ? 0.0f : delta / mx, mx};
}

// Accepts a finite hue outside 0..360 and wraps it, which card_colors relies on when it adds to a
// hue. c is the spread between the largest and smallest channel, x the middle channel's part of
// it, and m the base added to all three.
Rgb hsv_to_rgb(float h, float s, float v) {
    h = std::fmod(h, 360.0f);
    if (h < 0.0f) h += 360.0f;
    const float sector_f = std::floor(h / 60.0f);
    // A NaN hue, which fmod also makes of infinity, takes sector 0, because casting NaN to int is
    // undefined.
    const int sector = std::isnan(sector_f) ? 0 : static_cast<int>(sector_f);
    const float c = s * v;
    const float x = c * (1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
    const float m = v - c;
    float r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = c, g = x, b = 0; break;
        case 1: r = x, g = c, b = 0; break;
        case 2: r = 0, g = c, b = x; break;
        case 3: r = 0, g = x, b = c; break;
        case 4: r = x, g = 0, b = c; break;
        // Sector 5, and also 6: a tiny negative hue plus 360 can round to 360 itself, where x is 0
        // and the result is still red.
        default: r = c, g = 0, b = x; break;
    }
    return Rgb{round_byte((r + m) * 255.0f), round_byte((g + m) * 255.0f), round_byte((b + m) * 255.0f)};
}

Color32 color_with_alpha(Rgb c, float a) {
    const std::uint32_t alpha = round_byte(clampf(a, 0.0f, 1.0f) * 255.0f);
    if (alpha == 0) return kTransparent;
    if (alpha == 255) return opaque(c);
    // Computes ch * alpha / 255, rounded, without a division. For channel 200 at alpha 128, t is
    // 25600, the inner shift gives 100, and (25600 + 100 + 128) >> 8 is 100.
    auto mul = [alpha](std::uint8_t ch) {
        const std::uint32_t t = std::uint32_t(ch) * alpha;
        return static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
    };
    return Color32{mul(c.r), mul(c.g), mul(c.b), static_cast<std::uint8_t>(alpha)};
}

// Alpha is mixed like the other channels. t is not clamped, but a channel that leaves the byte
// range is.
Color32 lerp_color(Color32 a, Color32 b, float t) {
    auto mix = [t](std::uint8_t x, std::uint8_t y) { return round_byte(float(x) + (float(y) - float(x)) * t); };
    return Color32{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

Color32 scale_brightness(float f, Color32 c) {
    if (std::fabs(f - 1.0f) < 0.001f) return c;
    // A premultiplied channel must not exceed its alpha, so brightening stops there: 40 at alpha
    // 50, scaled by 1.45, gives 50 and not 58.
    auto scale = [&](std::uint8_t ch) { return std::min(round_byte(float(ch) * f), c.a); };
    return Color32{scale(c.r), scale(c.g), scale(c.b), c.a};
}

// Scaling the premultiplied channels together with the alpha makes the colour more transparent
// rather than darker.
Color32 fade_color_if(bool flag, Color32 c, float f) {
    if (!flag) return c;
    return Color32{fade_byte(c.r, f), fade_byte(c.g, f), fade_byte(c.b, f), fade_byte(c.a, f)};
}

bool is_dark_rgb(Rgb c) { return rgb_to_hsv(c).v < 0.35f; }

namespace {

// Undoes the sRGB curve on each channel before weighting. Channels are read as stored, so a
// translucent premultiplied colour counts as darker than its plain Rgb.
float relative_luminance(Color32 c) {
    auto linear = [](std::uint8_t ch) {
        const float v = ch / 255.0f;
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

}  // namespace

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero for black:
// white on black is 1.05 / 0.05 = 21.
float contrast_ratio(Color32 a, Color32 b) {
    const float la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

// With the limit at 1.6, dark content starts where the fill's luminance exceeds 1.05 / 1.6 - 0.05,
// about 0.61.
Color32 content_on_fill(Color32 fill, Color32 dark) {
    return contrast_ratio(fill, opaque(kWhite)) >= kLeastWhiteContrast ? opaque(kWhite) : dark;
}

Color32 accent_fill_middle(const Theme& theme) {
    return theme.accent_gradient ? lerp_color(theme.accent, theme.partner, 0.5f) : theme.accent;
}

Color32 content_on_accent(const Theme& theme) { return content_on_fill(accent_fill_middle(theme), theme.surface0); }

// A dark accent such as #202020 is replaced by white at three quarters of the alpha, and the
// contrast is not applied to it.
Color32 accent_tint(float contrast, Rgb c, float a) {
    if (!is_dark_rgb(c)) return scale_brightness(contrast, color_with_alpha(c, a));
    return color_with_alpha(kWhite, 0.75f * a);
}

// The floating look is tested first and takes glass_opacity whether or not the background is
// animated; the other look fades only over an animated background.
Color32 panel_fill(const Theme& theme, Color32 c) {
    if (!theme.floating) return fade_color_if(theme.animated_background, c, 0.86f);
    const float f = theme.glass_opacity;
    return Color32{fade_byte(c.r, f), fade_byte(c.g, f), fade_byte(c.b, f), fade_byte(c.a, f)};
}

InsetCardColors inset_card_colors(bool floating) {
    if (floating) return {color_with_alpha(kWhite, 0.032f), color_with_alpha(kWhite, 0.068f)};
    return {Color32::from_word(0x24000000u), color_with_alpha(kWhite, 0.062f)};
}

std::optional<std::string_view> category_color_hex(std::string_view name) {
    for (const auto& row : kCategoryColors) {
        // The view points at a literal in the table, so it stays valid for the whole run.
        if (row.name == name) return row.hex;
    }
    return std::nullopt;
}

// The fallback comes back as given, without the contrast; a colour from the table is scaled by it.
Color32 category_color_or(Color32 fallback, float contrast, std::string_view name, bool coding) {
    if (!coding) return fallback;
    auto hex = category_color_hex(name);
    if (!hex) return fallback;
    return scale_brightness(contrast, opaque(must_parse(*hex)));
}

// Chooses a colour by mode, settles it into a range that suits cards, then derives tint and glow
// from it. A mode not named here colours by category, and base remains when coding is off or the
// category is not in the table.
std::optional<CardColors> card_colors(float contrast, Rgb base, std::string_view mode, std::string_view category,
                                      std::int64_t seed, bool coding) {
    if (mode == "mono") return std::nullopt;
    Rgb colour = base;
    if (mode == "accent") {
        colour = base;
    } else if (mode == "spectrum") {
        // Unsigned arithmetic makes negative and overflowing seeds wrap in a defined way, and
        // equal seeds share a hue. Seed 1 gives 2654435761 >> 7 = 20737779, which leaves 59 modulo
        // 230, so hue 229. The range 170 to 399 wraps past red and leaves out 40 to 169.
        const std::uint64_t mixed = static_cast<std::uint64_t>(seed) * 0x9E3779B1ull;
        const float hue = float((mixed >> 7) % 230) + 170.0f;
        colour = hsv_to_rgb(hue, 0.7f, 0.95f);
    } else if (coding) {
        if (auto hex = category_color_hex(category)) colour = must_parse(*hex);
    }
    Hsv lifted = rgb_to_hsv(colour);
    // A dark colour keeps its hue but is raised to a medium value with little saturation.
    if (lifted.v < 0.35f) colour = hsv_to_rgb(lifted.h, std::min(lifted.s, 0.25f), 0.55f);
    Hsv settled = rgb_to_hsv(colour);
    // Yellows move to amber. The Transitions colour #eab308, at about 45.4 degrees, lies just
    // below the range and keeps its hue.
    if (settled.h >= 46.0f && settled.h <= 80.0f) settled.h = 38.0f;
    colour = hsv_to_rgb(settled.h, std::min(settled.s * 0.92f, 0.85f), std::max(settled.v, 0.6f));
    const Hsv glow = rgb_to_hsv(colour);
    return CardColors{scale_brightness(contrast, color_with_alpha(colour, 0.3f)),
                      scale_brightness(contrast, color_with_alpha(hsv_to_rgb(glow.h + 36.0f, glow.s, glow.v), 0.12f))};
}

// Halves the interval to find the curve parameter whose x is t, then returns y there. This needs x
// to rise with the parameter, which holds while x1 and x2 are within 0..1.
float cubic_bezier_ease(float x1, float y1, float x2, float t) {
    t = clampf(t, 0.0f, 1.0f);
    // The ends are returned exactly, so a finished animation lands on 1 and not just beside it.
    if (t <= 0.0f || t >= 1.0f) return t;
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 24; ++i) {
        const float mid = (lo + hi) / 2.0f;
        const float inv = 1.0f - mid;
        const float x = 3.0f * x1 * mid * inv * inv + 3.0f * x2 * mid * mid * inv + mid * mid * mid;
        if (t > x) lo = mid;
        else hi = mid;
    }
    const float u = (lo + hi) / 2.0f;
    const float inv = 1.0f - u;
    return 3.0f * y1 * u * inv * inv + 3.0f * u * u * inv + u * u * u;
}

// The contrast is worked out first because the greys, surfaces and accents are scaled by it. In
// the chains of string settings, an unrecognised value takes the last choice.
Theme build_theme(const AppSettings& s) {
    Theme theme;
    const float u = clampf(s.ui_brightness, 0.2f, 2.0f);
    // Only 45 percent of the change reaches the colours: brightness 0.2 gives 0.64, and 2.0 gives
    // 1.45.
    const float c = (u - 1.0f) * 0.45f + 1.0f;
    theme.contrast = c;

    // Font brightness acts as a gamma exponent, so black and white stay put while the greys
    // between them move. At 2.0, p is 0.5 and channel 87 rises to 149.
    const float p = 1.0f / clampf(s.font_brightness, 0.2f, 2.0f);
    auto grey = [&](std::string_view hex) {
        const Rgb base = must_parse(hex);
        auto lift = [p](std::uint8_t ch) { return round_byte(std::pow(ch / 255.0f, p) * 255.0f); };
        return scale_brightness(c, Color32{lift(base.r), lift(base.g), lift(base.b), 255});
    };
    theme.text = grey("#EDEFF2");
    theme.text2 = grey("#A9B0B9");
    theme.text3 = grey("#7C848E");
    theme.text4 = grey("#575E67");

    static constexpr std::array<std::string_view, 6> kMidnight{"#080b12", "#0e1219", "#141a24",
                                                               "#1b222e", "#232c3b", "#0a0e15"};
    static constexpr std::array<std::string_view, 6> kDarkGray{"#111316", "#171a1e", "#1d2126",
                                                               "#242a30", "#2c333a", "#141619"};
    static constexpr std::array<std::string_view, 6> kTrueBlack{"#08090b", "#0e1114", "#14181c",
                                                                "#1b2026", "#232a31", "#0b0d10"};
    const auto& tones = s.background_color == "midnight"    ? kMidnight
                        : s.background_color == "dark-gray" ? kDarkGray
                                                            : kTrueBlack;
    // Follows the order of the tone arrays: tone i goes to surface i.
    Color32* surfaces[6] = {&theme.surface0, &theme.surface1, &theme.surface2,
                            &theme.surface3, &theme.surface4, &theme.surface5};
    for (int i = 0; i < 6; ++i) *surfaces[i] = scale_brightness(c, opaque(must_parse(tones[i])));

    // Kept without the contrast: accent_tint and card_colors take an Rgb and apply the contrast
    // themselves, so a scaled one would be scaled twice.
    theme.accent_rgb = parse_hex_color(s.accent_color).value_or(Rgb{0x0A, 0x84, 0xFF});
    theme.accent = scale_brightness(c, opaque(theme.accent_rgb));
    theme.partner_rgb = parse_hex_color(s.accent_secondary).value_or(Rgb{0xBF, 0x5A, 0xF2});
    theme.partner = scale_brightness(c, opaque(theme.partner_rgb));

    const std::string& speed = s.animation_speed;
    // Smaller is faster, except that 0 stands for off.
    theme.motion_speed = speed == "fast" ? 0.68f : speed == "slow" ? 1.5f : speed == "off" ? 0.0f : 1.0f;
    const std::string& motion = s.motion_character;
    theme.card_lift = motion == "expressive" ? -3.0f : motion == "quiet" ? 0.0f : -2.0f;
    theme.control_lift = motion == "quiet" ? 0.0f : -1.0f;
    theme.press_scale = motion == "expressive" ? 0.96f : motion == "quiet" ? 0.99f : 0.975f;
    theme.card_size = s.card_size == "small" ? 158.0f : s.card_size == "large" ? 250.0f : 190.0f;
    if (s.tinted_surfaces) {
        theme.tint_alpha = s.color_intensity == "balanced" ? 0.042f : s.color_intensity == "vivid" ? 0.072f : 0.022f;
    } else {
        theme.tint_alpha = 0.0f;
    }
    theme.text_size = s.font_size == "large" ? 15.5f : s.font_size == "compact" ? 13.0f : 14.0f;
    theme.roundness = clampf(s.corner_radius / 100.0f, 0.0f, 2.0f);
    theme.density = s.density == "spacious" ? 1.3f : s.density == "compact" ? 0.8f : 1.0f;
    // The floor keeps a floating panel visible however low the setting is.
    theme.glass_opacity = clampf(s.panel_opacity / 100.0f, 0.35f, 1.0f);
    theme.accent_glow = clampf(s.accent_glow / 100.0f, 0.0f, 1.0f);
    theme.animated_background = s.animated_background;
    // Every layout name other than classic floats, unknown ones included.
    theme.floating = s.layout_style != "classic";
    theme.accent_gradient = s.accent_mode == "gradient";
    theme.spotlight = s.spotlight;
    return theme;
}

}  // namespace nb
