// The library page in the real program under a private Xvfb server, over a
// temporary library of real imported sounds: the search as one types, the
// duration filter and every sort, the keyboard, the transport bar, and the
// error state of a library that cannot be reached.
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/media_tools.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// Four sounds whose every order differs: by date, name, length and plays.
struct Seed {
    // Three uses hang on this one text: with ".mp3" added it is the imported file's name, as it
    // stands it is the key in `ids`, and `display_name` turns it into the name looked up in the
    // database.
    const char* file;
    // Kept as text because it is handed straight to the tone maker; `make_library` can replace it
    // for chosen sounds.
    const char* seconds;
    // Spliced as it stands into the UPDATE in `make_library`, so it must hold no single quote.
    const char* created;
    int plays;
};
// Newest first gives alpha, charlie, delta, bravo; most played gives charlie, alpha, delta, bravo.
// Ascending name and ascending length both give alpha, bravo, charlie, delta, so for those two
// sorts it is the request text in the log that tells them apart. Only bravo (2 s) and charlie (3
// s) lie between 1 and 5 seconds, which the duration filter test relies on. Changing a value here
// means changing the expected orders below.
constexpr Seed kSeeds[] = {
    {"alpha_chime", "0.5", "2024-01-04 10:00:00", 3},
    {"bravo_door", "2", "2024-01-01 10:00:00", 0},
    {"charlie_wind", "3", "2024-01-03 10:00:00", 5},
    {"delta_rain", "7", "2024-01-02 10:00:00", 1},
};

// Writes a place as the script's `click` takes it: whole pixels, a comma and no space. `lround`
// takes halves away from zero, so 10.5 and 20.4 give "11,20".
std::string point(float x, float y) { return std::to_string(int(std::lround(x))) + "," + std::to_string(int(std::lround(y))); }

// A control's rectangle in window pixels, left and top first. It starts as all zeros, which is
// also what a control the log never reported looks like.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string centre() const { return point((x0 + x1) / 2, (y0 + y1) / 2); }
    // The centre of row `n` (from 1) of the menu a dropdown opens below itself.
    std::string menu_row(int n) const { return point(x0 + 20, y1 + 4 + 6 + 28.0f * float(n - 1) + 14); }
};

// `sscanf` stops at the first part that is no number and leaves the rest at zero, so "none" or an
// empty text gives the all-zero box, while "10,20,110,50" fills all four sides.
Box parse_box(const std::string& text) {
    Box b;
    std::sscanf(text.c_str(), "%f,%f,%f,%f", &b.x0, &b.y0, &b.x1, &b.y1);
    return b;
}

// Each test gets a fixture of its own, and with it a new directory, display and id table. The
// usual order is `make_library`, then `run`, then reading the log through `lines` and the database
// through `column`. Everything the program reads or writes for a test is found under `dir`: the
// library in "home", the log in "frames.log".
class LibraryWindowTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no program is started without a
    // display to draw on.
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }

    // Imports the four sounds through the core and gives each its date and
    // play count; keeps the ids by name. `seconds` lengthens chosen sounds.
    void make_library(const std::map<std::string, std::string>& seconds = {}) {
        // The same "home" root is used by `column` and the later tests to find the database, so
        // the three must stay in step.
        const AppPaths paths = app_paths_for_root(dir.file("home"));
        {
            // The core lives only inside this block: it is gone before the database is opened
            // directly below and before a test starts the program on the same library.
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            std::vector<std::string> files;
            // Raised by 110 before each use, so the files get 410, 520, 630 and 740: four
            // different tones, even if a test gives two of them the same length.
            int frequency = 300;
            for (const Seed& s : kSeeds) {
                const std::string file = dir.file(std::string(s.file) + ".mp3");
                // A name in `seconds` that matches no seed is passed over silently; that sound
                // then keeps its seeded length.
                const auto longer = seconds.find(s.file);
                test::write_file(file, test::mp3_tone_bytes(frequency += 110,
                                                            longer == seconds.end() ? s.seconds : longer->second));
                files.push_back(file);
            }
            const ApiResponse imported = test::import_paths(*core, files);
            ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(paths.db_path.c_str(), &db), SQLITE_OK);
        for (const Seed& s : kSeeds) {
            // Must come out exactly as the import named the sound, since both statements below
            // find the row by this name.
            const std::string name = display_name(s.file);
            const std::string sql = "UPDATE sounds SET created_at = '" + std::string(s.created) +
                                    "', times_played = " + std::to_string(s.plays) + " WHERE name = '" + name + "'";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
            // The UPDATE also returns SQLITE_OK when it matches no row, so it is this lookup,
            // which has to find a row, that shows a name that does not fit.
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id FROM sounds WHERE name = ?", -1, &st, nullptr);
            // SQLITE_TRANSIENT has SQLite take its own copy of the text, so the binding does not
            // depend on how long `name` lives.
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << name;
            ids[s.file] = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    // Builds the title form of a file stem: an underscore becomes a space, and the letter at the
    // start or after a space becomes a capital. "alpha_chime" gives "Alpha Chime".
    static std::string display_name(const std::string& file) {
        std::string out = file;
        bool start = true;
        for (char& c : out) {
            // The underscore has to be replaced before `start` is worked out at the end of the
            // loop, since that test looks for the space.
            if (c == '_') c = ' ';
            else if (start) c = char(std::toupper(static_cast<unsigned char>(c)));
            start = c == ' ';
        }
        return out;
    }
    // The ids of `files` in this order, as the frame log writes a list.
    std::string order(std::initializer_list<const char*> files) {
        // Gives the whole log line, not just the ids: with alpha as 1 and charlie as 3,
        // {"alpha_chime", "charlie_wind"} gives "library sounds 1 3". `ids.at` throws for a sound
        // `make_library` did not record.
        std::string out = "library sounds";
        for (const char* f : files) out += " " + std::to_string(ids.at(f));
        return out;
    }
    // Reads one whole-number column of a seeded sound straight from the database, on a connection
    // of its own. The tests call it after the program has ended, so it shows what was really
    // stored.
    std::int64_t column(const std::string& file, const std::string& col) {
        sqlite3* db = nullptr;
        sqlite3_open(app_paths_for_root(dir.file("home")).db_path.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        // A column name cannot be bound as a parameter, so it is joined into the text; only the id
        // is bound.
        sqlite3_prepare_v2(db, ("SELECT " + col + " FROM sounds WHERE id = ?").c_str(), -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, ids.at(file));
        // -1 stands for "no such row" and cannot be mistaken for the flags and play counts the
        // tests compare with.
        const std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }

    std::vector<std::string> lines() {
        // Reads the log afresh on each call, so it can also be polled while the program is still
        // running.
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        // Splitting at the first ": " keeps any later one inside the text, and a line without the
        // "frame " start is dropped. `rfind(x, 0) == 0` is the "starts with" test used throughout
        // these tests.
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
        // Matches a name followed by four whole numbers, so a control whose value is a word such
        // as "none" gets no entry.
        static const std::regex re(R"((\w+)=(-?[0-9]+,-?[0-9]+,-?[0-9]+,-?[0-9]+))");
        // Goes through the log from the start and overwrites, so each control ends with the box it
        // was last reported at.
        for (const auto& line : lines()) {
            if (line.rfind("library controls", 0) != 0) continue;
            for (std::sregex_iterator it(line.begin(), line.end(), re), end; it != end; ++it)
                out[(*it)[1]] = parse_box((*it)[2]);
        }
        return out;
    }
    // Runs the program with `script` (and `extra` environment) to its end.
    test::ProgramRun run(const std::string& script, std::map<std::string, std::optional<std::string>> extra = {}) {
        // Clears the log of an earlier run, such as the one from `learn_controls`, so that `lines`
        // tells of this run alone.
        std::filesystem::remove(dir.file("frames.log"));
        auto env = test::program_env(xvfb.display(), dir.path());
        env["NB_SCRIPT"] = script;
        // Applied last, so an entry in `extra` wins over the defaults and over the script itself.
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
        // The limit covers the whole script. A caller must check `exited` before it trusts the
        // log, because a script cut short leaves one that ends early.
        return program.wait(100s);
    }
    // The controls, learned from a short first run.
    std::map<std::string, Box> learn_controls() {
        // Long enough for the page to report its toolbar. The boxes stay good for the next run
        // because that run starts the same library in the same kind of window.
        const test::ProgramRun first = run("wait 8");
        EXPECT_TRUE(first.exited) << first.stderr_text;
        return controls();
    }
    // The value of `key=` in the last line starting with `prefix` before line `until`.
    static std::string field(const std::string& line, const std::string& key) {
        // The space before and the "=" after make the key match as a whole word; the 2 added below
        // skips those two characters. For "transport seek=none loop=1" and "seek" the result is
        // "none". A key that is absent gives an empty text, which is not the same as "none".
        const auto at = line.find(" " + key + "=");
        if (at == std::string::npos) return {};
        const auto start = at + key.size() + 2;
        // The value ends at the next space, so a quoted text with spaces is cut after its first
        // word. For the last value in a line `find` gives npos, and `substr` then takes everything
        // to the end.
        return line.substr(start, line.find(' ', start) - start);
    }

    // Declared first and so destroyed last: the directory outlives the display and the id table.
    test::TempDir dir;
    test::Xvfb xvfb;
    // Filled only by `make_library`. Ids are looked up, not assumed, so no test depends on how the
    // import numbers the sounds.
    std::map<std::string, std::int64_t> ids;
};

// After each list request, the list shown next.
std::vector<std::pair<std::string, std::string>> lists_and_orders(const std::vector<std::string>& lines) {
    // Pairs each request with the last non-empty list logged before the next request. "list a",
    // "library sounds 3 1", "list b" gives ("list a", "library sounds 3 1") and ("list b", "").
    // Lists logged before the first request are dropped, and an empty result leaves the second
    // part empty.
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
    // Checked with `count` because `c["sort"]` on a missing control would quietly add an all-zero
    // box, and the clicks would land in the window's corner.
    ASSERT_TRUE(c.count("sort") && c.count("duration")) << test::read_file(dir.file("frames.log"));
    // Row 3 is the 1 to 5 second choice. Its centre lies 4 + 6 + 28 * 2 + 14 = 80 pixels below the
    // control. The short wait gives the menu frames to open before the second click, the longer
    // one lets the new list arrive.
    std::string script = "wait 30; click " + c["duration"].centre() + "; wait 4; click " + c["duration"].menu_row(3) +
                         "; wait 15";
    // The duration menu is wider while its filter shows; its left edge moves.
    script += "; click " + point(c["duration"].x1 - 20, (c["duration"].y0 + c["duration"].y1) / 2) + "; wait 4; click " +
              point(c["duration"].x1 - 20, c["duration"].y1 + 4 + 6 + 14) + "; wait 15";
    // Row 1, newest first, is the order the page starts with, so it comes last: only then does
    // choosing it change something and cause a request. The rows must stay in step with `expected`
    // below.
    for (int row : {2, 3, 4, 5, 6, 7, 1}) {
        // Its left edge follows the label's width; the right edge stays.
        const Box& s = c["sort"];
        script += "; click " + point(s.x1 - 15, (s.y0 + s.y1) / 2) + "; wait 4; click " +
                  point(s.x1 - 15, s.y1 + 4 + 6 + 28.0f * float(row - 1) + 14) + "; wait 15";
    }
    const test::ProgramRun r = run(script);
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto seen = lists_and_orders(lines());
    // The filter leaves charlie (3 s) and bravo (2 s) and drops the 0.5 s and 7 s sounds. The
    // second entry is the filter taken off again, the other seven are the sorts in the order they
    // were clicked.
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
    // Nine expected requests and the start's own make ten; without them the loop below would read
    // past the end of `seen`.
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
    // There is no wait between the letters of "zq", so they reach the box together and count as
    // one change; "x" comes four frames later as a second one.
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
    // Looks through the whole log, not just its end, because the empty state is gone again by the
    // time the script finishes.
    auto state_with = [&](const std::string& part) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& l) {
                   return l.rfind("library body=", 0) == 0 && l.find(part) != std::string::npos;
               }) != log.end();
    };
    EXPECT_TRUE(state_with("body=empty-search title=\"All Sounds\" count=\"0 sounds\" search=\"zqx\""));
    // What a search shows beside the start's list ("Clear all", the empty
    // answer's title) has its sizes in the fonts from the start: no font
    // atlas is built again between a keystroke and its list.
    const auto searched = std::find(log.begin(), log.end(), seen[1].first);
    // `searched` is the line of the "zq" request, so fonts built during the start do not count;
    // one built at any point after it does.
    const auto rebuilt = std::find_if(searched, log.end(), [](const std::string& l) { return l.rfind("fonts ", 0) == 0; });
    // gtest evaluates the streamed part only when the check fails, so `rebuilt` is not
    // dereferenced when it is the end.
    EXPECT_EQ(rebuilt, log.end()) << *rebuilt;
    // After Escape: the box is empty and the sounds are back.
    std::string last_state;
    for (const auto& l : log)
        if (l.rfind("library body=", 0) == 0) last_state = l;
    EXPECT_NE(last_state.find("body=grid"), std::string::npos) << last_state;
    EXPECT_NE(last_state.find("search=\"\""), std::string::npos) << last_state;
    EXPECT_NE(last_state.find("count=\"4 sounds\""), std::string::npos) << last_state;
}

// The distinct values of `key=` in the lines starting with `prefix`, in order.
std::vector<std::string> values_of(const std::vector<std::string>& lines, const std::string& prefix,
                                   const std::string& key) {
    // Only neighbouring repeats are merged, so a value that returns later is listed again: 0 0 1 1
    // 0 gives "0", "1", "0". The tests depend on this to see a state being left and entered again.
    // As in `field`, a quoted value is cut at its first space.
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        const auto at = line.find(" " + key + "=");
        if (at == std::string::npos) continue;
        const auto start = at + key.size() + 2;
        const std::string v = line.substr(start, line.find(' ', start) - start);
        if (out.empty() || out.back() != v) out.push_back(v);
    }
    return out;
}

TEST_F(LibraryWindowTest, KeysMoveTheSelectionOpenPlayAndFavouriteInGridAndListMode) {
    make_library();
    // Listed newest first: alpha, charlie, delta, bravo.
    const std::string script =
        "wait 30; key ArrowRight; key ArrowRight; key ArrowDown; key End; key Home; key ArrowLeft; key Enter; wait 4; "
        "key Escape; key F; wait 20; key Space; wait 20; key CloseBracket; wait 20; key OpenBracket; wait 20; "
        "click @library-list; wait 10; key ArrowDown; key ArrowRight; key Slash; wait 4; click 600,40; wait 4; "
        "key cmd+K; wait 6";
    // The selection goes from none to 0, 1, one row down, 3 (End) and 0 (Home), where ArrowLeft
    // has nowhere further to go. Enter, F and Space therefore act on alpha, and the brackets step
    // the playing sound to charlie and back. In list mode the two arrows move one sound each, to 1
    // and 2.
    const test::ProgramRun r = run(script);
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const auto columns = values_of(log, "library body=grid", "columns");
    ASSERT_FALSE(columns.empty()) << test::read_file(dir.file("frames.log"));
    // The column count follows from the window's width, so it is read from the log instead of
    // being fixed here.
    const std::size_t c = std::stoul(columns.back());
    // One row down from index 1 is index 1 plus the columns, held at the last index, 3. One column
    // gives 2, two give 3, and five would give 6 but stay at 3.
    const std::string down = std::to_string(std::min<std::size_t>(1 + std::max<std::size_t>(c, 1), 3));
    const std::vector<std::string> selections = values_of(log, "library body=", "selection");
    std::vector<std::string> expected = {"none", "0", "1", down, "3", "0", "1", "2"};
    // The log tells changes only: with 2 columns or more, ArrowDown already reaches the end.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(selections, expected) << "grid columns " << c;
    const std::string alpha = std::to_string(ids["alpha_chime"]), charlie = std::to_string(ids["charlie_wind"]);
    EXPECT_EQ(values_of(log, "library body=", "detail"), (std::vector<std::string>{"none", alpha, "none"}));
    // Ids, not positions: CloseBracket moves on to charlie, the next in the list, and OpenBracket
    // returns to alpha.
    EXPECT_EQ(values_of(log, "transport ", "sound"), (std::vector<std::string>{alpha, charlie, alpha}));
    EXPECT_EQ(values_of(log, "library body=", "mode"), (std::vector<std::string>{"grid", "list"}));
    // Slash focuses the search box, a click elsewhere takes the focus, Ctrl+K gives it back.
    EXPECT_EQ(values_of(log, "library body=", "focus_search"), (std::vector<std::string>{"0", "1", "0", "1"}));
    EXPECT_EQ(column("alpha_chime", "is_favorite"), 1);
    EXPECT_EQ(column("charlie_wind", "is_favorite"), 0);
    // Seeded with 3 plays, then started twice, by Space and by OpenBracket, which makes 5.
    EXPECT_EQ(column("alpha_chime", "times_played"), 3 + 2);
}

TEST_F(LibraryWindowTest, OnAnEmptyLibraryOnlyTheSearchKeysAct) {
    // Only the directory is made and nothing is imported, so `ids` stays empty and `order` cannot
    // be used in this test.
    std::filesystem::create_directories(dir.file("home"));
    const test::ProgramRun r = run(
        "wait 30; key ArrowDown; key Home; key End; key Enter; key Space; key F; key CloseBracket; key Slash; wait 6");
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    // A single "none" shows that no key ever moved the selection, since any change would have
    // added a value.
    EXPECT_EQ(values_of(log, "library body=", "selection"), (std::vector<std::string>{"none"}));
    EXPECT_EQ(values_of(log, "library body=", "detail"), (std::vector<std::string>{"none"}));
    EXPECT_EQ(values_of(log, "library body=", "focus_search"), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(values_of(log, "transport ", "sound").empty());
    std::string last_state;
    for (const auto& l : log)
        if (l.rfind("library body=", 0) == 0) last_state = l;
    // The last argument 0 lets `rfind` match at the start only, so a result of 0 means the line
    // begins with this text.
    EXPECT_EQ(last_state.rfind("library body=empty-library title=\"All Sounds\" count=\"0 sounds\"", 0), 0u) << last_state;
}

TEST_F(LibraryWindowTest, AnEmptyCategoryOfALibraryWithSoundsSaysTheCategoryIsEmpty) {
    make_library();  // no whoosh, riser or hit among them: Transitions has none
    const test::ProgramRun r = run("wait 30; click @sidebar-category:Transitions; wait 30");
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const auto bodies = values_of(log, "library body=", "body");
    ASSERT_FALSE(bodies.empty()) << test::read_file(dir.file("frames.log"));
    EXPECT_EQ(bodies.front(), "grid") << "the library has sounds";
    // The last line of each kind counts, since the grid shown before the click comes earlier in
    // the same log.
    std::string last_state, last_empty;
    for (const auto& l : log) {
        if (l.rfind("library body=", 0) == 0) last_state = l;
        if (l.rfind("library empty ", 0) == 0) last_empty = l;
    }
    EXPECT_EQ(last_state.rfind("library body=empty-category title=\"Transitions\"", 0), 0u) << last_state;
    EXPECT_EQ(last_empty.find("Your library is empty"), std::string::npos) << last_empty;
    EXPECT_EQ(last_empty.rfind("library empty \"No sounds in Transitions yet\"", 0), 0u) << last_empty;
}

TEST_F(LibraryWindowTest, EscapeAfterSeveralSearchesInTheBoxNeverBringsBackAnOlderOne) {
    make_library();
    // "rain" is in the box when it is focused again; it is cleared, "door"
    // searched and cleared, then Escape.
    const std::string clear = "key End; key Backspace; key Backspace; key Backspace; key Backspace; wait 20; ";
    // `clear` presses Backspace four times because "rain" and "door" both have four letters; a
    // longer word would leave its first letters in the box. The click at 600,40 takes the focus
    // away, so that the box is focused anew with "rain" already in it.
    const test::ProgramRun r =
        run("wait 30; click @library-search; type rain; wait 20; click 600,40; wait 10; click @library-search; "
            "wait 6; " + clear + "type door; wait 20; " + clear + "key Escape; wait 30");
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const std::vector<std::string> searches = values_of(log, "library body=", "search");
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.back(), "\"\"") << test::read_file(dir.file("frames.log"));
    // Works because `values_of` merges neighbours only: a "rain" that came back after another text
    // would be counted a second time.
    EXPECT_EQ(std::count(searches.begin(), searches.end(), "\"rain\""), 1) << "rain came back";
    std::string last_list;
    for (const auto& l : log)
        if (l.rfind("library sounds", 0) == 0) last_list = l;
    EXPECT_EQ(last_list, order({"alpha_chime", "charlie_wind", "delta_rain", "bravo_door"}));
}

// The bar of the default look at 1400 x 900 while a track plays.
TransportLayout playing_bar() {
    // Computed with the layout functions rather than written as numbers, so the click points
    // follow a change of the layout. The size must be that of the program's window; the check of
    // `seek` at the end of the test below compares the two.
    const Rect window{0, 0, 1400, 900};
    return transport_layout(compute_window_layout(default_app_settings(), true, true, window).transport);
}

TEST_F(LibraryWindowTest, TheTransportBarPlaysSeeksLoopsAndSetsTheVolume) {
    // Long enough that it cannot end before the loop is on, however slowly
    // the frames come (the script counts frames; the sound plays in real time).
    make_library({{"delta_rain", "40"}});
    const TransportLayout bar = playing_bar();
    // Both parts are optional, as a narrow window drops them; they are dereferenced right after
    // this.
    ASSERT_TRUE(bar.seek && bar.volume_slider);
    const Rect& seek = *bar.seek;
    const Rect& volume = *bar.volume_slider;
    // delta is third in the list. Looping first, so it never ends.
    const std::string seek_click = point(seek.min_x + seek.width() * 0.75f, center_y(seek));
    // Three presses go from no selection to 0, 1 and 2, and index 2 is delta. The volume click
    // lands one pixel inside the left end, which sets it to zero, and the last click pauses.
    const std::string script = "wait 30; key ArrowRight; key ArrowRight; key ArrowRight; key Space; wait 10; "
                               "click @transport-loop; wait 6; click " + seek_click + "; wait 10; click " +
                               point(volume.min_x + 1, center_y(volume)) + "; wait 10; click @transport-play; wait 10";
    const test::ProgramRun r = run(script);
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const std::string delta = std::to_string(ids["delta_rain"]);
    EXPECT_EQ(values_of(log, "transport ", "sound"), (std::vector<std::string>{delta}));
    // The time moves while it plays; the click on the strip puts it at three quarters.
    const auto click = std::find(log.begin(), log.end(), "step click " + seek_click);
    ASSERT_NE(click, log.end());
    const std::vector<std::string> before(log.begin(), click), after(click, log.end());
    const auto moving = values_of(before, "transport ", "position");
    // Two different positions are needed before the first and last can show that time moved.
    ASSERT_GE(moving.size(), 2u);
    EXPECT_LT(std::stod(moving.front()), std::stod(moving.back()));
    const double duration = std::stod(values_of(log, "transport ", "duration").back());
    EXPECT_GT(duration, 6.5);
    // For a 40 second sound the click should give about 30; the half second allows for whole-pixel
    // clicks and for playing on before the next report.
    EXPECT_NEAR(std::stod(values_of(after, "transport ", "position").front()), 0.75 * duration, 0.5);
    EXPECT_EQ(values_of(log, "transport ", "looping"), (std::vector<std::string>{"0", "1"}));
    const auto volumes = values_of(log, "transport ", "volume");
    EXPECT_EQ(volumes.front(), "0.80");
    EXPECT_EQ(volumes.back(), "0.00");
    EXPECT_EQ(values_of(log, "transport ", "playing"), (std::vector<std::string>{"1", "0"}));
    // Ties the program's real bar to the one computed here, rounded to whole pixels as in the log.
    // If they differed, the clicks above would have hit other places.
    EXPECT_EQ(values_of(log, "transport ", "seek").front(), [&] {
        char t[80];
        std::snprintf(t, sizeof t, "%.0f,%.0f,%.0f,%.0f", seek.min_x, seek.min_y, seek.max_x, seek.max_y);
        return std::string(t);
    }());
}

TEST_F(LibraryWindowTest, ANarrowWindowKeepsOnlyTheElapsedTimeInTheTransportBar) {
    make_library();
    // The huge wait at the end keeps the program alive while the test resizes its window, which is
    // why `run`, which waits for the end, is not used here.
    const std::string script = "wait 30; key ArrowRight; key ArrowRight; key Space; wait 1000000";
    std::filesystem::remove(dir.file("frames.log"));
    auto env = test::program_env(xvfb.display(), dir.path());
    env["NB_SCRIPT"] = script;
    test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
    auto transport_lines = [&] {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind("transport ", 0) == 0) out.push_back(l);
        return out;
    };
    ASSERT_TRUE(test::wait_for([&] { return !transport_lines().empty(); }, 60s)) << test::read_file(dir.file("frames.log"));
    // The start width still has room for the slider; without this check its absence after the
    // resize would prove nothing.
    EXPECT_EQ(field(transport_lines().front(), "volume_slider").find("none"), std::string::npos);
    // The pattern is anchored at both ends, so only a window with exactly this title is resized,
    // and DISPLAY points the tool at the test's own server.
    const std::string resize = "DISPLAY=" + xvfb.display() + " xdotool search --name '^Nimbrel$' windowsize 900 600";
    ASSERT_EQ(std::system(resize.c_str()), 0);
    // Kept in a variable and checked later, so the program is stopped first even when the bar
    // never changed.
    const bool narrow = test::wait_for(
        [&] {
            const auto t = transport_lines();
            return field(t.back(), "seek") == "none" && field(t.back(), "volume_slider") == "none";
        },
        60s);
    kill(program.pid(), SIGTERM);
    program.wait(20s);
    EXPECT_TRUE(narrow) << test::read_file(dir.file("frames.log"));
    const std::string last = transport_lines().back();
    // The loop button moved to where the volume control was.
    const Box loop = parse_box(field(last, "loop")), close = parse_box(field(last, "close"));
    // The right edge is expected 33 pixels left of the close button's: with close ending at 886,
    // loop ends at 853. Two missing boxes would both be zero and still fail here.
    EXPECT_FLOAT_EQ(loop.x1, close.x1 + 14 - 47);
}

TEST_F(LibraryWindowTest, AListThatCannotBeReadShowsTheErrorStateAndItsRetryChangesNothing) {
    make_library();
    // The full-text index goes away under the running program: every search
    // fails in the library, the plain list still works.
    const std::string db_path = app_paths_for_root(dir.file("home")).db_path;
    // Puts every row into one text, ordered by id, so that two snapshots can be compared as a
    // whole and differ as soon as one of these five columns does.
    auto snapshot = [&] {
        std::string rows;
        sqlite3* db = nullptr;
        sqlite3_open(db_path.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, name, times_played, is_favorite, filepath FROM sounds ORDER BY id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < 5; ++i) rows += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "|";
            rows += "\n";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    };
    const std::string before = snapshot();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("home/sfx-library")))
        if (e.is_regular_file()) files.push_back(e.path().string() + " " + std::to_string(e.file_size()));
    // The directory walk comes in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());

    // The program rebuilds a missing index when it opens the library, so the
    // index goes once the first list is shown; the script waits long enough.
    std::filesystem::remove(dir.file("frames.log"));
    auto env = test::program_env(xvfb.display(), dir.path());
    env["NB_SCRIPT"] = "wait 150; click @library-search; type door; wait 30; click @empty-state-button; wait 30; "
                       "click @library-search-clear; wait 30";
    test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
    // The index may go only after the grid has been logged; the script's first 150 frames leave
    // time for that before it starts to type.
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto l = lines();
            return std::any_of(l.begin(), l.end(), [](const std::string& x) { return x.rfind("library body=grid", 0) == 0; });
        },
        60s));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
        // The running program has the same database open, so wait up to 5 seconds for a lock
        // instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE sounds_fts", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const test::ProgramRun r = program.wait(100s);
    ASSERT_TRUE(r.exited) << r.stderr_text;
    const auto log = lines();
    const auto bodies = values_of(log, "library body=", "body");
    // Grid, the error (twice asked), then the list again once the search is cleared.
    EXPECT_EQ(bodies.front(), "grid");
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "error"), bodies.end()) << test::read_file(dir.file("frames.log"));
    EXPECT_EQ(bodies.back(), "grid");
    // The whole line is compared, so only requests for the full word count: one from typing and
    // one from the button of the error state.
    int searches = 0;
    for (const auto& l : log) searches += l == "list search=door&sort=date_desc&limit=5000";
    EXPECT_EQ(searches, 2) << "the retry asks again";
    const auto error_line = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("library body=error", 0) == 0 && l.find(" error=\"") != std::string::npos;
    });
    ASSERT_NE(error_line, log.end());
    EXPECT_NE(error_line->find(" error=\"Could not search the sound library\""), std::string::npos) << *error_line;

    // Neither the failed searches nor the retry may touch a row, play counts and favourites
    // included.
    EXPECT_EQ(snapshot(), before);
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("home/sfx-library")))
        if (e.is_regular_file()) after.push_back(e.path().string() + " " + std::to_string(e.file_size()));
    std::sort(after.begin(), after.end());
    // Path and size together show a file that was added, removed, renamed or changed in length.
    EXPECT_EQ(after, files);
}

}  // namespace
}  // namespace nb
