/*
 * Turns file names and media titles into names, categories, tags and descriptions, and applies the
 * outcome to a stored sound. Two separate tables drive it: plain substrings for a bare file name,
 * and ordered regular expressions for the title analysis; in both the first match wins, so table
 * order is behaviour. Media items and file names share one title analysis and differ in how the
 * title is prepared and which letters survive cleaning. The route reads the row under the database
 * lock, analyses it with the lock released, then locks again and updates only the row it read.
 * Tables and patterns are function-local statics, built on first use and read-only afterwards.
 */
#include "core/categorizer.h"

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/safety.h"
#include "core/sound_row.h"
#include "core/unicode_forms.h"

namespace nb {

namespace {

// The JavaScript white-space set as a character class body. RE2 writes code
// points as \x{..}; the set must stay exactly JavaScript's, not RE2's \s.
#define NB_JS_WS_CLASS                                                             \
    "\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}" \
    "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

// Built once and shared read-only by every thread; a fixed pattern that does
// not compile is a programming error, not a runtime condition.
std::unique_ptr<const RE2> compile_fixed(const std::string& pattern, const char* what) {
    // Quiet stops RE2 from logging the error itself, so the line printed below is the one report.
    auto re = std::make_unique<const RE2>(pattern, RE2::Quiet);
    if (!re->ok()) {
        std::fprintf(stderr, "%s: %s\n", what, re->error().c_str());
        std::abort();
    }
    return re;
}

const RE2& mp3_suffix_pattern() {
    static const auto re = compile_fixed(R"((?i)\.mp3$)", "valid mp3 suffix regex");
    return *re;
}

// White space must follow the digits, so "01 rain" becomes "rain" while "808kick" and a bare
// "2024" stay whole.
const RE2& track_number_pattern() {
    static const auto re =
        compile_fixed("^[0-9]+[" NB_JS_WS_CLASS "]+", "valid track number regex");
    return *re;
}

// White space must come first, so a name that is just "final" is kept. One suffix goes per call:
// "boom final 2" becomes "boom final".
const RE2& version_suffix_pattern() {
    static const auto re = compile_fixed(
        "(?i)[" NB_JS_WS_CLASS "]+(v[0-9]+|final|master|remix|[0-9]+)$",
        "valid version suffix regex");
    return *re;
}

// The kinds of bracket need not agree, and the match ends at the first closing one: from "a (b (c)
// d)" it takes "(b (c)". An opening bracket that is never closed matches nothing.
const RE2& bracket_pattern() {
    static const auto re = compile_fixed(R"([\[({<][^\])}>]*[\])}>])", "valid bracket regex");
    return *re;
}

// Matches from the last dot only, since no further dot may follow: "a.b.wav" loses ".wav".
const RE2& extension_pattern() {
    static const auto re = compile_fixed(R"(\.[^.]+$)", "valid extension regex");
    return *re;
}

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works byte by byte, which is sound in UTF-8 as long as a, b and with are ASCII: such bytes never
// occur inside a longer sequence.
void replace_chars(std::string& text, char a, char b, char with) {
    for (char& c : text) {
        if (c == a || c == b) c = with;
    }
}

// The compiled rule patterns, index for index with keyword_rules(). The rules
// ignore letter case; their \b is an ASCII word boundary, which is what RE2's
// \b already is, so the pattern text needs only the case flag.
const std::vector<std::unique_ptr<const RE2>>& compiled_rules() {
    static const auto rules = [] {
        std::vector<std::unique_ptr<const RE2>> out;
        for (const KeywordRule& rule : keyword_rules()) {
            // The flag stands outside any group, so it covers every branch of a pattern with "|".
            out.push_back(compile_fixed("(?i)" + std::string(rule.pattern), "valid keyword regex"));
        }
        return out;
    }();
    return rules;
}

// Expects a word already lower-cased and compares it whole. Entries with a space, such as "sound
// effect", cannot equal a single word of a title; they can match an item's given tags, which are
// compared unsplit.
bool is_title_stopword(std::string_view lower_word) {
    const auto& words = title_stopwords();
    return std::find(words.begin(), words.end(), lower_word) != words.end();
}

// Keeps the order of first appearance, which decides which tags survive when the list is cut.
void push_unique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

using DbLock = std::lock_guard<std::mutex>;

// Letters, marks and digits of any script, and '_', continue a word.
bool continues_word(char32_t c) {
    // Tested by itself because Unicode classes "_" as connector punctuation, which the cases below
    // leave out.
    if (c == U'_') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER: case U_OTHER_LETTER:
        case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The character upper-cased the way String.prototype.toUpperCase does it
// (language-independent; one character may become several).
void append_upper(std::string& out, char32_t c) {
    // Two UTF-16 units hold any code point, a surrogate pair included.
    UChar source[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(source, n, static_cast<UChar32>(c));
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so "i" becomes "I" whatever the system language. "ß"
    // gives two letters, "SS", hence the loop over the output. On failure the character is written
    // unchanged.
    const int32_t length = u_strToUpper(upper, 8, source, n, "", &status);
    if (U_FAILURE(status)) {
        utf8_append(out, c);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 u;
        U16_NEXT(upper, i, length, u);
        utf8_append(out, static_cast<char32_t>(u));
    }
}

// Upper-cases the first letter of every word, in every script. An apostrophe
// right after a letter belongs to the word ("it's", "rock'n'roll").
std::string title_case(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_word = false;
    bool after_letter = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        const bool letter = u_isalpha(static_cast<UChar32>(c)) != 0;
        // Letters are only ever raised here, never lowered, so the caller lower-cases the text
        // first.
        if (letter && !in_word) append_upper(out, c);
        else utf8_append(out, c);
        // Digits count as part of a word, so "3d" stays "3d". In "rock'n'roll" both apostrophes
        // follow a letter and leave in_word set, giving "Rock'n'roll"; the opening quote of
        // "'rain'" follows none, so the "r" is raised.
        if (continues_word(c)) {
            in_word = true;
        } else if (!(is_apostrophe(c) && after_letter)) {
            in_word = false;
        }
        // A combining accent after a letter keeps the state, so an apostrophe after a decomposed
        // "é" still belongs to the word.
        after_letter = letter || (after_letter && u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK);
    }
    return out;
}


}  // namespace

// ---- File-name half ---------------------------------------------------------

const std::vector<KeywordCategory>& keyword_categories() {
    // Keywords must be lower-case, as they are searched for in a lower-cased name. The order of
    // rows decides between several hits: "car_door_impact.mp3" is Cinematic through "impact",
    // because that row stands before Realistic with "car" and "door".
    static const std::vector<KeywordCategory> table = {
        {"Ambience",
         {"ambience", "ambient", "atmosphere", "room tone", "background", "nature", "wind", "rain",
          "thunder", "environment"}},
        {"Foley",
         {"foley", "footstep", "cloth", "rustle", "creak", "knock", "tap", "scrape", "crunch",
          "handling"}},
        {"Transitions",
         {"transition", "whoosh", "swoosh", "swipe", "sweep", "pass by", "flyby", "riser",
          "swell"}},
        {"Cinematic",
         {"cinematic", "epic", "trailer", "impact", "hit", "boom", "slam", "stinger", "drone",
          "tension", "build up", "buildup"}},
        {"UI / Digital",
         {"ui", "digital", "click", "beep", "boop", "notification", "alert", "interface", "glitch",
          "pop", "blip", "error", "confirm", "select"}},
        {"Musical",
         {"musical", "melody", "chord", "strum", "piano", "guitar", "drum", "bass", "synth",
          "arpeggio", "jingle", "tune"}},
        {"Realistic",
         {"realistic", "gunshot", "explosion", "car", "engine", "door", "glass", "metal", "water",
          "fire", "crowd", "traffic"}},
        {"Vocals",
         {"vocal", "voice", "scream", "gasp", "laugh", "whisper", "shout", "grunt", "breath",
          "male", "female", "chant"}},
    };
    return table;
}

std::string display_name_from_file(std::string_view file_name) {
    // The order of steps matters. The extension goes first because the version suffix is anchored
    // to the end, and separators become spaces before the two patterns that need white space.
    // "03_door-slam_v2.mp3" goes through "03 door slam v2", "door slam v2" and "door slam" to
    // "Door Slam".
    std::string text = path_basename(file_name);
    RE2::Replace(&text, mp3_suffix_pattern(), "");
    replace_chars(text, '_', '-', ' ');
    RE2::Replace(&text, track_number_pattern(), "");
    RE2::Replace(&text, version_suffix_pattern(), "");
    text = title_case(nfc(js_to_lower_case(text)));

    std::string result = js_collapse_whitespace(js_trim(text), ' ');
    // Reached when nothing but separators was left, as with "___.mp3".
    if (result.empty()) return "Untitled Sound";
    return result;
}

std::string category_from_file_name(std::string_view file_name) {
    // The whole string is searched, with any folders and extension it has, and a keyword also
    // counts inside a longer word: "raindrops" hits "rain".
    const std::string lower = js_to_lower_case(file_name);
    for (const KeywordCategory& row : keyword_categories()) {
        for (std::string_view keyword : row.keywords) {
            if (lower.find(keyword) != std::string::npos) return std::string(row.category);
        }
    }
    return "Uncategorized";
}

// ---- Title half -------------------------------------------------------------

const std::vector<KeywordRule>& keyword_rules() {
    // Earlier rules win wherever their word stands in the text: "thunder boom" is Cinematic /
    // Boom, as that rule comes before the thunder one. In a pattern with "|", a \b guards only the
    // branch it is written in: "urban" also matches inside "suburban". This table is independent
    // of keyword_categories(); "hit" is under Transitions here and under Cinematic there.
    static const std::vector<KeywordRule> rules = {
        {R"(\bwhoosh)", "Transitions", "Whoosh"},
        {R"(\bswoosh)", "Transitions", "Swoosh"},
        {R"(\briser)", "Transitions", "Riser"},
        {R"(\bsting(er)?)", "Transitions", "Stinger"},
        {R"(\bsweep)", "Transitions", "Sweep"},
        {R"(\btransition)", "Transitions", "Swoosh"},
        {R"(\bboom)", "Cinematic", "Boom"},
        {R"(\bdrone)", "Cinematic", "Drone"},
        {R"(\btension)", "Cinematic", "Tension"},
        {R"(\breveal)", "Cinematic", "Reveal"},
        {R"(\btrailer)", "Cinematic", "Trailer"},
        {R"(\bcinematic)", "Cinematic", "Epic"},
        {R"(\bimpact)", "Cinematic", "Boom"},
        {R"(\bhit\b)", "Transitions", "Hit"},
        {R"(\brain\b)", "Ambience", "Weather"},
        {R"(\bthunder)", "Ambience", "Weather"},
        {R"(\bwind\b)", "Ambience", "Weather"},
        {R"(\bstorm)", "Ambience", "Weather"},
        {R"(\bforest)", "Ambience", "Nature"},
        {R"(\bocean|waves?\b|sea\b)", "Ambience", "Nature"},
        {R"(\bbird)", "Ambience", "Nature"},
        {R"(\bnature)", "Ambience", "Nature"},
        {R"(\bcity|urban|traffic|street)", "Ambience", "Urban"},
        {R"(\bcrowd)", "Ambience", "Crowd"},
        {R"(\bambien(ce|t))", "Ambience", "Nature"},
        {R"(\bfactory|machine)", "Ambience", "Industrial"},
        {R"(\bfootstep)", "Foley", "Footsteps"},
        {R"(\bcloth|fabric)", "Foley", "Cloth"},
        {R"(\bfoley)", "Foley", "Props"},
        {R"(\bclick\b)", "UI / Digital", "Click"},
        {R"(\bnotification|alert\b)", "UI / Digital", "Notification"},
        {R"(\bglitch)", "UI / Digital", "Glitch"},
        {R"(\bbeep)", "UI / Digital", "Beep"},
        {R"(\berror\b)", "UI / Digital", "Error"},
        {R"(\bui\b|interface)", "UI / Digital", "Click"},
        {R"(\bbutton)", "UI / Digital", "Click"},
        {R"(\bjingle)", "Musical", "Jingle"},
        {R"(\bdrum)", "Musical", "Drum Fill"},
        {R"(\bcymbal)", "Musical", "Cymbal"},
        {R"(\bcar\b|engine|vehicle|motor)", "Realistic", "Vehicles"},
        {R"(\bgun|shot|weapon|bullet|reload)", "Realistic", "Weapons"},
        {R"(\bdoor)", "Realistic", "Doors"},
        {R"(\bwater|splash|drip)", "Realistic", "Water"},
        {R"(\bfire\b|flame|burn)", "Realistic", "Fire"},
        {R"(\bdog|cat\b|animal|bark|roar|growl)", "Realistic", "Animals"},
        {R"(\bexplosion|explode)", "Realistic", "Weapons"},
        {R"(\bscream|shout|yell)", "Vocals", "Shout"},
        {R"(\bwhisper)", "Vocals", "Whisper"},
        {R"(\blaugh)", "Vocals", "Laughter"},
        {R"(\bgasp)", "Vocals", "Gasp"},
        {R"(\bcheer|applause|clap)", "Vocals", "Crowd Reaction"},
        {R"(\bvoice|vocal)", "Vocals", "Shout"},
    };
    return rules;
}

const std::vector<std::string_view>& title_stopwords() {
    // Entries must be lower-case. A word added here disappears from cleaned titles, and so from
    // file stems and descriptions, as well as from tags.
    static const std::vector<std::string_view> words = {
        "free",    "download", "no copyright", "royalty", "hd",         "4k",
        "1080p",   "sound effect", "sound effects", "sfx", "audio",     "effect",
        "effects", "best",     "top",          "epic",    "ultimate",   "amazing",
        "new",     "latest",   "2020",         "2021",    "2022",       "2023",
        "2024",    "2025",     "2026",         "pack",    "bundle",     "collection",
        "mp3",     "wav",      "hq",           "high quality",
    };
    return words;
}

namespace {

// Which letters a cleaned title keeps: a link's title keeps ASCII letters and
// digits only, as it always has; a file's own name keeps the letters, marks
// and digits of every script, as the ordinary file import keeps them.
enum class TitleLetters { Ascii, AnyScript };

std::string clean_title(std::string_view title, TitleLetters letters) {
    std::string text(title);
    // A space takes the bracket's place so its neighbours do not join: "Rain[HD]Loop" becomes
    // "Rain Loop".
    RE2::GlobalReplace(&text, bracket_pattern(), " ");

    // Stopwords are compared before punctuation goes, so "Free!" survives.
    std::string joined;
    bool first = true;
    for (const std::string& piece : js_split_whitespace(text)) {
        if (is_title_stopword(js_to_lower_case(piece))) continue;
        if (!first) joined.push_back(' ');
        joined += piece;
        first = false;
    }

    std::string kept;
    kept.reserve(joined.size());
    std::size_t pos = 0;
    while (pos < joined.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(joined, pos);
        // ASCII is judged by is_ascii_alnum in both modes, so "_" is dropped even with AnyScript,
        // although continues_word accepts it. "Café" stays whole with AnyScript and becomes "Caf"
        // with Ascii.
        const bool letter = c < 0x80 ? is_ascii_alnum(static_cast<unsigned char>(c))
                                     : letters == TitleLetters::AnyScript && continues_word(c);
        // A dropped character leaves no gap: "rock&roll" becomes "rockroll". Kept ones are copied
        // as their original bytes.
        if (letter || c == U'-' || is_js_whitespace(c)) kept.append(joined, start, pos - start);
    }
    return std::string(js_trim(kept));
}

MediaAnalysis analyze_title(const MediaItem& item, TitleLetters letters) {
    MediaAnalysis out;

    // The rules see the raw title, not the cleaned one, so a word in brackets can still choose the
    // category. The spaces between the parts keep the last word of one from running into the first
    // of the next, which would defeat \b.
    std::string rule_text = item.title;
    rule_text += ' ';
    rule_text += item.description;
    rule_text += ' ';
    for (std::size_t i = 0; i < item.tags.size(); ++i) {
        if (i > 0) rule_text += ' ';
        rule_text += item.tags[i];
    }

    // These values stand when no rule matches.
    out.category = "Cinematic";
    out.subcategory = "Epic";
    const auto& rules = keyword_rules();
    const auto& compiled = compiled_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (RE2::PartialMatch(rule_text, *compiled[i])) {
            out.category = std::string(rules[i].category);
            out.subcategory = std::string(rules[i].subcategory);
            break;
        }
    }

    const std::string cleaned = clean_title(item.title, letters);
    const std::string lower = js_to_lower_case(cleaned);

    std::string dashed = js_collapse_whitespace(lower, '-');
    std::string stem;
    stem.reserve(dashed.size());
    // Folds runs of dashes: "door - slam" arrives as "door---slam" and leaves as "door-slam". At
    // most one dash can then remain at each end, so the single checks below are enough.
    for (char c : dashed) {
        if (c == '-' && !stem.empty() && stem.back() == '-') continue;
        stem.push_back(c);
    }
    if (!stem.empty() && stem.front() == '-') stem.erase(0, 1);
    if (!stem.empty() && stem.back() == '-') stem.pop_back();
    stem = truncate_utf16_units(stem, 60);
    // Empty when the title held only stopwords or dropped characters, as with "Free Download".
    out.file_stem = stem.empty() ? std::string("untitled-sound") : std::move(stem);

    std::vector<std::string> tags;
    for (std::string& word : js_split_whitespace(lower)) {
        // Stopwords are tested again because punctuation is gone by now: "Free!" passed the first
        // test and stays in the stem as "free", but is kept out of the tags here.
        if (js_length(word) >= 3 && !is_title_stopword(word)) push_unique(tags, std::move(word));
    }
    for (const std::string& given : item.tags) {
        std::string tag(js_trim(js_to_lower_case(given)));
        const auto units = js_length(tag);
        // Given tags are kept whole, inner spaces included, which is why they have an upper limit
        // as well.
        if (units >= 2 && units <= 19 && !is_title_stopword(tag)) push_unique(tags, std::move(tag));
    }
    // Title words were added first, so given tags only fill the places they leave among the six.
    if (tags.size() > 6) tags.resize(6);
    out.tags = std::move(tags);

    out.description = cleaned + " \u2014 " + out.category + " / " + out.subcategory + " sound.";
    return out;
}

}  // namespace

std::string clean_media_title(std::string_view title) { return clean_title(title, TitleLetters::Ascii); }

MediaAnalysis categorize_media_item(const MediaItem& item) { return analyze_title(item, TitleLetters::Ascii); }

MediaAnalysis categorize_file_name(std::string_view file_name) {
    // Stored names are decomposed (a Hangul syllable into its jamo, "Å" into
    // "A" and a ring); the name a sound gets from one is composed again.
    std::string title = nfc(file_name);
    // Must come before the separators are replaced and the title is cleaned, since cleaning drops
    // the dot and would join the extension to the name.
    RE2::Replace(&title, extension_pattern(), "");
    // Cleaning would drop "_" and turn "door_slam" into "doorslam". "_" is also a word character
    // to \b, so "big_boom" would miss the boom rule.
    replace_chars(title, '-', '_', ' ');
    MediaItem item;
    item.title = std::move(title);
    return analyze_title(item, TitleLetters::AnyScript);
}

// ---- Route ------------------------------------------------------------------

RouteResult recategorize_sound(CoreHandle core, std::int64_t id, const Json& body) {
    std::optional<Json> sound;
    SoundRowRead read;
    {
        // The block ends the lock before the analysis, so other users of the database need not
        // wait for it. The library's identity is taken under the same lock as the row, so the two
        // belong together.
        DbLock lock(core->db_mutex);
        ChangeLibrary library = library_of_change(*core, body);
        if (library.refused) return std::move(*library.refused);
        auto fetched = fetch_sound_json(core->db, id);
        if (!fetched) return std::move(fetched).take_error();
        sound = std::move(*fetched);
        if (sound) read = sound_row_read(id, *sound, std::move(library.identity));
    }
    if (!sound) return error_response(404, "Sound not found");
    sound_change_stage("recategorize-read");

    const Json& row = *sound;
    // A field that is absent, null or not a string reads as empty.
    auto text_field = [&row](const char* key) -> std::string {
        auto it = row.find(key);
        return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    MediaAnalysis analysis;
    const std::string youtube_title = text_field("youtube_title");
    // A sound with a stored title is analysed with its description and tags; without one, only the
    // file name counts.
    if (!youtube_title.empty()) {
        MediaItem item;
        item.title = youtube_title;
        item.description = text_field("description");
        auto tags = row.find("tags");
        if (tags != row.end() && tags->is_array()) {
            for (const Json& tag : *tags) {
                if (tag.is_string()) item.tags.push_back(tag.get<std::string>());
            }
        }
        analysis = categorize_media_item(item);
    } else {
        analysis = categorize_file_name(text_field("filename"));
    }

    // The stored name is the stem with spaces for dashes, so "door-slam" becomes "door slam", in
    // lower case.
    std::string name = analysis.file_stem;
    std::replace(name.begin(), name.end(), '-', ' ');
    Json tag_array = Json::array();
    for (const std::string& tag : analysis.tags) tag_array.push_back(tag);
    const std::string tags_text = json_dump(tag_array);

    // Held until the function returns, so the update, its change count and the reads after it are
    // not interleaved with others that take this mutex.
    DbLock lock(core->db_mutex);
    // Only onto the row that was read: another library put in place
    // meanwhile may have given the id to a sound of its own.
    auto stmt = core->db.prepare(
        "UPDATE sounds SET name = ?, category = ?, subcategory = ?, tags = ?, description = ?, "
        "updated_at = CURRENT_TIMESTAMP WHERE " +
        kSameSoundRow);
    if (!stmt) return std::move(stmt).take_error();
    std::vector<DbValue> params{name, analysis.category, analysis.subcategory, tags_text, analysis.description};
    // The row-matching values must follow the five new ones, in the order of the placeholders in
    // the statement.
    for (DbValue& v : same_sound_row_params(read)) params.push_back(std::move(v));
    if (auto bound = stmt->bind_all(params); !bound) return std::move(bound).take_error();
    if (auto ran = stmt->run(); !ran) return std::move(ran).take_error();
    // Read straight after the update, before another statement on this connection can alter the
    // count.
    const bool changed = core->db.changes() > 0;
    if (!changed) {
        // No row matched: a replaced library is reported as a conflict, and other outcomes are
        // sorted out by reading the id again below.
        auto standing = row_standing(core->db, read);
        if (!standing) return std::move(standing).take_error();
        if (*standing == RowStanding::OtherLibrary) return error_response(409, kLibraryReplacedSinceReadText);
    }

    // Read back so the answer shows the row as stored, with its new updated_at.
    auto updated = fetch_sound_json(core->db, id);
    if (!updated) return std::move(updated).take_error();
    // A row that has vanished since the first read answers with null; a row that is there but was
    // not updated gives the 404 below.
    if (!*updated) return ok_response(Json(nullptr));
    if (!changed) return error_response(404, "Sound not found");
    return ok_response(std::move(**updated));
}

}  // namespace nb
