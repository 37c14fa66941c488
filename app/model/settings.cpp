/*
 * Converts AppSettings to and from JSON through one table that pairs each key with a pointer to
 * its member. The type of that pointer decides which JSON kind is written and which is accepted,
 * so there is no separate code per setting. The writer walks the table, while the strict decoder
 * walks the incoming object and looks up each key. The lenient decoder combines both: it writes
 * the defaults as JSON, lays matching stored values over them and decodes the result. A member
 * without a row in the table is neither saved nor loaded.
 */
#include "app/model/settings.h"

#include <array>
#include <cmath>
#include <string_view>
#include <variant>

#include "app/model/records.h"

namespace nb {

namespace {

using TextField = std::string AppSettings::*;
using NumberField = float AppSettings::*;
using SwitchField = bool AppSettings::*;

// One row of the table. The array's size must equal the number of rows: a row left empty would
// hold a null text member pointer, which the writer would then follow.
struct SettingField {
    std::string_view key;
    // The alternative held is the setting's kind; the code below tests for text, then number, and
    // treats what remains as a switch.
    std::variant<TextField, NumberField, SwitchField> member;
};

// The one list of settings: key, member and (through the member's type) kind,
// in the order the keys are written.
const std::array<SettingField, 57> kSettingFields{{
    {"accentColor", &AppSettings::accent_color},
    {"backgroundColor", &AppSettings::background_color},
    {"sidebarPosition", &AppSettings::sidebar_position},
    {"cardSize", &AppSettings::card_size},
    {"waveformStyle", &AppSettings::waveform_style},
    {"showTagsOnCards", &AppSettings::show_tags_on_cards},
    {"showCategoryBadges", &AppSettings::show_category_badges},
    {"transportPosition", &AppSettings::transport_position},
    {"fontSize", &AppSettings::font_size},
    {"sidebarWidth", &AppSettings::sidebar_width},
    {"animationSpeed", &AppSettings::animation_speed},
    {"pageTransition", &AppSettings::page_transition},
    {"cardStagger", &AppSettings::card_stagger},
    {"cardHoverEffect", &AppSettings::card_hover_effect},
    {"themeGradient", &AppSettings::theme_gradient},
    {"cardStyle", &AppSettings::card_style},
    {"animatedBackground", &AppSettings::animated_background},
    {"bgAnimationStyle", &AppSettings::bg_animation_style},
    {"bgAnimationSpeed", &AppSettings::bg_animation_speed},
    {"bgAnimateInBackground", &AppSettings::bg_animate_in_background},
    {"bgIntensity", &AppSettings::bg_intensity},
    {"bgSoftness", &AppSettings::bg_softness},
    {"bgSaturation", &AppSettings::bg_saturation},
    {"bgHueShift", &AppSettings::bg_hue_shift},
    {"bgDepth", &AppSettings::bg_depth},
    {"bgTexture", &AppSettings::bg_texture},
    {"bgFollowAccent", &AppSettings::bg_follow_accent},
    {"viewMode", &AppSettings::view_mode},
    {"hoverPreview", &AppSettings::hover_preview},
    {"categoryColors", &AppSettings::category_colors},
    {"fontBrightness", &AppSettings::font_brightness},
    {"uiBrightness", &AppSettings::ui_brightness},
    {"colorIntensity", &AppSettings::color_intensity},
    {"tintedSurfaces", &AppSettings::tinted_surfaces},
    {"motionCharacter", &AppSettings::motion_character},
    {"layoutStyle", &AppSettings::layout_style},
    {"cornerRadius", &AppSettings::corner_radius},
    {"density", &AppSettings::density},
    {"panelOpacity", &AppSettings::panel_opacity},
    {"accentGlow", &AppSettings::accent_glow},
    {"accentSecondary", &AppSettings::accent_secondary},
    {"accentMode", &AppSettings::accent_mode},
    {"cardArt", &AppSettings::card_art},
    {"waveformColor", &AppSettings::waveform_color},
    {"fontFamily", &AppSettings::font_family},
    {"headerStyle", &AppSettings::header_style},
    {"spotlight", &AppSettings::spotlight},
    {"visualizer", &AppSettings::visualizer},
    {"lookPreset", &AppSettings::look_preset},
    {"entranceStyle", &AppSettings::entrance_style},
    {"clickEffect", &AppSettings::click_effect},
    {"playingAnimation", &AppSettings::playing_animation},
    {"celebrations", &AppSettings::celebrations},
    {"resolveTrack", &AppSettings::resolve_track},
    {"resolveAlignTrack", &AppSettings::resolve_align_track},
    {"resolveMuteA1", &AppSettings::resolve_mute_a1},
    {"downloadBrowser", &AppSettings::download_browser},
}};

// Linear search with an exact, case-sensitive match. The pointer refers to the constant table, so
// it stays valid after the call; null means the key is not a setting.
const SettingField* find_field(std::string_view key) {
    for (const auto& f : kSettingFields) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

// The JSON kinds that are told apart when a stored value meets a default;
// integers and floating-point numbers are one kind.
enum class Kind { Null, Boolean, Number, String, Array, Object, Other };

Kind kind_of(const Json& v) {
    if (v.is_null()) return Kind::Null;
    if (v.is_boolean()) return Kind::Boolean;
    // Covers integers too, so a stored 224 matches a default written as 224.0.
    if (v.is_number()) return Kind::Number;
    if (v.is_string()) return Kind::String;
    if (v.is_array()) return Kind::Array;
    if (v.is_object()) return Kind::Object;
    // No default has this kind, so such a value never replaces one in app_settings_from_reply.
    return Kind::Other;
}

}  // namespace

AppSettings default_app_settings() { return AppSettings{}; }

Json app_settings_to_json(const AppSettings& settings) {
    Json out = Json::object();
    for (const auto& f : kSettingFields) {
        std::string key(f.key);
        if (auto text = std::get_if<TextField>(&f.member)) {
            // get_if yields a pointer to the stored member pointer: the inner star fetches the
            // member pointer, and the remaining .* applies it to this settings object.
            out[key] = settings.**text;
        } else if (auto number = std::get_if<NumberField>(&f.member)) {
            float value = settings.**number;
            // Widened, not rounded to a short decimal: the 32-bit value must
            // read back exactly.
            if (std::isfinite(value)) {
                out[key] = static_cast<double>(value);
            } else {
                // JSON has no infinity or NaN. On reading, null is an error to the strict decoder,
                // while the lenient one falls back to the default, such as 224 for sidebarWidth.
                out[key] = nullptr;
            }
        } else {
            out[key] = settings.*std::get<SwitchField>(f.member);
        }
    }
    return out;
}

Result<AppSettings> deserialize_app_settings(const Json& object) {
    if (!object.is_object()) return err("settings must be a JSON object");
    // Starting from the defaults is what fills in the keys the object lacks.
    AppSettings settings = default_app_settings();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const SettingField* f = find_field(it.key());
        if (!f) continue;
        const Json& v = it.value();
        if (auto text = std::get_if<TextField>(&f->member)) {
            // Only the kind is checked, not whether the text is a known choice. The first mismatch
            // ends the decode, and the values read so far are dropped.
            if (!v.is_string()) return err("setting \"" + it.key() + "\" must be a text");
            settings.**text = v.get<std::string>();
        } else if (auto number = std::get_if<NumberField>(&f->member)) {
            if (!v.is_number()) return err("setting \"" + it.key() + "\" must be a number");
            // The JSON number is read as a double and narrowed to the 32-bit member, with no check
            // against a slider's range.
            settings.**number = ui::nearest_float(v.get<double>());
        } else {
            if (!v.is_boolean()) return err("setting \"" + it.key() + "\" must be true or false");
            settings.*std::get<SwitchField>(f->member) = v.get<bool>();
        }
    }
    return settings;
}

AppSettings app_settings_from_reply(const Json& body) {
    // Every key is present here with a value of the right kind, so each entry serves both as the
    // fallback and as the sample to compare kinds with.
    Json base = app_settings_to_json(default_app_settings());
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) {
            auto slot = base.find(it.key());
            // Keys that are not settings are left out rather than added to the base.
            if (slot == base.end()) continue;
            // With {"cardSize": 3, "density": "compact"} the number is ignored and cardSize stays
            // "medium", while density becomes "compact". A stored null matches no default, so it
            // changes nothing.
            if (kind_of(*slot) == kind_of(it.value())) *slot = it.value();
        }
    }
    // Replacements keep the kind of the default, so the strict decoder's kind checks hold for the
    // merged object; the defaults below cover an error all the same.
    Result<AppSettings> decoded = deserialize_app_settings(base);
    if (!decoded) return default_app_settings();
    return std::move(decoded).value();
}

}  // namespace nb
