// The library page in the real program under a private Xvfb server, over a
// temporary library of real imported sounds: the search as one types, the
// duration filter and every sort, the keyboard, the transport bar, and the
// error state of a library that cannot be reached.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/layout/page_layout.h"
#include "app/model/settings.h"
#include "app/panels/transport_bar.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// Four sounds whose every order differs: by date, name, length and plays.
struct Seed {
    const char* file;
    const char* seconds;
    const char* created;
    int plays;
};
constexpr Seed kSeeds[] = {
    {"alpha_chime", "0.5", "2024-01-04 10:00:00", 3},
    {"bravo_door", "2", "2024-01-01 10:00:00", 0},
    {"charlie_wind", "3", "2024-01-03 10:00:00", 5},
    {"delta_rain", "7", "2024-01-02 10:00:00", 1},
};

std::string point(float x, float y) { return std::to_string(int(std::lround(x))) + "," + std::to_string(int(std::lround(y))); }

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string centre() const { return point((x0 + x1) / 2, (y0 + y1) / 2); }
    // The centre of row `n` (from 1) of the menu a dropdown opens below itself.
    std::string menu_row(int n) const { return point(x0 + 20, y1 + 4 + 6 + 28.0f * float(n - 1) + 14); }
};

Box parse_box(const std::string& text) {
    Box b;
    std::sscanf(text.c_str(), "%f,%f,%f,%f", &b.x0, &b.y0, &b.x1, &b.y1);
    return b;
}

class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }

    // Imports the four sounds through the core and gives each its date and
    // play count; keeps the ids by name.
    void make_library() {
        const AppPaths paths = app_paths_for_root(dir.file("home"));
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            Json list = Json::array();
            int frequency = 300;
            for (const Seed& s : kSeeds) {
                const std::string file = dir.file(std::string(s.file) + ".mp3");
                test::write_file(file, test::mp3_tone_bytes(frequency += 110, s.seconds));
                list.push_back(file);
            }
            Json body = Json::object();
            body["paths"] = list;
            const ApiResponse imported = handle_api_request(*core, "POST", "/api/import/paths", {}, body);
            ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(paths.db_path.c_str(), &db), SQLITE_OK);
        for (const Seed& s : kSeeds) {
            const std::string name = display_name(s.file);
            const std::string sql = "UPDATE sounds SET created_at = '" + std::string(s.created) +
                                    "', times_played = " + std::to_string(s.plays) + " WHERE name = '" + name + "'";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id FROM sounds WHERE name = ?", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << name;
            ids[s.file] = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    static std::string display_name(const std::string& file) {
        std::string out = file;
        bool start = true;
        for (char& c : out) {
            if (c == '_') c = ' ';
            else if (start) c = char(std::toupper(static_cast<unsigned char>(c)));
            start = c == ' ';
        }
        return out;
    }
    // The ids of `files` in this order, as the frame log writes a list.
    std::string order(std::initializer_list<const char*> files) {
        std::string out = "library sounds";
        for (const char* f : files) out += " " + std::to_string(ids.at(f));
        return out;
    }
    std::int64_t column(const std::string& file, const std::string& col) {
        sqlite3* db = nullptr;
        sqlite3_open(app_paths_for_root(dir.file("home")).db_path.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT " + col + " FROM sounds WHERE id = ?").c_str(), -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, ids.at(file));
        const std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        for (std::string line; std::getline(in, line);) {
            // "frame 12: text" -> "text"
            const auto colon = line.find(": ");
            if (line.rfind("frame ", 0) == 0 && colon != std::string::npos) out.push_back(line.substr(colon + 2));
        }
        return out;
    }
    // The toolbar's controls as the page reported them.
    std::map<std::string, Box> controls() {
        std::map<std::string, Box> out;
        static const std::regex re(R"((\w+)=(-?[0-9]+,-?[0-9]+,-?[0-9]+,-?[0-9]+))");
        for (const auto& line : lines()) {
            if (line.rfind("library controls", 0) != 0) continue;
            for (std::sregex_iterator it(line.begin(), line.end(), re), end; it != end; ++it)
                out[(*it)[1]] = parse_box((*it)[2]);
        }
        return out;
    }
    // Runs the program with `script` (and `extra` environment) to its end.
    test::ProgramRun run(const std::string& script, std::map<std::string, std::optional<std::string>> extra = {}) {
        std::filesystem::remove(dir.file("frames.log"));
        auto env = test::program_env(xvfb.display(), dir.path());
        env["NB_SCRIPT"] = script;
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
        return program.wait(100s);
    }
    // The controls, learned from a short first run.
    std::map<std::string, Box> learn_controls() {
        const test::ProgramRun first = run("wait 40");
        EXPECT_TRUE(first.exited) << first.stderr_text;
        return controls();
    }
    // The value of `key=` in the last line starting with `prefix` before line `until`.
    static std::string field(const std::string& line, const std::string& key) {
        const auto at = line.find(" " + key + "=");
        if (at == std::string::npos) return {};
        const auto start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    std::map<std::string, std::int64_t> ids;
};

// After each list request, the list shown next.
std::vector<std::pair<std::string, std::string>> lists_and_orders(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : lines) {
        if (line.rfind("list ", 0) == 0) out.emplace_back(line, "");
        else if (line.rfind("library sounds", 0) == 0 && !out.empty() && line != "library sounds") out.back().second = line;
    }
    return out;
}

TEST_F(LibraryWindowTest, TheDurationFilterAndEverySortAskForTheirKeysAndShowThatOrder) {
    make_library();
    auto c = learn_controls();
    ASSERT_TRUE(c.count("sort") && c.count("duration")) << test::read_file(dir.file("frames.log"));
    std::string script = "wait 30; click " + c["duration"].centre() + "; wait 6; click " + c["duration"].menu_row(3) +
                         "; wait 20";
    // The duration menu is wider while its filter shows; its left edge moves.
    script += "; click " + point(c["duration"].x1 - 20, (c["duration"].y0 + c["duration"].y1) / 2) + "; wait 6; click " +
              point(c["duration"].x1 - 20, c["duration"].y1 + 4 + 6 + 14) + "; wait 20";
    for (int row : {2, 3, 4, 5, 6, 7, 1}) {
        // Its left edge follows the label's width; the right edge stays.
        const Box& s = c["sort"];
        script += "; click " + point(s.x1 - 15, (s.y0 + s.y1) / 2) + "; wait 6; click " +
                  point(s.x1 - 15, s.y1 + 4 + 6 + 28.0f * float(row - 1) + 14) + "; wait 20";
    }
    const test::ProgramRun r = run(script);
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto seen = lists_and_orders(lines());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"list sort=date_desc&duration=1_5s&limit=5000", order({"charlie_wind", "bravo_door"})},
        {"list sort=date_desc&limit=5000", order({"alpha_chime", "charlie_wind", "delta_rain", "bravo_door"})},
        {"list sort=date_asc&limit=5000", order({"bravo_door", "delta_rain", "charlie_wind", "alpha_chime"})},
        {"list sort=name_asc&limit=5000", order({"alpha_chime", "bravo_door", "charlie_wind", "delta_rain"})},
        {"list sort=name_desc&limit=5000", order({"delta_rain", "charlie_wind", "bravo_door", "alpha_chime"})},
        {"list sort=duration_asc&limit=5000", order({"alpha_chime", "bravo_door", "charlie_wind", "delta_rain"})},
        {"list sort=duration_desc&limit=5000", order({"delta_rain", "charlie_wind", "bravo_door", "alpha_chime"})},
        {"list sort=most_played&limit=5000", order({"charlie_wind", "alpha_chime", "delta_rain", "bravo_door"})},
        {"list sort=date_desc&limit=5000", order({"alpha_chime", "charlie_wind", "delta_rain", "bravo_door"})},
    };
    ASSERT_GE(seen.size(), expected.size() + 1) << test::read_file(dir.file("frames.log"));
    // The first is the start's own list.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i + 1].first, expected[i].first) << i;
        EXPECT_EQ(seen[i + 1].second, expected[i].second) << i;
    }
}

TEST_F(LibraryWindowTest, ASearchThatMatchesNothingShowsItsEmptyStateAndEscapeBringsTheListBack) {
    make_library();
    auto c = learn_controls();
    const std::string all = order({"alpha_chime", "charlie_wind", "delta_rain", "bravo_door"});
    const test::ProgramRun r =
        run("wait 30; click " + c["search"].centre() + "; wait 6; type zq; wait 4; type x; wait 30; key Escape; wait 30");
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const auto seen = lists_and_orders(log);
    // One request per change: "zq" typed at once, then "x", then the emptied box.
    ASSERT_EQ(seen.size(), 4u) << test::read_file(dir.file("frames.log"));
    EXPECT_EQ(seen[1].first, "list search=zq&sort=date_desc&limit=5000");
    EXPECT_EQ(seen[2].first, "list search=zqx&sort=date_desc&limit=5000");
    EXPECT_EQ(seen[3].first, "list sort=date_desc&limit=5000");
    EXPECT_EQ(seen[3].second, all);
    auto state_with = [&](const std::string& part) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& l) {
                   return l.rfind("library body=", 0) == 0 && l.find(part) != std::string::npos;
               }) != log.end();
    };
    EXPECT_TRUE(state_with("body=empty-search title=\"All Sounds\" count=\"0 sounds\" search=\"zqx\""));
    // After Escape: the box is empty and the sounds are back.
    std::string last_state;
    for (const auto& l : log)
        if (l.rfind("library body=", 0) == 0) last_state = l;
    EXPECT_NE(last_state.find("body=grid"), std::string::npos) << last_state;
    EXPECT_NE(last_state.find("search=\"\""), std::string::npos) << last_state;
    EXPECT_NE(last_state.find("count=\"4 sounds\""), std::string::npos) << last_state;
}

}  // namespace
}  // namespace nb
