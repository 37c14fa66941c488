#include "platform/gui/font_store.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
    for (std::size_t i = 0; i < built_extra_; ++i) {
        const char32_t c = extra_[i];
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
    return dirty_ || std::fabs(pixels_per_point - target_ppp_) > 1e-4f;
}

namespace {

// Builds `atlas` afresh for the families' sizes in `wanted` at `ppp` pixels
// per point. `ranges` and `extra_ranges` must outlive the atlas's build: it
// reads them from there. Touches nothing but its arguments, so it may run on
// a worker while the toolkit draws with another atlas.
bool build_atlas(ImFontAtlas& atlas, const FontDefinitions& definitions, const std::set<std::pair<int, int>>& wanted,
                 const std::vector<char32_t>& extra, float ppp, std::vector<ImWchar>& ranges,
                 std::vector<ImWchar>& extra_ranges, std::map<std::pair<int, int>, ImFont*>& built) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    built.clear();
    {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(base_ranges());
        for (char32_t c : extra) builder.AddChar(static_cast<ImWchar>(c));
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        ranges.assign(out.begin(), out.end());
    }
    {
        ImFontGlyphRangesBuilder builder;
        for (char32_t c : extra) builder.AddChar(static_cast<ImWchar>(c));
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        extra_ranges.assign(out.begin(), out.end());
    }
    // The faces for other scripts close every family's list alike: each size
    // rasterises their glyphs once, into its first family, and the other
    // families at that size take those glyphs, placed on their own baseline.
    // A CJK name library asks for thousands of characters; five copies of
    // each cost seconds.
    auto fallbacks_of = [&](int fam) {
        std::vector<std::string> names;
        for (const std::string& name : definitions.families[fam])
            if (is_fallback(name)) names.push_back(name);
        return names;
    };
    std::map<int, std::pair<int, int>> donors;         // size key -> the font that holds its fallback glyphs
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> takers;  // font, donor
    for (const auto& [fam, key] : wanted) {
        const float pixels = key * 0.5f * ppp;
        ImFont* primary = nullptr;
        bool first = true;
        const auto donor = donors.find(key);
        const bool takes = !extra.empty() && donor != donors.end() && !fallbacks_of(fam).empty() &&
                           fallbacks_of(fam) == fallbacks_of(donor->second.first);
        if (takes) takers.push_back({{fam, key}, donor->second});
        else if (!extra.empty() && donor == donors.end() && !fallbacks_of(fam).empty()) donors[key] = {fam, key};
        for (const std::string& name : definitions.families[fam]) {
            ImFontConfig cfg;
            cfg.MergeMode = !first;
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.SizePixels = pixels;
            ImFont* added = nullptr;
            auto src = std::find_if(definitions.fonts.begin(), definitions.fonts.end(),
                                    [&](const FontSource& f) { return f.name == name; });
            // A fallback font is large (a CJK face holds tens of thousands
            // of glyphs) and costs a face load per size: it is built only
            // for the characters that need it, and not at all without them.
            const bool fallback = is_fallback(name);
            if (fallback && (extra.empty() || takes)) continue;
            if (src != definitions.fonts.end() && src->bytes && !src->bytes->empty()) {
                cfg.FontNo = src->index;
                // The toolkit copies a file it is told it does not own, once
                // per font and size: twenty sizes of a 19 MB CJK collection
                // took hundreds of megabytes. Told it owns the bytes, it
                // keeps the pointer; taking the ownership back right after
                // keeps it from freeing the shared file.
                cfg.FontDataOwnedByAtlas = true;
                added = atlas.AddFontFromMemoryTTF(const_cast<char*>(src->bytes->data()),
                                                   static_cast<int>(src->bytes->size()), pixels, &cfg,
                                                   fallback ? extra_ranges.data() : ranges.data());
                if (added) atlas.ConfigData.back().FontDataOwnedByAtlas = false;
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
        built[{fam, key}] = primary;
    }
    if (atlas.Build()) {
        const ImFontConfig plain;  // adds the glyph as it is: no snapping, spacing or advance limits
        for (const auto& [taker, donor] : takers) {
            ImFont* to = built[taker];
            const ImFont* from = built[donor];
            if (!to || !from || to == from) continue;
            const float dy = std::floor(to->Ascent + 0.5f) - std::floor(from->Ascent + 0.5f);
            bool added = false;
            for (char32_t c : extra) {
                const ImWchar w = static_cast<ImWchar>(c);
                if (to->FindGlyphNoFallback(w)) continue;
                const ImFontGlyph* g = from->FindGlyphNoFallback(w);
                if (!g) continue;
                to->AddGlyph(&plain, w, g->X0, g->Y0 + dy, g->X1, g->Y1 + dy, g->U0, g->V0, g->U1, g->V1, g->AdvanceX);
                added = true;
            }
            if (added) to->BuildLookupTable();
        }
        return true;
    }
    // A font file the rasteriser refuses: fall back to the built-in font
    // for every family rather than drawing nothing.
    atlas.Clear();
    built.clear();
    for (const auto& [fam, key] : wanted) {
        ImFontConfig cfg;
        cfg.SizePixels = key * 0.5f * ppp;
        built[{fam, key}] = atlas.AddFontDefault(&cfg);
    }
    atlas.Build();
    return false;
}

double thread_cpu_ms() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

std::vector<std::uint8_t> premultiplied_atlas_pixels(ImFontAtlas& atlas) {
    unsigned char* alpha = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i)
        std::memset(&pixels[i * 4], alpha[i], 4);
    return pixels;
}

// An atlas built on the worker, with everything it reads while drawing.
struct FontStore::Built {
    ImFontAtlas atlas;
    FontDefinitions definitions;  // holds the font files' bytes the atlas was given
    std::vector<ImWchar> ranges, extra_ranges;
    std::map<std::pair<int, int>, ImFont*> fonts;
    std::size_t extra_count = 0;
    float ppp = 1.0f;
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    double build_ms = 0.0, build_cpu_ms = 0.0;
};

FontStore::~FontStore() {
    if (worker_.joinable()) worker_.join();
}

bool FontStore::rebuild(ImFontAtlas& atlas, float ppp) {
    std::vector<ImWchar> extra_ranges;  // read by the atlas until its build is done
    const bool ok = build_atlas(atlas, definitions_, wanted_, extra_, ppp, ranges_, extra_ranges, built_);
    built_ppp_ = target_ppp_ = ppp;
    built_extra_ = extra_.size();
    dirty_ = false;
    ++rebuilds_;
    return ok;
}

FontRefresh FontStore::refresh(ImFontAtlas*& atlas, float ppp, const std::function<void()>& built) {
    FontRefresh out;
    auto take_pixels = [&](ImFontAtlas& a) {
        out.pixels = premultiplied_atlas_pixels(a);
        out.width = a.TexWidth;
        out.height = a.TexHeight;
    };
    if (rebuilds_ == 0 || (extra_.empty() && !building_.valid() && !shown_ && needs_rebuild(ppp))) {
        // Nothing to draw with yet, or only the start's ranges: built at once,
        // so what a frame asks for is there in the next.
        rebuild(*atlas, ppp);
        take_pixels(*atlas);
        out.swapped = true;
        return out;
    }
    if (building_.valid() && building_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::unique_ptr<Built> next = building_.get();
        worker_.join();
        ImFontAtlas* previous = atlas;
        atlas = &next->atlas;
        built_ = std::move(next->fonts);
        built_ppp_ = next->ppp;
        built_extra_ = next->extra_count;
        out.pixels = std::move(next->pixels);
        out.width = next->width;
        out.height = next->height;
        out.build_ms = next->build_ms;
        out.build_cpu_ms = next->build_cpu_ms;
        out.swapped = true;
        // The toolkit's own atlas stays with it, emptied; one of ours goes.
        if (!shown_) previous->Clear();
        shown_ = std::move(next);
        ++rebuilds_;
    }
    if (!building_.valid() && needs_rebuild(ppp)) {
        auto next = std::make_unique<Built>();
        next->definitions = definitions_;
        next->extra_count = extra_.size();
        next->ppp = ppp;
        std::promise<std::unique_ptr<Built>> done;
        building_ = done.get_future();
        worker_ = std::thread([next = std::move(next), wanted = wanted_, extra = extra_, done = std::move(done),
                               built]() mutable {
            Built& b = *next;
            const auto wall = std::chrono::steady_clock::now();
            const double cpu = thread_cpu_ms();
            build_atlas(b.atlas, b.definitions, wanted, extra, b.ppp, b.ranges, b.extra_ranges, b.fonts);
            b.pixels = premultiplied_atlas_pixels(b.atlas);
            b.width = b.atlas.TexWidth;
            b.height = b.atlas.TexHeight;
            b.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
            b.build_cpu_ms = thread_cpu_ms() - cpu;
            done.set_value(std::move(next));
            if (built) built();
        });
        target_ppp_ = ppp;
        dirty_ = false;
        out.started = true;
    }
    return out;
}

}  // namespace nb::gui
