/*
 * Defines the ready-made looks and the random ones as changes to the app's settings. A look first
 * resets the settings that belong to looks, then writes its own values, so nothing of the previous
 * look stays behind. The random rolls draw from a small generator seeded with the frame time, and
 * the same time and the same order of draws give the same result. The functions taking the app
 * wrap these rules: they save an undo copy where there is one and mark the settings changed.
 */
#include "app/pages/settings/cards/look_rules.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "app/look/theme.h"
#include "app/model/app.h"

namespace nb {

namespace {

// The palette list's texts by name.
const std::string& palette(std::string_view label) {
    // Looks up by label and returns the gradient text that is stored. A label not in the list
    // gives the first entry, "none", so the names used by the presets must match the list exactly.
    for (const auto& option : palette_options()) {
        if (option.label == label) return option.value;
    }
    return palette_options().front().value;
}

std::string upper_hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(c.r), unsigned(c.g), unsigned(c.b));
    return text;
}

// frame_time × 1000003 as an unsigned 64-bit number, saturating.
std::uint64_t scaled_time(double frame_time) {
    const double x = frame_time * 1000003.0;
    // Written as a negated comparison because a NaN fails every comparison and would pass a plain
    // x <= 0 test.
    if (!(x > 0.0)) return 0;  // negative, zero or NaN
    // The bound is 2^64: converting a double that large to a 64-bit integer is undefined, so it is
    // caught before the cast.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

template <std::size_t N>
std::string_view pick_from(LookRng& rng, const std::array<std::string_view, N>& list) {
    return list[rng.pick(N)];
}

}  // namespace

// The first entry must stay "none": palette() falls back to it and both random rolls skip it by
// starting at index 1. They also count on exactly seven gradients after it.
const std::vector<SettingOption>& palette_options() {
    static const std::vector<SettingOption> options = {
        {"none", "None"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)", "Aurora"},
        {"linear-gradient(135deg, #0a0a0a 0%, #1a0a0a 40%, #2d1117 80%, #1a0505 100%)", "Ember"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1628 40%, #0d2137 70%, #0a0a0a 100%)", "Ocean"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a0d 40%, #0d2a12 70%, #0a0a0a 100%)", "Forest"},
        {"linear-gradient(135deg, #0a0a0a 0%, #1a0d1a 30%, #2d1127 60%, #1a0a05 100%)", "Sunset"},
        {"linear-gradient(135deg, #0a0a14 0%, #14082a 40%, #1a0a3d 70%, #0a0a14 100%)", "Cosmic"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #1a0a2d 50%, #2d0a1a 75%, #0a0a0a 100%)", "Neon"},
    };
    return options;
}

// The id is what pick_look stores in look_preset; the function at the end of an entry does the
// actual change.
const std::array<LookPreset, kLookCount>& look_presets() {
    static const std::array<LookPreset, kLookCount> table = {{
        {"studio", "Studio", "Clean graphite, blue to violet", "#14161c", "#08090b", "#0A84FF", "#BF5AF2",
         apply_look_studio},
        {"neon", "Midnight Neon", "Hot pink, cyan glow, live spectrum", "#1a0a2d", "#05060c", "#FF2D95", "#00E5FF",
         apply_look_neon},
        {"sunset", "Sunset Tape", "Warm amber, round and soft", "#2d1127", "#0a0505", "#FF9F0A", "#FF375F",
         apply_look_sunset},
        {"arctic", "Arctic Glass", "Icy blues, see-through panels", "#0d2137", "#04070c", "#64D2FF", "#A5B4FC",
         apply_look_arctic},
        {"forest", "Forest Analog", "Serif type, green LED meters", "#0d2a12", "#050805", "#30D158", "#A3E635",
         apply_look_forest},
        {"mono", "Mono Pro", "Monochrome, mono type, dense", "#1d2126", "#111316", "#F5F5F7", "#8E8E93",
         apply_look_mono},
        {"vapor", "Vapor", "Violet haze, bubbly corners", "#1a0a3d", "#0a0a14", "#BF5AF2", "#64D2FF",
         apply_look_vapor},
        {"ember", "Ember", "Red-hot accents on black", "#2d1117", "#050303", "#FF453A", "#FF9F0A", apply_look_ember},
    }};
    return table;
}

// Resets only what belongs to a look; text size and the brightness settings, for example, keep the
// user's values, and look_preset is left to the caller. Any setting that a preset writes has to be
// listed here, or it would survive into the next look.
void reset_look_settings(AppSettings& s) {
    const AppSettings d = default_app_settings();
    s.accent_color = d.accent_color;
    s.accent_secondary = d.accent_secondary;
    s.accent_mode = d.accent_mode;
    s.background_color = d.background_color;
    s.theme_gradient = d.theme_gradient;
    s.card_style = d.card_style;
    s.card_art = d.card_art;
    s.card_hover_effect = d.card_hover_effect;
    s.waveform_style = d.waveform_style;
    s.waveform_color = d.waveform_color;
    s.font_family = d.font_family;
    s.layout_style = d.layout_style;
    s.density = d.density;
    s.header_style = d.header_style;
    s.visualizer = d.visualizer;
    s.color_intensity = d.color_intensity;
    s.bg_animation_style = d.bg_animation_style;
    s.bg_texture = d.bg_texture;
    s.bg_depth = d.bg_depth;
    s.corner_radius = d.corner_radius;
    s.panel_opacity = d.panel_opacity;
    s.accent_glow = d.accent_glow;
    s.bg_intensity = d.bg_intensity;
    s.bg_softness = d.bg_softness;
    s.bg_saturation = d.bg_saturation;
    s.bg_hue_shift = d.bg_hue_shift;
    s.spotlight = d.spotlight;
    s.tinted_surfaces = d.tinted_surfaces;
    s.animated_background = d.animated_background;
    s.bg_follow_accent = d.bg_follow_accent;
}

// This look is the defaults themselves, so untouched settings are recognised as it.
void apply_look_studio(AppSettings& s) { reset_look_settings(s); }

// Like the presets below, it names only what differs from the reset; whatever is not mentioned
// keeps its default.
void apply_look_neon(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#FF2D95";
    s.accent_secondary = "#00E5FF";
    s.background_color = "midnight";
    s.theme_gradient = palette("Neon");
    s.card_art = "spectrum";
    s.waveform_style = "smooth";
    s.waveform_color = "rainbow";
    s.accent_glow = 95.0f;
    s.card_hover_effect = "glow";
    s.visualizer = "bars";
    s.animated_background = true;
    s.bg_animation_style = "spectrum";
    s.bg_texture = "scanlines";
    s.bg_intensity = 70.0f;
}

void apply_look_sunset(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#FF9F0A";
    s.accent_secondary = "#FF375F";
    s.theme_gradient = palette("Sunset");
    s.card_art = "accent";
    s.waveform_style = "mirror";
    s.font_family = "rounded";
    s.corner_radius = 150.0f;
    s.accent_glow = 60.0f;
    s.animated_background = true;
    s.bg_animation_style = "horizon";
    s.bg_texture = "grain";
}

void apply_look_arctic(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#64D2FF";
    s.accent_secondary = "#A5B4FC";
    s.background_color = "midnight";
    s.theme_gradient = palette("Ocean");
    s.card_style = "glass";
    s.card_art = "accent";
    s.waveform_style = "line";
    s.corner_radius = 120.0f;
    s.panel_opacity = 55.0f;
    s.animated_background = true;
    s.bg_animation_style = "aurora";
    s.bg_texture = "none";
    s.bg_depth = "immersive";
}

void apply_look_forest(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#30D158";
    s.accent_secondary = "#A3E635";
    s.theme_gradient = palette("Forest");
    s.font_family = "serif";
    s.waveform_style = "dots";
    s.corner_radius = 70.0f;
    s.accent_glow = 35.0f;
    s.animated_background = true;
    s.bg_animation_style = "waves";
    s.bg_texture = "grain";
}

// Sets accent_mode itself, where the other presets take it from the defaults.
void apply_look_mono(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#E5E5EA";
    s.accent_secondary = "#8E8E93";
    s.accent_mode = "solid";
    s.background_color = "dark-gray";
    s.card_art = "mono";
    s.font_family = "mono";
    s.corner_radius = 40.0f;
    s.accent_glow = 0.0f;
    s.density = "compact";
    s.header_style = "compact";
    s.layout_style = "classic";
    s.spotlight = false;
    s.visualizer = "off";
}

void apply_look_vapor(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#BF5AF2";
    s.accent_secondary = "#64D2FF";
    s.theme_gradient = palette("Cosmic");
    s.card_art = "spectrum";
    s.waveform_style = "dots";
    s.waveform_color = "rainbow";
    s.font_family = "rounded";
    s.corner_radius = 190.0f;
    s.accent_glow = 80.0f;
    s.density = "spacious";
    s.animated_background = true;
    s.bg_animation_style = "orbit";
}

void apply_look_ember(AppSettings& s) {
    reset_look_settings(s);
    s.accent_color = "#FF453A";
    s.accent_secondary = "#FF9F0A";
    s.theme_gradient = palette("Ember");
    s.waveform_style = "mirror";
    s.waveform_color = "accent";
    s.font_family = "compact";
    s.corner_radius = 90.0f;
    s.accent_glow = 70.0f;
    s.card_hover_effect = "glow";
    s.animated_background = true;
    s.bg_animation_style = "studio";
    s.bg_texture = "none";
}

// Applies each look to a copy and reports the first that changes nothing. Settings outside the
// looks are the same in both, so a new text size keeps the match, while a corner radius moved away
// from the look's value ends it.
std::optional<std::size_t> active_look(const AppSettings& s) {
    for (std::size_t i = 0; i < kLookCount; ++i) {
        AppSettings copy = s;
        look_presets()[i].apply(copy);
        // The stored preset name is left out of the comparison: only the values decide.
        copy.look_preset = s.look_preset;
        if (copy == s) return i;
    }
    return std::nullopt;
}

// Clearing the lowest bit and then applying an odd constant always gives an odd seed, so it is
// never zero, a state the generator could not leave. A frame time of 1.5 scales to 1500004, which
// is already even.
std::uint64_t look_seed(double frame_time) {
    return (scaled_time(frame_time) & ~std::uint64_t{1}) ^ 0x9E3779B97F4A7C15ull;
}

// Setting the lowest bit keeps this seed from being zero as well: a frame time of 1.5 gives
// 1500005.
std::uint64_t scene_seed(double frame_time) { return scaled_time(frame_time) | 1u; }

// One xorshift step, then the last four decimal digits as a fraction: a state ending in 2500 gives
// 0.25. Results run from 0 to 0.9999 and never reach 1.
float LookRng::next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return float(state % 10000) / 10000.0f;
}

// Needs n of at least 1. With n = 5, a draw of 0.25 gives 1.25 and so index 1; the final test
// keeps a product rounded up to n inside the list.
std::size_t LookRng::pick(std::size_t n) {
    const float u = next();
    const auto index = static_cast<std::size_t>(std::floor(u * float(n)));
    return index < n ? index : n - 1;
}

void roll_surprise_look(AppSettings& s, double frame_time) {
    // "category" is listed twice to give it half of the draws; "sf-pro" in kFont has two in five
    // in the same way.
    static constexpr std::array<std::string_view, 4> kArt = {"category", "accent", "spectrum", "category"};
    static constexpr std::array<std::string_view, 5> kWave = {"bars", "mirror", "line", "dots", "smooth"};
    static constexpr std::array<std::string_view, 4> kWaveColor = {"auto", "accent", "category", "rainbow"};
    static constexpr std::array<std::string_view, 5> kFont = {"sf-pro", "rounded", "serif", "compact", "sf-pro"};
    static constexpr std::array<std::string_view, 3> kCard = {"solid", "glass", "gradient"};
    static constexpr std::array<std::string_view, 3> kHover = {"lift", "glow", "border"};
    static constexpr std::array<std::string_view, 3> kSurface = {"true-black", "dark-gray", "midnight"};
    static constexpr std::array<std::string_view, 6> kScene = {"studio", "aurora", "waves", "spectrum", "horizon", "orbit"};
    static constexpr std::array<std::string_view, 4> kTexture = {"none", "grid", "grain", "scanlines"};

    reset_look_settings(s);
    LookRng rng{look_seed(frame_time)};
    // The order of the draws is part of the result: adding, removing or moving one changes
    // everything rolled after it for the same frame time.
    const float hue = 360.0f * rng.next();
    const float spread = rng.next();  // turns the partner's hue away from the accent's
    const float saturation = 0.7f + 0.25f * rng.next();
    s.accent_color = upper_hex(hsv_to_rgb(hue, saturation, 0.95f));
    const float partner_saturation = 0.6f + 0.3f * rng.next();
    // The partner's hue lies 40 to just under 150 degrees further on: hue 200 with a spread of 0.5
    // gives 200 + 40 + 55 = 295.
    s.accent_secondary = upper_hex(hsv_to_rgb(hue + 40.0f + 110.0f * spread, partner_saturation, 0.95f));
    s.card_art = pick_from(rng, kArt);
    s.waveform_style = pick_from(rng, kWave);
    s.waveform_color = pick_from(rng, kWaveColor);
    s.font_family = pick_from(rng, kFont);
    s.card_style = pick_from(rng, kCard);
    s.card_hover_effect = pick_from(rng, kHover);
    s.background_color = pick_from(rng, kSurface);
    // Index 0, "none", is skipped: a draw of 0.5 gives 3.5, rounded down to 3, and so entry 4,
    // "Forest".
    s.theme_gradient = palette_options()[1 + std::size_t(std::floor(rng.next() * 7.0f)) % 7].value;
    // Rounded to whole numbers: the radius falls in 40 to 190, the glow in 20 to 100 and the panel
    // opacity in 55 to 95.
    s.corner_radius = std::round(40.0f + 150.0f * rng.next());
    s.accent_glow = std::round(20.0f + 80.0f * rng.next());
    s.panel_opacity = std::round(55.0f + 40.0f * rng.next());
    // An even choice: draws below 0.5 give "pulse", the others "bars".
    s.visualizer = std::floor(2.0f * rng.next()) != 0.0f ? "bars" : "pulse";
    // True for about 65 in 100 rolls.
    s.animated_background = rng.next() > 0.35f;
    s.bg_animation_style = pick_from(rng, kScene);
    s.bg_texture = pick_from(rng, kTexture);
    // A rolled look is none of the presets, so the name of the last one picked is removed.
    s.look_preset.clear();
}

// Changes only the background's settings and does no reset, so the accent, cards and type of the
// current look stay.
void roll_surprise_scene(AppSettings& s, double frame_time) {
    static constexpr std::array<std::string_view, 6> kScene = {"studio", "aurora", "waves", "spectrum", "horizon", "orbit"};
    static constexpr std::array<std::string_view, 4> kTexture = {"none", "grid", "grain", "scanlines"};
    static constexpr std::array<std::string_view, 3> kDepth = {"soft", "layered", "immersive"};
    // Zero is listed twice, so a third of the rolls leave the hue alone.
    static constexpr std::array<float, 6> kHueShift = {-24.0f, -12.0f, 0.0f, 0.0f, 12.0f, 24.0f};

    s.animated_background = true;
    LookRng rng{scene_seed(frame_time)};
    s.bg_animation_style = pick_from(rng, kScene);
    s.theme_gradient = palette_options()[1 + rng.pick(7)].value;
    s.bg_texture = pick_from(rng, kTexture);
    s.bg_depth = pick_from(rng, kDepth);
    // Whole steps from a fixed base: intensity ends up in 48 to 82, softness in 38 to 79 and
    // saturation in 96 to 133.
    s.bg_intensity = 48.0f + std::floor(35.0f * rng.next());
    s.bg_softness = 38.0f + std::floor(42.0f * rng.next());
    s.bg_saturation = 96.0f + std::floor(38.0f * rng.next());
    s.bg_hue_shift = kHueShift[rng.pick(kHueShift.size())];
}

void pick_look(App& app, std::size_t index) {
    // An index past the table is ignored before the undo copy is touched.
    if (index >= kLookCount) return;
    // Has to be taken before the look is applied, as it is the only record of the earlier
    // settings. It holds one step: another pick replaces it.
    app.settings_page.look_undo = app.settings;
    const LookPreset& look = look_presets()[index];
    look.apply(app.settings);
    app.settings.look_preset = std::string(look.id);
    mark_settings_changed(app);
}

void surprise_look(App& app) {
    app.settings_page.look_undo = app.settings;
    roll_surprise_look(app.settings, app.frame_time);
    mark_settings_changed(app);
}

// Puts back the complete settings, including the preset name, and uses up the copy, so a second
// call does nothing until another look is chosen.
void undo_look(App& app) {
    if (!app.settings_page.look_undo) return;
    app.settings = std::move(*app.settings_page.look_undo);
    app.settings_page.look_undo.reset();
    mark_settings_changed(app);
}

// Takes no undo copy, so an earlier one stays in place and undo_look then returns to the settings
// from before that look.
void surprise_scene(App& app) {
    roll_surprise_scene(app.settings, app.frame_time);
    mark_settings_changed(app);
}

}  // namespace nb
