#include "app/look/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/gui/font_store.h"
#include "platform/gui/fonts.h"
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

TEST(FontStoreTest, CharactersOutsideTheStartsRangesAreBuiltOnceATextShowsThem) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    gui::FontStore store;
    store.set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
    for (auto family : {FontFamily::Proportional, FontFamily::Bold, FontFamily::Monospace}) store.reserve(family, 14.0f);
    store.rebuild(atlas, 1.0f);

    struct Case {
        const char* text;
        bool rebuilds;         // whether the text asks for a new atlas
        const char16_t* new_glyphs;  // characters only the new atlas has
    };
    const Case cases[] = {
        {"door knock", false, u""},
        {"Caf\u00E9 \u0416\u2026", false, u""},  // in the start's ranges
        {"\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C", true, u"\uD55C\uAD6D\uC5B4\uD6A8"},  // Hangul syllables
        {"\u3053\u3093\u306B\u3061\u306F \u30D9\u30EB", true, u"\u3053\u3093\u30D9\u30EB"},  // Hiragana, Katakana
        {"\u96F7\u58F0 \u97F3\u6548", true, u"\u96F7\u58F0\u97F3"},  // Han
        {"\uD55C\uAD6D\uC5B4", false, u""},  // asked for already
        {"\xF0\x9F\x8E\xB5 \xE2", false, u""},  // past U+FFFF, and a cut sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t before = store.extra_characters();
        store.want_text(c.text);
        EXPECT_EQ(store.needs_rebuild(1.0f), c.rebuilds);
        for (const char16_t* g = c.new_glyphs; *g; ++g) {
            EXPECT_TRUE(store.wanted(*g));
            for (auto family : {FontFamily::Proportional, FontFamily::Bold, FontFamily::Monospace})
                EXPECT_EQ(store.font(family, 14.0f)->FindGlyphNoFallback(ImWchar(*g)), nullptr) << std::hex << int(*g);
        }
        if (store.needs_rebuild(1.0f)) store.rebuild(atlas, 1.0f);
        for (const char16_t* g = c.new_glyphs; *g; ++g) {
            for (auto family : {FontFamily::Proportional, FontFamily::Bold, FontFamily::Monospace})
                EXPECT_NE(store.font(family, 14.0f)->FindGlyphNoFallback(ImWchar(*g)), nullptr) << std::hex << int(*g);
        }
        if (!c.rebuilds) EXPECT_EQ(store.extra_characters(), before);
    }
    ImGui::DestroyContext();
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

TEST(FontStoreTest, NewCharactersAreBuiltOnAWorkerWhileTheAtlasOnShowStaysAsItIs) {
    ASSERT_FALSE(gui::find_fallback_font_files().empty()) << "fonts-noto-cjk is installed with the build dependencies";
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImFontAtlas* const context_atlas = ImGui::GetIO().Fonts;
    {
        ImFontAtlas* atlas = context_atlas;
        BuildSignal signal;
        gui::FontStore store;
        store.set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
        store.reserve(FontFamily::Bold, 14.0f);

        // The first atlas is built at once, into the toolkit's own.
        gui::FontRefresh first = store.refresh(atlas, 1.0f, signal.callback());
        ASSERT_TRUE(first.swapped);
        EXPECT_FALSE(first.started);
        EXPECT_EQ(atlas, context_atlas);
        EXPECT_EQ(first.pixels.size(), std::size_t(first.width) * first.height * 4);
        EXPECT_FALSE(store.catching_up(1.0f));
        // New sizes alone are built at once, as they always were.
        store.reserve(FontFamily::Semibold, 20.0f);
        EXPECT_FALSE(store.catching_up(1.0f));
        const gui::FontRefresh sizes = store.refresh(atlas, 1.0f, signal.callback());
        EXPECT_TRUE(sizes.swapped);
        EXPECT_FALSE(sizes.started);
        EXPECT_EQ(atlas, context_atlas);
        EXPECT_FLOAT_EQ(store.font(FontFamily::Semibold, 20.0f)->FontSize, 20.0f);

        const ImWchar hangul = 0xD55C, han = 0x96F7;
        store.want_text("\uD55C\uAD6D\uC5B4");
        EXPECT_TRUE(store.catching_up(1.0f));
        const gui::FontRefresh started = store.refresh(atlas, 1.0f, signal.callback());
        EXPECT_TRUE(started.started);
        EXPECT_FALSE(started.swapped);
        EXPECT_EQ(atlas, context_atlas) << "the atlas on show stays while the worker builds";
        ImFont* shown = store.font(FontFamily::Proportional, 14.0f);
        const int glyphs = shown->Glyphs.Size;
        const unsigned char* texture = context_atlas->TexPixelsAlpha8;

        // Characters that come during the build wait for the next one.
        store.want_text("\u96F7\u58F0");
        EXPECT_TRUE(store.needs_rebuild(1.0f));
        ASSERT_TRUE(signal.wait()) << "the worker's build never ended";
        EXPECT_EQ(shown->Glyphs.Size, glyphs);
        EXPECT_EQ(context_atlas->TexPixelsAlpha8, texture);
        EXPECT_EQ(shown->FindGlyphNoFallback(hangul), nullptr);

        const gui::FontRefresh swapped = store.refresh(atlas, 1.0f, signal.callback());
        ASSERT_TRUE(swapped.swapped);
        EXPECT_TRUE(swapped.started) << "the characters that came meanwhile";
        EXPECT_NE(atlas, context_atlas);
        EXPECT_EQ(context_atlas->Fonts.Size, 0) << "the toolkit's atlas is emptied once nothing draws with it";
        EXPECT_EQ(swapped.pixels.size(), std::size_t(atlas->TexWidth) * atlas->TexHeight * 4);
        for (auto family : {FontFamily::Proportional, FontFamily::Bold}) {
            EXPECT_EQ(store.font(family, 14.0f)->ContainerAtlas, atlas);
            EXPECT_NE(store.font(family, 14.0f)->FindGlyphNoFallback(hangul), nullptr);
            EXPECT_EQ(store.font(family, 14.0f)->FindGlyphNoFallback(han), nullptr);
        }

        ASSERT_TRUE(signal.wait()) << "the worker's build never ended";
        ImFontAtlas* const second = atlas;
        ASSERT_TRUE(store.refresh(atlas, 1.0f, signal.callback()).swapped);
        EXPECT_NE(atlas, second);
        EXPECT_NE(store.font(FontFamily::Proportional, 14.0f)->FindGlyphNoFallback(han), nullptr);
        EXPECT_FALSE(store.catching_up(1.0f));
        const std::string report = store.describe();
        EXPECT_EQ(report.substr(report.find(" missing=")), " missing=") << report;
    }
    ImGui::GetIO().Fonts = context_atlas;
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace nb
