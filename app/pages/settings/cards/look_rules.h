#pragma once
// The looks without pixels: the eight ready-made looks and what each writes,
// which of them the current settings match, the one-step undo, and the two
// "Surprise me" rolls (a whole look, and the ambient scene alone). A roll
// depends only on the frame time it is given, so one moment always rolls the
// same result.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/model/setting_setters.h"
#include "app/model/settings.h"

namespace nb {

struct App;

struct LookPreset {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    // Only the card's picture uses these; what a look sets is what `apply` writes.
    std::string_view backdrop_from;
    std::string_view backdrop_to;
    std::string_view accent;
    std::string_view accent_secondary;
    void (*apply)(AppSettings&);
};

inline constexpr std::size_t kLookCount = 8;
const std::array<LookPreset, kLookCount>& look_presets();

// The backdrop palettes: "None" and seven gradient texts, value first.
const std::vector<SettingOption>& palette_options();

// Puts the 30 appearance keys back to their defaults; every other key stays.
void reset_look_settings(AppSettings& s);
void apply_look_studio(AppSettings& s);
void apply_look_neon(AppSettings& s);
void apply_look_sunset(AppSettings& s);
void apply_look_arctic(AppSettings& s);
void apply_look_forest(AppSettings& s);
void apply_look_mono(AppSettings& s);
void apply_look_vapor(AppSettings& s);
void apply_look_ember(AppSettings& s);

// The first look whose values the settings hold exactly (lookPreset aside).
std::optional<std::size_t> active_look(const AppSettings& s);

// The seeds of the two rolls: frame_time × 1000003 as an unsigned 64-bit
// number (saturating; negative or NaN gives 0), then for a look bit 0
// cleared and mixed with 0x9E3779B97F4A7C15, for a scene bit 0 set.
std::uint64_t look_seed(double frame_time);
std::uint64_t scene_seed(double frame_time);

// The xorshift generator both rolls draw from.
struct LookRng {
    std::uint64_t state;
    float next();                      // (x mod 10000) / 10000
    std::size_t pick(std::size_t n);   // an index below n
};

// Rolls a look into `s`: the appearance keys reset, then accent, partner,
// artwork, waveform, type, surfaces, palette (never "none"), shape and
// backdrop drawn in a fixed order; lookPreset becomes empty.
void roll_surprise_look(AppSettings& s, double frame_time);

// Rolls the ambient scene: switches the backdrop on and draws its style,
// palette, texture, depth, intensity, softness, saturation and hue shift.
void roll_surprise_scene(AppSettings& s, double frame_time);

// ---- On the App: each keeps the settings before it for one "Undo" (the
// scene roll excepted), rebuilds the theme and marks the delayed save ----
void pick_look(App& app, std::size_t index);
void surprise_look(App& app);
void undo_look(App& app);
void surprise_scene(App& app);

}  // namespace nb
