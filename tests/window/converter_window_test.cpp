// The Converter page in the real program under a private Xvfb server, with
// the real ffmpeg and a temporary data folder: files chosen in the dialog
// convert and are listed; a pasted link is downloaded by the real yt-dlp from
// a local server and converted again; a row expands and its download is
// deleted after the confirmation (or the deletion's failure is shown), taken
// into the library or sent to a stand-in DaVinci Resolve; at the narrowest
// window a row keeps its name and the empty queue shows its tile and caption
// whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/ui.h"
#include "app/layout/page_layout.h"
#include "app/look/theme.h"
#include "app/model/settings.h"
#include "base/json_util.h"
#include "support/fake_resolve.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1400.0f;
constexpr float kHeight = 900.0f;

// Where the page's parts lie at 1400 × 900 in the default look, from the
// page's own measures.
struct ConverterGeometry {
    Rect content;
    Rect column;
    Rect card;
    ConverterGeometry() {
        const AppSettings s = default_app_settings();
        content = compute_window_layout(s, true, false, Rect{0, 0, kWidth, kHeight}).content;
        const float pad = 20.0f;
        const float top = content.min_y + 92.0f;
        const float inner_l = content.min_x + pad, inner_r = content.max_x - pad;
        const float w = std::max(std::min(0.4f * (inner_r - inner_l), 400.0f), 320.0f);
        column = Rect{inner_l, top, inner_l + w, content.max_y - pad};
        card = Rect{column.max_x + 14.0f, top, inner_r, content.max_y - pad};
    }
    // The "From files" tab: the right half of the tabs under the card's header.
    std::pair<float, float> files_tab() const {
        return {column.min_x + 16.0f + (column.width() - 32.0f) * 0.75f, column.min_y + 16.0f + 34.0f + 14.0f + 16.0f};
    }
    std::pair<float, float> drop_zone() const {
        return {center_x(column), column.min_y + 16.0f + 34.0f + 14.0f + 32.0f + 14.0f + 59.0f};
    }
    // The first download row (the list's header line is 42 high).
    float first_row_y() const { return card.min_y + 54.0f + 42.0f + 29.0f; }
    std::pair<float, float> first_row() const { return {card.min_x + 200.0f, first_row_y()}; }
    // The expanded row's action line: source line (18), facts, buttons.
    float actions_y() const { return first_row_y() + 29.0f + 2.0f + 18.0f + 10.0f + 46.0f + 12.0f + 14.0f; }
    std::pair<float, float> add_button() const { return {card.min_x + 8.0f + 8.0f + 12.0f + 30.0f, actions_y()}; }
    std::pair<float, float> delete_button() const { return {card.max_x - 8.0f - 8.0f - 12.0f - 25.0f, actions_y()}; }
    // The confirmation's red button: the dialog (420 wide, about 174 high with
    // a one-line title and a two-line message) is centred in the window; the
    // button's right edge is 20 inside it, its centre 32 above the bottom.
    std::pair<float, float> confirm_button() const {
        return {kWidth / 2.0f + 210.0f - 20.0f - 30.0f, kHeight / 2.0f + 87.0f - 32.0f};
    }
};

std::string point(std::pair<float, float> p) {
    std::ostringstream out;
    out << std::lround(p.first) << "," << std::lround(p.second);
    return out.str();
}

class ConverterWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        std::filesystem::create_directories(dir.file("home"));
        const char* path = getenv("PATH");
        path_ = path ? path : "";
    }
    std::map<std::string, std::optional<std::string>> env(const std::string& script) {
        auto e = test::program_env(xvfb.display(), dir.path());
        e["NB_SCENE"] = "converter";
        e["NB_SCRIPT"] = script;
        e["PATH"] = dir.file("bin") + ":" + path_;
        return e;
    }
    std::string log() { return test::read_file(dir.file("frames.log")); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // The page's last state line in the frame log.
    std::string last_state() {
        const std::string text = log();
        const auto at = text.rfind("converter jobs=");
        if (at == std::string::npos) return {};
        return text.substr(at, text.find('\n', at) - at);
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n += 1;
        return n;
    }
    template <typename Done>
    bool wait_for(test::WindowProgram& program, Done done) {
        const auto deadline = Clock::now() + test::scaled(100s);
        while (Clock::now() < deadline) {
            if (done()) return true;
            if (!program.running()) return done();
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void stop(test::WindowProgram& program) {
        kill(program.pid(), SIGTERM);
        const test::ProgramRun run = program.wait(20s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
    }
    // A stand-in file dialog that answers `paths`, one a line.
    void install_dialog(const std::vector<std::string>& paths) {
        std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("dialog-args.txt") + "'\n";
        for (const auto& p : paths) body += "echo '" + p + "'\n";
        test::write_script(dir.file("bin/zenity"), body);
    }
    std::string downloads() const { return dir.file("home/downloads"); }
    // True once some state line of the page holds every one of `parts`.
    bool some_state_holds(const std::vector<std::string>& parts) {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("converter jobs=") == std::string::npos) continue;
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& p) { return line.find(p) != std::string::npos; }))
                return true;
        }
        return false;
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    ConverterGeometry page;
    std::string path_;
};

TEST_F(ConverterWindowTest, ChosenFilesConvertToWavAndTheirNamesStayApart) {
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    test::make_tone(dir.file("a/take.mp3"), 1.0, 440);
    test::make_tone(dir.file("b/take.mp3"), 1.0, 660);
    install_dialog({dir.file("a/take.mp3"), dir.file("b/take.mp3")});
    const std::string shot = dir.file("converted.png");
    const std::string script = "wait 20; click " + point(page.files_tab()) + "; wait 10; click " +
                               point(page.drop_zone()) + "; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    // Both jobs done and both files listed, in the page's last state line.
    ASSERT_TRUE(wait_for(program, [&] {
        const std::string line = last_state();
        return count(line, "[done wav ") == 2 && count(line, "{take.wav") == 1 && count(line, "{take (1).wav") == 1;
    })) << log() << test::read_file(dir.file("stderr.txt"));
    stop(program);

    const std::string args = test::read_file(dir.file("dialog-args.txt"));
    EXPECT_NE(args.find("--title=Choose files to convert"), std::string::npos) << args;
    EXPECT_NE(args.find("--multiple"), std::string::npos);
    EXPECT_NE(args.find("Audio and video | *.mp3 *.wav"), std::string::npos);
    EXPECT_NE(args.find("*.MPGA"), std::string::npos);
    for (const char* name : {"take.wav", "take (1).wav"}) {
        const std::string file = downloads() + "/" + name;
        ASSERT_TRUE(std::filesystem::exists(file)) << name;
        EXPECT_TRUE(std::filesystem::exists(file + ".meta.json")) << name;
        const auto probe = run_process_captured(
            "ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,codec_name", "-of", "csv=p=0", file},
            std::nullopt, std::chrono::seconds(30));
        ASSERT_TRUE(probe.ok());
        EXPECT_NE(probe->stdout_bytes.find("pcm_s24le,48000"), std::string::npos) << probe->stdout_bytes;
    }
}

TEST_F(ConverterWindowTest, AnExpandedRowDeletesItsDownloadAfterTheConfirmation) {
    std::filesystem::create_directories(downloads());
    test::make_tone(downloads() + "/gone.wav", 0.5, 440);
    test::write_file(downloads() + "/gone.wav.meta.json", R"({"title":"Gone","sourceFile":"gone.mp3"})");
    const std::string shot_open = dir.file("expanded.png"), shot_confirm = dir.file("confirm.png");
    const std::string script = "wait 30; click " + point(page.first_row()) + "; wait 20; shot " + shot_open +
                               "; click " + point(page.delete_button()) + "; wait 20; shot " + shot_confirm +
                               "; click " + point(page.confirm_button()) + "; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("expanded=gone.wav"); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return logged("dialog=Delete download?"); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return logged("converter jobs=0 files=0 expanded=gone.wav"); })) << log();
    stop(program);
    EXPECT_FALSE(std::filesystem::exists(downloads() + "/gone.wav"));
    EXPECT_FALSE(std::filesystem::exists(downloads() + "/gone.wav.meta.json"));
}

TEST_F(ConverterWindowTest, AnExpandedRowTakesItsDownloadIntoTheLibrary) {
    std::filesystem::create_directories(downloads());
    test::make_tone(downloads() + "/door slam.wav", 0.5, 440);
    const std::string script = "wait 30; click " + point(page.first_row()) + "; wait 20; click " +
                               point(page.add_button()) + "; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("notice=door slam.wav was added to your library."); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return logged("converter jobs=0 files=0"); })) << log();
    stop(program);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("home/data/nimbrel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, category FROM sounds", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "door slam");
    EXPECT_FALSE(rows[0].second.empty());
}

// Served to the real yt-dlp: a two-second AAC tone.
class ConverterLinkTest : public ConverterWindowTest {
protected:
    void SetUp() override {
        ConverterWindowTest::SetUp();
        test::make_media({"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-c:a", "aac", media.file("rain.m4a")});
        server.emplace(media.path());
        test::install_ytdlp_wrapper(dir.file("home/tools"), *server);
    }
    test::TempDir media;
    std::optional<test::LocalMediaServer> server;
};

TEST_F(ConverterLinkTest, APastedLinkIsDownloadedListedWithItsTitleAndConvertedToWav) {
    const std::string link = "https://www.youtube.com/watch?v=rain.m4a";
    // The row's convert button makes a clean copy in the files tab's format, WAV by default.
    const std::string script = "click @converter-links; type " + link +
                               "; click @converter-convert; click @download-rain.mp3; click @converter-act-convert; "
                               "wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return some_state_holds({"[done mp3 " + link + "]", "{rain.mp3 title=rain}"}); }))
        << log() << test::read_file(dir.file("stderr.txt"));
    // The row was in the queue before it was done.
    EXPECT_TRUE(some_state_holds({"jobs=1 ", "[pending mp3 " + link + "]"}) ||
                some_state_holds({"jobs=1 ", "[downloading mp3 " + link + "]"}) ||
                some_state_holds({"jobs=1 ", "[converting mp3 " + link + "]"}))
        << log();
    ASSERT_TRUE(wait_for(program, [&] {
        const std::string line = last_state();
        return count(line, "[done ") == 2 && line.find("[done wav rain.mp3]") != std::string::npos &&
               line.find("{rain.wav") != std::string::npos && line.find("{rain.mp3 title=rain}") != std::string::npos;
    })) << log() << test::read_file(dir.file("stderr.txt"));
    stop(program);

    const auto sidecar = json_parse(test::read_file(downloads() + "/rain.mp3.meta.json"));
    ASSERT_TRUE(sidecar.has_value());
    EXPECT_EQ((*sidecar)["sourceUrl"], link);
    EXPECT_EQ(test::probe_audio(downloads() + "/rain.mp3").codec, "mp3");
    const test::ProbedAudio wav = test::probe_audio(downloads() + "/rain.wav");
    EXPECT_EQ(wav.codec, "pcm_s24le");
    EXPECT_EQ(wav.sample_rate, "48000");
}

TEST_F(ConverterWindowTest, AFailedDeletionShowsItsReasonAndTheListIsReadAgain) {
    // A folder named like a download is listed, but no deletion removes it;
    // the deletion still takes its sidecar, so the list read afterwards shows
    // it without the title.
    std::filesystem::create_directories(downloads() + "/stuck.wav");
    test::write_file(downloads() + "/stuck.wav.meta.json", R"({"title":"Stuck"})");
    const std::string script = "click @download-stuck.wav; click @converter-act-delete; click @dialog-confirm; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return some_state_holds({"dialog=Delete download?", "{stuck.wav title=Stuck}"}); }))
        << log();
    ASSERT_TRUE(wait_for(program, [&] {
        return last_state() == "converter jobs=0 files=1 {stuck.wav} expanded=stuck.wav "
                               "notice=Could not delete stuck.wav: Is a directory";
    })) << log();
    stop(program);
    EXPECT_TRUE(std::filesystem::is_directory(downloads() + "/stuck.wav"));
}

TEST_F(ConverterWindowTest, AnAlignedSendToResolveCarriesTheChosenTrackAndShowsTheAnswer) {
    std::filesystem::create_directories(downloads());
    const std::string media = downloads() + "/boom.wav";
    test::make_tone(media, 0.5, 440);
    test::write_file(dir.file("home/settings.json"),
                     R"({"resolveTrack": 5, "resolveAlignTrack": 4, "resolveMuteA1": true})");
    // Resolve finds the clip in its pool, a video under the playhead, and an
    // alignment that moved the reference by 5 frames and the new clip by 12.
    Json clip = Json::object();
    clip["File Path"] = media;
    clip["Frames"] = "";
    clip["Duration"] = "00:00:02:00";
    clip["FPS"] = "25";
    const Json scenario = json_parse(R"({"video": [[], [{"name": "Interview", "start": 86000, "end": 87000,
        "linked": [{"name": "Interview audio", "start": 86000, "end": 87000, "track": 1}]}]],
        "align": {"ok": true, "reference": 5, "new": 12}})").value();
    Json full = scenario;
    full["pool"] = Json{{"clips", Json::array({clip})}};
    test::write_file(dir.file("scenario.json"), json_dump(full));
    std::filesystem::create_directories(dir.file("Scripting/Modules"));
    test::write_file(dir.file("Scripting/Modules/DaVinciResolveScript.py"), test::kFakeResolveModule);
    test::write_file(dir.file("fusionscript.so"), "");

    auto e = env("click @download-boom.wav; click @converter-act-align; wait 1000000");
    e["RESOLVE_SCRIPT_API"] = dir.file("Scripting");
    e["RESOLVE_SCRIPT_LIB"] = dir.file("fusionscript.so");
    e["FAKE_RESOLVE_SCENARIO"] = dir.file("scenario.json");
    e["FAKE_RESOLVE_LOG"] = dir.file("resolve-calls.log");
    test::WindowProgram program(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    const std::string answer = "Added to A4 and aligned to Interview (moved +7 frames) \u00b7 A1 muted";
    ASSERT_TRUE(wait_for(program, [&] { return logged("expanded=boom.wav notice=" + answer); }))
        << log() << test::read_file(dir.file("resolve-calls.log"));
    stop(program);
    const std::string calls = test::read_file(dir.file("resolve-calls.log"));
    // The script's arguments: the file, the track, no dry run, align, mute A1.
    EXPECT_EQ(count(calls, "argv|"), 1) << calls;
    EXPECT_NE(calls.find("argv|" + media + "|4|0|1|1\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("SetPosition|new|4|"), std::string::npos) << calls;
}

// Offline: yt-dlp cannot resolve the site's name. The row says so in the
// user's words, whole, and its hover text adds the tool's own words.
TEST_F(ConverterWindowTest, AnUnreachableSitesRowShowsTheWholeSentenceAndItsHoverTextTheToolsWords) {
    const std::string tool_text =
        "ERROR: [youtube] abc: Failed to resolve 'www.youtube.com' ([Errno -3] Temporary failure in name resolution)";
    test::write_script(dir.file("home/tools/yt-dlp"), "#!/bin/sh\necho \"" + tool_text + "\" >&2\nexit 1\n");
    const std::string link = "https://www.youtube.com/watch?v=abc";
    const std::string sentence = "Could not reach the site. Check your internet connection and try again.";
    // The pointer rests on the row from when it is drawn.
    const std::string script =
        "click @converter-links; type " + link + "; click @converter-convert; move @queue-row-0; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    const std::string row = "queue row " + link + " error shows \"";
    const std::string tooltip = "tooltip \"" + sentence;
    ASSERT_TRUE(wait_for(program, [&] { return logged(row) && logged(tooltip); })) << log();
    stop(program);
    const std::string text = log();
    const auto at = text.find(row) + row.size();
    EXPECT_EQ(text.substr(at, text.find('\n', at) - at), sentence + "\"") << "the row shows the sentence alone";
    const auto tip = text.find(tooltip);
    EXPECT_EQ(text.substr(tip, text.find('\n', tip) - tip), tooltip + "\\n\\n" + tool_text + "\"");
}

TEST_F(ConverterWindowTest, ConvertWithoutASupportedLinkSaysWhy) {
    const std::string shot = dir.file("no-link.png");
    const std::string script = "wait 20; click @converter-links; type just some words; wait 4; click @converter-convert; "
                               "wait 10; shot " + shot + "; wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] {
        return some_state_holds({"link_error=Add a supported TikTok, Instagram, or YouTube link."});
    })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return logged("shot done"); })) << log();
    stop(program);
    EXPECT_TRUE(some_state_holds({"converter jobs=0 files=0"})) << "nothing was sent";
    // The message is painted in the error red under the link box.
    const auto image = test::read_screenshot(shot);
    ASSERT_TRUE(image);
    int red = 0;
    for (int y = int(page.column.min_y); y < int(page.column.min_y) + 300; ++y) {
        for (int x = int(page.column.min_x); x < int(page.column.max_x); ++x) {
            const unsigned char* p = image->at(x, y);
            if (p[0] > 200 && p[0] - p[1] > 70 && p[0] - p[2] > 70) ++red;
        }
    }
    EXPECT_GT(red, 40) << "red message pixels";
}

TEST_F(ConverterWindowTest, AtTheNarrowestWindowARowShowsItsNameAndAClickAfterItOpensTheRow) {
    std::filesystem::create_directories(downloads());
    const std::string name = "Thunder rolling over the hills at night.wav";
    test::make_tone(downloads() + "/" + name, 0.5, 440);
    auto e = env("");
    e.erase("NB_SCRIPT");  // real input only
    test::WindowProgram program(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("{" + name + "}"); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return test::resize_window_titled(xvfb.display(), "Nimbrel", 900, 900); }));

    // The row as the narrow window draws it once the fonts are in: its name
    // over two rows ("Thunder rolling over / the hills…"), whole or cut with an ellipsis.
    const std::string prefix = "download " + name + " shows \"";
    std::string shown;
    int badge_x = 0, mid_y = 0;
    ASSERT_TRUE(wait_for(program, [&] {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(prefix);
            const auto end = at == std::string::npos ? at : line.rfind("\" badge at ");
            if (end == std::string::npos) continue;
            shown = line.substr(at + prefix.size(), end - at - prefix.size());
            std::sscanf(line.c_str() + end, "\" badge at %d,%d", &badge_x, &mid_y);
        }
        return badge_x > 0 && badge_x < 900 && shown.find(" / ") != std::string::npos;
    })) << log();
    EXPECT_EQ(shown.rfind("Thunder rolling", 0), 0u) << shown;
    std::string joined = shown;
    joined.replace(joined.find(" / "), 3, " ");
    EXPECT_TRUE(joined == name || (joined.size() >= 3 && joined.substr(joined.size() - 3) == "\u2026")) << shown;

    // A click 30 px before the format badge, on the name's room, where the
    // Resolve buttons shown only under the pointer would stand.
    const std::string click = "DISPLAY=" + xvfb.display() + " xdotool search --name '^Nimbrel$' mousemove --window %1 " +
                              std::to_string(badge_x - 30) + " " + std::to_string(mid_y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(wait_for(program, [&] { return some_state_holds({"expanded="}) || some_state_holds({"notice="}); }))
        << log();
    stop(program);
    EXPECT_TRUE(some_state_holds({"expanded=" + name})) << log();
    EXPECT_FALSE(some_state_holds({"notice="})) << "nothing was sent to Resolve";
}

TEST_F(ConverterWindowTest, AtTheNarrowestWindowTheEmptyQueuesTileAndCaptionShowWholeWithEveryTextSize) {
    struct Case {
        std::string font_size;
        int width, height;
    };
    for (const Case& c : {Case{"large", 900, 700}, Case{"default", 900, 700}}) {
        SCOPED_TRACE(c.font_size);
        const std::string folder = dir.file(c.font_size);
        std::filesystem::create_directories(folder + "/home");
        AppSettings settings = default_app_settings();
        settings.font_size = c.font_size;
        test::write_file(folder + "/home/settings.json", app_settings_to_json(settings).dump(2));
        // The page is laid out in points: the window's size over the zoom of the text size.
        const float zoom = build_theme(settings).text_size / 14.0f;
        const float window_bottom = float(c.height) / zoom;
        auto e = test::program_env(xvfb.display(), folder);
        e["NB_SCENE"] = "converter";
        test::WindowProgram program(NIMBREL_PROGRAM, e, folder + "/stderr.txt");
        // Resized once the page is drawn: a window resized while it is still
        // being set up may be given its first size again, and keep it.
        ASSERT_TRUE(wait_for(program, [&] {
            return test::read_file(folder + "/frames.log").find("queue empty ") != std::string::npos;
        }));
        ASSERT_TRUE(wait_for(program, [&] {
            return test::resize_window_titled(xvfb.display(), "Nimbrel", c.width, c.height);
        }));
        // The empty state as the resized, zoomed window draws it: its last
        // place once the visible list ends inside the window.
        std::string places;
        Rect tile, caption, list;
        const bool drawn = wait_for(program, [&] {
            const std::string text = test::read_file(folder + "/frames.log");
            const auto at = text.rfind("queue empty ");
            if (at == std::string::npos) return false;
            places = text.substr(at, text.find('\n', at) - at);
            const auto in = places.rfind(" in ");
            if (in == std::string::npos ||
                std::sscanf(places.c_str() + in, " in %f,%f,%f,%f", &list.min_x, &list.min_y, &list.max_x,
                            &list.max_y) != 4)
                return false;
            return list.max_y <= window_bottom;
        });
        stop(program);
        if (!drawn) {
            // What the window last did, for a run that never drew the list.
            const std::string frames = test::read_file(folder + "/frames.log");
            const auto from = frames.size() > 4000 ? frames.size() - 4000 : 0;
            FAIL() << "the empty list was never drawn inside the window: " << places << "\nthe frame log ends:\n"
                   << frames.substr(from) << "\nstandard error:\n" << test::read_file(folder + "/stderr.txt");
        }
        ASSERT_EQ(std::sscanf(places.c_str(), "queue empty tile %f,%f,%f,%f caption %f,%f,%f,%f", &tile.min_x,
                              &tile.min_y, &tile.max_x, &tile.max_y, &caption.min_x, &caption.min_y, &caption.max_x,
                              &caption.max_y),
                  8)
            << places;
        for (const Rect* r : {&tile, &caption}) {
            EXPECT_GE(r->min_y, list.min_y) << places;
            EXPECT_LE(r->max_y, list.max_y) << places;
            EXPECT_GE(r->min_x, list.min_x) << places;
            EXPECT_LE(r->max_x, list.max_x) << places;
        }
        EXPECT_GT(caption.height(), 10.0f) << places;
    }
}

TEST_F(ConverterWindowTest, AtTheSmallestWindowWithTheLargestTextRowsKeepTheirFirstWordsAndButtonsStayWhole) {
    AppSettings settings = default_app_settings();
    settings.font_size = "large";
    test::write_file(dir.file("home/settings.json"), app_settings_to_json(settings).dump(2));
    const float zoom = build_theme(settings).text_size / 14.0f;
    std::filesystem::create_directories(downloads());
    const std::vector<std::string> names = {"Thunder rolling over the hills at night with distant rain.wav",
                                            "Heavy wooden door slam in a large stone hall reverb.mp3",
                                            "Crowd cheering in a stadium after the winning goal, long take.wav"};
    for (const auto& name : names) test::make_tone(downloads() + "/" + name, 0.5, 440);
    auto e = env("");
    e.erase("NB_SCRIPT");  // real input only
    test::WindowProgram program(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("{" + names[0] + "}"); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return test::resize_window_titled(xvfb.display(), "Nimbrel", 900, 600); }));

    // What each row shows once the small window draws it, and where its badge is.
    struct Shown {
        std::string text;
        int badge_x = 0, badge_y = 0;
    };
    std::map<std::string, Shown> rows;
    auto read_rows = [&] {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            for (const auto& name : names) {
                const std::string prefix = "download " + name + " shows \"";
                const auto at = line.find(prefix);
                const auto end = at == std::string::npos ? at : line.rfind("\" badge at ");
                if (end == std::string::npos) continue;
                Shown& r = rows[name];
                r.text = line.substr(at + prefix.size(), end - at - prefix.size());
                std::sscanf(line.c_str() + end, "\" badge at %d,%d", &r.badge_x, &r.badge_y);
            }
        }
    };
    // The page is laid out in points: 900 px over the zoom of the text size.
    const float right = 900.0f / zoom;
    ASSERT_TRUE(wait_for(program, [&] {
        read_rows();
        return rows.size() == names.size() && std::all_of(rows.begin(), rows.end(), [&](const auto& r) {
                   return r.second.badge_x > 0 && r.second.badge_x < right;
               });
    })) << log();
    for (const auto& name : names) {
        // "Thunder / rolling ov…" reads "Thunder rolling ov…": the first two words whole.
        std::string text = rows[name].text;
        for (auto at = text.find(" / "); at != std::string::npos; at = text.find(" / ")) text.replace(at, 3, " ");
        const std::string first_words = name.substr(0, name.find(' ', name.find(' ') + 1));
        EXPECT_EQ(text.rfind(first_words, 0), 0u) << name << " shows \"" << rows[name].text << "\"";
    }

    // The first row opened by a click before its badge: every action button whole inside the row.
    const Shown& first = rows[names[0]];
    const std::string click = "DISPLAY=" + xvfb.display() + " xdotool search --name '^Nimbrel$' mousemove --window %1 " +
                              std::to_string(int((float(first.badge_x) - 30.0f) * zoom)) + " " +
                              std::to_string(int(float(first.badge_y) * zoom)) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    std::string actions;
    ASSERT_TRUE(wait_for(program, [&] {
        const std::string text = log();
        const auto at = text.rfind("download actions ");
        if (at == std::string::npos) return false;
        actions = text.substr(at, text.find('\n', at) - at);
        return true;
    })) << log();
    stop(program);
    EXPECT_TRUE(some_state_holds({"expanded=" + names[0]})) << log();
    float left_edge = 0, right_edge = 0;
    const auto in = actions.rfind(" in ");
    ASSERT_NE(in, std::string::npos) << actions;
    ASSERT_EQ(std::sscanf(actions.c_str() + in, " in %f,%f", &left_edge, &right_edge), 2) << actions;
    EXPECT_LE(right_edge, right) << actions;
    for (const char* id : {"act-add", "act-resolve", "act-align", "act-show", "act-delete"}) {
        const auto at = actions.find(std::string(" ") + id + "=");
        ASSERT_NE(at, std::string::npos) << id << " in " << actions;
        Rect r;
        ASSERT_EQ(std::sscanf(actions.c_str() + at + std::strlen(id) + 2, "%f,%f,%f,%f", &r.min_x, &r.min_y, &r.max_x,
                              &r.max_y),
                  4);
        EXPECT_GE(r.min_x, left_edge) << id << " in " << actions;
        EXPECT_LE(r.max_x, right_edge) << id << " in " << actions;
        EXPECT_GE(r.width(), 28.0f) << id;
    }
}

TEST_F(ConverterWindowTest, AtTheSmallestWindowWithTheLargestTextTheSelectionBarKeepsItsCountWhole) {
    AppSettings settings = default_app_settings();
    settings.font_size = "large";
    test::write_file(dir.file("home/settings.json"), app_settings_to_json(settings).dump(2));
    const float zoom = build_theme(settings).text_size / 14.0f;
    std::filesystem::create_directories(downloads());
    for (const char* name : {"Thunder rolling over the hills", "Door slam", "Crowd cheering", "Glass break", "Rain"})
        test::make_tone(downloads() + "/" + name + ".wav", 0.5, 440);
    test::WindowProgram program(
        NIMBREL_PROGRAM, env("wait 30; click @converter-select; wait 10; click @converter-select-all; wait 1000000"),
        dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("{Rain.wav}"); })) << log();
    ASSERT_TRUE(wait_for(program, [&] { return test::resize_window_titled(xvfb.display(), "Nimbrel", 900, 600); }));
    // The bar as the small window draws it: its last line once the page,
    // laid out in points, ends inside the window's 900 px.
    const float right = 900.0f / zoom;
    std::string bar;
    float text_left = 0, text_right = 0, buttons_left = 0;
    ASSERT_TRUE(wait_for(program, [&] {
        const std::string text = log();
        const auto at = text.rfind("selection shows \"");
        if (at == std::string::npos) return false;
        bar = text.substr(at, text.find('\n', at) - at);
        const auto where = bar.rfind("\" at ");
        return where != std::string::npos &&
               std::sscanf(bar.c_str() + where, "\" at %f..%f buttons from %f", &text_left, &text_right,
                           &buttons_left) == 3 &&
               buttons_left < right - 40.0f;
    })) << log();
    stop(program);
    const std::string shown = bar.substr(17, bar.rfind("\" at ") - 17);
    EXPECT_TRUE(shown == "5 selected" || shown == "5") << bar;
    EXPECT_LE(text_right, buttons_left) << bar;
}

TEST_F(ConverterWindowTest, AShowInFilesThatCannotStartShowsTheReason) {
    std::filesystem::create_directories(downloads());
    test::make_tone(downloads() + "/door.wav", 0.5, 440);
    // Found on PATH before the system's own, whatever this machine has: no
    // file manager answers on the bus, and the opener cannot start.
    test::write_script(dir.file("bin/gdbus"), "#!/bin/sh\nexit 1\n");
    test::write_script(dir.file("bin/xdg-open"), "#!" + dir.file("no-such-interpreter") + "\n");
    auto e = env("wait 30; click @download-door.wav; wait 10; click @converter-act-show; wait 1000000");
    test::WindowProgram program(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] {
        return logged("toast Could not show the file: no file manager could be started\n");
    })) << log() << test::read_file(dir.file("stderr.txt"));
    stop(program);
}

}  // namespace
}  // namespace nb
