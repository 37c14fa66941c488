/*
 * Turns look settings into the numbers a scene is drawn with, and recolours scene colours by them.
 * scene_params picks a palette by searching the gradient text for known colour codes, clamps the
 * numeric settings to working ranges and maps option texts to factors, with a fallback for unknown
 * texts. apply_color_filter takes that result and applies strength to alpha, then saturation and
 * hue to the colour. Nothing is kept between calls.
 */
#include "app/paint/scene_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/look/theme.h"

namespace nb {

namespace {

constexpr SceneRgb rgb(std::uint32_t hex) {
    return SceneRgb{float((hex >> 16) & 0xff), float((hex >> 8) & 0xff), float(hex & 0xff)};
}

struct PaletteRule {
    const char* first;
    const char* second;  // null: one text suffices
    ScenePalette palette;
};

// Searched in order, and the first match wins. The search is case-sensitive, so a code written in
// capitals in the gradient text is not found.
constexpr std::array<PaletteRule, 7> kPaletteRules = {{
    {"0a192f", nullptr, {rgb(0x0A84FF), rgb(0x06B6D4), rgb(0x0D4F8C)}},
    {"1a0a0a", nullptr, {rgb(0xFF453A), rgb(0xFF6B35), rgb(0xCC5500)}},
    {"0a1628", nullptr, {rgb(0x0A84FF), rgb(0x0891B2), rgb(0x064E8C)}},
    {"0a1a0d", nullptr, {rgb(0x30D158), rgb(0x2DD4BF), rgb(0x059669)}},
    {"1a0d1a", nullptr, {rgb(0xBF5AF2), rgb(0xFF375F), rgb(0xF97316)}},
    {"14082a", nullptr, {rgb(0x7C3AED), rgb(0xA855F7), rgb(0x6D28D9)}},
    {"0a1a2d", "2d0a1a", {rgb(0x0EA5E9), rgb(0xA855F7), rgb(0xEC4899)}},
}};
constexpr ScenePalette kDefaultPalette{rgb(0x0A84FF), rgb(0x4C9ABE), rgb(0x444E5C)};
constexpr SceneRgb kDefaultAccent = rgb(0x0A84FF);

float byte_of(float v) { return std::clamp(v, 0.0f, 255.0f); }

}  // namespace

ScenePalette scene_palette(std::string_view theme_gradient) {
    for (const PaletteRule& rule : kPaletteRules) {
        if (theme_gradient.find(rule.first) == std::string_view::npos) continue;
        if (rule.second && theme_gradient.find(rule.second) == std::string_view::npos) continue;
        return rule.palette;
    }
    return kDefaultPalette;
}

SceneParams scene_params(const AppSettings& s) {
    const ScenePalette palette = scene_palette(s.theme_gradient);
    SceneParams p;
    p.color_a = palette.a;
    p.color_b = palette.b;
    p.color_c = palette.c;
    if (s.bg_follow_accent) {
        const auto accent = parse_hex_color(s.accent_color);
        // Only the first colour follows the accent. An accent that fails to parse gives the
        // default accent, not the palette's own first colour.
        p.color_a = accent ? SceneRgb{float(accent->r), float(accent->g), float(accent->b)} : kDefaultAccent;
    }
    const float k = s.color_intensity == "balanced" ? 1.0f : s.color_intensity == "vivid" ? 1.18f : 0.84f;
    // Balanced at intensity 50 gives 0.34 + 0.14 = 0.48; vivid at 100 would reach about 0.97 and
    // is cut to 0.94.
    p.strength = std::min(k * (std::clamp(s.bg_intensity, 10.0f, 100.0f) * 0.0068f + 0.14f), 0.94f);
    p.softness = std::clamp(s.bg_softness, 0.0f, 100.0f) * 0.72f + 8.0f;
    p.depth = s.bg_depth == "immersive" ? 1.18f : s.bg_depth == "soft" ? 0.78f : 1.0f;
    p.saturation = std::clamp(s.bg_saturation, 60.0f, 160.0f) / 100.0f;
    p.hue_shift = std::clamp(s.bg_hue_shift, -180.0f, 180.0f);
    p.period = s.bg_animation_speed == "fast" ? 17.0f : s.bg_animation_speed == "slow" ? 42.0f : 28.0f;
    return p;
}

Color32 apply_color_filter(const SceneParams& params, SceneRgb c, float alpha) {
    const float a = std::clamp(alpha * params.strength, 0.0f, 1.0f);
    const auto alpha_byte = static_cast<std::uint32_t>(a * 255.0f);
    // Truncation makes any alpha below 1/255 zero, so the colour work is skipped for it.
    if (alpha_byte == 0) return Color32{};
    const float s = params.saturation;
    // The weights of each row sum to 1, so greys keep their value at any saturation. Results are
    // clamped before the hue step, so swapping the two steps would change strong colours.
    const float r1 = byte_of((0.213f + 0.787f * s) * c.r + (0.715f - 0.715f * s) * c.g + (0.072f - 0.072f * s) * c.b);
    const float g1 = byte_of((0.213f - 0.213f * s) * c.r + (0.715f + 0.285f * s) * c.g + (0.072f - 0.072f * s) * c.b);
    const float b1 = byte_of((0.213f - 0.213f * s) * c.r + (0.715f - 0.715f * s) * c.g + (0.072f + 0.928f * s) * c.b);
    const float angle = params.hue_shift * std::numbers::pi_v<float> / 180.0f;
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    const float r2 = (0.213f + cs * 0.787f - sn * 0.213f) * r1 + (0.715f - cs * 0.715f - sn * 0.715f) * g1 +
                     (0.072f - cs * 0.072f + sn * 0.928f) * b1;
    const float g2 = (0.213f - cs * 0.213f + sn * 0.143f) * r1 + (0.715f + cs * 0.285f + sn * 0.140f) * g1 +
                     (0.072f - cs * 0.072f - sn * 0.283f) * b1;
    const float b2 = (0.213f - cs * 0.213f - sn * 0.787f) * r1 + (0.715f - cs * 0.715f + sn * 0.715f) * g1 +
                     (0.072f + cs * 0.928f + sn * 0.072f) * b1;
    // Rotation can push a channel outside 0..255, and converting such a float to a byte is
    // undefined, so each is clamped first.
    const Rgb out{static_cast<std::uint8_t>(byte_of(r2)), static_cast<std::uint8_t>(byte_of(g2)),
                  static_cast<std::uint8_t>(byte_of(b2))};
    return color_with_alpha(out, float(alpha_byte) / 255.0f);
}

}  // namespace nb
