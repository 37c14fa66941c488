// The rules behind the Settings cards, without a window: what each look
// writes and which look the settings match, the undo of a look, the two
// "Surprise me" rolls, the custom colour button's start and result, the hex
// field's test, the MP3 filter and the browser hints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "app/model/app.h"
#include "app/model/dispatcher.h"
#include "app/model/library_actions.h"
#include "app/model/settings.h"
#include "app/pages/settings/cards/appearance_cards.h"
#include "app/pages/settings/cards/look_rules.h"
#include "app/pages/settings/cards/looks_card.h"
#include "app/pages/settings/cards/motion_cards.h"
#include "app/pages/settings/cards/tools_cards.h"
#include "app/shell/snapshot.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "platform/gui/script_targets.h"
#include "support/test_support.h"

namespace nb {
namespace {

// The keys no look may touch, changed away from their defaults.
AppSettings with_layout_choices() {
    // expect_layout_choices_kept compares the same seven fields one by one, so a field added here
    // goes unchecked until it gets a line there too.
    AppSettings s = default_app_settings();
    s.sidebar_width = 300.0f;
    s.font_size = "large";
    s.animation_speed = "slow";
    s.download_browser = "firefox";
    s.resolve_track = 5.0f;
    s.bg_animation_speed = "fast";
    s.card_size = "large";
    return s;
}

// Builds the expected values afresh, so it fits only settings that started from
// with_layout_choices. The text in what names the look or the moment in a failure, since the
// callers run this in loops.
void expect_layout_choices_kept(const AppSettings& s, const std::string& what) {
    const AppSettings before = with_layout_choices();
    EXPECT_EQ(s.sidebar_width, before.sidebar_width) << what;
    EXPECT_EQ(s.font_size, before.font_size) << what;
    EXPECT_EQ(s.animation_speed, before.animation_speed) << what;
    EXPECT_EQ(s.download_browser, before.download_browser) << what;
    EXPECT_EQ(s.resolve_track, before.resolve_track) << what;
    EXPECT_EQ(s.bg_animation_speed, before.bg_animation_speed) << what;
    EXPECT_EQ(s.card_size, before.card_size) << what;
}

TEST(Looks, EachLookWritesItsValuesOverTheDefaultsAndLeavesLayoutAlone) {
    struct Case {
        std::size_t look;
        std::string accent;
        std::string palette;  // label in the palette list
        float corner_radius;
        std::string font;
        bool animated;
    };
    // The index is the look's place in look_presets(), and other tests rely on the same order:
    // active_look gives 4 for Forest's values, and pick_look with 7 records "ember".
    const std::vector<Case> cases = {
        {0, "#0A84FF", "None", 100.0f, "sf-pro", false},  {1, "#FF2D95", "Neon", 100.0f, "sf-pro", true},
        {2, "#FF9F0A", "Sunset", 150.0f, "rounded", true}, {3, "#64D2FF", "Ocean", 120.0f, "sf-pro", true},
        {4, "#30D158", "Forest", 70.0f, "serif", true},    {5, "#E5E5EA", "None", 40.0f, "mono", false},
        {6, "#BF5AF2", "Cosmic", 190.0f, "rounded", true}, {7, "#FF453A", "Ember", 90.0f, "compact", true},
    };
    for (const Case& c : cases) {
        AppSettings s = with_layout_choices();
        s.accent_mode = "solid";  // a look key that only mono sets itself
        // Starts as the opposite of what is expected below, so the check passes only if applying
        // the look really writes the key.
        s.tinted_surfaces = true;
        look_presets()[c.look].apply(s);
        const std::string what(look_presets()[c.look].id);
        EXPECT_EQ(s.accent_color, c.accent) << what;
        std::string palette_text;
        // The palette is found by its label, so the gradient text itself can change without
        // touching this table. A label missing from the list leaves palette_text empty.
        for (const auto& o : palette_options())
            if (o.label == c.palette) palette_text = o.value;
        EXPECT_EQ(s.theme_gradient, palette_text) << what;
        EXPECT_EQ(s.corner_radius, c.corner_radius) << what;
        EXPECT_EQ(s.font_family, c.font) << what;
        EXPECT_EQ(s.animated_background, c.animated) << what;
        // Seven of the looks must turn the "solid" set above back into "gradient"; look 5 is the
        // one that ends on "solid".
        EXPECT_EQ(s.accent_mode, c.look == 5 ? "solid" : "gradient") << what;
        EXPECT_FALSE(s.tinted_surfaces) << what;
        // Applying a look writes its values but does not record its id. Recording is part of
        // pick_look, which the undo test sees store "ember".
        EXPECT_TRUE(s.look_preset.empty()) << what;
        expect_layout_choices_kept(s, what);
    }
}

TEST(Looks, TheActiveLookIsTheFirstWhoseValuesTheSettingsHold) {
    AppSettings s = default_app_settings();
    // The defaults are themselves a look: they hold the values of look 0, so a fresh program shows
    // that one as active.
    EXPECT_EQ(active_look(s), 0u);
    s.sidebar_width = 140.0f;
    s.font_size = "large";
    s.look_preset = "ember";  // what was clicked last does not decide
    EXPECT_EQ(active_look(s), 0u);
    // Look 0 has a radius of 100, and being off by one is already enough to match no look. The
    // answer is then nullopt, not the nearest look.
    s.corner_radius = 101.0f;
    EXPECT_EQ(active_look(s), std::nullopt);

    // Forest's values set by hand, with no preset recorded.
    AppSettings forest = with_layout_choices();
    forest.accent_color = "#30D158";
    forest.accent_secondary = "#A3E635";
    // Entry 4 of the palette list has to be Forest's gradient, so reordering that list breaks this
    // even if no look changed.
    forest.theme_gradient = palette_options()[4].value;
    forest.font_family = "serif";
    forest.waveform_style = "dots";
    forest.corner_radius = 70.0f;
    forest.accent_glow = 35.0f;
    forest.animated_background = true;
    forest.bg_animation_style = "waves";
    forest.bg_texture = "grain";
    // The sidebar, font size and other layout choices differ from the defaults here, yet the look
    // still matches, because they take no part in the comparison.
    EXPECT_EQ(active_look(forest), 4u);
    forest.bg_texture = "grid";
    EXPECT_EQ(active_look(forest), std::nullopt);
}

TEST(Looks, APickKeepsOneUndoThatRestoresEverySetting) {
    App app(make_backend(nullptr, {}));
    app.settings = with_layout_choices();
    // An earlier preset is recorded so that the undo has to bring back this id as well as the
    // values.
    app.settings.look_preset = "neon";
    const AppSettings before = app.settings;
    // The change time is taken from frame_time rather than a real clock, so the test can set it by
    // hand and compare it exactly.
    app.frame_time = 12.5;
    pick_look(app, 7);
    EXPECT_EQ(app.settings.look_preset, "ember");
    EXPECT_EQ(app.settings.accent_color, "#FF453A");
    EXPECT_TRUE(app.settings_dirty);
    EXPECT_EQ(app.settings_changed_at, 12.5);
    ASSERT_TRUE(app.settings_page.look_undo.has_value());

    app.frame_time = 13.0;
    // Undoing is a change of its own: it stamps the new frame time, 13.0, and uses up the stored
    // copy. The second call below therefore finds nothing to restore.
    undo_look(app);
    EXPECT_EQ(app.settings, before);
    EXPECT_FALSE(app.settings_page.look_undo.has_value());
    EXPECT_EQ(app.settings_changed_at, 13.0);
    undo_look(app);  // nothing left to undo
    EXPECT_EQ(app.settings, before);

    // A roll keeps the settings before it too; the scene's roll does not.
    surprise_look(app);
    ASSERT_TRUE(app.settings_page.look_undo.has_value());
    EXPECT_EQ(*app.settings_page.look_undo, before);
    // Cleared by hand, because the copy left by surprise_look would otherwise still be there and
    // hide whether surprise_scene stores one.
    app.settings_page.look_undo.reset();
    surprise_scene(app);
    EXPECT_FALSE(app.settings_page.look_undo.has_value());
}

TEST(SurpriseMe, SeedsDependOnlyOnTheFrameTime) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double time;
        std::uint64_t look;
        std::uint64_t scene;
    };
    // The scene seeds fit the time multiplied by 1000003 with the lowest bit set: 2.0 gives
    // 2000006, then 2000007. The look seeds fit the same product xored with kMix, again with the
    // lowest bit set, so 1.0 gives 1000002 ^ kMix. Negative times and NaN count as 0, and 1e300
    // counts as the largest 64-bit value.
    const std::vector<Case> cases = {
        {0.0, kMix, 1},
        {1.0, 1000002ull ^ kMix, 1000003ull},
        {2.0, 2000006ull ^ kMix, 2000007ull},
        {-3.0, kMix, 1},
        {std::nan(""), kMix, 1},
        {1e300, (kAll - 1) ^ kMix, kAll},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(look_seed(c.time), c.look) << c.time;
        EXPECT_EQ(scene_seed(c.time), c.scene) << c.time;
    }
}

TEST(SurpriseMe, TheSameFrameTimeRollsTheSameLookAndOnlyAppearanceChanges) {
    std::set<std::string> accents;
    for (int i = 0; i < 200; ++i) {
        const double t = 0.37 + i * 1.618;
        AppSettings a = with_layout_choices(), b = with_layout_choices();
        // Only a gets a preset, so the equality below also shows that the roll overwrites
        // look_preset instead of leaving what was there.
        a.look_preset = "forest";
        roll_surprise_look(a, t);
        roll_surprise_look(b, t);
        EXPECT_EQ(a, b) << t;
        EXPECT_TRUE(a.look_preset.empty());
        EXPECT_NE(a.theme_gradient, "none");
        ASSERT_EQ(a.accent_color.size(), 7u);
        // Compares the text with its own upper-case copy, which holds only if the roll wrote no
        // lower-case hex digit. Colours from the picker are stored in lower case instead.
        EXPECT_EQ(a.accent_color, [&] {
            std::string upper = a.accent_color;
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            return upper;
        }());
        EXPECT_TRUE(parse_hex_color(a.accent_secondary).has_value());
        EXPECT_GE(a.corner_radius, 40.0f);
        EXPECT_LE(a.corner_radius, 190.0f);
        EXPECT_EQ(a.corner_radius, std::round(a.corner_radius));
        EXPECT_GE(a.panel_opacity, 55.0f);
        EXPECT_LE(a.panel_opacity, 95.0f);
        // These two are not among the fields expect_layout_choices_kept compares, so they are
        // checked here.
        EXPECT_EQ(a.layout_style, "floating");
        EXPECT_EQ(a.density, "comfortable");
        expect_layout_choices_kept(a, std::to_string(t));
        accents.insert(a.accent_color);
    }
    // Leaves room for chance repeats: of 200 rolls, up to 49 may land on a colour already seen.
    EXPECT_GT(accents.size(), 150u);  // the rolls do differ from moment to moment
}

TEST(SurpriseMe, TheSceneRollStaysInItsRangesAndLeavesTheRestAlone) {
    std::set<std::string> styles;
    for (int i = 0; i < 300; ++i) {
        const double t = 3.0 + i * 0.731;
        AppSettings s = with_layout_choices(), again = with_layout_choices();
        // The scene roll must keep the recorded preset, whereas the look roll empties it.
        s.look_preset = again.look_preset = "vapor";
        roll_surprise_scene(s, t);
        roll_surprise_scene(again, t);
        EXPECT_EQ(s, again);
        EXPECT_TRUE(s.animated_background);
        EXPECT_NE(s.theme_gradient, "none");
        EXPECT_GE(s.bg_intensity, 48.0f);
        EXPECT_LE(s.bg_intensity, 82.0f);
        EXPECT_GE(s.bg_softness, 38.0f);
        EXPECT_LE(s.bg_softness, 79.0f);
        EXPECT_GE(s.bg_saturation, 96.0f);
        EXPECT_LE(s.bg_saturation, 133.0f);
        // The hue shift takes one of five steps, 12 apart. Comparing floats exactly works because
        // small whole numbers have no rounding error.
        EXPECT_TRUE(std::set<float>({-24.0f, -12.0f, 0.0f, 12.0f, 24.0f}).count(s.bg_hue_shift)) << s.bg_hue_shift;
        EXPECT_EQ(s.look_preset, "vapor");
        EXPECT_EQ(s.accent_color, "#0A84FF");
        expect_layout_choices_kept(s, std::to_string(t));
        styles.insert(s.bg_animation_style);
    }
    // All six styles must turn up within the 300 rolls. The count is exact, so adding a style to
    // the roll, or taking one away, means changing it.
    EXPECT_EQ(styles.size(), 6u);
}

TEST(LooksGrid, FourColumnsFrom700) {
    // The limit itself belongs to the wide layout; just below it the grid drops straight from four
    // columns to two.
    EXPECT_EQ(looks_grid_columns(700.0f), 4);
    EXPECT_EQ(looks_grid_columns(699.9f), 2);
}

TEST(Playground, SampleCardsShrinkOnNarrowStagesAndNeverGrowPast120) {
    // 794 is where the cap is first reached: (794 - 24 - 50) / 6 = 120. One pixel less gives about
    // 119.8, and 700 gives about 104.3.
    EXPECT_EQ(playground_sample_width(794.0f), 120.0f);
    EXPECT_EQ(playground_sample_width(1200.0f), 120.0f);
    EXPECT_FLOAT_EQ(playground_sample_width(700.0f), (700.0f - 24.0f - 50.0f) / 6.0f);
    EXPECT_LT(playground_sample_width(793.0f), 120.0f);
}

TEST(CustomColour, StartsFromTheStoredColourAndStoresNothingUnchangedAtEveryBrightness) {
    // One colour is in lower case: getting nullopt for it means the stored text stays as typed and
    // is not rewritten in another case.
    for (const std::string stored : {"#0A84FF", "#ff375f", "#E5E5EA", "#000000", "#FFFFFF"}) {
        for (float brightness : {0.2f, 0.5f, 1.0f, 1.35f, 2.0f}) {
            AppSettings s = default_app_settings();
            s.accent_color = stored;
            s.ui_brightness = brightness;
            const Theme theme = build_theme(s);
            const Rgb start = custom_color_start(stored, theme.accent_rgb);
            // The start has to equal the stored colour and not the theme's accent, which is built
            // from settings whose brightness changes in this loop.
            EXPECT_EQ(start, *parse_hex_color(stored)) << stored << " at " << brightness;
            // Confirming the picker where it started gives the floats back.
            EXPECT_EQ(picked_color_text(stored, theme.accent_rgb, start.r / 255.0f, start.g / 255.0f, start.b / 255.0f),
                      std::nullopt)
                << stored << " at " << brightness;
        }
    }
    EXPECT_EQ(picked_color_text("#0A84FF", Rgb{}, 58 / 255.0f, 123 / 255.0f, 213 / 255.0f), "#3a7bd5");
    // One step in one channel, blue 254 instead of 255, already counts as a new colour and is
    // stored.
    EXPECT_EQ(picked_color_text("#0A84FF", Rgb{}, 10 / 255.0f, 132 / 255.0f, 254 / 255.0f), "#0a84fe");
    // A stored text that is no colour: the picker starts from the theme and any confirm stores a colour.
    EXPECT_EQ(custom_color_start("blue", Rgb{1, 2, 3}), (Rgb{1, 2, 3}));
    EXPECT_EQ(picked_color_text("blue", Rgb{1, 2, 3}, 1 / 255.0f, 2 / 255.0f, 3 / 255.0f), "#010203");
}

TEST(HexField, OnlySevenBytesOfHashAndHexApply) {
    struct Case {
        const char* text;
        bool applies;
    };
    // The last two refusals before the empty text have the right length: "#GG375F" fails on its
    // digits, and " #FF375" shows that a leading space is not trimmed away.
    for (const Case& c : {Case{"#ff375f", true}, Case{"#FF375F", true}, Case{"#12345", false}, Case{"FF375F", false},
                          Case{"#FF375FA", false}, Case{"#GG375F", false}, Case{" #FF375", false}, Case{"", false}}) {
        EXPECT_EQ(is_accent_hex_text(c.text), c.applies) << c.text;
    }
}

TEST(AddMp3Files, KeepsTheMp3sInTheirOrder) {
    EXPECT_EQ(keep_mp3_paths({"/x/a.MP3", "/x/b.mp3", "/x/c.wav"}), (std::vector<std::string>{"/x/a.MP3", "/x/b.mp3"}));
    // The ending decides, dot included and case ignored: "mp3" is dropped, while ".mp3" is kept
    // although nothing stands before the dot. A check through std::filesystem's extension() would
    // refuse it, as it sees no extension there.
    EXPECT_EQ(keep_mp3_paths({"/x/c.wav", "mp3", ".mp3", "/y/d.Mp3"}), (std::vector<std::string>{".mp3", "/y/d.Mp3"}));
    EXPECT_TRUE(keep_mp3_paths({"/x/c.wav"}).empty());

    App app(make_backend(nullptr, {}));
    // With nothing left after the filter, the call reports the error at once and starts no import,
    // so settings_importing stays false.
    import_files_from_settings(app, {"/x/c.wav"});
    ASSERT_TRUE(app.settings_status.has_value());
    EXPECT_EQ(app.settings_status->first, NoticeKind::Error);
    EXPECT_EQ(app.settings_status->second, "Only .mp3 files can be imported.");
    EXPECT_FALSE(app.settings_importing);
}

TEST(ArchiveImport, AnArchiveThatCannotBeReadEndsAsAnErrorNoticeOnItsOwnThread) {
    test::TempDir dir;
    auto core = create_core_state(app_paths_for_root(dir.path()));
    ASSERT_TRUE(core) << core.error();
    App app(make_backend(*core, {}));
    // The archive is never created in the temporary folder, so the job itself has to fail and
    // report back.
    start_library_archive_import(app, dir.file("missing.zip"), "merge");
    EXPECT_TRUE(app.settings_importing);  // busy until the job answers
    // Waiting comes before draining: a drain while the job still ran could find no reply and leave
    // the app busy.
    ASSERT_TRUE(app.backend.requests->wait_idle(60.0));
    drain_backend_responses(app);
    EXPECT_FALSE(app.settings_importing);
    ASSERT_TRUE(app.settings_status.has_value());
    EXPECT_EQ(app.settings_status->first, NoticeKind::Error);
    EXPECT_FALSE(app.settings_status->second.empty());
}

TEST(Browsers, TheHintFollowsTheChoice) {
    EXPECT_EQ(browser_hint(""), "Pick the browser where you're signed in to TikTok, Instagram or YouTube.");
    EXPECT_EQ(browser_hint("firefox"), "Uses the sign-ins from your Firefox profile.");
    EXPECT_NE(browser_hint("safari").find("Full Disk Access"), std::string_view::npos);
    EXPECT_EQ(browser_hint("brave"), browser_hint("chrome"));
    // Asserted rather than expected because front() on an empty list is undefined. The nine
    // include the "Don't use" entry at the head.
    ASSERT_EQ(browser_choices().size(), 9u);
    EXPECT_EQ(browser_choices().front().label, "Don't use");
}

TEST(ScriptTargets, AScriptPointNamesThePlaceAPageRegistered) {
    // The return value tells whether the place is new or has moved. Names live in state shared by
    // the whole process, which parse_script_point reads without being handed anything.
    EXPECT_TRUE(gui::set_script_target("look-ember", 1197.0f, 415.0f));
    EXPECT_FALSE(gui::set_script_target("look-ember", 1197.0f, 415.0f));  // unchanged: nothing new to log
    EXPECT_EQ(parse_script_point("@look-ember"), (std::pair<float, float>{1197.0f, 415.0f}));
    EXPECT_TRUE(gui::set_script_target("look-ember", 1197.0f, 300.0f));
    EXPECT_EQ(parse_script_point("@look-ember"), (std::pair<float, float>{1197.0f, 300.0f}));
    // An unknown name gives the point 0,0 and no error, so a misspelt name in a script looks like
    // a click in the corner.
    EXPECT_EQ(parse_script_point("@nothing-here"), (std::pair<float, float>{0.0f, 0.0f}));
    EXPECT_EQ(parse_script_point("12,34"), (std::pair<float, float>{12.0f, 34.0f}));
}

}  // namespace
}  // namespace nb
