#pragma once
// The small functions the settings rows are built from: one setter per key a
// row changes, which only stores (rounding the whole-number sliders), and the
// formatters of the slider rows' value labels. Rebuilding the theme and
// scheduling the save is `apply_setting`'s job, so every row applies a change
// the same way.
#include <string>
#include <string_view>
#include <vector>

#include "app/model/settings.h"

namespace nb {

struct App;

// One choice of a segmented row or an option grid: what is stored, what is shown.
struct SettingOption {
    std::string value;
    std::string label;
    bool operator==(const SettingOption&) const = default;
};

using TextSetter = void (*)(AppSettings&, std::string);
using NumberSetter = void (*)(AppSettings&, float);
using SwitchSetter = void (*)(AppSettings&, bool);
using ValueFormatter = std::string (*)(float);

// Rounds to the nearest whole number, halves away from zero.
float round_half_away(float value);

// ---- Setters ----
void set_font_size(AppSettings& s, std::string value);
void set_font_brightness(AppSettings& s, float value);
void set_ui_brightness(AppSettings& s, float value);
void set_color_intensity(AppSettings& s, std::string value);
void set_tinted_surfaces(AppSettings& s, bool value);
void set_accent_mode(AppSettings& s, std::string value);
void set_font_family(AppSettings& s, std::string value);
void set_corner_radius(AppSettings& s, float value);
void set_panel_opacity(AppSettings& s, float value);
void set_accent_glow(AppSettings& s, float value);
void set_density(AppSettings& s, std::string value);
void set_header_style(AppSettings& s, std::string value);
void set_spotlight(AppSettings& s, bool value);
void set_waveform_color(AppSettings& s, std::string value);
void set_card_size(AppSettings& s, std::string value);
void set_card_style(AppSettings& s, std::string value);
void set_show_tags_on_cards(AppSettings& s, bool value);
void set_show_category_badges(AppSettings& s, bool value);
void set_category_colors(AppSettings& s, bool value);
void set_hover_preview(AppSettings& s, bool value);
void set_sidebar_width(AppSettings& s, float value);
void set_sidebar_position(AppSettings& s, std::string value);
void set_transport_position(AppSettings& s, std::string value);
void set_visualizer(AppSettings& s, std::string value);
void set_animation_speed(AppSettings& s, std::string value);
void set_motion_character(AppSettings& s, std::string value);
void set_page_transition(AppSettings& s, std::string value);
void set_card_hover_effect(AppSettings& s, std::string value);
void set_card_stagger(AppSettings& s, bool value);
void set_entrance_style(AppSettings& s, std::string value);
void set_click_effect(AppSettings& s, std::string value);
void set_playing_animation(AppSettings& s, std::string value);
void set_celebrations(AppSettings& s, bool value);
void set_bg_intensity(AppSettings& s, float value);
void set_bg_softness(AppSettings& s, float value);
void set_bg_saturation(AppSettings& s, float value);
void set_bg_hue_shift(AppSettings& s, float value);
void set_bg_depth(AppSettings& s, std::string value);
void set_bg_texture(AppSettings& s, std::string value);
void set_bg_animation_speed(AppSettings& s, std::string value);
void set_bg_follow_accent(AppSettings& s, bool value);
void set_bg_animate_in_background(AppSettings& s, bool value);
void set_resolve_track(AppSettings& s, float value);
void set_resolve_align_track(AppSettings& s, float value);
void set_resolve_mute_a1(AppSettings& s, bool value);

// ---- Formatters of the slider rows ----
std::string format_track_label(float value);     // "A3"
std::string format_percent(float value);         // "45%"
std::string format_percent_scaled(float value);  // 1.05 -> "105%"
std::string format_opaque_percent(float value);  // "82% opaque"
std::string format_degrees(float value);         // "-180°"
std::string format_pixels(float value);          // "224px"

// ---- Applying a change ----
// The three steps of every change, always together: the setter stores the
// value, the theme is rebuilt, and the settings are marked for the delayed
// save at the current frame time.
void apply_setting(App& app, TextSetter setter, std::string value);
void apply_setting(App& app, NumberSetter setter, float value);
void apply_setting(App& app, SwitchSetter setter, bool value);

}  // namespace nb
