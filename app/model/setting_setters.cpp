/*
 * Stores changed settings and builds the label text for slider values. A change enters through one
 * of the three apply_setting overloads, which hands the value to a setter and then calls
 * mark_settings_changed on the app. Setters write one field of AppSettings and check no range or
 * list of choices, so what the caller passes is what gets stored, apart from rounding. The format
 * functions are independent of that path: they take a number, change no state and share one
 * rounding helper.
 */
#include "app/model/setting_setters.h"

#include <cmath>
#include <limits>
#include <utility>

#include "app/model/app.h"

namespace nb {

namespace {

// The shown number as text: whole, no separators, a minus sign only when
// negative (a value that rounds to zero is "0", never "-0").
std::string whole_number_text(double value) {
    // Rounds halves away from zero, like round_half_away, so a label made from an unrounded slider
    // value shows the number its setter stores: 2.5 gives 3 in both.
    const double rounded = std::round(value);
    // NaN fails both comparisons and so ends as "nan". Non-finite values must leave here, because
    // they have no integer form for the cast below.
    if (!std::isfinite(rounded)) return rounded > 0 ? "inf" : (rounded < 0 ? "-inf" : "nan");
    // Just under the largest long long, about 9.22e18. Converting a double outside that range is
    // undefined behaviour, and a float can reach about 3.4e38, so the value is clamped before the
    // cast.
    constexpr double kLimit = 9.0e18;
    const long long whole = static_cast<long long>(std::fmax(-kLimit, std::fmin(kLimit, rounded)));
    // Going through an integer also drops the sign of negative zero: -0.4 rounds to -0.0, which
    // prints as "0".
    return std::to_string(whole);
}

std::string with_number(std::string_view before, double value, std::string_view after) {
    std::string out(before);
    out += whole_number_text(value);
    out += after;
    return out;
}

}  // namespace

// The result may be negative zero (for -0.4), which still compares equal to 0; NaN and infinity
// pass through unchanged.
float round_half_away(float value) { return std::round(value); }

void set_font_size(AppSettings& s, std::string value) { s.font_size = std::move(value); }
// The two brightness values are fractions around 1, so they are stored unrounded; rounding would
// turn 1.05 into 1 and lose the setting.
void set_font_brightness(AppSettings& s, float value) { s.font_brightness = value; }
void set_ui_brightness(AppSettings& s, float value) { s.ui_brightness = value; }
void set_color_intensity(AppSettings& s, std::string value) { s.color_intensity = std::move(value); }
void set_tinted_surfaces(AppSettings& s, bool value) { s.tinted_surfaces = value; }
void set_accent_mode(AppSettings& s, std::string value) { s.accent_mode = std::move(value); }
void set_font_family(AppSettings& s, std::string value) { s.font_family = std::move(value); }
// Rounded before it is stored, so the saved setting holds a whole number even when a slider
// reports a value such as 82.4.
void set_corner_radius(AppSettings& s, float value) { s.corner_radius = round_half_away(value); }
void set_panel_opacity(AppSettings& s, float value) { s.panel_opacity = round_half_away(value); }
void set_accent_glow(AppSettings& s, float value) { s.accent_glow = round_half_away(value); }
void set_density(AppSettings& s, std::string value) { s.density = std::move(value); }
void set_header_style(AppSettings& s, std::string value) { s.header_style = std::move(value); }
void set_spotlight(AppSettings& s, bool value) { s.spotlight = value; }
void set_waveform_color(AppSettings& s, std::string value) { s.waveform_color = std::move(value); }
void set_card_size(AppSettings& s, std::string value) { s.card_size = std::move(value); }
void set_card_style(AppSettings& s, std::string value) { s.card_style = std::move(value); }
void set_show_tags_on_cards(AppSettings& s, bool value) { s.show_tags_on_cards = value; }
void set_show_category_badges(AppSettings& s, bool value) { s.show_category_badges = value; }
void set_category_colors(AppSettings& s, bool value) { s.category_colors = value; }
void set_hover_preview(AppSettings& s, bool value) { s.hover_preview = value; }
void set_sidebar_width(AppSettings& s, float value) { s.sidebar_width = round_half_away(value); }
void set_sidebar_position(AppSettings& s, std::string value) { s.sidebar_position = std::move(value); }
void set_transport_position(AppSettings& s, std::string value) { s.transport_position = std::move(value); }
void set_visualizer(AppSettings& s, std::string value) { s.visualizer = std::move(value); }
void set_animation_speed(AppSettings& s, std::string value) { s.animation_speed = std::move(value); }
void set_motion_character(AppSettings& s, std::string value) { s.motion_character = std::move(value); }
void set_page_transition(AppSettings& s, std::string value) { s.page_transition = std::move(value); }
void set_card_hover_effect(AppSettings& s, std::string value) { s.card_hover_effect = std::move(value); }
void set_card_stagger(AppSettings& s, bool value) { s.card_stagger = value; }
void set_entrance_style(AppSettings& s, std::string value) { s.entrance_style = std::move(value); }
void set_click_effect(AppSettings& s, std::string value) { s.click_effect = std::move(value); }
void set_playing_animation(AppSettings& s, std::string value) { s.playing_animation = std::move(value); }
void set_celebrations(AppSettings& s, bool value) { s.celebrations = value; }
void set_bg_intensity(AppSettings& s, float value) { s.bg_intensity = round_half_away(value); }
void set_bg_softness(AppSettings& s, float value) { s.bg_softness = round_half_away(value); }
void set_bg_saturation(AppSettings& s, float value) { s.bg_saturation = round_half_away(value); }
void set_bg_hue_shift(AppSettings& s, float value) { s.bg_hue_shift = round_half_away(value); }
void set_bg_depth(AppSettings& s, std::string value) { s.bg_depth = std::move(value); }
void set_bg_texture(AppSettings& s, std::string value) { s.bg_texture = std::move(value); }
void set_bg_animation_speed(AppSettings& s, std::string value) { s.bg_animation_speed = std::move(value); }
void set_bg_follow_accent(AppSettings& s, bool value) { s.bg_follow_accent = value; }
void set_bg_animate_in_background(AppSettings& s, bool value) { s.bg_animate_in_background = value; }
void set_resolve_track(AppSettings& s, float value) { s.resolve_track = round_half_away(value); }
void set_resolve_align_track(AppSettings& s, float value) { s.resolve_align_track = round_half_away(value); }
void set_resolve_mute_a1(AppSettings& s, bool value) { s.resolve_mute_a1 = value; }

std::string format_track_label(float value) { return with_number("A", value, ""); }
std::string format_percent(float value) { return with_number("", value, "%"); }
// Takes a fraction, unlike format_percent, whose value is already in percent. The nearest float to
// 1.05 lies slightly below it, so the product is about 104.999995, and the rounding brings it to
// "105%".
std::string format_percent_scaled(float value) { return with_number("", double(value) * 100.0, "%"); }
std::string format_opaque_percent(float value) { return with_number("", value, "% opaque"); }
std::string format_degrees(float value) { return with_number("", value, "\u00B0"); }
std::string format_pixels(float value) { return with_number("", value, "px"); }

// The setter's pointer type selects the overload, so a text setter cannot be paired with a number
// or a switch. The setter is called unconditionally and must not be null.
void apply_setting(App& app, TextSetter setter, std::string value) {
    setter(app.settings, std::move(value));
    // Comes after the setter because it receives only the app: the new value has to be in
    // app.settings by then. It also runs when the new value equals the old one.
    mark_settings_changed(app);
}

void apply_setting(App& app, NumberSetter setter, float value) {
    // The value is passed on as it came; whether it is rounded depends on the setter.
    setter(app.settings, value);
    mark_settings_changed(app);
}

void apply_setting(App& app, SwitchSetter setter, bool value) {
    setter(app.settings, value);
    mark_settings_changed(app);
}

}  // namespace nb
