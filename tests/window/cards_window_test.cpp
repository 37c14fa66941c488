// The grid and the list of a real library in the real window: what the cards
// and rows show, and what clicks, drags and a view change do to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/format.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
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

std::string point(float x, float y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); }

class CardsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        Json list = Json::array();
        const char* names[] = {"door knock",   "footsteps gravel", "wind howl",     "rain on roof",  "glass break",
                               "whoosh fast",  "thunder rumble",   "button click",  "crowd cheer",   "car pass by",
                               "dog bark",     "bell hit",         "riser long",    "sub drop",      "paper crumple",
                               "keys jingle",  "engine idle",      "fire crackle",  "water splash",  "typing fast",
                               "cloth rustle", "zipper open",      "success chime", "tape stop"};
        int i = 0;
        for (const char* name : names) {
            const std::string file = dir.file(std::string(name) + ".mp3");
            test::write_file(file, test::mp3_tone_bytes(300 + 40 * i, std::to_string(0.4 + 0.1 * (i % 7))));
            list.push_back(file);
            ++i;
        }
        Json body = Json::object();
        body["paths"] = list;
        const ApiResponse imported = handle_api_request(*core, "POST", "/api/import/paths", {}, body);
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        sounds = listed(*core);
        ASSERT_EQ(sounds.size(), 24u);
    }

    std::vector<Listed> listed(const CoreHandle& core) {
        const ApiResponse r = handle_api_request(core, "GET", "/api/sounds", {{"limit", "5000"}}, Json());
        std::vector<Listed> out;
        for (const Json& s : r.body["sounds"]) {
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

    std::string sidebar_centre(const std::string& key) const {
        static const std::regex re(R"(^frame \d+: sidebar (\S+) .* at (-?\d+),(-?\d+),(-?\d+),(-?\d+)$)");
        for (const auto& line : lines) {
            std::smatch m;
            if (std::regex_match(line, m, re) && m[1] == key)
                return point((std::stof(m[2]) + std::stof(m[4])) / 2, (std::stof(m[3]) + std::stof(m[5])) / 2);
        }
        ADD_FAILURE() << "no sidebar row " << key;
        return "0,0";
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
    run({{"NB_SCREENSHOT", dir.file("grid.png")}});
    const auto first = last_by_index("card");
    ASSERT_EQ(first.size(), sounds.size()) << "24 cards fit the first rows at 1400 × 900";
    expect_shown_as_listed(first);
    const std::string favorites = sidebar_centre("view:Favorites");
    const std::string all = sidebar_centre("view:All");

    // Cards of the first row: its play button, its heart, its actions; a drag
    // on a card of the second row; a click on the third card's name.
    const Drawn& c0 = first.at(0);
    const Drawn& c1 = first.at(1);
    const Drawn& c2 = first.at(2);
    const Drawn& c3 = first.at(3);
    const Drawn& c5 = first.at(5);
    const std::string script =
        "wait 30; click " + favorites + "; wait 20; click " + all + "; wait 60;" +   // the entrance again
        "click " + point(c0.cx(), c0.y0 + 53) + "; wait 20;" +                      // play
        "move " + point(c1.cx(), c1.cy()) + "; wait 20; click " + point(c1.x0 + 25, c1.y0 + 25) + "; wait 30;" +
        "click " + point(c3.x1 - 21, c3.y1 - 21) + "; wait 10; key Escape; wait 10;" +  // actions
        "drag " + point(c5.cx(), c5.y0 + 118) + " " + point(c5.cx() + 200, c5.y0 + 140) + "; wait 10;" +
        "click " + point(c5.cx(), c5.y1 + 4) + "; wait 10;" +  // ends the held drag on the gap
        "click " + point(c2.cx(), c2.y0 + 118) + "; wait 30";
    run({{"NB_SCRIPT", script}});

    // Play counted, favourite stored.
    EXPECT_EQ(stored(c0.id, "times_played"), 1);
    EXPECT_EQ(stored(c1.id, "is_favorite"), true);
    EXPECT_TRUE(any_state_has("current=" + std::to_string(c0.id)));
    // The actions button opened the menu of its sound.
    EXPECT_TRUE(any_state_has("menu=" + std::to_string(c3.id)));
    // The drag asked for the file to be dragged out and never clicked.
    EXPECT_TRUE(any_state_has("drag=" + sounds[5].filepath));
    EXPECT_FALSE(any_state_has("selection=5"));
    EXPECT_FALSE(any_state_has("detail=" + std::to_string(c5.id)));
    // The click on the card selected it and opened its detail panel.
    const auto s = states();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back().find("selection=2 detail=" + std::to_string(c2.id)), std::string::npos) << s.back();

    // The entrance: after the second view change every card comes in from
    // hidden; the 13th and 14th cards share the capped stagger.
    std::map<int, std::map<std::size_t, float>> frames;
    for (const Drawn& d : drawn("card")) frames[d.frame][d.index] = d.opacity;
    bool hidden = false, entering = false;
    for (const auto& [frame, cards] : frames) {
        if (cards.count(0) && cards.at(0) == 0.0f) hidden = true;
        if (hidden && cards.count(0) && cards.at(0) > 0.0f && cards.at(0) < 1.0f) entering = true;
        if (cards.count(12) && cards.count(13)) EXPECT_EQ(cards.at(12), cards.at(13)) << "frame " << frame;
        if (cards.count(0) && cards.count(12)) EXPECT_GE(cards.at(0), cards.at(12)) << "frame " << frame;
    }
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(entering);
}

TEST_F(CardsWindowTest, ListRowsShowTheLibraryAndActOnClicks) {
    test::write_file(paths.settings_path, R"({"viewMode": "list"})");
    run({{"NB_SCREENSHOT", dir.file("list.png")}});
    const auto first = last_by_index("row");
    ASSERT_GE(first.size(), 10u);
    EXPECT_LT(first.size(), sounds.size()) << "only the visible rows are built";
    expect_shown_as_listed(first);
    EXPECT_TRUE(any_state_has("list columns=1"));

    const Drawn& r0 = first.at(0);
    const Drawn& r1 = first.at(1);
    const Drawn& r2 = first.at(2);
    const float pad = 18;  // the floating layout
    const std::string script =
        "wait 30; click " + point(r0.x0 + pad + 49, r0.cy()) + "; wait 20;" +                       // play
        "move " + point(r1.cx(), r1.cy()) + "; wait 20; click " + point(r1.x1 - pad - 41, r1.cy()) +  // heart
        "; wait 30; click " + point(r2.x0 + 200, r2.cy()) + "; wait 30";                             // the row
    run({{"NB_SCRIPT", script}});
    EXPECT_EQ(stored(r0.id, "times_played"), 1);
    EXPECT_EQ(stored(r1.id, "is_favorite"), true);
    const auto s = states();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back().find("selection=2 detail=" + std::to_string(r2.id)), std::string::npos) << s.back();
}

}  // namespace
}  // namespace nb
