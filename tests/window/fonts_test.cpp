#include "app/look/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/gui/font_store.h"
#include "platform/gui/fonts.h"
#include "platform/gui/glyph_rasterizer.h"
#include "platform/gui/stand_ins.h"
#include "support/test_support.h"

namespace nb {
namespace {

using gui::FontFamily;

gui::FontDefinitions toolkit_defaults() {
    gui::FontDefinitions d;
    d.fonts.push_back({"default-sans", std::make_shared<const std::string>("sans")});
    for (auto& f : d.families) f = {"default-sans"};
    d.family(FontFamily::Monospace) = {"builtin"};
    return d;
}

// A font folder in memory: the files that "exist", and every read made.
struct FakeFonts {
    std::map<std::pair<std::string, int>, std::string> files;
    std::vector<std::string> reads;
    FontFileLoader loader() {
        return [this](const FontFileRef& ref) -> std::shared_ptr<const std::string> {
            reads.push_back(ref.family + "/" + std::to_string(ref.weight));
            auto it = files.find({ref.family, ref.weight});
            if (it == files.end()) return nullptr;
            return std::make_shared<const std::string>(it->second);
        };
    }
    void add(const std::string& family, std::initializer_list<int> weights) {
        for (int w : weights) files[{family, w}] = family + "@" + std::to_string(w);
    }
};

std::string bytes_of(const gui::FontDefinitions& d, const std::string& name) {
    for (const auto& f : d.fonts) {
        if (f.name == name) return *f.bytes;
    }
    return "<none>";
}

TEST(FontDefinitionsTest, FacesFallBackInOrder) {
    struct Case {
        const char* family;
        std::vector<std::pair<std::string, std::vector<int>>> present;
        std::vector<std::string> weights;  // bytes of ui-400..ui-700, empty: no ui fonts
        std::string mono;                  // bytes of sys-mono
    };
    const std::vector<Case> cases = {
        {"sf-pro", {{"Inter", {400, 500, 600, 700}}, {"DejaVu Sans Mono", {400}}},
         {"Inter@400", "Inter@500", "Inter@600", "Inter@700"}, "DejaVu Sans Mono@400"},
        {"no-such-typeface", {{"Inter", {400, 500, 600, 700}}},
         {"Inter@400", "Inter@500", "Inter@600", "Inter@700"}, "<none>"},
        {"serif", {{"Liberation Serif", {400, 700}}, {"Inter", {400, 500, 600, 700}}},
         {"Liberation Serif@400", "Liberation Serif@400", "Liberation Serif@700", "Liberation Serif@700"}, "<none>"},
        // The first serif face lacks its bold: the next face is used.
        {"serif", {{"Liberation Serif", {400}}, {"DejaVu Serif", {400, 700}}},
         {"DejaVu Serif@400", "DejaVu Serif@400", "DejaVu Serif@700", "DejaVu Serif@700"}, "<none>"},
        // No serif at all: the default typeface.
        {"serif", {{"Inter", {400, 500, 600, 700}}, {"Liberation Mono", {400}}},
         {"Inter@400", "Inter@500", "Inter@600", "Inter@700"}, "Liberation Mono@400"},
        {"mono", {{"DejaVu Sans Mono", {400, 700}}},
         {"DejaVu Sans Mono@400", "DejaVu Sans Mono@400", "DejaVu Sans Mono@700", "DejaVu Sans Mono@700"},
         "DejaVu Sans Mono@400"},
        {"rounded", {}, {}, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        FakeFonts fonts;
        for (const auto& [family, weights] : c.present) {
            for (int w : weights) fonts.add(family, {w});
        }
        const auto defs = build_font_definitions(c.family, fonts.loader(), toolkit_defaults());
        if (c.weights.empty()) {
            EXPECT_FALSE(defs.has_font("ui-400"));
            for (auto f : {FontFamily::Proportional, FontFamily::Medium, FontFamily::Semibold, FontFamily::Bold})
                EXPECT_EQ(defs.family(f), std::vector<std::string>{"default-sans"});
        } else {
            const char* names[4] = {"ui-400", "ui-500", "ui-600", "ui-700"};
            for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(defs, names[i]), c.weights[i]) << names[i];
            EXPECT_EQ(defs.family(FontFamily::Proportional), (std::vector<std::string>{"ui-400", "default-sans"}));
            EXPECT_EQ(defs.family(FontFamily::Semibold), (std::vector<std::string>{"ui-600", "default-sans"}));
        }
        EXPECT_EQ(bytes_of(defs, "sys-mono"), c.mono);
        if (c.mono != "<none>")
            EXPECT_EQ(defs.family(FontFamily::Monospace), (std::vector<std::string>{"sys-mono", "builtin"}));
        else
            EXPECT_EQ(defs.family(FontFamily::Monospace), std::vector<std::string>{"builtin"});
    }
}

TEST(FontDefinitionsTest, EveryFileOfAFaceIsReadBeforeItIsJudged) {
    FakeFonts fonts;
    fonts.add("Liberation Serif", {700});
    fonts.add("DejaVu Serif", {400, 700});
    build_font_definitions("serif", fonts.loader(), toolkit_defaults());
    const std::vector<std::string> first_face(fonts.reads.begin(), fonts.reads.begin() + 4);
    EXPECT_EQ(first_face, (std::vector<std::string>{"Liberation Serif/400", "Liberation Serif/400",
                                                    "Liberation Serif/700", "Liberation Serif/700"}));
    EXPECT_EQ(font_family_list("a", {"b", "c"}), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FontDefinitionsTest, ATypefaceIsNamedByTheFontItDrawsWith) {
    struct Case {
        const char* family;
        std::vector<std::pair<std::string, std::vector<int>>> present;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"serif", {{"Liberation Serif", {400, 700}}, {"DejaVu Serif", {400, 700}}}, "Liberation Serif"},
        {"serif", {{"Liberation Serif", {400}}, {"DejaVu Serif", {400, 700}}}, "DejaVu Serif"},
        {"serif", {{"Inter", {400, 500, 600, 700}}}, "Inter"},  // the default typeface's face
        {"no-such-typeface", {{"Inter", {400, 500, 600, 700}}}, "Inter"},
        {"mono", {{"DejaVu Sans", {400}}}, "DejaVu Sans"},  // the toolkit's own
        {"mono", {}, "Built-in font"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        std::set<std::pair<std::string, int>> files;
        for (const auto& [family, weights] : c.present) {
            for (int w : weights) files.insert({family, w});
        }
        EXPECT_EQ(drawn_font_family(c.family, [&](const FontFileRef& r) { return files.count({r.family, r.weight}) > 0; }),
                  c.name);
    }
}

// The Settings page names each typeface by the installed font the window
// then draws with.
TEST(SystemFontsTest, EachTypefaceIsNamedByTheInstalledFontItDraws) {
    const std::map<std::string, std::string> names = {{"sf-pro", "Inter"},
                                                      {"rounded", "DejaVu Sans"},
                                                      {"serif", "Liberation Serif"},
                                                      {"compact", "Liberation Sans"},
                                                      {"mono", "DejaVu Sans Mono"}};
    for (const auto& [value, name] : names) {
        SCOPED_TRACE(value);
        EXPECT_EQ(typeface_name(value), name) << "the fonts of scripts/install-deps.sh";
        const auto defs = build_font_definitions(value, load_system_font, gui::default_font_definitions());
        const auto named = load_system_font(FontFileRef{typeface_name(value), 400});
        ASSERT_TRUE(named);
        EXPECT_EQ(bytes_of(defs, "ui-400"), *named);
    }
}

TEST(SystemFontsTest, FontconfigGivesOnlyTheFamilyAndWeightAskedFor) {
    auto semibold = gui::find_font_file("Inter", 600);
    ASSERT_TRUE(semibold) << "fonts-inter is installed with the build dependencies";
    EXPECT_NE(semibold->find("Inter-SemiBold"), std::string::npos) << *semibold;
    EXPECT_FALSE(gui::find_font_file("No Such Family Anywhere", 400));
    EXPECT_FALSE(gui::find_font_file("Liberation Sans", 600)) << "only 400 and 700 exist; no substitute weight";
    for (const auto& face : typeface_font_files("sf-pro")) {
        for (const auto& ref : face.files) EXPECT_TRUE(load_system_font(ref)) << ref.family << " " << ref.weight;
    }
}

TEST(SystemFontsTest, AFileIsReadOnceAndAMissingOneStaysMissing) {
    test::TempDir dir;
    test::write_file(dir.file("a.ttf"), "font bytes");
    const int before = gui::font_file_reads();
    auto first = gui::load_font_file(dir.file("a.ttf"));
    auto second = gui::load_font_file(dir.file("a.ttf"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(*first, "font bytes");
    EXPECT_EQ(gui::font_file_reads(), before + 1);
    EXPECT_FALSE(gui::load_font_file(dir.file("missing.ttf")));
    EXPECT_EQ(gui::font_file_reads(), before + 2);
    // The outcome holds for the run, even once the file turns up.
    test::write_file(dir.file("missing.ttf"), "late bytes");
    EXPECT_FALSE(gui::load_font_file(dir.file("missing.ttf")));
    EXPECT_EQ(gui::font_file_reads(), before + 2);
}

TEST(FontStoreTest, BuildsTheSizesAskedForBetweenFramesWithThePrintedCharacters) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no files behind
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    gui::FontStore store;
    store.set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
    EXPECT_EQ(store.font(FontFamily::Bold, 14.0f), nullptr);
    ASSERT_TRUE(store.needs_rebuild(1.0f));
    ASSERT_TRUE(store.rebuild(atlas, 1.0f));
    ImFont* regular = store.font(FontFamily::Proportional, 14.0f);
    ASSERT_NE(regular, nullptr);
    EXPECT_FALSE(store.needs_rebuild(1.0f));

    // A size not built yet: the nearest for now, the exact one after the next rebuild.
    ImFont* near = store.font(FontFamily::Bold, 28.0f);
    ASSERT_NE(near, nullptr);
    EXPECT_FLOAT_EQ(near->FontSize, 14.0f);
    EXPECT_TRUE(store.needs_rebuild(1.0f));
    store.rebuild(atlas, 1.0f);
    EXPECT_FLOAT_EQ(store.font(FontFamily::Bold, 28.0f)->FontSize, 28.0f);
    // A zoom rebuilds at the new pixel size.
    EXPECT_TRUE(store.needs_rebuild(15.5f / 14.0f));
    store.rebuild(atlas, 15.5f / 14.0f);
    EXPECT_NEAR(store.font(FontFamily::Proportional, 14.0f)->FontSize, 15.5f, 0.01f);

    for (ImWchar c : {ImWchar(0x2026), ImWchar(0x2013), ImWchar(0x2014), ImWchar(0x00B7), ImWchar(0x201C),
                      ImWchar(0x2019), ImWchar(0x00E9), ImWchar(0x0416), ImWchar(0x2713), ImWchar(0x2212)}) {
        EXPECT_NE(store.font(FontFamily::Proportional, 14.0f)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    // Equal definitions change nothing.
    const int rebuilds = store.rebuild_count();
    store.set_definitions(store.definitions());
    EXPECT_FALSE(store.needs_rebuild(15.5f / 14.0f));
    EXPECT_EQ(store.rebuild_count(), rebuilds);
    ImGui::DestroyContext();
}

// Every size of every family reads the same bytes of a font file: a copy per
// font and size made a CJK collection cost hundreds of megabytes.
TEST(FontStoreTest, EveryFontOfTheAtlasReadsTheSharedFileBytes) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    {
        gui::FontStore store;
        store.set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
        for (float size : {11.0f, 13.5f, 20.0f}) {
            for (auto family : {FontFamily::Proportional, FontFamily::Bold}) store.reserve(family, size);
        }
        ASSERT_TRUE(store.rebuild(atlas, 1.0f));
        std::set<const void*> shared;
        for (const auto& f : store.definitions().fonts) {
            if (f.bytes) shared.insert(f.bytes->data());
        }
        int from_files = 0;
        for (const ImFontConfig& cfg : atlas.ConfigData) {
            if (cfg.FontDataOwnedByAtlas) continue;  // the toolkit's own built-in font
            EXPECT_TRUE(shared.count(cfg.FontData)) << cfg.Name << " reads a copy of its file";
            ++from_files;
        }
        EXPECT_GE(from_files, 12) << "two fonts of a family at each of three sizes, two families";
        // Cleared, the atlas must leave the shared bytes alone (the
        // sanitizer tree reports a free of them).
        atlas.Clear();
    }
    ImGui::DestroyContext();
}

// A toolkit context whose atlas a store of the default typeface builds.
struct StoreFixture {
    StoreFixture() {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        context_atlas = ImGui::GetIO().Fonts;
        store = std::make_unique<gui::FontStore>();
        store->set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
    }
    ~StoreFixture() {
        store.reset();
        ImGui::GetIO().Fonts = context_atlas;
        ImGui::DestroyContext();
    }
    ImFontAtlas* context_atlas = nullptr;
    std::unique_ptr<gui::FontStore> store;
};

const ImFontGlyph* glyph_of(ImFont* font, char32_t c) { return font->FindGlyphNoFallback(ImWchar(c)); }

// A glyph that is in the font and draws (not one waiting, not the mark).
bool shows(ImFont* font, char32_t c) {
    const ImFontGlyph* g = glyph_of(font, c);
    return g && g->Visible && g != font->FallbackGlyph;
}

// The coverage of the glyph's rectangle in the atlas's texture.
std::vector<std::uint8_t> texels_of(ImFontAtlas& atlas, const ImFontGlyph& g) {
    const int x0 = int(std::lround(g.U0 * atlas.TexWidth)), y0 = int(std::lround(g.V0 * atlas.TexHeight));
    const int x1 = int(std::lround(g.U1 * atlas.TexWidth)), y1 = int(std::lround(g.V1 * atlas.TexHeight));
    std::vector<std::uint8_t> out;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) out.push_back(atlas.TexPixelsAlpha8[std::size_t(y) * atlas.TexWidth + x]);
    }
    return out;
}

// A glyph rasterised on its own is the one the toolkit's builder makes: the
// same pixels, placed on the same baseline and with the same advance.
TEST(GlyphRasterizerTest, AGlyphMatchesTheOneTheAtlasBuilderMakes) {
    const auto cjk_faces = gui::find_fallback_font_files();
    ASSERT_FALSE(cjk_faces.empty()) << "fonts-noto-cjk is installed with the build dependencies";
    const auto inter = gui::find_font_file("Inter", 400);
    const auto dejavu = gui::find_font_file("DejaVu Sans", 400);
    ASSERT_TRUE(inter && dejavu);
    const gui::FontSource cjk{"cjk", gui::load_font_file(cjk_faces[0].path), cjk_faces[0].index};
    const gui::FontSource latin{"latin", gui::load_font_file(*inter)};
    const gui::FontSource truetype{"truetype", gui::load_font_file(*dejavu)};
    struct Case {
        const gui::FontSource* font;
        float size;
        std::vector<ImWchar> chars;
    };
    const Case cases[] = {
        {&cjk, 13.5f, {0x96F7, 0xD55C, 0x3053, 0x30D9}},  // Han, Hangul, Hiragana, Katakana
        {&cjk, 28.0f, {0x96F7, 0xD55C}},
        {&latin, 14.0f, {'g', 'W', 0x0416, 0x00E9}},
        {&truetype, 12.5f, {'g', 'W', 0x0639, 0x0628}},  // hinted TrueType outlines, Arabic
    };
    gui::GlyphRasterizer rasterizer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font->name + " " + std::to_string(c.size));
        ImFontAtlas atlas;
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
        ImFontConfig cfg;
        cfg.OversampleH = cfg.OversampleV = 1;
        cfg.FontNo = c.font->index;
        cfg.FontDataOwnedByAtlas = true;
        ImVector<ImWchar> ranges;
        ImFontGlyphRangesBuilder builder;
        for (ImWchar ch : c.chars) builder.AddChar(ch);
        builder.BuildRanges(&ranges);
        ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<char*>(c.font->bytes->data()), int(c.font->bytes->size()),
                                                  c.size, &cfg, ranges.Data);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        ASSERT_TRUE(atlas.Build());
        for (ImWchar ch : c.chars) {
            SCOPED_TRACE(std::to_string(ch));
            const ImFontGlyph* g = font->FindGlyphNoFallback(ch);
            ASSERT_NE(g, nullptr);
            const auto image = rasterizer.render(*c.font, int(c.size), ch);
            ASSERT_TRUE(image);
            EXPECT_EQ(float(image->left), g->X0);
            EXPECT_EQ(IM_ROUND(font->Ascent) - float(image->top), g->Y0);
            EXPECT_EQ(float(image->width), g->X1 - g->X0);
            EXPECT_EQ(float(image->height), g->Y1 - g->Y0);
            EXPECT_EQ(image->advance, g->AdvanceX);
            EXPECT_EQ(image->coverage, texels_of(atlas, *g));
        }
        EXPECT_FALSE(rasterizer.has_glyph(*c.font, 0x0E01)) << "no Thai in these faces";
    }
}

// A font that shows a character beyond the start's ranges has its glyph
// before the text is drawn, and only that font: other families and sizes
// stay as they were.
TEST(FontStoreTest, ACharacterOfAnotherScriptIsPlacedInTheFontThatShowsIt) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    StoreFixture f;
    gui::FontStore& store = *f.store;
    for (auto family : {FontFamily::Proportional, FontFamily::Bold, FontFamily::Monospace}) store.reserve(family, 14.0f);
    store.reserve(FontFamily::Semibold, 20.0f);
    ASSERT_TRUE(store.rebuild(*f.context_atlas, 1.0f));
    ImFont* regular = store.font(FontFamily::Proportional, 14.0f);
    ImFont* bold = store.font(FontFamily::Bold, 14.0f);
    ImFont* large = store.font(FontFamily::Semibold, 20.0f);
    ImFont* mono = store.font(FontFamily::Monospace, 14.0f);

    struct Case {
        const char* text;
        FontFamily family;
        float size;
        std::u32string placed;  // characters that font shows afterwards
        std::size_t new_extra;  // characters asked for the first time
    };
    const Case cases[] = {
        {"\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C", FontFamily::Proportional, 14.0f, U"\uD55C\uAD6D\uC5B4\uD6A8", 6},
        {"\u3053\u3093\u306B\u3061\u306F \u30D9\u30EB", FontFamily::Bold, 14.0f, U"\u3053\u3093\u30D9\u30EB", 7},
        {"\u96F7\u58F0 \u97F3\u6548", FontFamily::Semibold, 20.0f, U"\u96F7\u58F0\u97F3", 4},
        {"\u0639\u0631\u0628\u064A", FontFamily::Monospace, 14.0f, U"\u0639\u0631\u0628", 4},  // Arabic, a font before the CJK one
        {"\uD55C\uAD6D\uC5B4", FontFamily::Bold, 14.0f, U"\uD55C\uAD6D", 0},  // asked for before, new to this font
        {"Caf\u00E9 \u0416\u2026", FontFamily::Proportional, 14.0f, U"", 0},  // in the start's ranges
        {"\xE2", FontFamily::Proportional, 14.0f, U"", 0},  // a cut sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t before = store.extra_characters();
        std::map<ImFont*, std::vector<bool>> showed;
        for (ImFont* font : {regular, bold, large, mono}) {
            for (char32_t ch : c.placed) showed[font].push_back(shows(font, ch));
        }
        store.want_text(c.text, c.family, c.size);
        ImFont* drawn = store.font(c.family, c.size);
        for (char32_t ch : c.placed) {
            EXPECT_TRUE(store.wanted(ch));
            EXPECT_TRUE(shows(drawn, ch)) << std::hex << int(ch);
        }
        // Every other font is as it was.
        for (ImFont* font : {regular, bold, large, mono}) {
            if (font == drawn) continue;
            for (std::size_t i = 0; i < c.placed.size(); ++i)
                EXPECT_EQ(shows(font, c.placed[i]), showed[font][i]) << std::hex << int(c.placed[i]);
        }
        EXPECT_EQ(store.extra_characters(), before + c.new_extra);
    }
    // The texture of the atlas holds the glyphs, and the part of it the
    // window uploads again covers them; the next frame has nothing new.
    const gui::AtlasPatch patch = store.finish_frame();
    ASSERT_FALSE(patch.empty());
    for (auto [font, ch] : {std::pair{regular, char32_t(0xD55C)}, std::pair{large, char32_t(0x96F7)},
                            std::pair{mono, char32_t(0x0639)}}) {
        const ImFontGlyph* g = glyph_of(font, ch);
        const auto texels = texels_of(*f.context_atlas, *g);
        EXPECT_GT(*std::max_element(texels.begin(), texels.end()), 128) << std::hex << int(ch);
        const int x0 = int(std::lround(g->U0 * f.context_atlas->TexWidth));
        const int y0 = int(std::lround(g->V0 * f.context_atlas->TexHeight));
        EXPECT_GE(x0, patch.x);
        EXPECT_GE(y0, patch.y);
        EXPECT_LE(x0 + int(g->X1 - g->X0), patch.x + patch.width);
        EXPECT_LE(y0 + int(g->Y1 - g->Y0), patch.y + patch.height);
    }
    store.finish_frame();  // the fonts that showed other scripts take the rest
    EXPECT_TRUE(store.finish_frame().empty());
    EXPECT_EQ(store.rebuild_count(), 1) << "no character needed the atlas built again";
}

// The toolkit holds 16-bit code points: a character past U+FFFF is drawn
// through its stand-in, which gets that character's own glyph from the first
// font of the family that has it, whether the toolkit's text or the
// program's asks for it.
TEST(FontStoreTest, ACharacterPastTheBasicPlaneIsDrawnWithItsOwnGlyphThroughItsStandIn) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    StoreFixture f;
    gui::FontStore& store = *f.store;
    store.reserve(FontFamily::Proportional, 14.0f);
    ASSERT_TRUE(store.rebuild(*f.context_atlas, 1.0f));
    constexpr char32_t kExtensionB = 0x20BB7;  // a CJK character of Extension B
    const std::string shown = gui::stand_ins().to_toolkit("\U00020BB7").text;
    std::size_t pos = 0;
    const char32_t stand_in = gui::next_character(shown, pos);
    ASSERT_EQ(pos, shown.size());
    ASSERT_LE(stand_in, char32_t(0xFFFF));
    ASSERT_EQ(gui::stand_ins().shown_as(stand_in), kExtensionB);

    store.want_text(shown, FontFamily::Proportional, 14.0f);
    ImFont* font = store.font(FontFamily::Proportional, 14.0f);
    ASSERT_TRUE(shows(font, stand_in));
    const gui::FontDefinitions& defs = store.definitions();
    gui::GlyphRasterizer rasterizer;
    std::optional<gui::GlyphImage> own;
    for (const std::string& name : defs.family(FontFamily::Proportional)) {
        auto src = std::find_if(defs.fonts.begin(), defs.fonts.end(), [&](const auto& s) { return s.name == name; });
        if (src == defs.fonts.end() || !rasterizer.has_glyph(*src, kExtensionB)) continue;
        own = rasterizer.render(*src, int(font->FontSize), kExtensionB);
        break;
    }
    ASSERT_TRUE(own) << "a font of the family has the character";
    const ImFontGlyph* g = glyph_of(font, stand_in);
    EXPECT_EQ(texels_of(*f.context_atlas, *g), own->coverage);
    EXPECT_FLOAT_EQ(g->AdvanceX, own->advance);

    const std::size_t asked = store.extra_characters();
    store.want_text("\U00020BB7");
    EXPECT_EQ(store.extra_characters(), asked) << "the program's text asks for the same stand-in";
    const std::string report = store.describe();
    EXPECT_NE(report.find("extra=\U00020BB7"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.find(" missing=")), " missing=") << report;
}

// Characters asked for ahead of showing them (a list's names) come to the
// fonts that have shown other scripts, a few each frame, and to no other.
TEST(FontStoreTest, AFontThatShowedAnotherScriptTakesTheCharactersAskedAhead) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    StoreFixture f;
    gui::FontStore& store = *f.store;
    store.reserve(FontFamily::Semibold, 13.5f);
    ASSERT_TRUE(store.rebuild(*f.context_atlas, 1.0f));
    const std::u32string names = U"\uD55C\uAD6D\uC5B4\u96F7\u58F0\u3053\u3093";
    store.want_text("\uD55C\uAD6D\uC5B4 \u96F7\u58F0 \u3053\u3093");
    ImFont* name_font = store.font(FontFamily::Semibold, 13.5f);
    ImFont* body = store.font(FontFamily::Proportional, 14.0f);
    for (char32_t c : names) EXPECT_FALSE(shows(name_font, c));
    EXPECT_FALSE(store.needs_rebuild(1.0f)) << "nothing shows them yet";

    store.want_text("\u97F3", FontFamily::Semibold, 13.5f);
    EXPECT_TRUE(shows(name_font, 0x97F3));
    EXPECT_TRUE(store.needs_rebuild(1.0f)) << "the names are due in the font that shows other scripts";
    for (int frame = 0; frame < 100 && store.needs_rebuild(1.0f); ++frame) store.finish_frame();
    EXPECT_FALSE(store.needs_rebuild(1.0f));
    for (char32_t c : names) {
        EXPECT_TRUE(shows(name_font, c)) << std::hex << int(c);
        EXPECT_FALSE(shows(body, c)) << std::hex << int(c);
    }
    EXPECT_EQ(store.rebuild_count(), 1);
}

// A character with no room in the atlas yet takes its place invisibly
// until the next build; one that no font has shows the replacement mark.
TEST(FontStoreTest, ACharacterWaitingForRoomDrawsNothingAndAMissingOneShowsTheMark) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    StoreFixture f;
    gui::FontStore& store = *f.store;
    store.reserve(FontFamily::Proportional, 150.0f);  // glyphs taller than the room kept at first
    ASSERT_TRUE(store.rebuild(*f.context_atlas, 1.0f));
    ImFont* huge = store.font(FontFamily::Proportional, 150.0f);
    store.want_text("\u96F7", FontFamily::Proportional, 150.0f);
    const ImFontGlyph* waiting = glyph_of(huge, 0x96F7);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->Visible);
    EXPECT_NE(waiting, huge->FallbackGlyph);
    EXPECT_FLOAT_EQ(waiting->AdvanceX, huge->FontSize) << "a CJK character takes a full em meanwhile";
    EXPECT_TRUE(store.needs_rebuild(1.0f));
    ASSERT_TRUE(store.rebuild(*f.context_atlas, 1.0f));
    huge = store.font(FontFamily::Proportional, 150.0f);
    EXPECT_TRUE(shows(huge, 0x96F7));

    // U+063B is in no installed font.
    ImFont* body = store.font(FontFamily::Proportional, 14.0f);
    store.want_text("\u0628\u063B", FontFamily::Proportional, 14.0f);
    EXPECT_TRUE(shows(body, 0x0628));
    EXPECT_EQ(body->FindGlyph(ImWchar(0x063B)), body->FallbackGlyph);
    const std::string report = store.describe();
    EXPECT_EQ(report.substr(report.find(" missing=")), " missing=\u063B") << report;
}

// Sets a flag from the worker and waits for it on the test's thread.
struct BuildSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        };
    }
    // Waits for the worker (the bound only keeps a broken build from hanging the run).
    bool wait() {
        std::unique_lock lock(mutex);
        const bool got = cv.wait_for(lock, std::chrono::minutes(2), [this] { return done; });
        done = false;
        return got;
    }
};

// Once other scripts are shown, a new size is built on a worker while the
// atlas on show keeps drawing and keeps taking new characters; the new atlas
// comes with the glyphs due already in it.
TEST(FontStoreTest, NewSizesAreBuiltOnAWorkerWhileTheAtlasOnShowKeepsTakingCharacters) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    StoreFixture f;
    gui::FontStore& store = *f.store;
    ImFontAtlas* atlas = f.context_atlas;
    BuildSignal signal;
    store.reserve(FontFamily::Bold, 14.0f);

    // The first atlas is built at once, into the toolkit's own.
    gui::FontRefresh first = store.refresh(atlas, 1.0f, signal.callback());
    ASSERT_TRUE(first.swapped);
    EXPECT_FALSE(first.started);
    EXPECT_EQ(atlas, f.context_atlas);
    EXPECT_FALSE(store.catching_up(1.0f));
    // New sizes alone are built at once, as they always were.
    store.reserve(FontFamily::Semibold, 20.0f);
    const gui::FontRefresh sizes = store.refresh(atlas, 1.0f, signal.callback());
    EXPECT_TRUE(sizes.swapped);
    EXPECT_FALSE(sizes.started);
    EXPECT_EQ(atlas, f.context_atlas);
    EXPECT_FLOAT_EQ(store.font(FontFamily::Semibold, 20.0f)->FontSize, 20.0f);

    // New characters need no build.
    const ImWchar hangul = 0xD55C, han = 0x96F7;
    store.want_text("\uD55C\uAD6D\uC5B4", FontFamily::Proportional, 14.0f);
    ImFont* shown = store.font(FontFamily::Proportional, 14.0f);
    EXPECT_TRUE(shows(shown, hangul));
    EXPECT_FALSE(store.refresh(atlas, 1.0f, signal.callback()).started);
    store.finish_frame();

    // A new size now is built beside the frames.
    store.reserve(FontFamily::Medium, 16.0f);
    EXPECT_TRUE(store.catching_up(1.0f));
    const gui::FontRefresh started = store.refresh(atlas, 1.0f, signal.callback());
    EXPECT_TRUE(started.started);
    EXPECT_FALSE(started.swapped);
    EXPECT_EQ(atlas, f.context_atlas) << "the atlas on show stays while the worker builds";
    // Characters that come during the build go to the atlas on show.
    store.want_text("\u96F7\u58F0", FontFamily::Proportional, 14.0f);
    EXPECT_TRUE(shows(shown, han));
    ASSERT_TRUE(signal.wait()) << "the worker's build never ended";
    EXPECT_EQ(store.font(FontFamily::Proportional, 14.0f), shown);

    const gui::FontRefresh swapped = store.refresh(atlas, 1.0f, signal.callback());
    ASSERT_TRUE(swapped.swapped);
    EXPECT_FALSE(swapped.started);
    EXPECT_NE(atlas, f.context_atlas);
    EXPECT_EQ(f.context_atlas->Fonts.Size, 0) << "the toolkit's atlas is emptied once nothing draws with it";
    EXPECT_GT(swapped.build_ms, 0.0);
    ImFont* rebuilt = store.font(FontFamily::Proportional, 14.0f);
    EXPECT_EQ(rebuilt->ContainerAtlas, atlas);
    EXPECT_FLOAT_EQ(store.font(FontFamily::Medium, 16.0f)->FontSize, 16.0f);
    EXPECT_TRUE(shows(rebuilt, hangul)) << "built with the new atlas";
    EXPECT_FALSE(shows(store.font(FontFamily::Bold, 14.0f), hangul)) << "Bold never showed other scripts";
    // What came during the build follows in the next frames.
    for (int frame = 0; frame < 100 && store.needs_rebuild(1.0f); ++frame) {
        store.refresh(atlas, 1.0f, signal.callback());
        store.finish_frame();
    }
    EXPECT_TRUE(shows(rebuilt, han));
    EXPECT_FALSE(store.catching_up(1.0f));
    const std::string report = store.describe();
    EXPECT_EQ(report.substr(report.find(" missing=")), " missing=") << report;
}

}  // namespace
}  // namespace nb
