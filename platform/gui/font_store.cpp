#include "platform/gui/font_store.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "platform/gui/fonts.h"
#include "platform/gui/glyph_rasterizer.h"
#include "platform/gui/stand_ins.h"

namespace nb::gui {

namespace {

using Clock = std::chrono::steady_clock;
using FontKey = FontStore::Key;

constexpr float kDefaultSizePt = 14.0f;

static_assert(sizeof(ImWchar) == sizeof(unsigned short), "characters are kept as 16-bit code points");

constexpr std::size_t kCodePoints = 0x10000;
constexpr const char* kFallbackPrefix = "fallback-";

// The atlas is this wide, so the area for later glyphs can span it; its
// height is what the glyphs take, not the next power of two.
constexpr int kAtlasWidth = 2048;
constexpr int kAreaWidth = kAtlasWidth - 2;
// Room kept even when no other script has been shown yet, for the first
// names and typed characters: about 500 CJK glyphs at 13 px.
constexpr int kMinAreaRows = 64;
constexpr int kMaxAreaRows = 12000;
constexpr int kGlyphGap = 1;
// Time a frame may spend rasterising and placing glyphs; a glyph of a CJK
// name at 13 px takes about 10 µs. A character past it waits for the next
// frame.
constexpr auto kGlyphTimePerFrame = std::chrono::microseconds(3000);

bool is_fallback(const std::string& name) { return name.rfind(kFallbackPrefix, 0) == 0; }

// Every character the interface prints: Latin with its extensions, Greek and
// Cyrillic (sound names), punctuation such as "…", "–", "—", "·" and curly
// quotes, arrows, the minus sign, shapes, check marks and crosses. Kept to
// that: every range is rasterised for every font and size in the atlas, and
// other characters only at the sizes that show them.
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

bool in_base_ranges(unsigned c) {
    static const std::vector<bool> in = [] {
        std::vector<bool> v(kCodePoints, false);
        for (const ImWchar* r = base_ranges(); r[0]; r += 2) {
            for (unsigned c = r[0]; c <= r[1]; ++c) v[c] = true;
        }
        return v;
    }();
    return c < kCodePoints && in[c];
}

float pixels_of(const FontKey& key, float ppp) { return float(key.second) * 0.5f * ppp; }

// Characters a CJK or emoji face draws a full em wide: what a glyph that is
// still to come takes meanwhile, so the text around it moves little once it
// comes.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// One glyph image is shared by the families that draw a character with the
// same font file at the same pixel size (the CJK faces close every family).
std::uint64_t glyph_id(int source, int pixels, char32_t c) {
    return (std::uint64_t(source) << 40) | (std::uint64_t(pixels & 0xFFFFF) << 20) | std::uint64_t(c & 0xFFFFF);
}

double thread_cpu_ms() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

// Where later glyphs go: a rectangle of the texture filled shelf by shelf.
struct GlyphArea {
    int x = 0, y = 0, width = 0, height = 0;
    int shelf_x = 0, shelf_y = 0, shelf_height = 0;
    bool take(int w, int h, int& out_x, int& out_y) {
        const int cw = w + kGlyphGap, ch = h + kGlyphGap;
        if (cw > width) return false;
        if (shelf_x + cw > width) {
            shelf_y += shelf_height;
            shelf_x = 0;
            shelf_height = 0;
        }
        if (shelf_y + ch > height) return false;
        out_x = x + shelf_x;
        out_y = y + shelf_y;
        shelf_x += cw;
        shelf_height = std::max(shelf_height, ch);
        return true;
    }
    int rows_used() const { return shelf_y + shelf_height; }
};

// A glyph in the area: its place in the texture and its metrics.
struct PlacedGlyph {
    int x = 0, y = 0;
    GlyphImage image;  // without its coverage once placed
};

// An atlas, with everything it reads while drawing and what was placed in
// its area after it was built.
struct FontStore::Built {
    std::unique_ptr<ImFontAtlas> owned;  // null when the atlas is the toolkit's
    ImFontAtlas* atlas = nullptr;
    FontDefinitions definitions;  // holds the font files' bytes the atlas was given
    std::array<std::vector<int>, kFontFamilyCount> sources;  // each family's fonts, as indexes into `definitions`
    std::map<FontKey, ImFont*> fonts;
    float ppp = 1.0f;
    GlyphArea area;
    bool full = false;    // a glyph found no room in the area
    bool capped = false;  // the area is as large as it may be: a build would find no more room
    std::unordered_map<std::uint64_t, PlacedGlyph> glyphs;
    std::map<FontKey, std::vector<bool>> done;  // per font: the characters placed, or found in none of its files
    std::map<FontKey, std::size_t> next;        // per font that shows other scripts: how far into the asked characters
    std::set<ImFont*> stale;                // fonts given glyphs whose look-up tables are not rebuilt yet
    int dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;  // the texture changed since the last patch

    // The inputs of a build on the worker.
    std::set<FontKey> wanted;
    std::set<FontKey> script_keys;
    std::vector<char32_t> extra;
    // Its outputs.
    std::vector<char32_t> missing;
    double build_ms = 0.0, build_cpu_ms = 0.0;

    std::vector<bool>& done_of(const FontKey& key) {
        std::vector<bool>& d = done[key];
        if (d.empty()) d.assign(kCodePoints, false);
        return d;
    }
};

namespace {

using Built = FontStore::Built;

// The first font of the family that has the character (for a stand-in,
// the one it stands for); -1 when none has.
int source_of(Built& b, int family, char32_t c, GlyphRasterizer& rasterizer) {
    const char32_t shown = stand_ins().shown_as(c);
    for (int s : b.sources[family]) {
        if (rasterizer.has_glyph(b.definitions.fonts[s], shown)) return s;
    }
    return -1;
}

void add_glyph(Built& b, ImFont* font, char32_t c, const PlacedGlyph& g) {
    // Where the toolkit's builder puts a glyph: on the font's rounded ascent.
    const float x0 = float(g.image.left);
    const float y0 = IM_ROUND(font->Ascent) - float(g.image.top);
    const float tw = float(b.atlas->TexWidth), th = float(b.atlas->TexHeight);
    font->AddGlyph(nullptr, static_cast<ImWchar>(c), x0, y0, x0 + float(g.image.width), y0 + float(g.image.height),
                   float(g.x) / tw, float(g.y) / th, float(g.x + g.image.width) / tw, float(g.y + g.image.height) / th,
                   g.image.advance);
    b.stale.insert(font);
}

// A character no font of the family has: a glyph that waited for it gives
// way to the replacement mark, as a missing one always shows.
void show_as_missing(Built& b, ImFont* font, char32_t c) {
    const ImFontGlyph* waiting = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
    const ImFontGlyph* mark = font->FallbackGlyph;
    if (!waiting || !mark || waiting == mark) return;
    const ImFontGlyph m = *mark;
    font->AddGlyph(nullptr, static_cast<ImWchar>(c), m.X0, m.Y0, m.X1, m.Y1, m.U0, m.V0, m.U1, m.V1, m.AdvanceX);
    b.stale.insert(font);
}

void write_glyph(Built& b, const PlacedGlyph& g) {
    ImFontAtlas& atlas = *b.atlas;
    const GlyphImage& img = g.image;
    for (int row = 0; row < img.height; ++row) {
        const std::uint8_t* src = &img.coverage[std::size_t(row) * img.width];
        const std::size_t at = std::size_t(g.y + row) * atlas.TexWidth + g.x;
        if (atlas.TexPixelsAlpha8) std::memcpy(atlas.TexPixelsAlpha8 + at, src, std::size_t(img.width));
        if (atlas.TexPixelsRGBA32) {
            for (int i = 0; i < img.width; ++i) atlas.TexPixelsRGBA32[at + i] = IM_COL32(255, 255, 255, src[i]);
        }
    }
    if (b.dirty_x1 <= b.dirty_x0 || b.dirty_y1 <= b.dirty_y0) {
        b.dirty_x0 = g.x, b.dirty_y0 = g.y, b.dirty_x1 = g.x + img.width, b.dirty_y1 = g.y + img.height;
    } else {
        b.dirty_x0 = std::min(b.dirty_x0, g.x);
        b.dirty_y0 = std::min(b.dirty_y0, g.y);
        b.dirty_x1 = std::max(b.dirty_x1, g.x + img.width);
        b.dirty_y1 = std::max(b.dirty_y1, g.y + img.height);
    }
}

using Rendered = std::unordered_map<std::uint64_t, std::optional<GlyphImage>>;

// Places the character in the font of `key`, rasterising it unless the same
// glyph is in the area already (or in `rendered`). False only when the area
// has no room for it.
bool place(Built& b, const FontKey& key, char32_t c, GlyphRasterizer& rasterizer, std::vector<char32_t>& missing,
           Rendered* rendered = nullptr) {
    std::vector<bool>& done = b.done_of(key);
    if (done[c]) return true;
    ImFont* font = b.fonts.at(key);
    const int pixels = static_cast<int>(font->FontSize);
    const int source = source_of(b, key.first, c, rasterizer);
    auto not_found = [&] {
        done[c] = true;
        missing.push_back(c);
        show_as_missing(b, font, c);
        return true;
    };
    if (source < 0) return not_found();
    const std::uint64_t id = glyph_id(source, pixels, c);
    auto it = b.glyphs.find(id);
    if (it == b.glyphs.end()) {
        std::optional<GlyphImage> image;
        auto earlier = rendered ? rendered->find(id) : Rendered::iterator{};
        if (rendered && earlier != rendered->end()) image = std::move(earlier->second);
        else image = rasterizer.render(b.definitions.fonts[source], pixels, stand_ins().shown_as(c));
        if (!image) return not_found();
        PlacedGlyph g;
        g.image = std::move(*image);
        if (g.image.width > 0 && g.image.height > 0) {
            if (b.area.width == 0) return not_found();  // an atlas of the built-in font alone
            if (!b.area.take(g.image.width, g.image.height, g.x, g.y)) {
                b.full = true;
                if (rendered) (*rendered)[id] = std::move(g.image);
                return false;
            }
            write_glyph(b, g);
        }
        g.image.coverage = {};
        it = b.glyphs.emplace(id, std::move(g)).first;
    }
    add_glyph(b, font, c, it->second);
    done[c] = true;
    return true;
}

void rebuild_lookups(Built& b) {
    for (ImFont* f : b.stale) f->BuildLookupTable();
    b.stale.clear();
}

// Builds `b.atlas` afresh for the families' sizes in `b.wanted` with the
// start's ranges, keeping an area for later glyphs, and places in that area
// every asked character at each font of `b.script_keys`. Touches nothing but
// `b` and `rasterizer`, so it may run on a worker while the toolkit draws
// with another atlas.
bool build_atlas(Built& b, GlyphRasterizer& rasterizer) {
    ImFontAtlas& atlas = *b.atlas;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas.TexDesiredWidth = kAtlasWidth;
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    b.fonts.clear();
    b.glyphs.clear();
    b.done.clear();
    b.next.clear();
    b.stale.clear();
    b.missing.clear();
    b.full = false;
    b.capped = false;
    b.area = GlyphArea{};
    b.dirty_x0 = b.dirty_y0 = b.dirty_x1 = b.dirty_y1 = 0;
    for (int fam = 0; fam < kFontFamilyCount; ++fam) {
        b.sources[fam].clear();
        for (const std::string& name : b.definitions.families[fam]) {
            auto src = std::find_if(b.definitions.fonts.begin(), b.definitions.fonts.end(),
                                    [&](const FontSource& f) { return f.name == name; });
            if (src != b.definitions.fonts.end() && src->bytes && !src->bytes->empty())
                b.sources[fam].push_back(int(src - b.definitions.fonts.begin()));
        }
    }

    for (const FontKey& key : b.wanted) {
        const auto [fam, size] = key;
        const float pixels = pixels_of(key, b.ppp);
        ImFont* primary = nullptr;
        for (const std::string& name : b.definitions.families[fam]) {
            // The fonts for other scripts only serve characters beyond the
            // start's ranges, which come to the area later.
            if (is_fallback(name)) continue;
            ImFontConfig cfg;
            cfg.MergeMode = primary != nullptr;
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.SizePixels = pixels;
            ImFont* added = nullptr;
            auto src = std::find_if(b.definitions.fonts.begin(), b.definitions.fonts.end(),
                                    [&](const FontSource& f) { return f.name == name; });
            if (src != b.definitions.fonts.end() && src->bytes && !src->bytes->empty()) {
                cfg.FontNo = src->index;
                // The toolkit copies a file it is told it does not own, once
                // per font and size: twenty sizes of a 19 MB CJK collection
                // took hundreds of megabytes. Told it owns the bytes, it
                // keeps the pointer; taking the ownership back right after
                // keeps it from freeing the shared file.
                cfg.FontDataOwnedByAtlas = true;
                added = atlas.AddFontFromMemoryTTF(const_cast<char*>(src->bytes->data()),
                                                   static_cast<int>(src->bytes->size()), pixels, &cfg, base_ranges());
                if (added) atlas.ConfigData.back().FontDataOwnedByAtlas = false;
            } else if (name == "builtin") {
                added = atlas.AddFontDefault(&cfg);
            }
            if (added && !primary) primary = added;
        }
        if (!primary) {
            ImFontConfig cfg;
            cfg.SizePixels = pixels;
            primary = atlas.AddFontDefault(&cfg);
        }
        b.fonts[key] = primary;
    }

    // The glyphs due, rasterised first: the area is made to hold them with
    // room to spare, so the next characters and sizes fit without a build.
    struct Target {
        FontKey key;
        char32_t c;
    };
    std::vector<Target> targets;
    Rendered rendered;
    GlyphArea measure;
    measure.width = kAreaWidth;
    measure.height = std::numeric_limits<int>::max() / 2;
    for (const FontKey& key : b.script_keys) {
        if (!b.fonts.count(key)) continue;
        const int pixels = static_cast<int>(pixels_of(key, b.ppp));
        for (char32_t c : b.extra) {
            targets.push_back({key, c});
            const int source = source_of(b, key.first, c, rasterizer);
            if (source < 0) continue;
            const std::uint64_t id = glyph_id(source, pixels, c);
            if (rendered.count(id)) continue;
            auto image = rasterizer.render(b.definitions.fonts[source], pixels, stand_ins().shown_as(c));
            int x = 0, y = 0;
            if (image && image->width > 0 && image->height > 0) measure.take(image->width, image->height, x, y);
            rendered.emplace(id, std::move(image));
        }
    }
    const int rows = std::min(kMaxAreaRows, kMinAreaRows + measure.rows_used() * 3 / 2);
    b.capped = rows == kMaxAreaRows;
    const int area_id = atlas.AddCustomRectRegular(kAreaWidth, rows);

    if (atlas.Build()) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(area_id);
        if (r->IsPacked()) b.area = GlyphArea{r->X, r->Y, r->Width, r->Height};
        for (const Target& t : targets) place(b, t.key, t.c, rasterizer, b.missing, &rendered);
        for (const FontKey& key : b.script_keys) {
            if (b.fonts.count(key)) b.next[key] = b.extra.size();
        }
        rebuild_lookups(b);
        b.dirty_x0 = b.dirty_y0 = b.dirty_x1 = b.dirty_y1 = 0;  // the whole texture goes up with the atlas
        return true;
    }
    // A font file the rasteriser refuses: fall back to the built-in font
    // for every family rather than drawing nothing.
    atlas.Clear();
    b.fonts.clear();
    for (const FontKey& key : b.wanted) {
        ImFontConfig cfg;
        cfg.SizePixels = pixels_of(key, b.ppp);
        b.fonts[key] = atlas.AddFontDefault(&cfg);
    }
    atlas.Build();
    return false;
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
    const std::string sans = add("default-sans", kDefaultSansFamily);
    const std::string mono = add("default-mono", kDefaultMonoFamily);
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

FontStore::FontStore()
    : definitions_(default_font_definitions()),
      known_(kCodePoints, false),
      missing_(kCodePoints, false),
      rasterizer_(std::make_unique<GlyphRasterizer>()) {
    for (int fam = 0; fam < kFontFamilyCount; ++fam) wanted_.insert({fam, size_key(kDefaultSizePt)});
    for (unsigned c = 0; c < kCodePoints; ++c) known_[c] = in_base_ranges(c);
}

FontStore::~FontStore() {
    if (worker_.joinable()) worker_.join();
}

void FontStore::mark_known(std::string_view text, std::vector<char32_t>* extras) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {  // ASCII is always built
            ++pos;
            continue;
        }
        char32_t c = next_character(text, pos);
        // The toolkit draws a character past U+FFFF as its stand-in.
        if (c >= kCodePoints) {
            const auto stand_in = stand_ins().stand_in_for(c);
            if (!stand_in) continue;
            c = *stand_in;
        }
        if (c == 0 || in_base_ranges(c)) continue;
        if (!known_[c]) {
            known_[c] = true;
            extra_.push_back(static_cast<char32_t>(c));
        }
        if (extras) extras->push_back(static_cast<char32_t>(c));
    }
}

void FontStore::want_text(std::string_view text) { mark_known(text, nullptr); }

void FontStore::want_text(std::string_view text, FontFamily family, float size_pt) {
    std::vector<char32_t> chars;
    mark_known(text, &chars);
    if (chars.empty()) return;
    const FontKey key{static_cast<int>(family), size_key(size_pt)};
    if (wanted_.insert(key).second) dirty_ = true;
    script_keys_.insert(key);
    ImFont* font = this->font(family, size_pt);
    if (!font || !shown_) return;
    Built& b = *shown_;
    // The font drawn with: the size asked for, or the nearest one until
    // that is built.
    auto drawn = std::find_if(b.fonts.begin(), b.fonts.end(), [&](const auto& f) { return f.second == font; });
    if (drawn == b.fonts.end()) return;
    std::vector<bool>& done = b.done_of(drawn->first);
    std::vector<char32_t> missing, waiting;
    for (char32_t c : chars) {
        if (done[c]) continue;
        if (!b.full && glyph_time_left() && place_timed(b, drawn->first, c, missing)) continue;
        // Until its glyph comes, the character takes its room and draws
        // nothing: no replacement mark while it is on its way.
        if (font->FindGlyphNoFallback(static_cast<ImWchar>(c)) ||
            std::find(waiting.begin(), waiting.end(), c) != waiting.end())
            continue;
        font->AddGlyph(nullptr, static_cast<ImWchar>(c), 0, 0, 0, 0, 0, 0, 0, 0,
                       is_wide(stand_ins().shown_as(c)) ? font->FontSize : font->FontSize * 0.55f);
        b.stale.insert(font);
        waiting.push_back(c);
    }
    for (char32_t c : missing) missing_[c] = true;
    rebuild_lookups(b);
}

bool FontStore::wanted(char32_t c) const { return c < kCodePoints && known_[c]; }

std::string FontStore::describe() const {
    constexpr std::size_t kListed = 200;
    auto put = [](std::string& out, char32_t c) { append_character(out, stand_ins().shown_as(c)); };
    std::string extra, missing;
    std::size_t n_extra = 0, n_missing = 0;
    for (char32_t c : extra_) {
        if (n_extra++ < kListed) put(extra, c);
        if (missing_[c] && n_missing++ < kListed) put(missing, c);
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
    if (!shown_) {
        if (wanted_.insert({fam, key}).second) dirty_ = true;
        return nullptr;
    }
    const auto& built = shown_->fonts;
    if (auto it = built.find({fam, key}); it != built.end()) return it->second;
    if (wanted_.insert({fam, key}).second) dirty_ = true;
    ImFont* best = nullptr;
    int best_distance = 1 << 30;
    for (const auto& [k, f] : built) {
        if (k.first != fam) continue;
        const int d = std::abs(k.second - key);
        if (d < best_distance) best_distance = d, best = f;
    }
    return best;
}

float FontStore::built_pixels_per_point() const { return shown_ ? shown_->ppp : 1.0f; }

bool FontStore::glyphs_due() const {
    if (!shown_ || shown_->full || extra_.empty()) return false;
    for (const FontKey& key : script_keys_) {
        if (!shown_->fonts.count(key)) continue;
        auto it = shown_->next.find(key);
        if (it == shown_->next.end() || it->second < extra_.size()) return true;
    }
    return false;
}

bool FontStore::glyph_time_left() const { return !glyph_time_limited_ || glyph_time_ < kGlyphTimePerFrame; }

bool FontStore::place_timed(Built& b, const FontKey& key, char32_t c, std::vector<char32_t>& missing) {
    const auto start = Clock::now();
    const bool placed = place(b, key, c, *rasterizer_, missing);
    glyph_time_ += Clock::now() - start;
    return placed;
}

bool FontStore::needs_build(float ppp) const {
    return dirty_ || std::fabs(ppp - target_ppp_) > 1e-4f ||
           (shown_ && shown_->full && !shown_->capped && !building());
}

bool FontStore::needs_rebuild(float ppp) const { return needs_build(ppp) || (!building() && glyphs_due()); }

std::unique_ptr<FontStore::Built> FontStore::build_snapshot(float ppp) const {
    auto b = std::make_unique<Built>();
    b->definitions = definitions_;
    b->wanted = wanted_;
    b->script_keys = script_keys_;
    b->extra = extra_;
    b->ppp = ppp;
    return b;
}

bool FontStore::rebuild(ImFontAtlas& atlas, float ppp) {
    std::unique_ptr<Built> next = build_snapshot(ppp);
    next->atlas = &atlas;
    // Built into the atlas on show: it moves to the new record with it.
    if (shown_ && shown_->atlas == &atlas) next->owned = std::move(shown_->owned);
    const bool ok = build_atlas(*next, *rasterizer_);
    std::fill(missing_.begin(), missing_.end(), false);
    for (char32_t c : next->missing) missing_[c] = true;
    shown_ = std::move(next);
    target_ppp_ = ppp;
    dirty_ = false;
    ++rebuilds_;
    return ok;
}

FontRefresh FontStore::refresh(ImFontAtlas*& atlas, float ppp, const std::function<void()>& built) {
    glyph_time_ = {};
    glyph_time_limited_ = true;
    FontRefresh out;
    const bool other_scripts = !extra_.empty() && !script_keys_.empty();
    if (!shown_ || (!other_scripts && !building_.valid() && !shown_->owned && needs_build(ppp))) {
        // Nothing to draw with yet, or nothing beyond the start's ranges
        // shown: built at once, so what a frame asks for is there in the next.
        rebuild(*atlas, ppp);
        out.swapped = true;
        return out;
    }
    if (building_.valid() && building_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::unique_ptr<Built> next = building_.get();
        worker_.join();
        ImFontAtlas* previous = atlas;
        atlas = next->atlas;
        std::fill(missing_.begin(), missing_.end(), false);
        for (char32_t c : next->missing) missing_[c] = true;
        out.build_ms = next->build_ms;
        out.build_cpu_ms = next->build_cpu_ms;
        out.swapped = true;
        // The toolkit's own atlas stays with it, emptied; one of ours goes.
        if (!shown_->owned) previous->Clear();
        shown_ = std::move(next);
        ++rebuilds_;
    }
    if (!building_.valid() && needs_build(ppp)) {
        std::unique_ptr<Built> next = build_snapshot(ppp);
        next->owned = std::make_unique<ImFontAtlas>();
        next->atlas = next->owned.get();
        std::promise<std::unique_ptr<Built>> done;
        building_ = done.get_future();
        worker_ = std::thread([next = std::move(next), done = std::move(done), built]() mutable {
            Built& b = *next;
            const auto wall = Clock::now();
            const double cpu = thread_cpu_ms();
            GlyphRasterizer rasterizer;  // the frame thread keeps its own
            build_atlas(b, rasterizer);
            b.build_ms = std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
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

AtlasPatch FontStore::finish_frame() {
    AtlasPatch patch;
    if (!shown_) return patch;
    Built& b = *shown_;
    // The fonts that show other scripts take every character asked for,
    // oldest first, while the frame's time lasts.
    std::vector<char32_t> missing;
    for (const FontKey& key : script_keys_) {
        if (b.full || !glyph_time_left()) break;
        if (!b.fonts.count(key)) continue;
        std::size_t& next = b.next[key];
        while (next < extra_.size() && glyph_time_left()) {
            if (!place_timed(b, key, extra_[next], missing)) break;
            ++next;
        }
    }
    for (char32_t c : missing) missing_[c] = true;
    rebuild_lookups(b);
    if (b.dirty_x1 > b.dirty_x0 && b.dirty_y1 > b.dirty_y0) {
        patch.x = b.dirty_x0;
        patch.y = b.dirty_y0;
        patch.width = b.dirty_x1 - b.dirty_x0;
        patch.height = b.dirty_y1 - b.dirty_y0;
        b.dirty_x0 = b.dirty_y0 = b.dirty_x1 = b.dirty_y1 = 0;
    }
    return patch;
}

}  // namespace nb::gui
