/*
 * Checks how app settings turn into a theme and how the colour functions used with it behave. The
 * theme tests start from the default settings, change a few fields, run build_theme and read the
 * result, while most colour tests call one function with literal inputs. Expected colours are
 * written as hex, as bytes or as the formula that should produce them. No window or ImGui context
 * is needed, and the tests share no state, so they can run in any order.
 */
#include "app/look/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/pages/settings/cards/look_rules.h"

namespace nb {
namespace {

// The text must be a colour that parse_hex_color accepts, since the result is used without a
// check. Alpha becomes 255, which lets the value be compared directly with a theme's colours.
Color32 hex(const char* text) { return opaque(*parse_hex_color(text)); }

// These values are the baseline for the cases further down, which each change a setting or two.
// Contrast is 1 here, so the surfaces come out exactly as listed.
TEST(ThemeTest, DefaultSettingsGiveTheBaseColoursAndMeasures) {
    const Theme t = build_theme(default_app_settings());
    EXPECT_EQ(t.text, hex("#EDEFF2"));
    EXPECT_EQ(t.text2, hex("#A9B0B9"));
    EXPECT_EQ(t.text3, hex("#7C848E"));
    EXPECT_EQ(t.text4, hex("#575E67"));
    const Color32 surfaces[6] = {t.surface0, t.surface1, t.surface2, t.surface3, t.surface4, t.surface5};
    const char* expected[6] = {"#08090b", "#0e1114", "#14181c", "#1b2026", "#232a31", "#0b0d10"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(surfaces[i], hex(expected[i])) << "surface" << i;
    EXPECT_EQ(t.accent, hex("#0A84FF"));
    EXPECT_EQ(t.partner, hex("#BF5AF2"));
    EXPECT_EQ(t.accent_rgb, (Rgb{0x0A, 0x84, 0xFF}));
    EXPECT_FLOAT_EQ(t.contrast, 1.0f);
    EXPECT_FLOAT_EQ(t.motion_speed, 1.0f);
    EXPECT_FLOAT_EQ(t.card_lift, -2.0f);
    EXPECT_FLOAT_EQ(t.control_lift, -1.0f);
    EXPECT_FLOAT_EQ(t.press_scale, 0.975f);
    EXPECT_FLOAT_EQ(t.card_size, 190.0f);
    EXPECT_FLOAT_EQ(t.tint_alpha, 0.0f);
    EXPECT_FLOAT_EQ(t.text_size, 14.0f);
    EXPECT_FLOAT_EQ(t.roundness, 1.0f);
    EXPECT_FLOAT_EQ(t.density, 1.0f);
    EXPECT_FLOAT_EQ(t.glass_opacity, 0.82f);
    EXPECT_FLOAT_EQ(t.accent_glow, 0.45f);
    EXPECT_FALSE(t.animated_background);
    EXPECT_TRUE(t.floating);
    EXPECT_TRUE(t.accent_gradient);
    EXPECT_TRUE(t.spotlight);
}

// One row of the table below: change edits a fresh copy of the default settings and check looks at
// the theme built from them.
struct SettingCase {
    const char* name;
    std::function<void(AppSettings&)> change;
    std::function<void(const Theme&)> check;
};

// Most limits are tested from outside their range. Brightness 2, for example, is held at contrast
// 1.45, which takes surface4 from 35, 42, 49 to 50.75, 60.9, 71.05, rounded to 51, 61, 71.
TEST(ThemeTest, SettingsMapOntoTheirFields) {
    const std::vector<SettingCase> cases = {
        {"ui brightness 0 clamps to the lowest contrast", [](AppSettings& s) { s.ui_brightness = 0; },
         [](const Theme& t) { EXPECT_NEAR(t.contrast, 0.64f, 1e-6); }},
        {"ui brightness 5 clamps to the highest contrast", [](AppSettings& s) { s.ui_brightness = 5; },
         [](const Theme& t) { EXPECT_NEAR(t.contrast, 1.45f, 1e-6); }},
        {"a contrast within 0.001 of 1 leaves colours alone", [](AppSettings& s) { s.ui_brightness = 1.0005f; },
         [](const Theme& t) {
             EXPECT_NEAR(t.contrast, 1.0f, 0.001f);
             EXPECT_EQ(t.surface1, hex("#0e1114"));
         }},
        {"contrast scales the surfaces", [](AppSettings& s) { s.ui_brightness = 2; },
         [](const Theme& t) { EXPECT_EQ(t.surface4, opaque(Rgb{51, 61, 71})); }},
        {"font brightness 2 lifts by the square root", [](AppSettings& s) { s.font_brightness = 2; },
         [](const Theme& t) {
             // Font brightness acts as a gamma with exponent 1 / brightness, so 2 means a square
             // root. Channel 0xED is 237, and sqrt(237 / 255) * 255 rounds to 246.
             auto lift = [](int b) { return std::uint8_t(std::lround(std::sqrt(b / 255.0) * 255.0)); };
             EXPECT_EQ(t.text, opaque(Rgb{lift(0xED), lift(0xEF), lift(0xF2)}));
         }},
        {"font brightness 0 counts as 0.2", [](AppSettings& s) { s.font_brightness = 0; },
         [](const Theme& t) {
             // A brightness of 0.2 gives the exponent 5, which also avoids dividing by zero.
             // Channel 0x57 is 87 and ends up as 1, almost black.
             auto dark = [](int b) { return std::uint8_t(std::lround(std::pow(b / 255.0, 5.0) * 255.0)); };
             EXPECT_EQ(t.text4, opaque(Rgb{dark(0x57), dark(0x5E), dark(0x67)}));
         }},
        {"accent with spaces and two hashes parses", [](AppSettings& s) { s.accent_color = "  ##ff8800 "; },
         [](const Theme& t) { EXPECT_EQ(t.accent, hex("#ff8800")); }},
        {"accent with five digits falls back", [](AppSettings& s) { s.accent_color = "#ff880"; },
         [](const Theme& t) { EXPECT_EQ(t.accent_rgb, (Rgb{0x0A, 0x84, 0xFF})); }},
        {"accent with a non-hex digit falls back", [](AppSettings& s) { s.accent_color = "#ff88G0"; },
         [](const Theme& t) { EXPECT_EQ(t.accent, hex("#0A84FF")); }},
        {"partner falls back on its own colour", [](AppSettings& s) { s.accent_secondary = "purple"; },
         [](const Theme& t) { EXPECT_EQ(t.partner_rgb, (Rgb{0xBF, 0x5A, 0xF2})); }},
        {"Fast with a capital is not fast", [](AppSettings& s) { s.animation_speed = "Fast"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.motion_speed, 1.0f); }},
        {"fast", [](AppSettings& s) { s.animation_speed = "fast"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.motion_speed, 0.68f); }},
        {"off stops motion", [](AppSettings& s) { s.animation_speed = "off"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.motion_speed, 0.0f); }},
        {"expressive motion", [](AppSettings& s) { s.motion_character = "expressive"; },
         [](const Theme& t) {
             EXPECT_FLOAT_EQ(t.card_lift, -3.0f);
             // Only the cards and the press react more strongly; controls keep the default lift.
             EXPECT_FLOAT_EQ(t.control_lift, -1.0f);
             EXPECT_FLOAT_EQ(t.press_scale, 0.96f);
         }},
        {"quiet motion", [](AppSettings& s) { s.motion_character = "quiet"; },
         [](const Theme& t) {
             EXPECT_FLOAT_EQ(t.card_lift, 0.0f);
             EXPECT_FLOAT_EQ(t.control_lift, 0.0f);
             // Even quiet motion leaves a slight shrink on press, although nothing lifts any more.
             EXPECT_FLOAT_EQ(t.press_scale, 0.99f);
         }},
        {"corner radius 250 caps at 2", [](AppSettings& s) { s.corner_radius = 250; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.roundness, 2.0f); }},
        {"panel opacity 10 rises to 0.35", [](AppSettings& s) { s.panel_opacity = 10; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.glass_opacity, 0.35f); }},
        {"negative glow is 0", [](AppSettings& s) { s.accent_glow = -5; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.accent_glow, 0.0f); }},
        {"empty layout counts as floating", [](AppSettings& s) { s.layout_style = ""; },
         [](const Theme& t) { EXPECT_TRUE(t.floating); }},
        {"classic layout", [](AppSettings& s) { s.layout_style = "classic"; },
         [](const Theme& t) { EXPECT_FALSE(t.floating); }},
        {"tint off whatever the intensity", [](AppSettings& s) { s.color_intensity = "vivid"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.tint_alpha, 0.0f); }},
        {"tint on and vivid", [](AppSettings& s) { s.tinted_surfaces = true; s.color_intensity = "vivid"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.tint_alpha, 0.072f); }},
        {"tint on with an unknown intensity", [](AppSettings& s) { s.tinted_surfaces = true; s.color_intensity = "x"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.tint_alpha, 0.022f); }},
        {"large text", [](AppSettings& s) { s.font_size = "large"; },
         [](const Theme& t) { EXPECT_FLOAT_EQ(t.text_size, 15.5f); }},
        {"small cards and spacious density", [](AppSettings& s) { s.card_size = "small"; s.density = "spacious"; },
         [](const Theme& t) {
             // Two settings change together here, and each must reach its own field.
             EXPECT_FLOAT_EQ(t.card_size, 158.0f);
             EXPECT_FLOAT_EQ(t.density, 1.3f);
         }},
        {"midnight surfaces", [](AppSettings& s) { s.background_color = "midnight"; },
         [](const Theme& t) {
             EXPECT_EQ(t.surface0, hex("#080b12"));
             EXPECT_EQ(t.surface5, hex("#0a0e15"));
         }},
        {"dark-gray surfaces", [](AppSettings& s) { s.background_color = "dark-gray"; },
         [](const Theme& t) { EXPECT_EQ(t.surface3, hex("#242a30")); }},
        {"solid accent mode", [](AppSettings& s) { s.accent_mode = "solid"; },
         [](const Theme& t) { EXPECT_FALSE(t.accent_gradient); }},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures raised inside the check function.
        SCOPED_TRACE(c.name);
        // Fresh defaults for each case, so no change carries over into the next one.
        AppSettings s = default_app_settings();
        c.change(s);
        c.check(build_theme(s));
    }
}

// The values 0 and 9 lie beyond the contrast limits, the other two within them. Contrast may scale
// red, green and blue but must leave alpha at 255.
TEST(ThemeTest, EveryColourIsOpaqueAtAnyContrast) {
    for (float u : {0.0f, 0.7f, 1.3f, 9.0f}) {
        AppSettings s = default_app_settings();
        s.ui_brightness = u;
        const Theme t = build_theme(s);
        for (Color32 c : {t.text, t.text2, t.text3, t.text4, t.surface0, t.surface1, t.surface2, t.surface3,
                          t.surface4, t.surface5, t.accent, t.partner})
            EXPECT_EQ(c.a, 255) << u;
        EXPECT_EQ(t.accent_rgb, (Rgb{0x0A, 0x84, 0xFF}));  // kept before scaling
    }
}

// The hash is optional and either letter case works, but exactly six digits are needed: a form
// with alpha is refused, as is a text with no digits.
TEST(ColourTest, HexParsing) {
    EXPECT_EQ(parse_hex_color("#1a2B3c"), (Rgb{0x1a, 0x2b, 0x3c}));
    EXPECT_EQ(parse_hex_color("1a2b3c"), (Rgb{0x1a, 0x2b, 0x3c}));
    EXPECT_FALSE(parse_hex_color("#1a2b3c4d"));
    EXPECT_FALSE(parse_hex_color(""));
    EXPECT_FALSE(parse_hex_color("#"));
}

TEST(ColourTest, AlphaAndBrightness) {
    // The packed word holds red in the lowest byte and alpha in the highest, so it reads as alpha,
    // blue, green, red.
    EXPECT_EQ(color_with_alpha(Rgb{0xFF, 0x45, 0x6C}, 1.0f).word(), 0xff6c45ffu);
    EXPECT_EQ(color_with_alpha(Rgb{0xFF, 0x45, 0x6C}, 0.0f), kTransparent);
    // Colours are premultiplied: white at half alpha stores 128 in all four channels, not 255 with
    // alpha 128. An alpha above 1 is clamped, as the next check shows.
    EXPECT_EQ(color_with_alpha(kWhite, 0.5f), (Color32{128, 128, 128, 128}));
    EXPECT_EQ(color_with_alpha(kWhite, 7.0f), (Color32{255, 255, 255, 255}));
    // Brightening never lifts a channel above the alpha.
    EXPECT_EQ(scale_brightness(1.2f, color_with_alpha(kWhite, 0.5f)), (Color32{128, 128, 128, 128}));
    // Brightness scales the three colour channels and leaves alpha as it was.
    EXPECT_EQ(scale_brightness(0.5f, Color32{100, 50, 20, 255}), (Color32{50, 25, 10, 255}));
    // Alpha is blended like the other channels, and 127.5 rounds up to 128.
    EXPECT_EQ(lerp_color(Color32{0, 0, 0, 0}, Color32{255, 100, 10, 255}, 0.5f), (Color32{128, 50, 5, 128}));
    // Fading multiplies alpha along with the colour, as premultiplied values need: 200 * 0.86 is
    // 172.
    EXPECT_EQ(fade_color_if(true, Color32{100, 100, 100, 200}, 0.86f), (Color32{86, 86, 86, 172}));
    EXPECT_EQ(fade_color_if(false, Color32{100, 100, 100, 200}, 0.86f), (Color32{100, 100, 100, 200}));
    // A dark accent gives faint white instead.
    EXPECT_EQ(accent_tint(1.0f, Rgb{0x10, 0x10, 0x10}, 0.4f), color_with_alpha(kWhite, 0.3f));
    // A bright enough accent keeps its own colour and the requested alpha of 0.4, whereas the dark
    // one above came back at 0.3.
    EXPECT_EQ(accent_tint(1.0f, Rgb{0x0A, 0x84, 0xFF}, 0.4f), color_with_alpha(Rgb{0x0A, 0x84, 0xFF}, 0.4f));
}

// The same theme is altered step by step, so the order matters. While floating, the default glass
// opacity of 0.82 scales every channel: 100 becomes 82 and 255 becomes 209.
TEST(ColourTest, PanelsAndInsetCards) {
    Theme t = build_theme(default_app_settings());
    EXPECT_EQ(panel_fill(t, Color32{100, 100, 100, 255}), (Color32{82, 82, 82, 209}));
    t.floating = false;
    EXPECT_EQ(panel_fill(t, Color32{100, 100, 100, 255}), (Color32{100, 100, 100, 255}));
    t.animated_background = true;
    // With floating off, the animated background brings its own factor of 0.86, giving 86 and 219.
    EXPECT_EQ(panel_fill(t, Color32{100, 100, 100, 255}), (Color32{86, 86, 86, 219}));
    // Black at alpha 0x24, which is 36 of 255; the colour bytes are all zero.
    EXPECT_EQ(inset_card_colors(false).fill.word(), 0x24000000u);
    EXPECT_EQ(inset_card_colors(true).border, color_with_alpha(kWhite, 0.068f));
}

// Hues outside 0 to 360 wrap around, so -30 equals 330 and 399 equals 39.
TEST(ColourTest, HsvRoundTripsAndWraps) {
    EXPECT_EQ(hsv_to_rgb(-30, 1, 1), hsv_to_rgb(330, 1, 1));
    EXPECT_EQ(hsv_to_rgb(399, 0.5f, 0.8f), hsv_to_rgb(39, 0.5f, 0.8f));
    // Black and grey are included because they have no hue of their own and must still come back
    // exactly.
    for (Rgb c : {Rgb{0x0A, 0x84, 0xFF}, Rgb{0xf9, 0x73, 0x16}, Rgb{0x22, 0xc5, 0x5e}, Rgb{0, 0, 0}, Rgb{200, 200, 200}}) {
        const Hsv hsv = rgb_to_hsv(c);
        EXPECT_EQ(hsv_to_rgb(hsv.h, hsv.s, hsv.v), c);
    }
    // A NaN hue falls in the first sector; the channel it poisons counts as 0.
    EXPECT_EQ(hsv_to_rgb(std::nanf(""), 0, 0.5f), (Rgb{128, 0, 128}));
}

TEST(ColourTest, CategoryAndCardColours) {
    // Category names are matched with their exact case.
    EXPECT_EQ(category_color_hex("Foley"), std::optional<std::string_view>("#f97316"));
    EXPECT_FALSE(category_color_hex("foley"));
    const Color32 fallback{1, 2, 3, 255};
    EXPECT_EQ(category_color_or(fallback, 1.0f, "Vocals", true), hex("#ec4899"));
    // The last argument switches category colours off, and then even a known category gives the
    // fallback.
    EXPECT_EQ(category_color_or(fallback, 1.0f, "Vocals", false), fallback);
    EXPECT_EQ(category_color_or(fallback, 1.0f, "Uncategorized", true), fallback);

    const Rgb base{0x0A, 0x84, 0xFF};
    // The mono style yields no card colours at all, so the result is empty. The styles below do
    // return a value and are dereferenced directly.
    EXPECT_FALSE(card_colors(1.0f, base, "mono", "Foley", 1, true));
    // In the spectrum style the number picks the tint: the same number repeats it, a neighbouring
    // one changes it.
    EXPECT_EQ(card_colors(1.0f, base, "spectrum", "", 42, true)->tint, card_colors(1.0f, base, "spectrum", "", 42, true)->tint);
    EXPECT_NE(card_colors(1.0f, base, "spectrum", "", 42, true)->tint, card_colors(1.0f, base, "spectrum", "", 43, true)->tint);
    // Unknown category or coding off: the base colour.
    EXPECT_EQ(card_colors(1.0f, base, "category", "Uncategorized", 1, true)->tint,
              card_colors(1.0f, base, "accent", "Foley", 1, true)->tint);
    EXPECT_EQ(card_colors(1.0f, base, "category", "Foley", 1, false)->tint,
              card_colors(1.0f, base, "accent", "Foley", 1, true)->tint);
    // A dark base is lifted to value 0.55 and little saturation before settling at value 0.6.
    const CardColors dark = *card_colors(1.0f, Rgb{0x10, 0x10, 0x10}, "accent", "", 1, true);
    // The base is a neutral grey, so hue and saturation are both 0 and only the value and the
    // tint's alpha of 0.3 remain.
    EXPECT_EQ(dark.tint, color_with_alpha(hsv_to_rgb(0, 0, 0.6f), 0.3f));
    // A yellow of hue 45 stays; hue 60 moves to 38.
    const Hsv yellow = rgb_to_hsv(*parse_hex_color("#eab308"));
    // The hue is about 45.4. The next check expects it unchanged, so a category colour with a
    // higher hue should stop the test here.
    ASSERT_LT(yellow.h, 46.0f);
    // The category supplies the colour, so the black base has no effect. Saturation is about
    // 0.966, and 0.966 * 0.92 is 0.889, which the cap brings down to 0.85.
    EXPECT_EQ(card_colors(1.0f, Rgb{}, "category", "Transitions", 1, true)->tint,
              color_with_alpha(hsv_to_rgb(yellow.h, std::min(yellow.s * 0.92f, 0.85f), yellow.v), 0.3f));
    // Full saturation meets the same cap, since 0.92 is above 0.85, and the value stays at 1.
    EXPECT_EQ(card_colors(1.0f, hsv_to_rgb(60, 1, 1), "accent", "", 1, true)->tint,
              color_with_alpha(hsv_to_rgb(38, 0.85f, 1), 0.3f));
}

TEST(ColourTest, WhiteIsDrawnOnAFillWhereItReadsAndDarkWhereItDoesNot) {
    EXPECT_NEAR(contrast_ratio(hex("#000000"), hex("#FFFFFF")), 21.0f, 1e-3);
    EXPECT_NEAR(contrast_ratio(hex("#FFFFFF"), hex("#777777")), 4.48f, 0.01f);
    // The order of the two colours must not matter.
    EXPECT_FLOAT_EQ(contrast_ratio(hex("#777777"), hex("#FFFFFF")), contrast_ratio(hex("#FFFFFF"), hex("#777777")));
    EXPECT_FLOAT_EQ(contrast_ratio(hex("#0A84FF"), hex("#0A84FF")), 1.0f);

    // The dark colour is handed in by the caller and returned as it is when white would not read.
    const Color32 dark = hex("#111316");
    const Color32 white = opaque(kWhite);
    struct Case {
        const char* fill;
        bool white;
    } cases[] = {
        {"#0A84FF", true},   // the default blue
        {"#64D2FF", true},   // Arctic Glass's pale cyan still carries white
        {"#30D158", true},   // green
        {"#000000", true},
        {"#E5E5EA", false},  // Mono Pro's accent
        {"#F5F5F7", false},  // Mono Pro's card colour
        {"#FFD60A", false},  // a bright yellow
        {"#FFFFFF", false},
    };
    // The choice is not simply the higher contrast. White on #64D2FF reaches only about 1.7 to 1,
    // far less than the dark colour would, and is still chosen; on #FFD60A it drops to about 1.4
    // and dark takes over.
    for (const Case& c : cases) EXPECT_EQ(content_on_fill(hex(c.fill), dark), c.white ? white : dark) << c.fill;
}

// Each preset is applied to fresh default settings, so one look cannot influence the next. The
// dark colour expected on an accent is the theme's own surface0.
TEST(ColourTest, OnlyMonoProDrawsDarkContentOnItsAccent) {
    for (const LookPreset& look : look_presets()) {
        AppSettings settings = default_app_settings();
        look.apply(settings);
        const Theme t = build_theme(settings);
        EXPECT_EQ(content_on_accent(t), look.id == "mono" ? t.surface0 : opaque(kWhite)) << look.id;
        // The card that offers the look marks it on its own colour the same way.
        EXPECT_EQ(content_on_fill(hex(std::string(look.accent).c_str()), t.surface0),
                  look.id == "mono" ? t.surface0 : opaque(kWhite))
            << look.id;
    }
    // Content sits in the middle of a gradient fill: a pale partner lightens what is under it.
    AppSettings settings = default_app_settings();
    settings.accent_color = "#30D158";
    settings.accent_secondary = "#FFFFFF";
    Theme t = build_theme(settings);
    // Halfway between the green 48, 209, 88 and white lies roughly 152, 232, 172, which is too
    // pale for white content.
    EXPECT_EQ(content_on_accent(t), t.surface0);
    // Without the gradient the partner no longer counts, and the plain green carries white as in
    // the table of the previous test.
    t.accent_gradient = false;
    EXPECT_EQ(content_on_accent(t), opaque(kWhite));
}

TEST(ColourTest, CubicBezierEase) {
    // The last argument is the progress. This curve rises fast and is past 0.8 at the halfway
    // point; the next two checks show that progress outside 0 to 1 is clamped.
    EXPECT_GT(cubic_bezier_ease(0.16f, 1, 0.3f, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ(cubic_bezier_ease(0.16f, 1, 0.3f, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(cubic_bezier_ease(0.16f, 1, 0.3f, 2.0f), 1.0f);
    EXPECT_NEAR(ease_in_out(0.5f), 0.5f, 1e-4);
    float previous = 0.0f;
    for (int i = 1; i <= 20; ++i) {
        const float v = ease_sweep(i / 20.0f);
        // Sampled in steps of 0.05, the sweep may pause but must never run backwards.
        EXPECT_GE(v, previous);
        previous = v;
    }
}

}  // namespace
}  // namespace nb
