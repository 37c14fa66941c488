#include "platform/gui/font_store.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/gui/fonts.h"

namespace nb::gui {

namespace {

constexpr float kDefaultSizePt = 14.0f;

static_assert(sizeof(ImWchar) == sizeof(unsigned short), "characters are kept as 16-bit code points");

constexpr std::size_t kCodePoints = 0x10000;
constexpr const char* kFallbackPrefix = "fallback-";

bool is_fallback(const std::string& name) { return name.rfind(kFallbackPrefix, 0) == 0; }

// Every character the interface prints: Latin with its extensions, Greek and
// Cyrillic (sound names), punctuation such as "…", "–", "—", "·" and curly
// quotes, arrows, the minus sign, shapes, check marks and crosses. Kept to
// that: every range is rasterised for every font and size at start-up, and
// other characters only once a text shows them.
const ImWchar* base_ranges() {
    static const ImWchar ranges[] = {
        0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
        0x0370, 0x03FF,  // Greek
        0x0400, 0x04FF,  // Cyrillic
        0x2000, 0x206F,  // General Punctuation
        0x20AC, 0x20AC,  // euro sign
        0x2190, 0x21FF,  // Arrows
        0x2212, 0x2212,  // minus sign
        0x25A0, 0x25FF,  // Geometric shapes
        0x2713, 0x2717,  // check marks and crosses
        0xFFFD, 0xFFFD,  // replacement character
        0,
    };
    return ranges;
}

}  // namespace

bool FontDefinitions::has_font(const std::string& name) const {
    return std::any_of(fonts.begin(), fonts.end(), [&](const FontSource& f) { return f.name == name; });
}

FontDefinitions default_font_definitions() {
    FontDefinitions defs;
    auto add = [&](const char* name, const char* family) {
        if (auto path = find_font_file(family, 400)) {
            if (auto bytes = load_font_file(*path)) {
                defs.fonts.push_back({name, bytes});
                return std::string(name);
            }
        }
        return std::string("builtin");
    };
    const std::string sans = add("default-sans", "DejaVu Sans");
    const std::string mono = add("default-mono", "Liberation Mono");
    for (int f = 0; f < kFontFamilyCount; ++f) defs.families[f] = {sans};
    defs.family(FontFamily::Monospace) = {mono};
    int fallbacks = 0;
    for (const FontFileFace& face : find_fallback_font_files()) {
        auto bytes = load_font_file(face.path);
        if (!bytes) continue;
        const std::string name = kFallbackPrefix + std::to_string(++fallbacks);
        defs.fonts.push_back({name, bytes, face.index});
        for (auto& family : defs.families) family.push_back(name);
    }
    return defs;
}

FontStore::FontStore() : definitions_(default_font_definitions()), known_(kCodePoints, false) {
    for (int fam = 0; fam < kFontFamilyCount; ++fam) wanted_.insert({fam, size_key(kDefaultSizePt)});
    for (const ImWchar* r = base_ranges(); r[0]; r += 2) {
        for (unsigned c = r[0]; c <= r[1]; ++c) known_[c] = true;
    }
}

void FontStore::want_text(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {  // ASCII is always built
            ++p;
            continue;
        }
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        p += n > 0 ? n : 1;
        if (c == 0 || c >= kCodePoints || known_[c]) continue;
        known_[c] = true;
        extra_.push_back(static_cast<char32_t>(c));
        dirty_ = true;
    }
}

bool FontStore::wanted(char32_t c) const { return c < kCodePoints && known_[c]; }

std::string FontStore::describe() const {
    constexpr std::size_t kListed = 200;
    auto put = [](std::string& out, char32_t c) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, static_cast<unsigned int>(c));
        out += utf8;
    };
    std::string extra, missing;
    ImFont* font = nullptr;
    for (const auto& [key, f] : built_) {
        if (key.first == static_cast<int>(FontFamily::Proportional)) font = f;
    }
    std::size_t n_extra = 0, n_missing = 0;
    for (char32_t c : extra_) {
        if (n_extra++ < kListed) put(extra, c);
        if (font && !font->FindGlyphNoFallback(static_cast<ImWchar>(c)) && n_missing++ < kListed) put(missing, c);
    }
    return "fonts extra=" + extra + " missing=" + missing;
}

void FontStore::reserve(FontFamily family, float size_pt) {
    if (wanted_.insert({static_cast<int>(family), size_key(size_pt)}).second) dirty_ = true;
}

int FontStore::size_key(float size_pt) {
    if (!std::isfinite(size_pt)) size_pt = kDefaultSizePt;
    return std::clamp(static_cast<int>(std::lround(size_pt * 2.0f)), 8, 400);
}

void FontStore::set_definitions(FontDefinitions definitions) {
    if (definitions == definitions_) return;
    definitions_ = std::move(definitions);
    dirty_ = true;
}

ImFont* FontStore::font(FontFamily family, float size_pt) {
    const int fam = static_cast<int>(family);
    const int key = size_key(size_pt);
    if (auto it = built_.find({fam, key}); it != built_.end()) return it->second;
    if (wanted_.insert({fam, key}).second) dirty_ = true;
    ImFont* best = nullptr;
    int best_distance = 1 << 30;
    for (const auto& [k, f] : built_) {
        if (k.first != fam) continue;
        const int d = std::abs(k.second - key);
        if (d < best_distance) best_distance = d, best = f;
    }
    return best;
}

bool FontStore::needs_rebuild(float pixels_per_point) const {
    return dirty_ || std::fabs(pixels_per_point - built_ppp_) > 1e-4f;
}

bool FontStore::rebuild(ImFontAtlas& atlas, float ppp) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    built_.clear();
    {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(base_ranges());
        for (char32_t c : extra_) builder.AddChar(static_cast<ImWchar>(c));
        ImVector<ImWchar> ranges;
        builder.BuildRanges(&ranges);
        ranges_.assign(ranges.begin(), ranges.end());  // read by the atlas until it is built again
    }
    // Read by the atlas until its Build below.
    ImVector<ImWchar> extra_ranges;
    {
        ImFontGlyphRangesBuilder extra;
        for (char32_t c : extra_) extra.AddChar(static_cast<ImWchar>(c));
        extra.BuildRanges(&extra_ranges);
    }
    for (const auto& [fam, key] : wanted_) {
        const float pixels = key * 0.5f * ppp;
        {
            ImFont* primary = nullptr;
            bool first = true;
            for (const std::string& name : definitions_.families[fam]) {
                ImFontConfig cfg;
                cfg.MergeMode = !first;
                cfg.FontDataOwnedByAtlas = false;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.SizePixels = pixels;
                ImFont* added = nullptr;
                auto src = std::find_if(definitions_.fonts.begin(), definitions_.fonts.end(),
                                        [&](const FontSource& f) { return f.name == name; });
                // A fallback font is large (a CJK face holds tens of thousands
                // of glyphs) and costs a face load per size: it is built only
                // for the characters that need it, and not at all without them.
                const bool fallback = is_fallback(name);
                if (fallback && extra_.empty()) continue;
                if (src != definitions_.fonts.end() && src->bytes && !src->bytes->empty()) {
                    cfg.FontNo = src->index;
                    added = atlas.AddFontFromMemoryTTF(const_cast<char*>(src->bytes->data()),
                                                       static_cast<int>(src->bytes->size()), pixels, &cfg,
                                                       fallback ? extra_ranges.Data : ranges_.data());
                } else if (name == "builtin") {
                    added = atlas.AddFontDefault(&cfg);
                }
                if (added && first) primary = added;
                if (added) first = false;
            }
            if (!primary) {
                ImFontConfig cfg;
                cfg.SizePixels = pixels;
                primary = atlas.AddFontDefault(&cfg);
            }
            built_[{fam, key}] = primary;
        }
    }
    bool ok = atlas.Build();
    if (!ok) {
        // A font file the rasteriser refuses: fall back to the built-in font
        // for every family rather than drawing nothing.
        atlas.Clear();
        built_.clear();
        for (const auto& [fam, key] : wanted_) {
            ImFontConfig cfg;
            cfg.SizePixels = key * 0.5f * ppp;
            built_[{fam, key}] = atlas.AddFontDefault(&cfg);
        }
        atlas.Build();
    }
    built_ppp_ = ppp;
    dirty_ = false;
    ++rebuilds_;
    return ok;
}

}  // namespace nb::gui
