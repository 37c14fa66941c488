/*
 * Turns a family name or a language into a font file by asking fontconfig, and turns a path into
 * shared bytes. Both look-ups run the same matching step on one process-wide configuration, then
 * test the answer themselves, because fontconfig offers a nearest font even when it doesn't fit.
 * Reading is separate: it has its own lock and a cache by path, so a slow disk read doesn't hold
 * up a look-up.
 */
#include "platform/gui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/files.h"

namespace nb::gui {

namespace {

// Atomic because `font_file_reads` loads it without taking the cache's lock.
std::atomic<int> g_reads{0};

// Compares byte by byte, ignoring case: "DejaVu Sans" equals "dejavu sans" but not "DejaVuSans".
// The casts keep bytes above 127 from reaching `tolower` as negative values, which is undefined.
bool same_name(const std::string& a, const char* b) {
    std::string bb(b);
    if (a.size() != bb.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bb[i])))
            return false;
    }
    return true;
}

// Loaded on the first call and kept for the rest of the run; a failed load stays null and isn't
// tried again. Call it with the lock below held.
FcConfig* font_config() {
    static FcConfig* config = FcInitLoadConfigAndFonts();
    return config;
}

// fontconfig's configuration is not safe to share unguarded: every look-up
// takes this one lock.
std::mutex& font_config_mutex() {
    static std::mutex mutex;
    return mutex;
}

// fontconfig's best upright, scalable face for a family (and a language, when
// given); the caller destroys it. Null when nothing matches at all.
FcPattern* best_match(FcConfig* config, const char* family, const char* lang, int weight, bool normal_width) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (lang) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    // fontconfig has its own weight scale: OpenType 400 becomes 80 there, and 700 becomes 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    if (normal_width) FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // `FcFontMatch` expects both substitutions to have been applied first: the configuration's
    // rules, then defaults for whatever is still unset.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

}  // namespace

std::optional<std::string> find_font_file(const std::string& family, int weight) {
    std::lock_guard<std::mutex> lock(font_config_mutex());
    FcConfig* config = font_config();
    if (!config) return std::nullopt;
    FcPattern* match = best_match(config, family.c_str(), nullptr, weight, true);
    if (!match) return std::nullopt;

    std::optional<std::string> out;
    // fontconfig always answers with something; only the family asked for counts.
    bool family_ok = false;
    FcChar8* name = nullptr;
    // A face can list several family names, such as translated ones; a match on one of them is
    // enough.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (same_name(family, reinterpret_cast<const char*>(name))) family_ok = true;
    }
    int got_weight = 0;
    // Stays far below the accepted range when the match carries no weight, so such a face is
    // refused.
    double got_ot = -1000;
    if (FcPatternGetInteger(match, FC_WEIGHT, 0, &got_weight) == FcResultMatch) got_ot = FcWeightToOpenType(got_weight);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    FcChar8* file = nullptr;
    // Asked for 600, this takes 550 to 650, both ends included. A match that states no slant
    // counts as upright.
    if (family_ok && slant == FC_SLANT_ROMAN && got_ot >= weight - 50 && got_ot <= weight + 50 &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // Copied because the string belongs to `match`, which is destroyed next.
        out = std::string(reinterpret_cast<const char*>(file));
    }
    FcPatternDestroy(match);
    return out;
}

std::vector<FontFileFace> find_fallback_font_files() {
    std::lock_guard<std::mutex> lock(font_config_mutex());
    std::vector<FontFileFace> out;
    FcConfig* config = font_config();
    if (!config) return out;
    for (const char* lang : {"ko", "ja", "zh-cn", "zh-tw"}) {
        FcPattern* match = best_match(config, "sans-serif", lang, 400, false);
        if (!match) continue;
        // fontconfig answers with its best font even when none has the
        // language; only a font that covers it is a fallback.
        FcLangSet* langs = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // `FcLangEqual` also demands the same territory: a font covering only zh-cn isn't taken
        // for zh-tw.
        if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
            FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) == FcLangEqual &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FontFileFace face{reinterpret_cast<const char*>(file), index};
            // Compares paths only: when two languages match different faces of one collection, the
            // face of the earlier language is kept.
            const bool known = std::any_of(out.begin(), out.end(), [&](const FontFileFace& f) { return f.path == face.path; });
            if (!known) out.push_back(std::move(face));
        }
        FcPatternDestroy(match);
    }
    return out;
}

std::shared_ptr<const std::string> load_font_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::string>> cache;
    // Held through the read: two callers asking for one file read it once.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    // Counts attempts, so a failed read adds one too, while a cached answer, even a null one, adds
    // nothing.
    ++g_reads;
    std::shared_ptr<const std::string> shared;
    if (auto bytes = read_whole_file(path)) shared = std::make_shared<const std::string>(std::move(*bytes));
    cache.emplace(path, shared);
    return shared;
}

int font_file_reads() { return g_reads.load(); }

}  // namespace nb::gui
