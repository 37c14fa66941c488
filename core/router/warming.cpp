#include "core/router/warming.h"

#include <re2/re2.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_state.h"
#include "core/js.h"
#include "core/router/search.h"
#include "core/router/search_plan.h"
#include "core/safety.h"

namespace nb {

namespace {

// The columns the full-text index holds: a keystroke matches a sound by any.
constexpr const char* kIndexedColumns = "name, tags, description, youtube_title, category";
constexpr int kIndexedColumnCount = 5;

// Enough characters of a word to compose its first one: a Hangul syllable is
// three jamo, and a letter rarely carries more than a few marks.
constexpr int kLeadingChars = 8;

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// The leading characters of `word` that its first keystroke is made of.
std::string_view leading_chars(std::string_view word) {
    std::int32_t end = 0;
    const auto size = static_cast<std::int32_t>(word.size());
    for (int n = 0; n < kLeadingChars && end < size; ++n) U8_FWD_1(word.data(), end, size);
    return word.substr(0, static_cast<std::size_t>(end));
}

// What the full-text index makes of a keystroke, near enough to tell which
// keystrokes match the same sounds: the typed text is searched in its
// compatibility decomposition too, and the index drops marks and case.
std::string index_form(std::string_view key) {
    const std::string decomposed = nfkd(key);
    std::string out;
    std::int32_t i = 0;
    const auto size = static_cast<std::int32_t>(decomposed.size());
    while (i < size) {
        UChar32 c = 0;
        U8_NEXT(decomposed.data(), i, size, c);
        if (c < 0 || is_mark(c)) continue;
        utf8_append(out, static_cast<char32_t>(u_tolower(c)));
    }
    return out;
}

// How many of the sampled sounds each keystroke starts a word of, and each
// index form.
struct Tally {
    std::unordered_map<std::string, std::int64_t> keys;
    std::unordered_map<std::string, std::int64_t> forms;
    // Words repeat across sounds: each leading text and keystroke is worked
    // out once.
    std::unordered_map<std::string, std::string> key_of_leading;
    std::unordered_map<std::string, std::string> form_of_key;
};

void tally_sound(const Statement& stmt, Tally& tally) {
    std::vector<std::string> keys;
    for (int col = 0; col < kIndexedColumnCount; ++col) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), col));
        if (!text) continue;
        re2::StringPiece rest(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), col)));
        re2::StringPiece word;
        while (!rest.empty() &&
               search_word_pattern().Match(rest, 0, rest.size(), re2::RE2::UNANCHORED, &word, 1)) {
            rest.remove_prefix(static_cast<std::size_t>(word.data() - rest.data()) + word.size());
            const std::string leading(leading_chars(std::string_view(word.data(), word.size())));
            auto found = tally.key_of_leading.find(leading);
            if (found == tally.key_of_leading.end()) {
                found = tally.key_of_leading.emplace(leading, first_keystroke(leading)).first;
            }
            const std::string& key = found->second;
            // "_" joins words for the search box but parts them for the index.
            if (key.empty() || key == "_") continue;
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
    }
    std::vector<const std::string*> forms;
    for (const std::string& key : keys) {
        ++tally.keys[key];
        auto form = tally.form_of_key.find(key);
        if (form == tally.form_of_key.end()) form = tally.form_of_key.emplace(key, index_form(key)).first;
        if (std::find_if(forms.begin(), forms.end(), [&](const std::string* f) { return *f == form->second; }) ==
            forms.end()) {
            forms.push_back(&form->second);
        }
    }
    for (const std::string* form : forms) ++tally.forms[*form];
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> id_range(Database& db) {
    using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // Two lookups at the ends of the ids; min and max in one select would
    // read the whole table.
    auto stmt = db.prepare("SELECT (SELECT min(id) FROM sounds), (SELECT max(id) FROM sounds)");
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row || stmt->column_is_null(0)) return Range{};
    return Range{std::pair{stmt->column_int64(0), stmt->column_int64(1)}};
}

// How often the warming asks whether to give way while it samples.
constexpr std::size_t kSoundsPerCheck = 128;

Status tally_library(Database& db, std::size_t sample, Tally& tally, const std::function<bool()>& give_way) {
    auto range = id_range(db);
    if (!range) return std::move(range).take_error();
    if (!*range || sample == 0) return {};
    const auto [low, high] = **range;
    const std::string columns = kIndexedColumns;
    const auto span = static_cast<std::uint64_t>(high - low);
    if (span < sample) {
        // Too few sounds to choose among: every one is read.
        auto stmt = db.prepare("SELECT " + columns + " FROM sounds");
        if (!stmt) return std::move(stmt).take_error();
        for (std::size_t n = 1;; ++n) {
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) return {};
            tally_sound(*stmt, tally);
            if (n % kSoundsPerCheck == 0 && give_way && give_way()) return {};
        }
    }
    // The first sound at or after each of `sample` ids evenly apart; where
    // ids run in gaps, past the sound read before, so none is counted twice.
    auto stmt = db.prepare("SELECT " + columns + ", id FROM sounds WHERE id >= ? ORDER BY id LIMIT 1");
    if (!stmt) return std::move(stmt).take_error();
    std::int64_t last = low - 1;
    for (std::size_t k = 0; k < sample; ++k) {
        if (k % kSoundsPerCheck == 0 && give_way && give_way()) return {};
        const auto at = low + static_cast<std::int64_t>(span / sample * k + span % sample * k / sample);
        stmt->reset();
        if (auto st = stmt->bind(1, DbValue(std::max(at, last + 1))); !st) return st;
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        last = stmt->column_int64(kIndexedColumnCount);
        tally_sound(*stmt, tally);
    }
    return {};
}

// Sounds read to choose the keystrokes to warm: the commonest first letters
// of a library show in a few thousand of its sounds, and reading them costs
// milliseconds whatever the library's size.
constexpr std::size_t kSampledSounds = 2048;

// Keystrokes whose matches are gathered: a few more than are kept, since the
// sample only estimates which are the broadest.
constexpr std::size_t kWarmedKeystrokes = kKeptMatchSets + 2;

}  // namespace

std::string first_keystroke(std::string_view word) {
    const std::string composed = nfc(leading_chars(word));
    const auto size = static_cast<std::int32_t>(composed.size());
    std::int32_t i = 0;
    UChar32 c = 0;
    if (size == 0) return {};
    U8_NEXT(composed.data(), i, size, c);
    if (c < 0) return {};
    std::string out;
    utf8_append(out, static_cast<char32_t>(u_tolower(c)));
    return out;
}

Result<std::vector<std::string>> broadest_first_keystrokes(Database& db, std::size_t sample, std::size_t count,
                                                           const std::function<bool()>& give_way) {
    Tally tally;
    if (auto st = tally_library(db, sample, tally, give_way); !st) return std::move(st).take_error();
    // Ranked by the sounds of their index form, then by their own, then by
    // their text, so that the same library always gives the same keystrokes.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> ranked;
    ranked.reserve(tally.keys.size());
    for (const auto& [key, sounds] : tally.keys) ranked.emplace_back(tally.forms[tally.form_of_key[key]], sounds, key);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
        return std::get<2>(a) < std::get<2>(b);
    });
    std::vector<std::string> out;
    for (auto& entry : ranked) {
        if (out.size() == count) break;
        out.push_back(std::move(std::get<2>(entry)));
    }
    return out;
}

void warm_sound_search(CoreState& core, const std::function<bool()>& give_way) {
    // Once told to give way the warming ends: the rest would only queue the
    // user's lists behind it again.
    std::atomic<bool> stopped{false};
    std::function<bool()> stop;
    if (give_way) {
        stop = [&] {
            if (!stopped.load() && give_way()) stopped.store(true);
            return stopped.load();
        };
    }
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        ReadTransaction reading(core.db);
        auto found = broadest_first_keystrokes(core.db, kSampledSounds, kWarmedKeystrokes, stop);
        if (!found) return;
        keys = std::move(*found);
    }
    // A library without words has no search worth readying.
    if (keys.empty() || stopped.load()) return;
    {
        // The broadest keystroke's search reads the most of what any search
        // reads: its matches on every connection, the sort order's index and
        // a whole page of rows.
        std::lock_guard<std::mutex> lock(core.db_mutex);
        SteadyRead reading(core.db);
        warm_search_page(core.db, keys.front(), reading.began() ? &core.match_sets : nullptr, stop);
    }
    // The matches of the other broad keystrokes are gathered (and the
    // broadest kept), broadest first. The lock is taken for one at a time, so
    // that other requests pass in between.
    for (std::size_t k = 1; k < keys.size(); ++k) {
        if (stopped.load()) return;
        const std::string match = search_match_query(keys[k]);
        std::lock_guard<std::mutex> lock(core.db_mutex);
        SteadyRead reading(core.db);
        if (!reading.began()) return;  // nothing gathered could be kept
        gather_match_set(core.db, core.match_sets, match, stop);
    }
}

}  // namespace nb
