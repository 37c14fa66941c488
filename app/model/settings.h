#pragma once
// The interface's preferences: one plain record, its defaults and its single
// JSON form (camelCase keys, stored by the core in "settings.json").
#include <string>

#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// Fields are declared in serialisation order; each is named after its JSON key.
// Numbers are 32-bit floats even where only whole values are offered.
struct AppSettings {
    std::string accent_color = "#0A84FF";
    std::string background_color = "true-black";
    std::string sidebar_position = "left";
    std::string card_size = "medium";
    std::string waveform_style = "bars";
    bool show_tags_on_cards = true;
    bool show_category_badges = true;
    std::string transport_position = "bottom";
    std::string font_size = "default";
    float sidebar_width = 224.0f;
    std::string animation_speed = "default";
    std::string page_transition = "blur";
    bool card_stagger = true;
    std::string card_hover_effect = "lift";
    std::string theme_gradient = "none";
    std::string card_style = "solid";
    bool animated_background = false;
    std::string bg_animation_style = "studio";
    std::string bg_animation_speed = "default";
    bool bg_animate_in_background = false;
    float bg_intensity = 55.0f;
    float bg_softness = 58.0f;
    float bg_saturation = 110.0f;
    float bg_hue_shift = 0.0f;
    std::string bg_depth = "layered";
    std::string bg_texture = "grid";
    bool bg_follow_accent = false;
    std::string view_mode = "grid";
    bool hover_preview = true;
    bool category_colors = true;
    float font_brightness = 1.0f;
    float ui_brightness = 1.0f;
    std::string color_intensity = "subtle";
    bool tinted_surfaces = false;
    std::string motion_character = "fluid";
    std::string layout_style = "floating";
    float corner_radius = 100.0f;
    std::string density = "comfortable";
    float panel_opacity = 82.0f;
    float accent_glow = 45.0f;
    std::string accent_secondary = "#BF5AF2";
    std::string accent_mode = "gradient";
    std::string card_art = "category";
    std::string waveform_color = "auto";
    std::string font_family = "sf-pro";
    std::string header_style = "large";
    bool spotlight = true;
    std::string visualizer = "pulse";
    std::string look_preset;
    std::string entrance_style = "pop";
    std::string click_effect = "ripple";
    std::string playing_animation = "dance";
    bool celebrations = true;
    float resolve_track = 3.0f;
    float resolve_align_track = 2.0f;
    bool resolve_mute_a1 = true;
    std::string download_browser;

    bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();

// One object with all 57 keys in field order. Numbers are widened to double
// (0.85f travels as 0.8500000238418579, 224 as 224.0); a number that is not
// finite is written as null.
Json app_settings_to_json(const AppSettings& settings);

// Strict decode of a settings object: unknown keys are skipped, missing keys
// take their defaults, and a known key of the wrong JSON kind (null included)
// is an error naming the key. A value that is not an object is an error.
Result<AppSettings> deserialize_app_settings(const Json& object);

// Lenient decode of the settings reply: each key takes the stored value when
// its JSON kind matches the default's and keeps the default otherwise; a body
// that is not an object gives all defaults. Never fails.
AppSettings app_settings_from_reply(const Json& body);

}  // namespace nb
