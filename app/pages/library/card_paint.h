#pragma once
// What the sound card and the list row paint alike: a colour brightened
// channel by channel, radii that follow the roundness, the joined tags.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "app/model/look.h"

namespace nb::card_paint {

inline constexpr Rgb kFavoriteOrange{0xFF, 0x9F, 0x0A};

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Black of alpha `alpha_byte` (0..255, clamped).
inline Color32 black_byte(float alpha_byte) { return Color32{0, 0, 0, std::uint8_t(std::clamp(alpha_byte, 0.0f, 255.0f))}; }

// base × roundness, within 0..60.
inline float radius_of(float base, float roundness) { return std::clamp(base * roundness, 0.0f, 60.0f); }

// Every channel (alpha too) times f, clamped.
inline Color32 scaled(Color32 c, float f) {
    auto ch = [f](std::uint8_t x) { return std::uint8_t(std::clamp(float(x) * f, 0.0f, 255.0f)); };
    return Color32{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// The first `count` tags joined by " · ".
inline std::string joined_tags(const std::vector<std::string>& tags, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < tags.size() && i < count; ++i) {
        if (i) out += " · ";
        out += tags[i];
    }
    return out;
}

}  // namespace nb::card_paint
