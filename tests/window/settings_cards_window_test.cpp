// The Settings cards in the real program under a private Xvfb server, with
// temporary libraries of real MP3s: a look and its Undo, "Surprise me", the
// custom colour button, the duplicate scan, the export into the user's
// Downloads folder, that archive merged into another library or, after a
// confirmation, put in its place, and every sound normalised after asking; an
// outcome's notice in the page under the row that asked for it. Scripts click
// the controls by the names the cards register for them ("click @look-ember").
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/layout/page_layout.h"
#include "app/model/settings.h"
#include "app/pages/settings/cards/look_rules.h"
#include "base/json_util.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/media_tools.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json settings_on_disk(const std::string& home) {
    return json_parse(test::read_file(home + "/settings.json")).value_or(Json());
}

// Where the control `name` was last logged before the first line starting with `until`.
std::string control_place_before(const std::vector<std::string>& lines, const std::string& name,
                                 const std::string& until) {
    std::string place;
    for (const auto& line : lines) {
        if (line.rfind(until, 0) == 0) break;
        if (line.rfind("settings control " + name + " ", 0) == 0) place = line.substr(line.rfind(' ') + 1);
    }
    return place;
}

std::optional<Rect> parse_place(const std::string& text) {
    Rect r;
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f", &r.min_x, &r.min_y, &r.max_x, &r.max_y) != 4) return std::nullopt;
    return r;
}

// Whether two places share more than the pixel that rounding may move a
// place logged in an earlier frame by.
bool places_overlap(const Rect& a, const Rect& b) {
    return std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x) > 1.5f &&
           std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y) > 1.5f;
}

std::string place_text(const Rect& r) {
    std::ostringstream out;
    out << r.min_x << "," << r.min_y << "," << r.max_x << "," << r.max_y;
    return out.str();
}

// The places in the page (from the top of the scrolled content) of the rows,
// card titles and section headers, and of the status notice, as last logged
// before the first line starting with `until`.
struct PagePlaces {
    std::map<std::string, Rect> rows;
    std::optional<Rect> notice;
};
PagePlaces page_places_before(const std::vector<std::string>& lines, const std::string& until) {
    PagePlaces places;
    for (const auto& line : lines) {
        if (line.rfind(until, 0) == 0) break;
        if (line.rfind("settings row ", 0) == 0) {
            const auto space = line.rfind(' ');
            if (auto place = parse_place(line.substr(space + 1))) places.rows[line.substr(13, space - 13)] = *place;
        } else if (line.rfind("settings notice in page ", 0) == 0) {
            places.notice = parse_place(line.substr(24));
        }
    }
    return places;
}

// The index of the first line from `from` on starting with `start`, or the
// number of lines when there is none.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& start, std::size_t from = 0) {
    std::size_t i = from;
    while (i < lines.size() && lines[i].rfind(start, 0) != 0) ++i;
    return i;
}

float offset_before(const std::vector<std::string>& lines, const std::string& until) {
    float offset = -1.0f;
    for (const auto& line : lines) {
        if (line.rfind(until, 0) == 0) break;
        const auto at = line.find(" offset=");
        if (line.rfind("settings section=", 0) == 0 && at != std::string::npos) offset = std::stof(line.substr(at + 8));
    }
    return offset;
}

std::vector<std::string> audio_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".mp3") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The integrated loudness (LUFS) ffmpeg's EBU R128 meter gives the file.
double integrated_loudness(const std::string& path) {
    auto out = run_process_captured("ffmpeg", {"-nostdin", "-hide_banner", "-i", path, "-af", "ebur128", "-f", "null", "-"},
                                    std::nullopt, std::chrono::seconds(60));
    if (!out) return 0.0;
    static const std::regex summary_re(R"(I:\s+(-?[0-9.]+) LUFS)");
    std::smatch m;
    std::string last;
    for (auto it = std::sregex_iterator(out->stderr_text.begin(), out->stderr_text.end(), summary_re);
         it != std::sregex_iterator(); ++it)
        last = (*it)[1];
    return last.empty() ? 0.0 : std::stod(last);
}

class SettingsCardsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        const char* path = getenv("PATH");
        path_ = path ? path : "";
        std::filesystem::create_directories(dir.file("user/Downloads"));
        // The file manager is asked to show the export; these answer in its place.
        for (const char* tool : {"gdbus", "xdg-open"})
            test::write_script(dir.file(std::string("bin/") + tool),
                               "#!/bin/sh\necho \"$@\" >> '" + dir.file("revealed.txt") + "'\n");
    }

    // Runs the program on the library at `home` with `script` until `done`
    // holds (checked with the frame log's text), then ends it. Gives the log.
    template <typename Done>
    std::string run(const std::string& home, const std::string& script, Done done) {
        std::filesystem::create_directories(home);
        const std::string log_path = dir.file("run-" + std::to_string(++runs_) + ".log");
        auto env = test::program_env(xvfb.display(), dir.path());
        env["NIMBREL_HOME"] = home;
        env["NIMBREL_FRAME_LOG"] = log_path;
        env["HOME"] = dir.file("user");
        env["PATH"] = dir.file("bin") + ":" + path_;
        env["NB_SCENE"] = "settings";
        env["NB_SCRIPT"] = script + "; wait 1000000";
        env["NB_SCRIPT_START"] = "5";
        test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
        const auto deadline = Clock::now() + test::scaled(100s);
        bool ok = false;
        while (Clock::now() < deadline && program.running()) {
            if ((ok = done(test::read_file(log_path)))) break;
            std::this_thread::sleep_for(50ms);
        }
        kill(program.pid(), SIGTERM);
        const test::ProgramRun ended = program.wait(20s);
        EXPECT_TRUE(ended.exited) << ended.stderr_text;
        const std::string log = test::read_file(log_path);
        EXPECT_TRUE(ok) << "the run did not get there; stderr:\n"
                        << test::read_file(dir.file("stderr.txt")) << "\nlog tail:\n"
                        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        return log;
    }
    std::string run_until(const std::string& home, const std::string& script, const std::string& text) {
        return run(home, script, [&](const std::string& log) { return log.find(text) != std::string::npos; });
    }
    // A run that waits until the settings file holds what `expected` says.
    template <typename Expected>
    void run_until_saved(const std::string& home, const std::string& script, Expected expected) {
        run(home, script, [&](const std::string&) { return expected(settings_on_disk(home)); });
    }

    // A stand-in file dialog that answers `path` and keeps its arguments.
    void answer_dialog_with(const std::string& path) {
        test::write_script(dir.file("bin/zenity"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("dialog-args.txt") +
                                                       "'\necho '" + path + "'\n");
    }

    // A library at `home` holding the given audio files, imported as the program imports them.
    void make_library(const std::string& home, const std::vector<std::string>& files) {
        auto core = create_core_state(app_paths_for_root(home));
        ASSERT_TRUE(core) << core.error();
        const ApiResponse r = test::import_paths(*core, files);
        ASSERT_EQ(r.status, 200) << r.body.dump();
    }
    std::int64_t sound_count(const std::string& home) {
        auto core = create_core_state(app_paths_for_root(home));
        if (!core) return -1;
        const ApiResponse r = handle_api_request(*core, "GET", "/api/sounds", {{"limit", "100"}}, Json());
        return r.body.value("total", std::int64_t{-1});
    }

    std::vector<std::string> sound_names(const std::string& home) {
        auto core = create_core_state(app_paths_for_root(home));
        if (!core) return {};
        std::vector<std::string> names;
        for (const auto& sound : test::listed_sounds(*core)) names.push_back(sound.value("name", ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Tones of the test: two takes of one sound (the same audio, different
    // bytes) and two other sounds.
    void make_tones() {
        std::filesystem::create_directories(dir.file("audio"));
        test::make_tone(dir.file("audio/door-slam.mp3"), 1.5, 440);
        test::make_media({"-i", dir.file("audio/door-slam.mp3"), "-c", "copy", "-metadata", "title=second take",
                          dir.file("audio/door-slam-take-2.mp3")});
        test::make_tone(dir.file("audio/low-hum.mp3"), 2.5, 220);
        test::make_tone(dir.file("audio/bright-ping.mp3"), 3.0, 880);
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    std::string path_;
    int runs_ = 0;
};

TEST_F(SettingsCardsWindowTest, ALookIsStoredWithItsPresetUndoRestoresAndSurpriseRollsAppearanceOnly) {
    AppSettings ember = default_app_settings();
    apply_look_ember(ember);
    ember.look_preset = "ember";
    run_until_saved(dir.file("pick"), "click @look-ember",
                    [&](const Json& saved) { return saved == app_settings_to_json(ember); });

    const Json defaults = app_settings_to_json(default_app_settings());
    run_until_saved(dir.file("undo"), "click @look-ember; wait 10; click @looks-undo",
                    [&](const Json& saved) { return saved == defaults; });

    const std::string home = dir.file("surprise");
    run_until_saved(home, "click @looks-surprise", [&](const Json& saved) { return saved.is_object(); });
    const AppSettings rolled = app_settings_from_reply(settings_on_disk(home));
    EXPECT_EQ(rolled.look_preset, "");
    EXPECT_NE(rolled.theme_gradient, "none");
    EXPECT_TRUE(std::regex_match(rolled.accent_color, std::regex("#[0-9A-F]{6}"))) << rolled.accent_color;
    AppSettings appearance_reset = rolled;
    reset_look_settings(appearance_reset);
    EXPECT_EQ(appearance_reset, default_app_settings());  // only appearance keys moved
}

TEST_F(SettingsCardsWindowTest, TheColourPickerOpenedAndClosedLeavesTheStoredAccentByteForByte) {
    for (const float brightness : {0.5f, 1.0f, 1.6f}) {
        const std::string home = dir.file("b" + std::to_string(int(brightness * 10)));
        std::filesystem::create_directories(home);
        AppSettings s = default_app_settings();
        s.ui_brightness = brightness;
        const std::string stored = app_settings_to_json(s).dump(2);
        test::write_file(home + "/settings.json", stored);
        const std::string log = run_until(
            home, "click @custom-accent; wait 10; shot " + home + "/open.png; key Escape; wait 10; shot " + home +
                      "/closed.png",
            "shot done " + home + "/closed.png");
        EXPECT_NE(log.find("settings control custom-accent-picker"), std::string::npos) << "the picker never opened";
        EXPECT_EQ(log.find("settings changed"), std::string::npos) << brightness;
        EXPECT_EQ(test::read_file(home + "/settings.json"), stored) << brightness;
    }

    // A colour picked in the picker's field is stored in lower case.
    const std::string home = dir.file("picked");
    run_until_saved(home, "click @custom-accent; wait 10; click @custom-accent-picker",
                    [&](const Json& saved) { return saved.is_object(); });
    const std::string accent = app_settings_from_reply(settings_on_disk(home)).accent_color;
    EXPECT_TRUE(std::regex_match(accent, std::regex("#[0-9a-f]{6}"))) << accent;
    EXPECT_NE(accent, "#0a84ff");
}

TEST_F(SettingsCardsWindowTest, DuplicatesAreFoundAndTheExportMergesIntoAnotherLibraryOrReplacesItAfterAsking) {
    make_tones();
    const std::string lib_a = dir.file("a"), lib_b = dir.file("b");
    make_library(lib_a, {dir.file("audio/door-slam.mp3"), dir.file("audio/door-slam-take-2.mp3"),
                         dir.file("audio/low-hum.mp3")});
    make_library(lib_b, {dir.file("audio/door-slam.mp3"), dir.file("audio/bright-ping.mp3")});
    ASSERT_EQ(sound_count(lib_a), 3);
    ASSERT_EQ(sound_count(lib_b), 2);

    // Library A: the scan names the group, the export lands in ~/Downloads.
    const std::string log_a = run(lib_a,
                                  "click @nav-tools; wait 20; click @duplicates; wait 20; click @nav-data; wait 20; "
                                  "click @export",
                                  [](const std::string& log) {
                                      return log.find("Library exported to") != std::string::npos &&
                                             log.find("similar group") != std::string::npos;
                                  });
    EXPECT_NE(log_a.find("settings status 0 Found 1 similar group. "), std::string::npos) << log_a;
    // Each outcome shows just below the button that asked for it, and the
    // page does not move under the pointer when it appears.
    const auto lines = test::frame_log_texts(log_a);
    const std::string scan = control_place_before(lines, "duplicates", "step click @duplicates");
    ASSERT_FALSE(scan.empty()) << log_a;
    EXPECT_EQ(control_place_before(lines, "duplicates", "settings status 0 Found"), scan) << "the Scan button moved";
    const std::string exporting = control_place_before(lines, "export", "settings status 1 Library exported");
    ASSERT_FALSE(exporting.empty()) << log_a;
    std::string notice;
    for (const auto& line : lines)
        if (line.rfind("settings notice at ", 0) == 0) notice = line.substr(19);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(notice.c_str(), "%f,%f,%f,%f", &x0, &y0, &x1, &y1), 4) << log_a;
    const float button_y = std::stof(exporting.substr(exporting.find(',') + 1));
    EXPECT_GT(y0, button_y) << notice;
    EXPECT_LT(y0, button_y + 50) << notice;
    EXPECT_LE(y1, 900) << notice;
    std::vector<std::string> zips;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("user/Downloads")))
        if (e.path().extension() == ".zip") zips.push_back(e.path().string());
    ASSERT_EQ(zips.size(), 1u);
    const std::string zip = zips.front();
    EXPECT_NE(log_a.find("settings status 1 Library exported to " + zip + "."), std::string::npos);
    EXPECT_NE(test::read_file(dir.file("revealed.txt")).find(std::filesystem::path(zip).filename().string()),
              std::string::npos);
    const auto listing = run_process_captured("unzip", {"-l", zip}, std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(listing && listing->code && *listing->code == 0);
    EXPECT_NE(listing->stdout_bytes.find("manifest.json"), std::string::npos);

    // Library B merges it: the known take is skipped, the other two come in.
    answer_dialog_with(zip);
    const std::string log_b = run_until(lib_b, "click @nav-data; wait 20; click @archive-zone",
                                        "settings status 1 Imported 2 sounds.");
    EXPECT_NE(test::read_file(dir.file("dialog-args.txt")).find("*.zip"), std::string::npos);
    EXPECT_EQ(sound_count(lib_b), 4);

    // Replace asks first; cancelled, the library stays as it is; confirmed, it becomes A's.
    run_until(lib_b, "click @nav-data; wait 20; click @mode-replace; wait 10; click @archive-zone; wait 30; "
                     "click @dialog-cancel; wait 10; shot " + dir.file("cancelled.png"),
              "shot done " + dir.file("cancelled.png"));
    EXPECT_EQ(sound_count(lib_b), 4);
    const std::string log_r = run_until(lib_b,
                                        "click @nav-data; wait 20; click @mode-replace; wait 10; click @archive-zone; "
                                        "wait 30; click @dialog-confirm",
                                        "settings status 1 Imported 3 sounds.");
    EXPECT_NE(log_r.find("settings dialog Replace your library?"), std::string::npos);
    EXPECT_EQ(sound_count(lib_b), 3);
    EXPECT_EQ(sound_names(lib_b), sound_names(lib_a));

}

TEST_F(SettingsCardsWindowTest, AnOutcomeTakesItsOwnRoomUnderItsRowScrolledAwayOnReturnAndUntilDismissed) {
    struct Case {
        std::string row;      // the row that asked, and the one after it in the page
        std::string next;
        std::string steps;    // what starts the action
        std::string status;   // the outcome's status line
    };
    const std::vector<Case> cases = {
        {"export", "card:Import a library archive", "click @nav-data; wait 20; click @export",
         "settings status 1 Library exported to "},
        {"normalize", "duplicates", "click @nav-tools; wait 20; click @normalize; wait 30; click @dialog-confirm",
         "settings status 1 Normalized 0 sounds."},
    };
    // The sidebar's Settings row is centred in the sidebar's 52-px bottom band;
    // the middle of the window lies over the page's sections.
    const Rect sidebar =
        compute_window_layout(default_app_settings(), true, false, Rect{0, 0, 1400, 900}).sidebar;
    const std::string settings_row = std::to_string(int((sidebar.min_x + sidebar.max_x) / 2.0f)) + "," +
                                     std::to_string(int(sidebar.max_y - 26.0f));
    const std::string over_page = "move 800,500";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string home = dir.file("notice-" + c.row);
        const std::string shot = home + "/";
        // "move @status-dismiss" waits until the notice is drawn.
        const std::string log = run_until(
            home,
            c.steps + "; move @status-dismiss; wait 10; shot " + shot + "shown.png; " + over_page +
                "; scroll 0,10; wait 30; shot " + shot + "scrolled.png; click @sidebar-view:All; wait 30; click " +
                settings_row + "; wait 30; shot " + shot + "returned.png; " + over_page +
                "; scroll 0,-10; wait 30; click @status-dismiss; wait 20; shot " + shot + "dismissed.png",
            "shot done " + shot + "dismissed.png");
        const auto lines = test::frame_log_texts(log);
        const std::size_t status_at = index_of(lines, c.status);
        ASSERT_LT(status_at, index_of(lines, "shot done " + shot + "shown.png")) << log;
        // Scrolled far enough that the row left the view, and back on the page from another one.
        EXPECT_GT(offset_before(lines, "shot done " + shot + "shown.png") -
                      offset_before(lines, "shot done " + shot + "scrolled.png"),
                  500.0f);
        const std::size_t left_at = index_of(lines, "view All:");
        EXPECT_LT(index_of(lines, "view Settings:", left_at), index_of(lines, "shot done " + shot + "returned.png"));

        const PagePlaces before = page_places_before(lines, "settings notice in page ");
        ASSERT_TRUE(before.rows.count(c.next)) << log;
        for (const std::string moment : {"shown", "scrolled", "returned"}) {
            SCOPED_TRACE(moment);
            const PagePlaces at = page_places_before(lines, "shot done " + shot + moment + ".png");
            ASSERT_TRUE(at.notice) << log;
            ASSERT_TRUE(at.rows.count(c.row) && at.rows.count(c.next)) << log;
            const Rect& notice = *at.notice;
            const Rect& row = at.rows.at(c.row);
            // Right under its row, inside the row's width.
            EXPECT_GE(notice.min_y, row.max_y - 1.0f) << place_text(notice);
            EXPECT_LE(notice.min_y, row.max_y + 16.0f) << place_text(notice);
            EXPECT_GE(notice.min_x, row.min_x);
            EXPECT_LE(notice.max_x, row.max_x);
            for (const auto& [name, place] : at.rows)
                EXPECT_FALSE(places_overlap(notice, place))
                    << "covers " << name << " at " << place_text(place) << ": " << place_text(notice);
            // What follows was pushed down by the notice's height at least.
            EXPECT_GE(at.rows.at(c.next).min_y - before.rows.at(c.next).min_y, notice.height());
        }
        // Dismissed, it goes and gives its room back.
        const std::size_t dismissed_at = index_of(lines, "step click @status-dismiss");
        ASSERT_LT(dismissed_at, lines.size()) << log;
        const std::vector<std::string> after(lines.begin() + std::ptrdiff_t(dismissed_at), lines.end());
        EXPECT_LT(index_of(after, "settings status none"), after.size()) << log;
        const PagePlaces gone = page_places_before(after, "shot done " + shot + "dismissed.png");
        ASSERT_TRUE(gone.rows.count(c.next)) << log;
        EXPECT_NEAR(gone.rows.at(c.next).min_y, before.rows.at(c.next).min_y, 2.0f);
    }
}

// "Normalize all" only asks; cancelled, it leaves an earlier outcome where
// it was, under the row that produced it.
TEST_F(SettingsCardsWindowTest, ACancelledNormalizeAllLeavesAnEarlierOutcomeUnderItsOwnRow) {
    make_tones();
    struct Case {
        std::string row;     // the row whose action reported
        std::string steps;   // what starts that action
        std::string status;  // its outcome's status line
    };
    const std::vector<Case> cases = {
        {"export", "click @nav-data; wait 20; click @export", "settings status 1 Library exported to "},
        {"add-mp3", "click @nav-data; wait 20; click @browse",
         "settings status 0 Imported 0 of 1 file \u2014 1 duplicate skipped."},
    };
    answer_dialog_with(dir.file("audio/door-slam.mp3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string home = dir.file("cancel-" + c.row);
        make_library(home, {dir.file("audio/door-slam.mp3")});
        const std::string asked = home + "/asked.png", cancelled = home + "/cancelled.png";
        const std::string log = run_until(
            home,
            c.steps + "; move @status-dismiss; wait 10; click @nav-tools; wait 20; click @normalize; wait 30; shot " +
                asked + "; click @dialog-cancel; wait 30; click @nav-data; wait 30; shot " + cancelled,
            "shot done " + cancelled);
        const auto lines = test::frame_log_texts(log);
        const std::size_t status_at = index_of(lines, c.status);
        ASSERT_LT(status_at, lines.size()) << log;
        const std::size_t opened = index_of(lines, "settings dialog Normalize all sounds?", status_at);
        const std::size_t closed = index_of(lines, "settings dialog none", opened);
        ASSERT_LT(closed, index_of(lines, "shot done " + cancelled)) << log;
        // The outcome is the same, from the dialog's opening to the end.
        const std::vector<std::string> after(lines.begin() + std::ptrdiff_t(opened), lines.end());
        EXPECT_EQ(index_of(after, "settings status "), after.size()) << "the status changed: " << log;
        for (const std::string shot : {asked, cancelled}) {
            SCOPED_TRACE(shot);
            const PagePlaces at = page_places_before(lines, "shot done " + shot);
            ASSERT_TRUE(at.notice) << log;
            ASSERT_TRUE(at.rows.count(c.row)) << log;
            const Rect& row = at.rows.at(c.row);
            EXPECT_GE(at.notice->min_y, row.max_y - 1.0f) << place_text(*at.notice) << " under " << place_text(row);
            EXPECT_LE(at.notice->min_y, row.max_y + 16.0f) << place_text(*at.notice) << " under " << place_text(row);
        }
    }
}

TEST_F(SettingsCardsWindowTest, AStatusNoRowAskedForHeadsThePageAndGivesItsRoomBackWhenDismissed) {
    // An unreadable settings file is kept aside, and the page says so.
    const std::string home = dir.file("unreadable");
    std::filesystem::create_directories(home);
    test::write_file(home + "/settings.json", "{not json");
    const std::string shown = home + "/shown.png", dismissed = home + "/dismissed.png";
    const std::string log = run_until(
        home, "move @status-dismiss; wait 10; shot " + shown + "; click @status-dismiss; wait 20; shot " + dismissed,
        "shot done " + dismissed);
    const auto lines = test::frame_log_texts(log);
    ASSERT_LT(index_of(lines, "settings status 2 Your settings could not be read"), lines.size()) << log;

    const PagePlaces at = page_places_before(lines, "shot done " + shown);
    ASSERT_TRUE(at.notice) << log;
    ASSERT_TRUE(at.rows.count("section:looks")) << log;
    const Rect& notice = *at.notice;
    const Rect& first = at.rows.at("section:looks");
    EXPECT_LE(notice.max_y, first.min_y) << place_text(notice) << " above " << place_text(first);
    EXPECT_LT(notice.min_y, 40.0f) << place_text(notice);
    for (const auto& [name, place] : at.rows)
        EXPECT_FALSE(places_overlap(notice, place)) << "covers " << name << " at " << place_text(place);

    const std::size_t click = index_of(lines, "step click @status-dismiss");
    const std::vector<std::string> after(lines.begin() + std::ptrdiff_t(std::min(click, lines.size())), lines.end());
    EXPECT_LT(index_of(after, "settings status none"), after.size()) << log;
    const PagePlaces gone = page_places_before(after, "shot done " + dismissed);
    ASSERT_TRUE(gone.rows.count("section:looks")) << log;
    EXPECT_LE(gone.rows.at("section:looks").min_y, first.min_y - notice.height());
}

TEST_F(SettingsCardsWindowTest, NormalisingEverySoundAsksFirstAndRewritesTheFilesTowardTheTarget) {
    make_tones();
    const std::string lib = dir.file("lib");
    make_library(lib, {dir.file("audio/door-slam.mp3"), dir.file("audio/low-hum.mp3"), dir.file("audio/bright-ping.mp3")});
    const auto files = audio_files(lib + "/sfx-library");
    ASSERT_EQ(files.size(), 3u);
    for (const auto& f : files) EXPECT_GT(std::abs(integrated_loudness(f) + 16.0), 3.0) << f;
    const std::string log = run_until(lib, "click @nav-tools; wait 20; click @normalize; wait 30; click @dialog-confirm",
                                      "settings status 1 Normalized 3 sounds.");
    EXPECT_NE(log.find("settings dialog Normalize all sounds?"), std::string::npos);
    EXPECT_EQ(audio_files(lib + "/sfx-library"), files);
    for (const auto& f : files) EXPECT_NEAR(integrated_loudness(f), -16.0, 1.5) << f;
}


// Every sound Normalize all left as it was can be seen with its reason: the
// notice names the first three, and "Show all" opens the list of all of
// them in the page, the rows scrolled to in turn.
TEST_F(SettingsCardsWindowTest, EverySoundNormalizeAllLeftIsListedWithItsReason) {
    std::filesystem::create_directories(dir.file("audio"));
    std::vector<std::string> files;
    for (int i = 0; i < 7; ++i) {
        files.push_back(dir.file("audio/effect-" + std::to_string(i) + ".mp3"));
        test::make_tone(files.back(), 0.8 + 0.1 * i, 300 + 70 * i);
    }
    const std::string lib = dir.file("left");
    make_library(lib, files);
    // Six of them no longer hold audio: none of those can be levelled.
    const auto stored = audio_files(lib + "/sfx-library");
    ASSERT_EQ(stored.size(), 7u);
    std::vector<std::string> broken;
    for (std::size_t i = 0; i < 6; ++i) {
        test::write_file(stored[i], std::string(4096, char('a' + i)));
        broken.push_back(std::filesystem::path(stored[i]).filename().string());
    }
    const std::string shot = lib + "/open.png";
    const std::string log = run_until(
        lib,
        "click @nav-tools; wait 20; click @normalize; wait 30; click @dialog-confirm; click @left-sounds-toggle; "
        "wait 20; shot " + shot + "; move 800,500; scroll 0,-3; wait 20; scroll 0,-3; wait 20; scroll 0,-3; wait 20",
        "settings left sound 5 ");
    const auto lines = test::frame_log_texts(log);
    std::size_t status = 0;
    while (status < lines.size() && (lines[status].rfind("settings status ", 0) != 0 ||
                                     lines[status].find(" 6 could not be normalized: ") == std::string::npos))
        ++status;
    ASSERT_LT(status, lines.size()) << log;
    EXPECT_NE(lines[status].find(" \u00b7 and 3 more"), std::string::npos) << lines[status];
    // Each sound once, in the reply's order, with a reason of its own words.
    std::vector<std::string> listed(6);
    for (const auto& line : lines) {
        int i = -1;
        char rest[512] = {};
        if (std::sscanf(line.c_str(), "settings left sound %d %511[^\n]", &i, rest) != 2 || i < 0 || i >= 6) continue;
        EXPECT_TRUE(listed[std::size_t(i)].empty()) << "listed twice: " << line;
        listed[std::size_t(i)] = rest;
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto colon = listed[i].find(": ");
        ASSERT_NE(colon, std::string::npos) << i << " was never shown: " << log;
        names.push_back(listed[i].substr(0, colon));
        EXPECT_GT(listed[i].size(), colon + 10) << "no reason: " << listed[i];
        EXPECT_EQ(listed[i].find(names.back(), colon), std::string::npos) << "named twice: " << listed[i];
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, broken);
    // The first three the notice names are the list's first three, each once.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[status].find(names[i] + ": "), std::string::npos) << names[i];
        EXPECT_EQ(lines[status].find(names[i], lines[status].find(names[i]) + 1), std::string::npos) << lines[status];
    }
    EXPECT_EQ(log.find("settings left sound 6 "), std::string::npos) << "the levelled sound is listed";
}

}  // namespace
}  // namespace nb
