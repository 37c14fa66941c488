/*
 * Checks the decoders that turn the core's JSON into the window's records, by comparing each
 * decoded record with one built by hand or with what a second reading route gives. Most record
 * types go through tables: a base JSON value is varied one key at a time with with() and
 * without(), and run_cases() decodes each row and compares the result with the base record plus
 * that row's change. Sound waveforms and whole pages of sounds can also be read straight from raw
 * text, and there the ordinary parser serves as the reference. The last test covers the narrowing
 * of doubles to floats.
 */
#include "app/model/records.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using nb::Json;
namespace ui = nb::ui;

namespace {

// A text that does not parse marks the test failed but does not stop it: the caller goes on with a
// null Json, so later failures in the same test may only be a consequence of this one.
Json parse(const std::string& text) {
    auto v = nb::json_parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Json());
}

// Takes base by value and changes the copy, so the shared minimal JSON stays as it is for the next
// row. An existing key is replaced and a new one added; calls nest to change several keys at once.
Json with(Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
}

// Works on a copy like with(), so a row can drop a required key without affecting the rows after
// it.
Json without(Json base, const std::string& key) {
    base.erase(key);
    return base;
}

// A row of a decoder table: the input, whether it decodes, and how the decoded
// record differs from the table's base record.
template <class T>
struct Case {
    // Left implicit so that table rows can be written as plain braces. When change is left out it
    // stays empty, which means the input must decode to exactly the base record; rows with ok
    // false need no change, as it is not looked at.
    Case(std::string name, Json input, bool ok, std::function<void(T&)> change = {})
        : name(std::move(name)), input(std::move(input)), ok(ok), change(std::move(change)) {}
    std::string name;
    Json input;
    bool ok;
    // Edits a copy of the base record into the expected one, so a row states only its difference
    // and the comparison still covers the whole record.
    std::function<void(T&)> change;
};

// Decodes the rows in order and compares whole records, so a key that wrongly disturbs another
// field is caught too. The template argument is spelled out at the calls because the braced rows
// give the compiler nothing to deduce it from.
template <class T>
void run_cases(nb::Result<T> (*decode)(const Json&), const T& base, const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        nb::Result<T> got = decode(c.input);
        if (!c.ok) {
            EXPECT_FALSE(got.ok()) << c.name;
            // A refusal must also say something: an empty error text fails the row. The check on
            // got.ok() keeps error() from being asked of a result that holds a record.
            if (!got.ok()) {
                EXPECT_FALSE(got.error().empty()) << c.name;
            }
            continue;
        }
        // Guards the dereference below. ASSERT leaves run_cases at once, so after one row that
        // should decode and does not, the remaining rows of that table are not tried.
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        T expected = base;
        // Calling an empty std::function throws, so rows without a change skip the call.
        if (c.change) c.change(expected);
        EXPECT_EQ(*got, expected) << c.name;
    }
}

// Built once and handed out by reference. It holds just the keys a sound cannot do without, so
// removing any one of them must make decoding fail.
const Json& minimal_sound_json() {
    static const Json j = {{"id", 1}, {"name", "Door"}, {"filepath", "/lib/door.mp3"}, {"category", "Foley"}};
    return j;
}

// The record minimal_sound_json() must decode to; the two have to be changed together. Fields not
// set here keep their defaults, so every row that compares with this record also checks what
// missing optional keys fall back to.
ui::Sound minimal_sound() {
    ui::Sound s;
    s.id = 1;
    s.name = "Door";
    s.filepath = "/lib/door.mp3";
    s.category = "Foley";
    return s;
}

}  // namespace

TEST(InterfaceRecords, SoundAsTheCoreWritesIt) {
    Json full = parse(R"({
        "id": 7, "name": "Whoosh", "filename": "whoosh.mp3", "filepath": "/lib/whoosh.mp3",
        "category": "Transitions", "subcategory": null, "tags": ["fast", "air"],
        "description": "a pass-by", "duration": 1.25, "file_size": 20480,
        "waveform_data": [0, 0.5, 1], "youtube_url": null, "youtube_title": "Clip",
        "youtube_channel": null, "times_played": 3, "last_played_at": "2024-05-01 10:00:00",
        "is_favorite": true, "created_at": "2024-01-01 00:00:00", "updated_at": "2024-02-01 00:00:00"})");
    auto s = ui::sound_from_json(full);
    ASSERT_TRUE(s.ok()) << s.error();
    // The subcategory, youtube_url and youtube_channel are null in the input and left untouched
    // here: null has to read the same as never set.
    ui::Sound e;
    e.id = 7;
    e.name = "Whoosh";
    e.filename = "whoosh.mp3";
    e.filepath = "/lib/whoosh.mp3";
    e.category = "Transitions";
    e.tags = {"fast", "air"};
    e.description = "a pass-by";
    e.duration = 1.25;
    e.file_size = 20480;
    // The input mixes whole numbers and a fraction. All three values are exact in a float, so
    // comparing with equality is sound.
    e.waveform_data = std::vector<float>{0.0f, 0.5f, 1.0f};
    e.youtube_title = "Clip";
    e.times_played = 3;
    e.last_played_at = "2024-05-01 10:00:00";
    e.is_favorite = true;
    e.created_at = "2024-01-01 00:00:00";
    e.updated_at = "2024-02-01 00:00:00";
    EXPECT_EQ(*s, e);
}

// Pins down where the decoder is lenient and where it is strict. Null is accepted for optional
// text and the waveform but refused for tags, name and created_at. A whole number will do for the
// duration, while 1.0 will not do for an id. Ids cover the full signed 64-bit range:
// 9223372036854775807 decodes and 9223372036854775808 is refused, not wrapped.
TEST(InterfaceRecords, SoundFallbacksAndFailures) {
    const Json& m = minimal_sound_json();
    run_cases<ui::Sound>(&ui::sound_from_json, minimal_sound(), {
        {"four required keys only", m, true},
        {"unknown keys are not looked at", with(m, "extra", Json::object({{"deep", Json::array()}})), true},
        {"null optional text", with(m, "subcategory", nullptr), true},
        {"optional text", with(m, "subcategory", "Doors"), true, [](ui::Sound& s) { s.subcategory = "Doors"; }},
        {"null waveform", with(m, "waveform_data", nullptr), true},
        {"waveform of two", with(m, "waveform_data", parse("[0.5, 1]")), true,
         [](ui::Sound& s) { s.waveform_data = std::vector<float>{0.5f, 1.0f}; }},
        // The search's pages carry stored waveforms as their raw text.
        {"raw waveform", with(m, "waveform_data", nb::json_raw("[0.37,1,0]")), true,
         [](ui::Sound& s) { s.waveform_data = std::vector<float>{0.37f, 1.0f, 0.0f}; }},
        {"raw empty waveform", with(m, "waveform_data", nb::json_raw("[]")), true,
         [](ui::Sound& s) { s.waveform_data = std::vector<float>{}; }},
        {"raw waveform with a text", with(m, "waveform_data", nb::json_raw(R"([0.5,"x"])")), false},
        {"integer duration", with(m, "duration", 3), true, [](ui::Sound& s) { s.duration = 3.0; }},
        {"negative id", with(m, "id", -5), true, [](ui::Sound& s) { s.id = -5; }},
        {"largest id", with(m, "id", parse("9223372036854775807")), true,
         [](ui::Sound& s) { s.id = std::numeric_limits<std::int64_t>::max(); }},
        {"smallest id", with(m, "id", parse("-9223372036854775808")), true,
         [](ui::Sound& s) { s.id = std::numeric_limits<std::int64_t>::min(); }},
        {"favourite", with(m, "is_favorite", true), true, [](ui::Sound& s) { s.is_favorite = true; }},
        {"missing category", without(m, "category"), false},
        {"missing id", without(m, "id"), false},
        {"missing name", without(m, "name"), false},
        {"missing filepath", without(m, "filepath"), false},
        {"favourite as 1", with(m, "is_favorite", 1), false},
        {"times_played as 2.0", with(m, "times_played", 2.0), false},
        {"id as 1.0", with(m, "id", 1.0), false},
        {"id past 64 bits", with(m, "id", parse("9223372036854775808")), false},
        {"id as text", with(m, "id", "1"), false},
        {"tags null", with(m, "tags", nullptr), false},
        {"tags with a number", with(m, "tags", parse(R"(["a", 1])")), false},
        {"waveform with a text", with(m, "waveform_data", parse(R"([0.5, "x"])")), false},
        {"duration as text", with(m, "duration", "1.5"), false},
        {"null name", with(m, "name", nullptr), false},
        {"null created_at", with(m, "created_at", nullptr), false},
        {"array instead of object", Json::array({m}), false},
        {"null", Json(), false},
        {"number", 3, false},
        {"text", "sound", false},
    });
}

TEST(InterfaceRecords, RawWaveformsReadAsTheirParsedNumbers) {
    // Every stored decimal form, whole numbers, and forms read the slower way.
    std::string text = "[";
    // For each length, top becomes 10 to that power and v runs through the values below it, padded
    // with zeros to the full length: with digits 3 and v 7 the item is 0.007. That gives 9 + 99 +
    // 999 + 9999 = 11106 fractions.
    for (int digits = 1; digits <= 4; ++digits) {
        int top = 1;
        for (int d = 0; d < digits; ++d) top *= 10;
        for (int v = 1; v < top; ++v) {
            const std::string frac = std::to_string(v);
            text += "0." + std::string(static_cast<std::size_t>(digits) - frac.size(), '0') + frac + ",";
        }
    }
    for (int v = 0; v <= 1000; ++v) text += std::to_string(v) + ",";
    // Ends the list without a trailing comma. The items are long digit runs, exponents in both
    // cases, a negative, and 3.4028235677973366e38, which lies halfway between the largest float
    // and the next step up, where a small difference in rounding would decide between a finite
    // value and infinity.
    text += "123456789012345,1234567890123456,0.12345678901234,3.4028235677973366e38,1e-7,-0.5,2.5E3]";
    const Json& m = minimal_sound_json();
    // The same text is decoded twice, once kept raw and once through the parser, so the expected
    // numbers need not be written out.
    auto raw = ui::sound_from_json(with(m, "waveform_data", nb::json_raw(text)));
    auto parsed = ui::sound_from_json(with(m, "waveform_data", parse(text)));
    ASSERT_TRUE(raw.ok() && parsed.ok());
    // Both waveforms are optional and are dereferenced from here on; the size check that follows
    // does the same for indexing in the loop.
    ASSERT_TRUE(raw->waveform_data && parsed->waveform_data);
    ASSERT_EQ(raw->waveform_data->size(), parsed->waveform_data->size());
    for (std::size_t i = 0; i < raw->waveform_data->size(); ++i) {
        // Exact equality, not nearness: the raw reader has to round just as the parsed route does.
        // ASSERT stops at the first difference instead of reporting thousands.
        ASSERT_EQ((*raw->waveform_data)[i], (*parsed->waveform_data)[i]) << "item " << i;
    }
    // Malformed lists have to be refused whole and not read up to the fault: a trailing comma, a
    // second decimal point, a wrong separator and a bare word.
    for (const char* bad : {"[1,]", "[0.5.5]", "[1;2]", "[x]"}) {
        EXPECT_FALSE(ui::sound_from_json(with(m, "waveform_data", nb::json_raw(bad))).ok()) << bad;
    }
}

// Holds sounds_from_json, given raw text or runs of raw items, to the result of parsing first and
// decoding with list_from_json. Expected outcomes are not written down for the texts: both routes
// must agree on success or failure and, on success, on every record. A new text can therefore be
// added without working out its answer.
TEST(InterfaceRecords, APageReadFromItsTextIsWhatTheParserMakesOfIt) {
    const Json full = parse(R"({"id":1,"name":"Door","filename":"d.mp3","filepath":"/l/d.mp3","category":"Foley",
        "subcategory":null,"tags":["a","b c"],"description":"x","duration":1.5,"file_size":1200,
        "waveform_data":[0,0.5,1],"youtube_url":null,"youtube_title":"t","youtube_channel":null,"times_played":3,
        "last_played_at":"2024-01-01 00:00:00","is_favorite":true,"created_at":"2024-01-01 00:00:00",
        "updated_at":"2024-01-02 00:00:00"})");
    const std::string one = nb::json_dump(full);
    // The closing brace is cut off, so an appended piece must begin with a comma and bring its own
    // closing brace.
    const std::string head = one.substr(0, one.size() - 1);  // to append members to
    // Joins finished sound texts into a list. The size is above 1 only once something follows the
    // opening bracket, so the first sound gets no comma before it.
    auto page = [](std::initializer_list<std::string> sounds) {
        std::string out = "[";
        for (const auto& s : sounds) out += (out.size() > 1 ? "," : "") + s;
        return out + "]";
    };
    // The text of the full sound with one key replaced; as it is dumped from a Json, quotes and
    // backslashes in the value come out escaped.
    auto member = [&](const std::string& key, Json value) { return nb::json_dump(with(full, key, std::move(value))); };
    // Several rows put the odd part under a key the record does not use, such as w, because a
    // reader that skips unknown values must still judge them as the parser does. The row with
    // 18446744073709551615 is spliced by hand: it finds the six characters of "id":1 and puts an
    // id beyond the signed 64-bit range in their place.
    const std::vector<std::string> texts = {
        "[]",
        page({one}),
        page({one, member("id", 2), nb::json_dump(minimal_sound_json())}),
        nb::json_dump(parse(page({one, one})), 2),  // white space everywhere
        page({member("name", "T\xC3\xBCr \xE9\x9B\xA8")}),
        page({member("name", "say \"hi\"\\n")}),  // escapes
        page({head + R"(,"extra":{"x":[1,{"y":"}"}]},"more":[true,null,"]"]})"}),
        page({head + R"(,"name":"Other")"}),  // a key twice: the later value
        page({head + R"(,"id":"x","id":4)"}),
        page({nb::json_dump(without(full, "id"))}),
        page({member("id", "1")}),
        page({member("id", 1.0)}),
        page({member("id", -3)}),
        page({member("id", 9223372036854775807LL)}),
        page({head.substr(0, head.find("\"id\":1")) + "\"id\":18446744073709551615" + head.substr(head.find("\"id\":1") + 6) + "}"}),
        page({member("times_played", 2.0)}),
        page({member("duration", 3)}),
        page({member("waveform_data", Json::array())}),
        page({member("waveform_data", nullptr)}),
        page({member("waveform_data", parse("[1e2,-0.5,1E-3,123456789012345678901,-0]"))}),
        page({member("waveform_data", parse(R"([1,"x"])"))}),
        page({member("waveform_data", 5)}),
        page({member("tags", Json::array())}),
        page({member("tags", parse(R"(["a",1])"))}),
        page({member("tags", nullptr)}),
        page({member("is_favorite", 1)}),
        "[" + head + ",\"w\":[01]}]",
        "[" + head + ",\"w\":[1e999]}]",
        "[" + head + ",\"w\":1e-400}]",
        "[" + head + ",\"w\":\"caf\xE9\"}]",  // not UTF-8
        "[" + head + ",\"w\":\"a\tb\"}]",     // a control character
        "[" + head + ",\"w\":\"\xED\xA0\x80\"}]",  // a surrogate
        page({one}) + " x",
        page({one}).substr(0, 40),
        "{}",
        "",
    };
    // Every decimal an importer writes, and its neighbours in other forms.
    std::string every = "[";
    // Like the loop in the test above, but starting at zero and going to five digits, where only
    // every seventh value is taken. That makes 10 + 100 + 1000 + 10000 + 14286 = 25396 items.
    for (int digits = 1; digits <= 5; ++digits) {
        int top = 1;
        for (int d = 0; d < digits; ++d) top *= 10;
        for (int v = 0; v < top; v += digits == 5 ? 7 : 1) {
            const std::string frac = std::to_string(v);
            every += "0." + std::string(static_cast<std::size_t>(digits) - frac.size(), '0') + frac + ",";
        }
    }
    every += "0,1,7,10,0.5e1,0.25E-2,-0.5,1.5]";
    std::vector<std::string> all = texts;
    // The original waveform is removed first so that the long one appended below is the only
    // waveform_data key in the sound.
    const std::string no_waveform = nb::json_dump(without(full, "waveform_data"));
    all.push_back("[" + no_waveform.substr(0, no_waveform.size() - 1) + ",\"waveform_data\":" + every + "}]");
    // Pages large enough to be read in two halves: whole, with the middle
    // inside a text that holds what looks like the end of a sound, and with
    // a fault in the second half.
    const std::string long_sound = no_waveform.substr(0, no_waveform.size() - 1) + ",\"waveform_data\":" + every + "}";
    // Left without its closing bracket so that the variants below can add a further sound, the
    // end, or stray text.
    std::string big = "[";
    // Drops the eight characters {"id":1, from the long sound and writes a new id in their place,
    // so the ten sounds carry the ids 2 to 11 and their order can be checked later.
    for (int i = 0; i < 10; ++i) big += (i ? "," : "") + ("{\"id\":" + std::to_string(i + 2) + "," + long_sound.substr(8));
    // Confirms what the substr(8) above relies on: id comes first in the dumped text and its value
    // is one digit long.
    ASSERT_EQ(long_sound.substr(0, 8), "{\"id\":1,");
    // Keeps the page above 1 MiB if the waveform is ever shortened; otherwise the tests of reading
    // in halves could pass without a large page. Ten sounds of roughly 190 KB each come to about
    // 1.9 MB.
    ASSERT_GT(big.size(), std::size_t{1} << 20);
    all.push_back(big + "]");
    all.push_back(big + "," + nb::json_dump(without(full, "id")) + "]");
    // The sound without an id now comes first. substr(1) drops the opening bracket of big, as this
    // text starts with its own.
    all.push_back("[" + nb::json_dump(without(full, "id")) + "," + big.substr(1) + "]");
    all.push_back(big + "] x");
    // The long name puts },{ and a whole sound's text near the middle of the page, all of it
    // inside one string, so a split that looks only for that mark would land in the name.
    all.push_back("[" + member("name", std::string(700000, 'a') + "},{" + one + ",{\"id\":" + std::string(700000, 'b')) +
                  "," + one + "]");
    // Here the mark lies past the middle, after 800000 of some 1400000 characters, so a search
    // going forward from the middle meets it while still inside the name.
    all.push_back("[" + member("name", std::string(800000, 'a') + "},{" + std::string(600000, 'b')) + "," + one + "]");
    // The same texts as a page that left the core in parts: the list's
    // inside as one run, and cut into runs between sounds.
    const auto as_runs = [](const std::string& text, bool cut) {
        // Takes off the outer brackets without checking them, so the callers pass only texts that
        // have both.
        std::string inside = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
        Json runs = Json::array();
        std::size_t from = 0;
        // Without cut the search position starts at npos, the loop does not run and everything
        // becomes a single run. With cut, any },{ counts, even one inside a name, so some pages
        // give runs that end in the middle of a string.
        for (std::size_t at = cut ? inside.find("},{") : std::string::npos; at != std::string::npos;
             at = inside.find("},{", at + 1)) {
            // The run includes the closing brace at position at; the next one starts two further
            // on, past the comma. For {a},{b} the mark is found at 2, the first run is characters
            // 0 to 2, and from becomes 4.
            const std::string run = inside.substr(from, at + 1 - from);
            runs.push_back(nb::json_raw_items(std::vector<std::uint8_t>(run.begin(), run.end())));
            from = at + 2;
        }
        // What follows the last cut is added even when it is empty, so the text [] gives one empty
        // run and not an empty list of runs.
        const std::string rest = inside.substr(std::min(from, inside.size()));
        runs.push_back(nb::json_raw_items(std::vector<std::uint8_t>(rest.begin(), rest.end())));
        return runs;
    };
    for (const auto& text : all) {
        auto read = ui::sounds_from_json(nb::json_raw(text));
        // A text the parser refuses becomes a null Json, which is not a list and so fails to
        // decode; the direct reader then has to fail as well.
        auto parsed = ui::list_from_json(nb::json_parse(text).value_or(Json()), &ui::sound_from_json);
        ASSERT_EQ(read.ok(), parsed.ok()) << text;
        if (read.ok()) {
            EXPECT_EQ(*read, *parsed) << text;
        }
        // Only texts with both brackets can be taken apart by as_runs. The size is tested first
        // because front() and back() need a text that is not empty.
        if (text.size() < 2 || text.front() != '[' || text.back() != ']') continue;
        for (bool cut : {false, true}) {
            const Json runs = as_runs(text, cut);
            auto from_runs = ui::sounds_from_json(runs);
            // The reference for runs is their expansion into an ordinary Json, not the original
            // text, as a cut inside a string can change what the pieces amount to.
            auto expected = ui::list_from_json(nb::json_expanded(runs), &ui::sound_from_json);
            ASSERT_EQ(from_runs.ok(), expected.ok()) << text;
            if (from_runs.ok()) {
                EXPECT_EQ(*from_runs, *expected) << text;
            }
        }
    }
    // The loop above would also be satisfied if both routes failed alike, so the big page is
    // checked here on its own: it must decode, with all ten sounds in their order.
    const auto in_runs = ui::sounds_from_json(as_runs(big + "]", true));
    ASSERT_TRUE(in_runs.ok());
    ASSERT_EQ(in_runs->size(), 10u);
    for (std::size_t i = 0; i < in_runs->size(); ++i) EXPECT_EQ((*in_runs)[i].id, static_cast<std::int64_t>(i + 2));
    const auto halves = ui::sounds_from_json(nb::json_raw(big + "]"));
    ASSERT_TRUE(halves.ok());
    ASSERT_EQ(halves->size(), 10u);
    for (std::size_t i = 0; i < halves->size(); ++i) {
        EXPECT_EQ((*halves)[i].id, static_cast<std::int64_t>(i + 2));
        // Each waveform should hold 25396 generated items plus the 8 added after them, 25404 in
        // all; a list cut short at a split would show here.
        EXPECT_GT((*halves)[i].waveform_data->size(), 25000u);
    }
    // A small page with its values written out, so that agreement between the two routes is not
    // the only evidence that they are right.
    auto read = ui::sounds_from_json(nb::json_raw(page({one, one})));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].waveform_data, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ((*read)[1].tags, (std::vector<std::string>{"a", "b c"}));
}

TEST(InterfaceRecords, MissingRequiredKeyIsNamedInTheError) {
    auto s = ui::sound_from_json(without(minimal_sound_json(), "category"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("category"), std::string::npos) << s.error();
}

TEST(InterfaceRecords, CollectionAndCategoryInfo) {
    Json coll = parse(R"({"id": 4, "name": "Impacts", "description": null, "color": "#FF453A"})");
    ui::Collection c;
    c.id = 4;
    c.name = "Impacts";
    c.color = "#FF453A";
    // Only a missing sound_count falls back to 0; one that is present must be a whole number, so
    // 1.5 fails. A null color clears the color the base record has.
    run_cases<ui::Collection>(&ui::collection_from_json, c, {
        {"missing sound_count is 0", coll, true},
        {"sound_count", with(coll, "sound_count", 12), true, [](ui::Collection& x) { x.sound_count = 12; }},
        {"created_at of any kind is ignored", with(coll, "created_at", Json::object({{"x", 1}})), true},
        {"description", with(coll, "description", "big"), true, [](ui::Collection& x) { x.description = "big"; }},
        {"null color", with(coll, "color", nullptr), true, [](ui::Collection& x) { x.color.reset(); }},
        {"missing name", without(coll, "name"), false},
        {"sound_count as 1.5", with(coll, "sound_count", 1.5), false},
    });

    Json cat = parse(R"({"name": "Foley", "count": 3})");
    ui::CategoryInfo ci;
    ci.name = "Foley";
    ci.count = 3;
    // A missing subcategories key leaves the list empty, but null in its place, or among its
    // items, fails the record.
    run_cases<ui::CategoryInfo>(&ui::category_info_from_json, ci, {
        {"no subcategories", cat, true},
        {"subcategories", with(cat, "subcategories", parse(R"(["Doors", "Steps"])")), true,
         [](ui::CategoryInfo& x) { x.subcategories = {"Doors", "Steps"}; }},
        {"missing count", without(cat, "count"), false},
        {"subcategories null", with(cat, "subcategories", nullptr), false},
        {"subcategories with null", with(cat, "subcategories", parse(R"(["a", null])")), false},
    });
}

TEST(InterfaceRecords, ImportJobAndFileImportResult) {
    Json job = parse(R"({"id": "j1", "url": "https://youtu.be/x", "status": "downloading", "progress": 42})");
    ui::ImportJob j;
    j.id = "j1";
    j.url = "https://youtu.be/x";
    j.status = "downloading";
    j.progress = 42.0;
    // The nested sound goes by the same rules as one on its own: null counts as no sound, while
    // one lacking its filepath fails the whole job and is not dropped quietly.
    run_cases<ui::ImportJob>(&ui::import_job_from_json, j, {
        {"integer progress", job, true},
        {"fractional progress", with(job, "progress", 42.5), true, [](ui::ImportJob& x) { x.progress = 42.5; }},
        {"null sound", with(job, "sound", nullptr), true},
        {"null error", with(job, "error", nullptr), true},
        {"error", with(job, "error", "Download failed"), true,
         [](ui::ImportJob& x) { x.error = "Download failed"; }},
        {"sound", with(job, "sound", minimal_sound_json()), true, [](ui::ImportJob& x) { x.sound = minimal_sound(); }},
        {"sound without filepath fails the job", with(job, "sound", without(minimal_sound_json(), "filepath")), false},
        {"missing progress", without(job, "progress"), false},
        {"progress as text", with(job, "progress", "42"), false},
        {"status null", with(job, "status", nullptr), false},
    });

    Json res = parse(R"({"originalName": "a b.wav", "displayName": "A B", "category": "Other", "status": "imported"})");
    ui::FileImportResult r;
    r.original_name = "a b.wav";
    r.display_name = "A B";
    r.category = "Other";
    r.status = "imported";
    // The JSON keys are in camel case while the record's fields use underscores, so the base
    // record also checks that mapping. In the row with an error the inner with() sets the status
    // and the outer one the error text.
    run_cases<ui::FileImportResult>(&ui::file_import_result_from_json, r, {
        {"without error", res, true},
        {"with error", with(with(res, "status", "error"), "error", "Unsupported"), true,
         [](ui::FileImportResult& x) {
             x.status = "error";
             x.error = "Unsupported";
         }},
        {"missing displayName", without(res, "displayName"), false},
        {"status as number", with(res, "status", 1), false},
        {"error as object", with(res, "error", Json::object()), false},
    });
}

TEST(InterfaceRecords, ConvertJobAndDownloadFile) {
    Json job = parse(R"({"id": "c1", "url": "", "format": "mp3", "status": "pending", "progress": 0, "message": "Queued"})");
    ui::ConvertJob cj;
    cj.id = "c1";
    cj.format = "mp3";
    cj.status = "pending";
    cj.message = "Queued";
    // The input's progress is 0 and the base record leaves that field alone, so the first row also
    // depends on the field starting at 0. The message is required although it is only text.
    run_cases<ui::ConvertJob>(&ui::convert_job_from_json, cj, {
        {"required keys only", job, true},
        {"null optionals", with(with(with(job, "filePath", nullptr), "fileName", nullptr), "error", nullptr), true},
        {"finished", with(with(with(job, "status", "done"), "filePath", "/d/a.mp3"), "fileName", "a.mp3"), true,
         [](ui::ConvertJob& x) {
             x.status = "done";
             x.file_path = "/d/a.mp3";
             x.file_name = "a.mp3";
         }},
        {"fractional progress", with(job, "progress", 12.5), true, [](ui::ConvertJob& x) { x.progress = 12.5; }},
        {"missing message", without(job, "message"), false},
        {"missing url", without(job, "url"), false},
        {"progress as text", with(job, "progress", "5"), false},
        {"fileName as number", with(job, "fileName", 3), false},
    });

    Json file = parse(R"({"name": "a.mp3", "path": "/d/a.mp3", "size": 1024, "format": "mp3",
                          "createdAt": "2024-05-01T10:00:00.000Z"})");
    ui::DownloadFile df;
    df.name = "a.mp3";
    df.path = "/d/a.mp3";
    df.size = 1024;
    df.format = "mp3";
    df.created_at = "2024-05-01T10:00:00.000Z";
    // The optional text fields here are more forgiving than those of a sound: a number or a list
    // is taken as its JSON text, so 192 becomes "192" and a list of one item becomes ["a"]. The
    // size gets no such leniency and is refused as text.
    run_cases<ui::DownloadFile>(&ui::download_file_from_json, df, {
        {"without sidecar", file, true},
        {"bitrate as text", with(file, "bitrate", "192"), true, [](ui::DownloadFile& x) { x.bitrate = "192"; }},
        {"sidecar keys", with(with(file, "sourceUrl", "https://x"), "sourceFile", nullptr), true,
         [](ui::DownloadFile& x) { x.source_url = "https://x"; }},
        {"bitrate as number, read as text", with(file, "bitrate", 192), true,
         [](ui::DownloadFile& x) { x.bitrate = "192"; }},
        {"title as a list, read as text", with(file, "title", Json::array({"a"})), true,
         [](ui::DownloadFile& x) { x.title = "[\"a\"]"; }},
        {"missing createdAt", without(file, "createdAt"), false},
        {"size as text", with(file, "size", "1024"), false},
    });
}

TEST(InterfaceRecords, ListsDecodeWholeOrNotAtAll) {
    Json second = with(minimal_sound_json(), "id", 2);
    Json third = with(minimal_sound_json(), "id", 3);
    auto ok = ui::list_from_json<ui::Sound>(Json::array({minimal_sound_json(), second, third}), &ui::sound_from_json);
    ASSERT_TRUE(ok.ok()) << ok.error();
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].id, 1);
    EXPECT_EQ((*ok)[1].id, 2);
    EXPECT_EQ((*ok)[2].id, 3);

    auto empty = ui::list_from_json<ui::Sound>(Json::array(), &ui::sound_from_json);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // The faulty sound stands between two good ones, so neither a shortened list nor one with the
    // bad item left out would pass; the error must name the missing key in quotes.
    auto bad = ui::list_from_json<ui::Sound>(Json::array({minimal_sound_json(), without(second, "id"), third}),
                                             &ui::sound_from_json);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("\"id\""), std::string::npos) << bad.error();

    // A lone sound is not taken as a list of one, and null is not taken as an empty list.
    EXPECT_FALSE(ui::list_from_json<ui::Sound>(minimal_sound_json(), &ui::sound_from_json).ok());
    EXPECT_FALSE(ui::list_from_json<ui::Collection>(Json(), &ui::collection_from_json).ok());
}

TEST(InterfaceRecords, NearestFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    // Held as a double so that the sums in the table are computed in double; in float, adding
    // these small steps would be rounded before the function saw them.
    const double flt_max = FLT_MAX;
    // Hides the table template of the same name inside this test; only an input and its expected
    // float are needed here.
    struct Case {
        double in;
        float out;
    };
    // Floats just below the top are 2^104 apart, so half a step is 2^103. Adding 2^102 stays
    // nearer to FLT_MAX, while adding 2^103 is the exact tie and goes to infinity. The negative
    // rows check that the sign is kept.
    const Case cases[] = {
        {0.5, 0.5f},
        {0.85, 0.85f},
        {-1.0, -1.0f},
        {flt_max, FLT_MAX},
        {flt_max + std::ldexp(1.0, 102), FLT_MAX},  // below half an ulp past the top
        {flt_max + std::ldexp(1.0, 103), inf},      // the tie rounds away
        {-(flt_max + std::ldexp(1.0, 102)), -FLT_MAX},
        {1e300, inf},
        {-1e300, -inf},
        {std::numeric_limits<double>::infinity(), inf},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::nearest_float(c.in), c.out) << c.in;
    // Tested apart from the table because NaN does not compare equal to anything, itself included.
    EXPECT_TRUE(std::isnan(ui::nearest_float(std::nan(""))));
}
