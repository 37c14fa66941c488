/*
 * Runs one table of setters through two paths. The first calls a setter on a bare settings record
 * and compares the record's JSON with the defaults; the second goes through the app and also looks
 * at the theme rebuild and the mark that a save is due. Both paths expect the same stored value,
 * so a row describes a setter completely and a new setter needs only a new row and a higher count.
 * Separate tests pin the rounding rule at its halfway points and the text that value formatters
 * show.
 */
#include "app/model/setting_setters.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/model/app.h"
#include "app_fixture.h"

namespace nb {
namespace {

using AnySetter = std::variant<TextSetter, NumberSetter, SwitchSetter>;
using AnyValue = std::variant<std::string, float, bool>;

// One row of the table. The alternative held by `given` has to match the kind of `setter`:
// std::string for a TextSetter, float for a NumberSetter, bool for a SwitchSetter. A mismatch
// compiles, and then std::get throws std::bad_variant_access when the row is run.
struct SetterCase {
    const char* name;
    AnySetter setter;
    AnyValue given;
    const char* key;  // the JSON key that must change, and no other
    // Holds the value as it looks after the setter and the JSON writer. A fraction is therefore
    // the float widened to double: double(1.05f) is not the same number as 1.05, and a plain 1.05
    // here would not compare equal.
    Json stored;
};

// Each given value differs from the key's default, so the one changed key
// shows which field the setter writes.
const std::vector<SetterCase>& setter_cases() {
    // The stored value must differ from the default too, not just the given one, or no key would
    // change. Rounding shows in rows such as 102.5 to 103, 0.49 to 0 and -12.5 to -13, while the
    // two brightness rows keep their fraction: 1.05 rounded would be 1, which is the default. Text
    // is wrapped in std::string because under the older variant rules a bare literal converts to
    // bool.
    static const std::vector<SetterCase> cases = {
        {"font_size", set_font_size, std::string("large"), "fontSize", "large"},
        {"font_brightness", set_font_brightness, 1.05f, "fontBrightness", double(1.05f)},
        {"ui_brightness", set_ui_brightness, 0.35f, "uiBrightness", double(0.35f)},
        {"color_intensity", set_color_intensity, std::string("vivid"), "colorIntensity", "vivid"},
        {"tinted_surfaces", set_tinted_surfaces, true, "tintedSurfaces", true},
        {"accent_mode", set_accent_mode, std::string("solid"), "accentMode", "solid"},
        {"font_family", set_font_family, std::string("serif"), "fontFamily", "serif"},
        {"corner_radius", set_corner_radius, 102.5f, "cornerRadius", 103.0},
        {"panel_opacity", set_panel_opacity, 35.4f, "panelOpacity", 35.0},
        {"accent_glow", set_accent_glow, 99.5f, "accentGlow", 100.0},
        {"density", set_density, std::string("compact"), "density", "compact"},
        {"header_style", set_header_style, std::string("compact"), "headerStyle", "compact"},
        {"spotlight", set_spotlight, false, "spotlight", false},
        {"waveform_color", set_waveform_color, std::string("rainbow"), "waveformColor", "rainbow"},
        {"card_size", set_card_size, std::string("small"), "cardSize", "small"},
        {"card_style", set_card_style, std::string("glass"), "cardStyle", "glass"},
        {"show_tags_on_cards", set_show_tags_on_cards, false, "showTagsOnCards", false},
        {"show_category_badges", set_show_category_badges, false, "showCategoryBadges", false},
        {"category_colors", set_category_colors, false, "categoryColors", false},
        {"hover_preview", set_hover_preview, false, "hoverPreview", false},
        {"sidebar_width", set_sidebar_width, 110.4f, "sidebarWidth", 110.0},
        {"sidebar_position", set_sidebar_position, std::string("right"), "sidebarPosition", "right"},
        {"transport_position", set_transport_position, std::string("top"), "transportPosition", "top"},
        {"visualizer", set_visualizer, std::string("bars"), "visualizer", "bars"},
        {"animation_speed", set_animation_speed, std::string("off"), "animationSpeed", "off"},
        {"motion_character", set_motion_character, std::string("quiet"), "motionCharacter", "quiet"},
        {"page_transition", set_page_transition, std::string("swing"), "pageTransition", "swing"},
        {"card_hover_effect", set_card_hover_effect, std::string("border"), "cardHoverEffect", "border"},
        {"card_stagger", set_card_stagger, false, "cardStagger", false},
        {"entrance_style", set_entrance_style, std::string("flip"), "entranceStyle", "flip"},
        {"click_effect", set_click_effect, std::string("confetti"), "clickEffect", "confetti"},
        {"playing_animation", set_playing_animation, std::string("breathe"), "playingAnimation", "breathe"},
        {"celebrations", set_celebrations, false, "celebrations", false},
        {"bg_intensity", set_bg_intensity, 10.5f, "bgIntensity", 11.0},
        {"bg_softness", set_bg_softness, 0.49f, "bgSoftness", 0.0},
        {"bg_saturation", set_bg_saturation, 159.6f, "bgSaturation", 160.0},
        {"bg_hue_shift", set_bg_hue_shift, -12.5f, "bgHueShift", -13.0},
        {"bg_depth", set_bg_depth, std::string("immersive"), "bgDepth", "immersive"},
        {"bg_texture", set_bg_texture, std::string("scanlines"), "bgTexture", "scanlines"},
        {"bg_animation_speed", set_bg_animation_speed, std::string("slow"), "bgAnimationSpeed", "slow"},
        {"bg_follow_accent", set_bg_follow_accent, true, "bgFollowAccent", true},
        {"bg_animate_in_background", set_bg_animate_in_background, true, "bgAnimateInBackground", true},
        {"resolve_track", set_resolve_track, 7.5f, "resolveTrack", 8.0},
        {"resolve_align_track", set_resolve_align_track, 4.49f, "resolveAlignTrack", 4.0},
        {"resolve_mute_a1", set_resolve_mute_a1, false, "resolveMuteA1", false},
    };
    return cases;
}

// Unpacks both variants together and calls the plain setter, so only the given record is touched.
// get_if gives null for an alternative that is not held, which passes control on to the next
// branch; the last branch has no test of its own and relies on the switch being the one kind left.
void call(const AnySetter& setter, AppSettings& s, const AnyValue& value) {
    if (auto* text = std::get_if<TextSetter>(&setter)) (*text)(s, std::get<std::string>(value));
    else if (auto* number = std::get_if<NumberSetter>(&setter)) (*number)(s, std::get<float>(value));
    else std::get<SwitchSetter>(setter)(s, std::get<bool>(value));
}

// Same dispatch as call(), but each branch hands the concrete setter to apply_setting, so the
// app's theme and save bookkeeping run along with the write. A new alternative in AnySetter needs
// a branch in both functions.
void apply(App& app, const AnySetter& setter, const AnyValue& value) {
    if (auto* text = std::get_if<TextSetter>(&setter)) apply_setting(app, *text, std::get<std::string>(value));
    else if (auto* number = std::get_if<NumberSetter>(&setter)) apply_setting(app, *number, std::get<float>(value));
    else apply_setting(app, std::get<SwitchSetter>(setter), std::get<bool>(value));
}

// The keys whose values differ between two settings records.
std::vector<std::string> changed_keys(const AppSettings& before, const AppSettings& after) {
    // Comparing the JSON forms avoids a list of fields here: a field is covered as soon as the
    // writer emits it. A field that is not written out would go unnoticed.
    const Json a = app_settings_to_json(before);
    const Json b = app_settings_to_json(after);
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) {
        // Walks the keys of the first record alone, so the result follows its key order and a key
        // present only in the second is not reported. Both come from the same writer, and at()
        // throws instead of passing over a key that is missing.
        if (b.at(it.key()) != it.value()) keys.push_back(it.key());
    }
    return keys;
}

TEST(SettingSettersTest, EachSetterStoresItsOwnKeyOnlyRoundingWholeNumberSliders) {
    for (const auto& c : setter_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row keeps an earlier setter's change out of the comparison.
        AppSettings s = default_app_settings();
        call(c.setter, s, c.given);
        // Comparing the whole list catches three mistakes at once: a setter that writes nothing
        // gives an empty list, one that writes a second field gives two keys, and one wired to
        // another field gives the wrong key.
        EXPECT_EQ(changed_keys(default_app_settings(), s), std::vector<std::string>{c.key});
        EXPECT_EQ(app_settings_to_json(s).at(c.key), c.stored);
    }
    // Fails when a row is added or dropped without a matching change here, so a setter cannot
    // silently leave the table.
    EXPECT_EQ(setter_cases().size(), 45u);
}

TEST(SettingSettersTest, RoundingIsHalfAwayFromZero) {
    struct Case {
        float given;
        float stored;
    };
    // The halves tell the rule apart from its neighbours. Rounding half to even would turn 2.5
    // into 2, and floor(x + 0.5) would turn -2.5 into -2; both must land on 3 and -3. A result of
    // -0 for -0.4 would pass as well, since it compares equal to 0.
    for (const Case c : {Case{102.5f, 103.0f}, Case{-180.5f, -181.0f}, Case{-0.4f, 0.0f}, Case{2.5f, 3.0f},
                         Case{-2.5f, -3.0f}, Case{224.0f, 224.0f}}) {
        AppSettings s;
        set_bg_hue_shift(s, c.given);
        EXPECT_EQ(s.bg_hue_shift, c.stored) << c.given;
    }
}

TEST(SettingSettersTest, ApplyingAChangeRebuildsTheThemeAndSchedulesOneSave) {
    test::AppFixture f;
    App& app = *f.app;
    int builds = 0;
    app.hooks.build_theme = [&builds](const AppSettings& s) {
        ++builds;
        Theme t;
        t.roundness = s.corner_radius / 100.0f;
        t.spotlight = s.spotlight;
        return t;
    };
    for (const auto& c : setter_cases()) {
        SCOPED_TRACE(c.name);
        app.settings = default_app_settings();
        // Cleared before each row, so the flag found true afterwards was set by this change and
        // not left over from the previous row.
        app.settings_dirty = false;
        // Moves the clock on so that the time stamp checked below has to be this row's; with a
        // fixed clock a stamp left by the row before would look right.
        app.frame_time += 1.25;
        const int before = builds;
        apply(app, c.setter, c.given);
        // Exactly one more build: zero would leave the old theme on screen, and two would repeat
        // the work for a single change.
        EXPECT_EQ(builds, before + 1);
        EXPECT_TRUE(app.settings_dirty);
        EXPECT_EQ(app.settings_changed_at, app.frame_time);
        EXPECT_EQ(app_settings_to_json(app.settings).at(c.key), c.stored);
    }
    // The theme is the one of the settings as they are now.
    app.settings = default_app_settings();
    // The setter has to store before the theme is built. 152.5 is stored as 153, which gives a
    // roundness of 1.53; a theme made from the unrounded input would have 1.525, and one made from
    // the earlier settings 1.0.
    apply_setting(app, set_corner_radius, 152.5f);
    EXPECT_FLOAT_EQ(app.theme.roundness, 1.53f);
    apply_setting(app, set_spotlight, false);
    EXPECT_FALSE(app.theme.spotlight);
}

TEST(ValueFormattersTest, ShowTheRoundedNumberInTheirText) {
    struct Case {
        ValueFormatter format;
        float value;
        const char* text;
    };
    // Halves go up here as in the setters: 7.5 reads A8 and 102.5 reads 103%. The scaled form
    // multiplies by 100 first; 1.05f lies slightly below 1.05, so cutting off instead of rounding
    // could show 104%. For -0.4 degrees the text must be a plain 0, without the minus sign that a
    // negative zero would print.
    const std::vector<Case> cases = {
        {format_track_label, 3.0f, "A3"},
        {format_track_label, 8.0f, "A8"},
        {format_track_label, 7.5f, "A8"},
        {format_percent, 45.0f, "45%"},
        {format_percent, 0.0f, "0%"},
        {format_percent, 102.5f, "103%"},
        {format_percent_scaled, 1.05f, "105%"},
        {format_percent_scaled, 0.2f, "20%"},
        {format_percent_scaled, 2.0f, "200%"},
        {format_percent_scaled, 0.35f, "35%"},
        {format_opaque_percent, 82.0f, "82% opaque"},
        {format_opaque_percent, 35.0f, "35% opaque"},
        {format_degrees, -180.0f, "-180\u00B0"},
        {format_degrees, -0.4f, "0\u00B0"},
        {format_degrees, 180.0f, "180\u00B0"},
        {format_pixels, 110.4f, "110px"},
        {format_pixels, 224.0f, "224px"},
        {format_pixels, 12345.0f, "12345px"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace nb
