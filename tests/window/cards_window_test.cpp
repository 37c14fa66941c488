// The grid and the list of a real library in the real window: what the cards
// and rows show, and what clicks, drags and a view change do to them.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/theme.h"
#include "app/model/format.h"
#include "app/pages/library/card_art.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "platform/gui/gl_renderer.h"
#include "platform/gui/gui_context.h"
#include "support/library_files.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// A card or row as the frame log reports it.
struct Drawn {
    int frame = 0;
    std::int64_t id = 0;
    std::size_t index = 0;
    std::string name, category, duration;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, opacity = 0;
    float cx() const { return (x0 + x1) / 2; }
    float cy() const { return (y0 + y1) / 2; }
};

struct Listed {
    std::int64_t id = 0;
    std::string name, category, filepath;
    double duration = 0;
};

class CardsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::vector<std::string> files;
        const char* names[] = {"door knock",   "footsteps gravel", "wind howl",     "rain on roof",  "glass break",
                               "whoosh fast",  "thunder rumble",   "button click",  "crowd cheer",   "car pass by",
                               "dog bark",     "bell hit",         "riser long",    "sub drop",      "paper crumple",
                               "keys jingle",  "engine idle",      "fire crackle",  "water splash",  "typing fast",
                               "cloth rustle", "zipper open",      "success chime", "tape stop"};
        int i = 0;
        for (const char* name : names) {
            const std::string file = dir.file(std::string(name) + ".mp3");
            test::write_file(file, test::mp3_tone_bytes(300 + 40 * i, std::to_string(0.4 + 0.1 * (i % 7))));
            files.push_back(file);
            ++i;
        }
        const ApiResponse imported = test::import_paths(*core, files);
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        sounds = listed(*core);
        ASSERT_EQ(sounds.size(), 24u);
    }

    std::vector<Listed> listed(const CoreHandle& core) {
        std::vector<Listed> out;
        for (const Json& s : test::listed_sounds(core)) {
            out.push_back({s["id"].get<std::int64_t>(), s["name"].get<std::string>(), s["category"].get<std::string>(),
                           s["filepath"].get<std::string>(), s["duration"].get<double>()});
        }
        return out;
    }

    Json stored(std::int64_t id, const std::string& column) {
        auto core = create_core_state(paths);
        EXPECT_TRUE(core) << core.error();
        const ApiResponse r = handle_api_request(*core, "GET", "/api/sounds/" + std::to_string(id), {}, Json());
        return r.body[column];
    }

    // Runs the program to its end with the extra environment.
    void run(std::map<std::string, std::optional<std::string>> extra) {
        std::filesystem::remove(dir.file("frames.log"));
        auto env = test::program_env(xvfb.display(), dir.path());
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
        const test::ProgramRun result = program.wait(100s);
        ASSERT_TRUE(result.exited) << result.stderr_text;
        EXPECT_EQ(result.code, 0) << result.stderr_text;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        lines.clear();
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }

    std::vector<Drawn> drawn(const std::string& kind) const {
        static const std::regex re(
            R"re(^frame (\d+): (card|row) (\d+) (\d+) "(.*)" "(.*)" (\S+) at (-?\d+),(-?\d+),(-?\d+),(-?\d+) o=([0-9.]+)$)re");
        std::vector<Drawn> out;
        for (const auto& line : lines) {
            std::smatch m;
            if (!std::regex_match(line, m, re) || m[2] != kind) continue;
            out.push_back({std::stoi(m[1]), std::stoll(m[3]), std::stoul(m[4]), m[5], m[6], m[7], std::stof(m[8]),
                           std::stof(m[9]), std::stof(m[10]), std::stof(m[11]), std::stof(m[12])});
        }
        return out;
    }

    // The last report of each drawn index.
    std::map<std::size_t, Drawn> last_by_index(const std::string& kind) const {
        std::map<std::size_t, Drawn> out;
        for (const Drawn& d : drawn(kind)) out[d.index] = d;
        return out;
    }

    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            const auto at = line.find(": sound views ");
            if (at != std::string::npos) out.push_back(line.substr(at + 14));
        }
        return out;
    }

    bool any_state_has(const std::string& text) const {
        const auto s = states();
        return std::any_of(s.begin(), s.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // The frame of the last line ending in `text`, or 0.
    int frame_of(const std::string& text) const {
        static const std::regex re(R"(^frame (\d+): .*$)");
        int found = 0;
        for (const auto& line : lines) {
            std::smatch m;
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
                std::regex_match(line, m, re))
                found = std::stoi(m[1]);
        }
        return found;
    }

    // What every drawn item shows is the listed sound at its index.
    void expect_shown_as_listed(const std::map<std::size_t, Drawn>& shown) {
        for (const auto& [index, d] : shown) {
            ASSERT_LT(index, sounds.size());
            const Listed& s = sounds[index];
            EXPECT_EQ(d.id, s.id) << index;
            EXPECT_EQ(d.name, s.name) << index;
            EXPECT_EQ(d.category, s.category) << index;
            EXPECT_EQ(d.duration, format_duration(s.duration)) << index;
        }
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    AppPaths paths;
    std::vector<Listed> sounds;
    std::vector<std::string> lines;
};

TEST_F(CardsWindowTest, GridCardsShowTheLibraryAndActOnClicks) {
    // The entrance again after two view changes; the first row's play
    // button, heart and actions; a drag on a card of the second row (let go
    // where it started); a click on the third card.
    run({{"NB_SCRIPT",
          "wait 10; click @sidebar-view:Favorites; wait 10; click @sidebar-view:All; wait 30;"
          "click @card-0-play; click @card-1-fav; click @card-3-more; key Escape;"
          "drag @card-5 @card-6; click @card-2; wait 20"}});
    const auto shown = last_by_index("card");
    ASSERT_EQ(shown.size(), sounds.size()) << "24 cards fit the first rows at 1400 × 900";
    expect_shown_as_listed(shown);

    // Play counted, favourite stored.
    EXPECT_EQ(stored(sounds[0].id, "times_played"), 1);
    EXPECT_EQ(stored(sounds[1].id, "is_favorite"), true);
    EXPECT_TRUE(any_state_has("current=" + std::to_string(sounds[0].id)));
    // The actions button opened the menu of its sound.
    EXPECT_TRUE(any_state_has("menu=" + std::to_string(sounds[3].id)));
    // The drag asked for the file to be dragged out and never clicked.
    EXPECT_TRUE(any_state_has("drag=" + sounds[5].filepath));
    EXPECT_FALSE(any_state_has("selection=5"));
    EXPECT_FALSE(any_state_has("detail=" + std::to_string(sounds[5].id)));
    // The click on the card selected it and opened its detail panel.
    const auto s = states();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back().find("selection=2 detail=" + std::to_string(sounds[2].id)), std::string::npos) << s.back();

    // The entrance: after the view change back every card comes in from
    // hidden; the 13th and 14th cards share the capped stagger.
    std::map<int, std::map<std::size_t, float>> frames;
    for (const Drawn& d : drawn("card")) frames[d.frame][d.index] = d.opacity;
    const int all_again = frame_of("view All:");
    ASSERT_GT(all_again, 0);
    bool hidden = false, entering = false;
    for (const auto& [frame, cards] : frames) {
        if (frame < all_again) continue;
        if (cards.count(0) && cards.at(0) == 0.0f) hidden = true;
        if (hidden && cards.count(0) && cards.at(0) > 0.0f && cards.at(0) < 1.0f) entering = true;
        if (cards.count(12) && cards.count(13)) {
            EXPECT_EQ(cards.at(12), cards.at(13)) << "frame " << frame;
        }
        if (cards.count(0) && cards.count(12)) {
            EXPECT_GE(cards.at(0), cards.at(12)) << "frame " << frame;
        }
    }
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(entering);
}

// The selection moved by the arrow keys is outlined and scrolled into view.
void expect_selection_shown(const Drawn& selected, const Drawn& other, const test::Screenshot& shot, float inset) {
    EXPECT_GE(selected.y0, 90.0f) << "below the toolbar";
    EXPECT_LE(selected.y1, 890.0f) << "inside the window";
    const int x = int(selected.x0 + inset);
    const unsigned char* a = shot.at(x, int(selected.cy()));
    const unsigned char* b = shot.at(int(other.x0 + inset), int(other.cy()));
    EXPECT_GE(int(a[2]) - int(b[2]), 20) << "the accent outline at x " << x;
}

TEST_F(CardsWindowTest, ListRowsShowTheLibraryActOnClicksAndFollowTheSelection) {
    test::write_file(paths.settings_path, R"({"viewMode": "list"})");
    std::string keys;
    for (int i = 0; i < 17; ++i) keys += "key ArrowDown;";
    run({{"NB_SCRIPT", "wait 10; click @row-0-play; click @row-1-fav; click @row-2; key Escape;" + keys +
                           "wait 10; shot " + dir.file("list.png")}});
    const auto shown = last_by_index("row");
    ASSERT_GE(shown.size(), 20u);
    expect_shown_as_listed(shown);
    EXPECT_TRUE(any_state_has("list columns=1"));
    EXPECT_EQ(stored(sounds[0].id, "times_played"), 1);
    EXPECT_EQ(stored(sounds[1].id, "is_favorite"), true);
    EXPECT_TRUE(any_state_has("selection=2 detail=" + std::to_string(sounds[2].id)));

    // Row 19 lay below the window before the keys moved the selection there.
    EXPECT_TRUE(any_state_has("selection=19"));
    auto shot = test::read_screenshot(dir.file("list.png"));
    ASSERT_TRUE(shot);
    ASSERT_TRUE(shown.count(19) && shown.count(18));
    expect_selection_shown(shown.at(19), shown.at(18), *shot, 8.0f);
}

TEST_F(CardsWindowTest, GridSelectionFollowsTheArrowKeys) {
    // Large cards: four columns, six rows, the last ones below the window.
    test::write_file(paths.settings_path, R"({"cardSize": "large"})");
    std::string keys;
    for (int i = 0; i < 5; ++i) keys += "key ArrowDown;";
    run({{"NB_SCRIPT", "wait 10; click @card-0; key Escape;" + keys + "wait 10; shot " + dir.file("grid.png")}});
    EXPECT_TRUE(any_state_has("grid columns=4"));
    EXPECT_TRUE(any_state_has("selection=20"));
    const auto shown = last_by_index("card");
    auto shot = test::read_screenshot(dir.file("grid.png"));
    ASSERT_TRUE(shot);
    ASSERT_TRUE(shown.count(20) && shown.count(16));
    // The accent border on the card's edge.
    expect_selection_shown(shown.at(20), shown.at(16), *shot, 0.0f);
}

// A card's art panel at rest is shown from an image painted on the processor;
// through the real renderer it must leave the pixels its shapes leave.
TEST(CardArtImageTest, ShowsThePixelsOfThePanelsShapes) {
    constexpr int kW = 420, kH = 200;
    test::GlWindow window("art", kW, kH);
    ASSERT_EQ(window.error(), "");
    {
        gui::GlRenderer& renderer = window.renderer();
        gui::GuiContext ctx;
        int uploads = 0;
        ctx.texture_uploader.create = [&](int w, int h) {
            std::vector<std::uint8_t> clear(std::size_t(w) * std::size_t(h) * 4, 0);
            return renderer.create_texture(w, h, clear.data());
        };
        ctx.texture_uploader.update = [&](std::uint32_t t, int x, int y, int w, int h, const std::uint8_t* px) {
            ++uploads;
            renderer.update_texture(t, x, y, w, h, px);
        };
        const float clear[4] = {0.05f, 0.05f, 0.06f, 1.0f};
        const Color32 under{0x1C, 0x1D, 0x24, 0xFF};
        // The card's fill (its corners 6 px rounder than the panel's, as on a
        // card), then the panel painted by `paint`; the frame's pixels.
        auto frame = [&](const Rect& card, float radius, const std::function<void(ImDrawList*)>& paint) {
            ImGui::NewFrame();
            ImDrawList* p = ImGui::GetBackgroundDrawList();
            p->AddRectFilled(ImVec2(card.min_x, card.min_y), ImVec2(card.max_x, card.max_y), under.word(), radius + 6.0f);
            paint(p);
            ImGui::Render();
            gui::GlRenderer::FrameOptions drawing;
            drawing.must_draw = true;  // read back at once, before any swap
            renderer.render(*ImGui::GetDrawData(), kW, kH, clear, drawing);
            return renderer.read_back(kW, kH);
        };
        struct Case {
            const char* name;
            Rect card;
            float radius;
            std::optional<CardColors> colors;
        };
        const std::vector<Case> cases = {
            {"a whole-pixel card of a category", rect_from(20, 20, 280, 174), 10.0f,
             card_colors(1.0f, Rgb{0x5E, 0x5C, 0xE6}, "category", "Foley", 1, true)},
            {"a card at a fraction of a pixel", rect_from(30.37f, 12.0f, 293.91f, 166.0f), 10.0f,
             card_colors(1.0f, Rgb{0x5E, 0x5C, 0xE6}, "category", "Ambience", 2, true)},
            {"square corners, another colour", rect_from(101.6f, 30.5f, 410.2f, 184.5f), 4.0f,
             card_colors(1.2f, Rgb{0x5E, 0x5C, 0xE6}, "spectrum", "", 77, true)},
            {"edges through pixel centres", Rect{20.5f, 10.5f, 250.5f, 164.5f}, 0.0f,
             card_colors(1.0f, Rgb{0xFF, 0x45, 0x6C}, "accent", "", 3, false)},
        };
        for (const Case& c : cases) {
            ASSERT_TRUE(c.colors) << c.name;
            const Rect art = rect_from(c.card.min_x + 6, c.card.min_y + 6, c.card.max_x - 6, c.card.min_y + 100);
            const gui::RgbaImage plain = frame(c.card, c.radius, [](ImDrawList*) {});
            const gui::RgbaImage live =
                frame(c.card, c.radius, [&](ImDrawList* p) { paint_card_art(p, art, c.radius, c.colors->tint, *c.colors, 1.0f); });
            bool shown = false;
            const int before = uploads;
            const gui::RgbaImage cached = frame(c.card, c.radius, [&](ImDrawList* p) {
                shown = paint_card_art_at_rest(ctx, p, art, c.radius, c.colors->tint, *c.colors, under);
            });
            ASSERT_TRUE(shown) << c.name;
            EXPECT_EQ(uploads, before + 1) << c.name;
            int largest = 0, differing = 0, painted = 0;
            for (std::size_t i = 0; i < live.pixels.size(); ++i) {
                const int d = std::abs(int(live.pixels[i]) - int(cached.pixels[i]));
                largest = std::max(largest, d);
                differing += d > 0;
                painted += live.pixels[i] != plain.pixels[i];
            }
            EXPECT_GT(painted, 10000) << c.name;
            // Rounding may differ by one in a channel, never by more.
            EXPECT_LE(largest, 1) << c.name << ": " << differing << " channels differ";
            EXPECT_LT(differing, painted / 20) << c.name;
        }
    }
}

}  // namespace
}  // namespace nb
