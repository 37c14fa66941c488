#include "platform/gui/font_store.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/gui/fonts.h"

namespace nb::gui {

namespace {

constexpr float kDefaultSizePt = 14.0f;

// Every character the interface prints: Latin with its extensions, Greek and
// Cyrillic (sound names), punctuation such as "…", "–", "—", "·" and curly
// quotes, arrows, the minus sign, shapes, check marks and crosses. Kept to
// that: every range is rasterised for every font and size at start-up.
const ImWchar* glyph_ranges() {
    static ImVector<ImWchar> ranges = [] {
        static const ImWchar extra[] = {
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
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(extra);
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges.Data;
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
    return defs;
}

FontStore::FontStore() : definitions_(default_font_definitions()) {
    for (int fam = 0; fam < kFontFamilyCount; ++fam) wanted_.insert({fam, size_key(kDefaultSizePt)});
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
                if (src != definitions_.fonts.end() && src->bytes && !src->bytes->empty()) {
                    added = atlas.AddFontFromMemoryTTF(const_cast<char*>(src->bytes->data()),
                                                       static_cast<int>(src->bytes->size()), pixels, &cfg,
                                                       glyph_ranges());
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
