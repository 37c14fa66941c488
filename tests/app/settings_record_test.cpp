/*
 * Checks how the settings record travels to JSON and back. A record is turned into a JSON object,
 * dumped as text, parsed again and read by one of two loaders: a lenient one, which keeps the
 * default for whatever it cannot use, and a strict one, which returns an error instead. The
 * expected keys, order and defaults are spelled out by hand, so a change to the stored format has
 * to be made here as well. The remaining tests cover wrong kinds, unknown and missing keys, and
 * numbers that JSON or a 32-bit float cannot hold.
 */
#include "app/model/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using nb::AppSettings;
using nb::Json;

namespace {

// Parses test text and records a failure if it is not valid JSON. The test then goes on with a
// null value, because the ASSERT macros cannot be used in a function that returns something. The
// lenient loader turns null into the defaults, so the failure recorded here is what reveals a
// mistyped body.
Json parse_record(const std::string& text) {
    auto v = nb::json_parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Json());
}

// Written out independently of the implementation: every key in order with
// its default, numbers as floating-point values.
const std::vector<std::pair<std::string, Json>>& expected_defaults() {
    // Read the rows left to right: the position of an entry is the position its key must have in
    // the written object. The order is not alphabetical, so the comparison also depends on a Json
    // type that keeps insertion order.
    static const std::vector<std::pair<std::string, Json>> table = {
        {"accentColor", "#0A84FF"},      {"backgroundColor", "true-black"}, {"sidebarPosition", "left"},
        {"cardSize", "medium"},          {"waveformStyle", "bars"},         {"showTagsOnCards", true},
        {"showCategoryBadges", true},    {"transportPosition", "bottom"},   {"fontSize", "default"},
        {"sidebarWidth", 224.0},         {"animationSpeed", "default"},     {"pageTransition", "blur"},
        {"cardStagger", true},           {"cardHoverEffect", "lift"},       {"themeGradient", "none"},
        {"cardStyle", "solid"},          {"animatedBackground", false},     {"bgAnimationStyle", "studio"},
        {"bgAnimationSpeed", "default"}, {"bgAnimateInBackground", false},  {"bgIntensity", 55.0},
        {"bgSoftness", 58.0},            {"bgSaturation", 110.0},           {"bgHueShift", 0.0},
        {"bgDepth", "layered"},          {"bgTexture", "grid"},             {"bgFollowAccent", false},
        {"viewMode", "grid"},            {"hoverPreview", true},            {"categoryColors", true},
        {"fontBrightness", 1.0},         {"uiBrightness", 1.0},             {"colorIntensity", "subtle"},
        {"tintedSurfaces", false},       {"motionCharacter", "fluid"},      {"layoutStyle", "floating"},
        {"cornerRadius", 100.0},         {"density", "comfortable"},        {"panelOpacity", 82.0},
        {"accentGlow", 45.0},            {"accentSecondary", "#BF5AF2"},    {"accentMode", "gradient"},
        {"cardArt", "category"},         {"waveformColor", "auto"},         {"fontFamily", "sf-pro"},
        {"headerStyle", "large"},        {"spotlight", true},               {"visualizer", "pulse"},
        {"lookPreset", ""},              {"entranceStyle", "pop"},          {"clickEffect", "ripple"},
        {"playingAnimation", "dance"},   {"celebrations", true},            {"resolveTrack", 3.0},
        {"resolveAlignTrack", 2.0},      {"resolveMuteA1", true},           {"downloadBrowser", ""},
    };
    return table;
}

}  // namespace

TEST(SettingsRecord, DefaultsSerialiseAsTheFullTableInOrder) {
    Json j = nb::app_settings_to_json(nb::default_app_settings());
    const auto& table = expected_defaults();
    // These two checks stop the test before the loop, which indexes the table by position and
    // would run past its end if the object had more keys.
    ASSERT_EQ(table.size(), 57u);
    ASSERT_EQ(j.size(), table.size());
    std::size_t i = 0, texts = 0, numbers = 0, switches = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        EXPECT_EQ(it.key(), table[i].first) << "position " << i;
        EXPECT_EQ(it.value(), table[i].second) << it.key();
        if (it.value().is_string()) ++texts;
        if (it.value().is_boolean()) ++switches;
        if (it.value().is_number()) {
            ++numbers;
            // Needs its own check because JSON equality treats 224 and 224.0 as the same number;
            // the comparison with the table above would accept an integer.
            EXPECT_TRUE(it.value().is_number_float()) << it.key() << " must be written as a float";
        }
    }
    // The three kinds add up to the whole table, 33 + 12 + 12 = 57, so no key was written as null,
    // an array or an object.
    EXPECT_EQ(texts, 33u);
    EXPECT_EQ(numbers, 12u);
    EXPECT_EQ(switches, 12u);
    std::string text = nb::json_dump(j);
    // Looks at the dumped text itself, where a float must keep its ".0"; a reader of the file can
    // then still tell it from an integer.
    EXPECT_NE(text.find("\"sidebarWidth\":224.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lookPreset\":\"\""), std::string::npos);
}

TEST(SettingsRecord, NumbersAreWidenedNotRounded) {
    AppSettings s;
    s.font_brightness = 0.85f;
    Json j = nb::app_settings_to_json(s);
    // 0.85 has no exact 32-bit form. The nearest float, widened to double, is about
    // 0.8500000238418579, and that is what must be stored; rounding it back to 0.85 would be a
    // different double.
    EXPECT_EQ(j["fontBrightness"].get<double>(), static_cast<double>(0.85f));
    EXPECT_NE(nb::json_dump(j).find("\"fontBrightness\":0.8500000238418579"), std::string::npos);
}

TEST(SettingsRecord, DefaultsRoundTripThroughText) {
    AppSettings d = nb::default_app_settings();
    std::string text = nb::json_dump(nb::app_settings_to_json(d));
    // On a complete and valid record both loaders have to agree, and each must return exactly what
    // was written.
    EXPECT_EQ(nb::app_settings_from_reply(parse_record(text)), d);
    auto strict = nb::deserialize_app_settings(parse_record(text));
    // Has to be fatal: the next check dereferences the result, which holds a record only on
    // success.
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_EQ(*strict, d);
}

// Gives every key a value of its own; a table entry wired to the wrong member
// (or two keys sharing one) cannot survive the round trip.
TEST(SettingsRecord, EveryKeyTravelsToItsOwnField) {
    Json defaults = nb::app_settings_to_json(nb::default_app_settings());
    Json body = Json::object();
    int i = 0;
    for (auto it = defaults.begin(); it != defaults.end(); ++it, ++i) {
        // Derives the test body from the defaults, so a new key joins the test by itself. Texts
        // carry their own key name, switches are flipped, and numbers use their position plus 0.3;
        // sidebarWidth, at position 9, gets 9.3. The fraction also shows whether a number was
        // rounded on the way.
        if (it.value().is_string()) body[it.key()] = "value-" + it.key();
        if (it.value().is_boolean()) body[it.key()] = !it.value().get<bool>();
        if (it.value().is_number()) body[it.key()] = i + 0.3;
    }
    AppSettings loaded = nb::app_settings_from_reply(parse_record(nb::json_dump(body)));
    // Guards against a loader that ignores the body and returns defaults.
    EXPECT_NE(loaded, nb::default_app_settings());
    Json out = nb::app_settings_to_json(loaded);
    ASSERT_EQ(out.size(), 57u);
    for (auto it = body.begin(); it != body.end(); ++it) {
        const Json& got = out[it.key()];
        if (it.value().is_number()) {
            // The loaded field is a 32-bit float, so the expected number takes the same path from
            // double to float and back. 9.3 comes out as roughly 9.3000002; comparing with the
            // original 9.3 would fail although nothing is wrong.
            float narrowed = static_cast<float>(it.value().get<double>());
            EXPECT_EQ(got.get<double>(), static_cast<double>(narrowed)) << it.key();
        } else {
            EXPECT_EQ(got, it.value()) << it.key();
        }
    }
    // And the changed record comes back unchanged from its own text.
    EXPECT_EQ(nb::app_settings_from_reply(parse_record(nb::json_dump(out))), loaded);
}

TEST(SettingsRecord, ReplyTakesEachKeyOfTheRightKindAndKeepsTheDefaultOtherwise) {
    struct Case {
        const char* name;
        const char* body;
        // Edits a record that starts as the defaults, so a case names only what should differ.
        // Left null, it means that the body must change nothing.
        std::function<void(AppSettings&)> expect;  // changes from the defaults
    };
    // Kinds are matched without conversion: "300" is no number and 0 is no switch, while an
    // integer is fine for a fractional field. Range is not the loader's business, so a
    // panelOpacity of 1000 is kept as it is. A body that is not an object counts as one with no
    // usable keys.
    const Case cases[] = {
        {"empty object", "{}", nullptr},
        {"number for a number", R"({"sidebarWidth": 300})", [](AppSettings& s) { s.sidebar_width = 300; }},
        {"text for a number", R"({"sidebarWidth": "300"})", nullptr},
        {"number for a switch", R"({"cardStagger": 0})", nullptr},
        {"switch for a switch", R"({"cardStagger": false})", [](AppSettings& s) { s.card_stagger = false; }},
        {"null for a text", R"({"lookPreset": null})", nullptr},
        {"text for a text", R"({"lookPreset": "neon"})", [](AppSettings& s) { s.look_preset = "neon"; }},
        {"number for a text", R"({"accentColor": 5})", nullptr},
        {"integer for a fractional number", R"({"fontBrightness": 2})", [](AppSettings& s) { s.font_brightness = 2; }},
        {"float value", R"({"uiBrightness": 0.85})", [](AppSettings& s) { s.ui_brightness = 0.85f; }},
        {"negative integer", R"({"bgHueShift": -180})", [](AppSettings& s) { s.bg_hue_shift = -180; }},
        {"out of the slider's range", R"({"panelOpacity": 1000})", [](AppSettings& s) { s.panel_opacity = 1000; }},
        {"object for a switch", R"({"spotlight": {}})", nullptr},
        {"array for a text", R"({"density": ["compact"]})", nullptr},
        {"unknown keys only", R"({"theme": "dark", "error": "boom"})", nullptr},
        {"one bad key does not spoil the others", R"({"sidebarWidth": "wide", "viewMode": "list", "x": 1})",
         [](AppSettings& s) { s.view_mode = "list"; }},
        {"array body", R"(["viewMode", "list"])", nullptr},
        {"null body", "null", nullptr},
        {"text body", R"("viewMode")", nullptr},
        {"number body", "5", nullptr},
    };
    for (const auto& c : cases) {
        AppSettings expected = nb::default_app_settings();
        // Calling an empty std::function throws, hence the test before the call.
        if (c.expect) c.expect(expected);
        EXPECT_EQ(nb::app_settings_from_reply(parse_record(c.body)), expected) << c.name;
    }
}

TEST(SettingsRecord, EveryKeyRejectsEveryOtherKind) {
    // One sample for each JSON kind, except numbers, which have two: an integer and a fraction.
    const std::vector<Json> samples = {nullptr, true, 1, 1.5, "x", Json::array(), Json::object()};
    // Integers and floats have different type() values in JSON, yet both are good for a number
    // field, so they are treated as one kind before the types are compared.
    auto same_kind = [](const Json& a, const Json& b) {
        return (a.is_number() && b.is_number()) || a.type() == b.type();
    };
    AppSettings defaults = nb::default_app_settings();
    Json table = nb::app_settings_to_json(defaults);
    int rejected = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        for (const Json& sample : samples) {
            if (same_kind(it.value(), sample)) continue;
            // A list holding one pair whose first element is a string becomes an object with that
            // single key, so nothing else in the body can affect the outcome.
            Json body = {{it.key(), sample}};
            EXPECT_EQ(nb::app_settings_from_reply(body), defaults) << it.key() << " = " << sample.dump();
            auto strict = nb::deserialize_app_settings(body);
            ASSERT_FALSE(strict.ok()) << it.key() << " = " << sample.dump();
            // The strict error must name the offending key, which is what makes it useful for
            // finding the bad entry in a long record.
            EXPECT_NE(strict.error().find(it.key()), std::string::npos) << strict.error();
            ++rejected;
        }
    }
    // Of the 7 samples a text or switch key accepts one and rejects 6, while a number key accepts
    // two and rejects 5: 198 + 60 + 72 = 330. Without this total, a mistake in same_kind that
    // skipped every sample would let the test pass.
    EXPECT_EQ(rejected, 33 * 6 + 12 * 5 + 12 * 6);
}

TEST(SettingsRecord, StrictDecodeSkipsUnknownKeysAndFillsMissingOnes) {
    // Strict is about the kinds of known keys only: an unknown key may hold anything, here an
    // array, and absent keys are no error.
    auto s = nb::deserialize_app_settings(parse_record(R"({"theme": [1, 2], "resolveTrack": 5, "spotlight": false})"));
    ASSERT_TRUE(s.ok()) << s.error();
    // Starts from a plain AppSettings, so the struct's own initial values have to agree with what
    // the loader fills in for absent keys.
    AppSettings expected;
    expected.resolve_track = 5;
    expected.spotlight = false;
    EXPECT_EQ(*s, expected);

    // The body itself must be an object. The lenient loader answers an array or null with
    // defaults; the strict one reports failure.
    EXPECT_FALSE(nb::deserialize_app_settings(parse_record("[]")).ok());
    EXPECT_FALSE(nb::deserialize_app_settings(Json()).ok());
}

TEST(SettingsRecord, UnknownKeysAreNotSavedAgain) {
    Json out = nb::app_settings_to_json(nb::app_settings_from_reply(parse_record(R"({"theme": "dark", "viewMode": "list"})")));
    // The writer emits the full table however few keys were loaded, so the two-key body above
    // grows to 57 while its unknown key is gone.
    EXPECT_EQ(out.size(), 57u);
    EXPECT_FALSE(out.contains("theme"));
    EXPECT_EQ(out["viewMode"], "list");
}

TEST(SettingsRecord, NonFiniteNumbersAreWrittenAsNullAndLoadAsDefaults) {
    AppSettings s;
    s.sidebar_width = std::numeric_limits<float>::infinity();
    s.bg_hue_shift = std::numeric_limits<float>::quiet_NaN();
    s.corner_radius = -std::numeric_limits<float>::infinity();
    s.view_mode = "list";
    Json j = nb::app_settings_to_json(s);
    // JSON has no way to write an infinity or NaN. The value must already be null in the object,
    // before any text is made from it.
    EXPECT_TRUE(j["sidebarWidth"].is_null());
    EXPECT_TRUE(j["bgHueShift"].is_null());
    EXPECT_TRUE(j["cornerRadius"].is_null());

    AppSettings back = nb::app_settings_from_reply(parse_record(nb::json_dump(j)));
    AppSettings expected;
    expected.view_mode = "list";
    // Null is the wrong kind for a number, so the three fields return to their defaults while
    // view_mode, stored in the same record, survives. Had a NaN come back, the records could not
    // be equal, since NaN differs from itself.
    EXPECT_EQ(back, expected);
}

// A number too large for a float is still of the right kind, so the loader does not fall back to
// the default. The infinity lasts until the next save, which writes null; the load after that
// gives the default.
TEST(SettingsRecord, NumbersPastTheFloatRangeLoadAsInfinity) {
    // The nearest 32-bit value of 1e300 is an infinity; it then travels as null.
    AppSettings s = nb::app_settings_from_reply(parse_record(R"({"sidebarWidth": 1e300, "bgHueShift": -1e300})"));
    // isinf accepts both infinities, so the sign is checked separately.
    EXPECT_TRUE(std::isinf(s.sidebar_width) && s.sidebar_width > 0);
    EXPECT_TRUE(std::isinf(s.bg_hue_shift) && s.bg_hue_shift < 0);
    EXPECT_TRUE(nb::app_settings_to_json(s)["sidebarWidth"].is_null());
}
