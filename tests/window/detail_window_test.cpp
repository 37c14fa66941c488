// The detail panel, the confirmation dialog and the sound menu in the real
// program under a private Xvfb server, over a temporary library of real
// MP3 files: edits reach the library, a trim shortens the file on disk,
// deletions ask first, a refused save keeps what was typed, and the menu
// stays inside the window.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "app/model/app_parts.h"
#include "core/core_state.h"
#include "core/library_files.h"
#include "core/paths.h"
#include "core/rewrite/rewrite_file.h"
#include "core/transport.h"
#include "support/media_tools.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With motion off the panel is in place from its second frame.
constexpr const char* kOpenPanel = "wait 6; ";
// Scrolls the panel's body to its end (the trim and delete cards).
constexpr const char* kScrollPanel = "move 1150,500; scroll 0,-30; wait 6; ";

// Each test gets its own folder, X server and library of three tones. SetUp fills the library in
// this process; start() then runs the program on it with a script, wait_for() polls the program's
// log until a condition holds, and stop() ends it. Results are read from the log and from the
// library itself.
class DetailWindowTest : public ::testing::Test {
protected:
    // The core opened here is local to SetUp, so the library is closed again before a test starts
    // the program on it.
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::vector<std::string> files;
        int frequency = 300;
        for (const char* name : {"door knock", "glass break", "wind howl"}) {
            files.push_back(dir.file(std::string(name) + ".mp3"));
            // The tones are 470, 640 and 810 Hz, so the three files differ in content as well as
            // in name.
            test::make_tone(files.back(), 3.0, frequency += 170);
        }
        const ApiResponse imported = test::import_paths(*core, files);
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        // Motion off: the tests wait for frames, not for animations.
        test::write_file(paths.settings_path, R"({"animationSpeed": "off"})");
    }

    // Reads the whole file again at each call, so a polling caller sees the lines the program has
    // added since.
    std::string log() { return test::read_file(dir.file("frames.log")); }
    // True from the first time the text appears, and it stays true. For a state that can come
    // back, such as a dialog closing twice, use last() instead.
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // The last line holding `prefix`, from it on.
    std::string last(const std::string& prefix) {
        // One copy of the log serves both searches, so the position found stays valid while the
        // program goes on writing.
        const std::string text = log();
        const auto at = text.rfind(prefix);
        if (at == std::string::npos) return {};
        // If the line has no newline yet, find gives npos and the length becomes huge; substr cuts
        // that down to the end of the text.
        return text.substr(at, text.find('\n', at) - at);
    }
    // Polls every 50 ms until done() holds, the program ends or the scaled 90 s run out. done()
    // may be called many times, so it should do no more than look.
    template <typename Done>
    bool wait_for(test::WindowProgram& program, Done done) {
        const auto deadline = Clock::now() + test::scaled(90s);
        while (Clock::now() < deadline) {
            if (done()) return true;
            // A program that has ended may have written its last lines after the check above, so
            // the condition is asked once more before giving up.
            if (!program.running()) return done();
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The long wait added to the script keeps the program running after the test's own steps, so
    // its log and library can be checked before stop(). An empty scene leaves NB_SCENE unset.
    std::unique_ptr<test::WindowProgram> start(const std::string& scene, const std::string& script) {
        auto e = test::program_env(xvfb.display(), dir.path());
        if (!scene.empty()) e["NB_SCENE"] = scene;
        e["NB_SCRIPT"] = script + "; wait 1000000";
        return std::make_unique<test::WindowProgram>(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    }
    // Asks the program to end with SIGTERM and gives it 20 s. Tests call this before their final
    // look at the library, so the row they read is what the program left behind.
    void stop(test::WindowProgram& program) {
        kill(program.pid(), SIGTERM);
        const test::ProgramRun run = program.wait(20s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
    }
    // The library's row for the sound, or null once it is gone.
    Json sound_row(std::int64_t id) {
        auto core = create_core_state(paths);
        if (!core) return Json();
        const ApiResponse r = handle_api_request(*core, "GET", "/api/sounds/" + std::to_string(id), {}, Json());
        return r.status == 200 ? r.body : Json();
    }
    // The sound the panel shows, from its state line.
    std::int64_t shown_id() {
        static const std::regex re(R"(detail state id=(\d+) )");
        std::smatch m;
        const std::string line = last("detail state id=");
        return std::regex_search(line, m, re) ? std::stoll(m[1]) : 0;
    }
    // Moves on by one character after each hit, so overlapping occurrences count too.
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n += 1;
        return n;
    }
    // stod stops at the first character that cannot belong to the number, so the rest of the line
    // does no harm. A missing key gives -1.0, which is also below any positive limit a caller
    // compares it with.
    static double number_after(const std::string& line, const std::string& key) {
        const auto at = line.find(key);
        return at == std::string::npos ? -1.0 : std::stod(line.substr(at + key.size()));
    }
    // Asks ffprobe for the file's own duration, independent of what the library has stored. -1.0
    // means that ffprobe could not be run.
    static double probed_seconds(const std::string& file) {
        auto out = run_process_captured("ffprobe",
                                        {"-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", file},
                                        std::nullopt, 30s);
        return out ? std::stod(out->stdout_bytes) : -1.0;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the X
    // server.
    test::TempDir dir;
    test::Xvfb xvfb;
    AppPaths paths;
};

TEST_F(DetailWindowTest, EditsAreSavedToTheLibraryAndLeaveTheFileAlone) {
    // The two spaces after "type" matter: one ends the command's name and the other is typed, so
    // the name gains " slam". The tags are typed one after another with no click between them,
    // which works just when Enter leaves the field focused. "storm" comes twice to try the
    // duplicate.
    auto program = start("detail", std::string(kOpenPanel) +
                                       "click @detail-name; key End; type  slam; click @detail-new-tag; type thunder; "
                                       "key Enter; wait 4; type storm; key Enter; wait 4; type storm; key Enter; "
                                       "wait 4; click @detail-category; wait 6; move @detail-category-cinematic; wait 4; "
                                       "click @detail-category-cinematic; wait 6; move @detail-save; wait 4; click @detail-save");
    // The id is known only from the log, so the row cannot be read before the panel has shown
    // itself.
    ASSERT_TRUE(wait_for(*program, [&] { return shown_id() != 0; })) << log();
    const std::int64_t id = shown_id();
    // Read as soon as the panel is up, because the script goes on to the save by itself.
    const Json before = sound_row(id);
    const std::string file = before.value("filepath", "");
    // A digest taken before the save shows afterwards whether the audio file was rewritten.
    const auto digest = sha256_of_file(file);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(wait_for(*program, [&] { return last("detail state").find("saved=1") != std::string::npos; })) << log();
    const std::string state = last("detail state");
    stop(*program);

    const Json after = sound_row(id);
    EXPECT_EQ(after.value("name", ""), before.value("name", "") + " slam");
    EXPECT_EQ(after.value("category", ""), "Cinematic");
    // The expected list is the old tags, then the two new ones in the order typed, with "storm"
    // once.
    std::vector<std::string> tags = before["tags"].get<std::vector<std::string>>();
    tags.push_back("thunder");
    tags.push_back("storm");
    EXPECT_EQ(after["tags"].get<std::vector<std::string>>(), tags) << "Enter kept the field focused; the repeat was refused";
    EXPECT_NE(state.find("dirty=0"), std::string::npos) << state;
    EXPECT_NE(state.find("new_tag=\"storm\""), std::string::npos) << "the refused duplicate stays in the field: " << state;
    EXPECT_EQ(sha256_of_file(file), digest) << "the file on disk is untouched";
    EXPECT_EQ(after.value("filepath", ""), file);
}

TEST_F(DetailWindowTest, ATrimIsPreviewedConfirmedAndShortensTheFile) {
    // The body is scrolled twice because opening the trim card makes it longer, which puts the
    // card's controls below the view again. The click on the start slider moves its knob to the
    // place clicked, near the middle of the 3 s.
    auto program = start("detail", std::string(kOpenPanel) + kScrollPanel +
                                       "click @detail-trim-header; wait 6; " + kScrollPanel +
                                       "click @detail-trim-start; wait 6; move @detail-preview; wait 4; "
                                       "click @detail-preview; wait 4; move @detail-apply-trim; wait 4; "
                                       "click @detail-apply-trim; wait 6; move @dialog-confirm; wait 4; "
                                       "click @dialog-confirm");
    // busy=1 shows that Confirm was pressed and the request is on its way.
    ASSERT_TRUE(wait_for(*program, [&] { return logged("dialog state \"Apply trim?\" busy=1"); })) << log();
    const std::int64_t id = shown_id();
    // The range as it was confirmed.
    static const std::regex range_re(R"(trim=([0-9.]+)-([0-9.]+))");
    std::smatch m;
    // The range has to be taken now: once the reply is merged, the panel shows the whole new sound
    // as its range.
    const std::string confirmed = last("detail state");
    ASSERT_TRUE(std::regex_search(confirmed, m, range_re)) << confirmed;
    const double start = std::stod(m[1]), end = std::stod(m[2]);
    EXPECT_GT(start, 0.5);
    EXPECT_NEAR(end, 3.0, 0.1);
    EXPECT_TRUE(logged(" preview=1")) << "the preview ran";
    // The dialog must be gone and the duration must have dropped from 3.0. The first condition
    // alone would say nothing about whether the trim worked.
    ASSERT_TRUE(wait_for(*program, [&] {
        return logged("dialog state none") && number_after(last("detail state"), "duration=") < 2.9;
    })) << log();
    const double shown = number_after(last("detail state"), "duration=");
    // The space after the id keeps a longer id that starts with the same digits from matching.
    const std::string card = last("card " + std::to_string(id) + " ");
    stop(*program);

    const Json row = sound_row(id);
    const double probed = probed_seconds(row.value("filepath", ""));
    // An MP3 holds whole frames and some encoder padding, so the length is compared loosely here.
    EXPECT_NEAR(probed, end - start, 0.15) << "the file is shorter by what was cut";
    EXPECT_NEAR(shown, row.value("duration", 0.0), 0.01) << "the panel shows the new duration";
    // A cut from about 1.5 to 3.0 leaves about 1.5 s, which the card shows as 0:01.
    EXPECT_NE(card.find(" 0:01 "), std::string::npos) << "the list shows it too: " << card;
    EXPECT_NE(last("detail state").find("trim=0.000-"), std::string::npos) << "the range is the whole new sound";
}

// The end knob dragged past the end of its slider by the real pointer
// stands at the sound's end itself, not at the hundredth before it: a sound
// rarely lasts a whole number of hundredths, and the trim keeps every sample
// from the start chosen to the last one.
TEST_F(DetailWindowTest, AnEndHandleDraggedToTheEndKeepsEverySampleToTheEnd) {
    // 2.5046 s: the hundredth nearest the end lies 4.6 ms before it.
    constexpr std::int64_t kSamples = 110453;
    const std::string mp3 = dir.file("rain on tin.mp3");
    // The tone is cut by sample count and not by time, so the length is known to the sample.
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100", "-af",
                      "atrim=end_sample=" + std::to_string(kSamples), mp3});
    {
        // The one sound of the library, so that the panel opens on it.
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        // Removes the three sounds from SetUp through the API. The new file is imported after that
        // and is then the one sound in the list.
        for (const Json& sound : test::listed_sounds(*core)) {
            const std::string path = "/api/sounds/" + std::to_string(sound.value("id", std::int64_t{0}));
            ASSERT_EQ(handle_api_request(*core, "DELETE", path, {}, Json()).status, 200);
        }
        const ApiResponse imported = test::import_paths(*core, {mp3});
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        ASSERT_EQ(test::listed_sounds(*core).size(), 1u) << json_dump(imported.body);
    }
    // No other step waits 7, so "step wait 7" in the log marks the end of the scripted part. From
    // there on the real pointer takes over.
    auto program = start("detail", std::string(kOpenPanel) + kScrollPanel + "click @detail-trim-header; wait 6; " +
                                       kScrollPanel + "click @detail-trim-start; wait 7");
    ASSERT_TRUE(wait_for(*program, [&] { return logged("step wait 7"); })) << log();
    // The log gives places inside the window while xdotool works in screen coordinates, so the
    // window's own position has to be added.
    const auto window = test::wait_for_shown_window(program.get(), xvfb.display(), "Nimbrel");
    ASSERT_TRUE(window);
    const std::int64_t id = shown_id();
    const double listed = sound_row(id).value("duration", 0.0);
    // The library must list the exact length, 110453 / 44100 s. A duration rounded to hundredths
    // would leave nothing for this test to tell apart.
    ASSERT_NEAR(listed, static_cast<double>(kSamples) / 44100, 1e-9);

    // The screen place of the rectangle the log gives after `key` in `line`:
    // its middle, or its right end.
    struct Place {
        int x = 0, y = 0, right = 0;
    };
    auto place = [&](const std::string& line, const std::string& key) {
        const std::regex box_re(key + R"((-?\d+),(-?\d+),(-?\d+),(-?\d+))");
        std::smatch m;
        Place p;
        EXPECT_TRUE(std::regex_search(line, m, box_re)) << key << " in " << line;
        // EXPECT does not stop the lambda, so it returns here; the conversions below would throw
        // on empty groups.
        if (m.empty()) return p;
        p.x = window->x + (std::stoi(m[1]) + std::stoi(m[3])) / 2;
        p.y = window->y + (std::stoi(m[2]) + std::stoi(m[4])) / 2;
        p.right = window->x + std::stoi(m[3]);
        return p;
    };
    auto xdotool = [&](const std::string& args) { return test::run_xdotool(xvfb.display(), args); };
    // The trailing space lets several moves be joined into one xdotool command line.
    auto to = [](int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y) + " "; };
    // From the knob at the end, a little way back along its slider and then
    // well past its end, as a hand drags it.
    const Place end_knob = place(last("detail trim-end at"), " at ");
    // The press lands 8 px in from the slider's right end, on the knob. The pointer goes back to
    // 60 and 30 px from the end and then 40 px past it. The pauses give the program frames in
    // which it sees each place with the button held.
    xdotool(to(end_knob.right - 8, end_knob.y) + "mousedown 1 " + to(end_knob.right - 60, end_knob.y) + "sleep 0.1 " +
            to(end_knob.right - 30, end_knob.y) + "sleep 0.1 " + to(end_knob.right + 40, end_knob.y) +
            "sleep 0.1 mouseup 1");
    static const std::regex range_re(R"(trim=([0-9.]+)-([0-9.]+))");
    // The match holds iterators into state, so both live outside the lambda, and state must stay
    // unchanged until the last group has been read.
    std::smatch range;
    std::string state;
    ASSERT_TRUE(wait_for(*program, [&] {
        state = last("detail state");
        // This shows only that the drag arrived near the end. Whether it reached the very last
        // sample is settled by the sample counts below.
        return std::regex_search(state, range, range_re) && std::stod(range[2]) > listed - 0.01;
    })) << log();
    const double start = std::stod(range[1]);
    // The start has to be well inside the sound, since the wait for the shorter duration below
    // relies on a real cut.
    ASSERT_GT(start, 0.5) << state;

    const Place apply = place(last("detail apply-trim at"), " at ");
    xdotool(to(apply.x, apply.y) + "click 1");
    // The button's place is logged when the dialog is drawn, so the click has to wait for that
    // line.
    ASSERT_TRUE(wait_for(*program, [&] { return logged("dialog \"Apply trim?\" confirm at"); })) << log();
    const Place confirm = place(last("dialog \"Apply trim?\" confirm at"), " confirm at ");
    xdotool(to(confirm.x, confirm.y) + "click 1");
    // "dialog state none" can already stand in the log from before the dialog opened, so the
    // shorter duration is the deciding part. More than 0.5 s is cut, and the limit of 0.4 leaves
    // some room.
    ASSERT_TRUE(wait_for(*program, [&] {
        return logged("dialog state \"Apply trim?\" busy=1") && logged("dialog state none") &&
               number_after(last("detail state"), "duration=") < listed - 0.4;
    })) << log();
    stop(*program);

    // The MP3 encoder's own count for those samples: the same range cut by
    // ffmpeg from the same source, to the end of its audio.
    const std::string reference = dir.file("reference.mp3");
    // The start is turned into a sample index, for example 1.25 s into 55125. Encoding the
    // reference as MP3 as well puts the encoder's padding into both counts, so they can be
    // compared exactly.
    test::make_media({"-i", mp3, "-af", "atrim=start_sample=" + std::to_string(std::llround(start * 44100)), "-codec:a",
                      "libmp3lame", "-b:a", "192k", reference});
    const test::DecodedCount kept = test::decoded_count(sound_row(id).value("filepath", ""));
    // Sample counts can be compared only at the same rate.
    ASSERT_EQ(kept.rate, 44100);
    EXPECT_EQ(kept.samples, test::decoded_count(reference).samples) << "every sample from the start chosen to the end";
}

// The trim card's handles stand where the sliders' knobs stand, and a sound
// opened after the panel was scrolled shows from the top.
TEST_F(DetailWindowTest, TheTrimHandlesStandOverTheKnobsAndANewSoundStartsAtTheTop) {
    // Both sliders are clicked so that both ends move, then Escape closes the panel while it is
    // still scrolled and the second card is opened. The wait of 12 occurs nowhere else in the
    // script and marks its end.
    auto program = start("detail", std::string(kOpenPanel) + kScrollPanel + "click @detail-trim-header; wait 6; " +
                                       kScrollPanel + "click @detail-trim-start; wait 6; click @detail-trim-end; " +
                                       "wait 6; key Escape; wait 6; click @card-1; wait 12");
    ASSERT_TRUE(wait_for(*program, [&] { return logged("step wait 12"); })) << log();
    // The matches collected below point into this copy, so it has to outlive them and stay
    // unchanged.
    const std::string text = log();
    stop(*program);

    // The places a name was logged at, in order.
    auto places = [&](const std::string& name) {
        std::vector<Rect> out;
        const std::regex re("detail " + name + R"( at (-?\d+),(-?\d+),(-?\d+),(-?\d+))");
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
            out.push_back(Rect{std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])});
        }
        return out;
    };
    // Handles and sliders are logged repeatedly as things move. The last entry of each list
    // belongs to the final layout of the trim card, so the three can be compared with one another.
    const auto handles = places("trim-handles"), starts = places("trim-start"), ends = places("trim-end");
    ASSERT_FALSE(handles.empty() || starts.empty() || ends.empty()) << text;
    static const std::regex state_re(R"(detail state id=(\d+) duration=([0-9.]+) trim=([0-9.]+)-([0-9.]+))");
    std::vector<std::smatch> states;
    for (std::sregex_iterator it(text.begin(), text.end(), state_re), end; it != end; ++it) states.push_back(*it);
    // The range before Escape: the last state with an edited range.
    const std::smatch* edited = nullptr;
    // A range that starts above 0 is an edited one; the sound opened afterwards starts at 0 and is
    // passed over. The loop keeps the last match, when both ends had been moved.
    for (const auto& m : states) {
        if (std::stod(m[3]) > 0.0) edited = &m;
    }
    ASSERT_TRUE(edited) << text;
    const double duration = std::stod((*edited)[2]), start = std::stod((*edited)[3]), end = std::stod((*edited)[4]);
    EXPECT_LT(end, duration - 0.1) << "the end was moved too";
    // A knob's centre runs 6 in from either end of its slider.
    auto knob = [&](const Rect& slider, double seconds) {
        // For a slider 212 wide at x 0 and a 3 s sound, 1.5 s gives 6 + 200 * 0.5 = 106.
        return slider.min_x + 6.0f + (slider.width() - 12.0f) * static_cast<float>(seconds / duration);
    };
    // The log holds whole pixels, so a difference of a pixel and a half is allowed.
    EXPECT_NEAR(handles.back().min_x, knob(starts.back(), start), 1.5f);
    EXPECT_NEAR(handles.back().max_x, knob(ends.back(), end), 1.5f);

    const auto plays = places("play");
    // The play button stands at the top of the body, so its height shows the scroll position:
    // first at rest, then moved up by scrolling, then at rest again for the next sound.
    ASSERT_GE(plays.size(), 3u) << text;
    // The panel slides in, so its first places differ only across.
    const float highest = std::min_element(plays.begin(), plays.end(), [](const Rect& a, const Rect& b) {
                              return a.min_y < b.min_y;
                          })->min_y;
    // y grows downwards, so a smaller min_y means that the button was moved up.
    EXPECT_LT(highest, plays.front().min_y) << "the body was scrolled";
    EXPECT_EQ(plays.back().min_y, plays.front().min_y) << "the next sound shows from the top";
    // Without a different id, the last comparison could hold merely because the first sound was
    // still shown.
    EXPECT_NE(states.back()[1].str(), states.front()[1].str()) << "another sound";
}

TEST_F(DetailWindowTest, DeletingFromTheMenuAsksFirstAndCancellingChangesNothing) {
    // The menu is opened twice for the same sound: the scene opens it first, and Delete is
    // cancelled; then a right click on the first card opens it again, and Delete is confirmed.
    auto program = start("menu", "wait 10; move @menu-delete; wait 4; click @menu-delete; wait 6; "
                                 "move @dialog-cancel; wait 4; click @dialog-cancel; wait 6; rclick @card-0; wait 6; "
                                 "move @menu-delete; wait 4; click @menu-delete; wait 6; move @dialog-confirm; wait 4; "
                                 "click @dialog-confirm");
    ASSERT_TRUE(wait_for(*program, [&] { return logged("step click @dialog-cancel"); })) << log();
    static const std::regex first_re(R"(library sounds (\d+))");
    std::smatch m;
    const std::string listed = last("library sounds");
    ASSERT_TRUE(std::regex_search(listed, m, first_re)) << listed;
    // The first id in the list line belongs to the first card, which is the sound the script asks
    // to delete.
    const std::int64_t id = std::stoll(m[1]);
    // The path is read while the row still exists; after the deletion there would be nothing to
    // look it up in.
    const std::string file = sound_row(id).value("filepath", "");
    // This step comes after the cancelled dialog and before the confirmed one, so the checks below
    // see the effect of cancelling.
    ASSERT_TRUE(wait_for(*program, [&] { return logged("step rclick @card-0"); })) << log();
    EXPECT_TRUE(logged("dialog state none"));
    EXPECT_TRUE(std::filesystem::exists(file)) << "cancelling keeps the file";
    EXPECT_FALSE(sound_row(id).is_null()) << "cancelling keeps the row";

    // The cancelled dialog has already logged "dialog state none", so the last state line is
    // compared and not just any line.
    ASSERT_TRUE(wait_for(*program, [&] {
        return logged("step click @dialog-confirm") && last("dialog state") == "dialog state none";
    })) << log();
    ASSERT_TRUE(wait_for(*program, [&] { return last("library sounds").find(" " + std::to_string(id)) == std::string::npos; }))
        << log();
    stop(*program);
    EXPECT_TRUE(sound_row(id).is_null());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DetailWindowTest, DeletingFromThePanelAsksFirst) {
    // Without a scene the panel is opened by a click on the card. The card is clicked again after
    // the cancelled dialog, and the body is scrolled down again to bring the delete button into
    // view.
    auto program = start("", std::string("wait 10; click @card-0; ") + kOpenPanel + kScrollPanel +
                                 "move @detail-delete; wait 4; click @detail-delete; wait 6; move @dialog-cancel; "
                                 "wait 4; click @dialog-cancel; wait 6; click @card-0; " + kOpenPanel + kScrollPanel +
                                 "move @detail-delete; wait 4; click @detail-delete; wait 6; move @dialog-confirm; "
                                 "wait 4; click @dialog-confirm");
    ASSERT_TRUE(wait_for(*program, [&] { return shown_id() != 0; })) << log();
    const std::int64_t id = shown_id();
    // Taken before the deletion, while the row can still give the file's path.
    const std::string file = sound_row(id).value("filepath", "");
    // The second click on the card comes after the cancelled dialog.
    ASSERT_TRUE(wait_for(*program, [&] { return count(log(), "step click @card-0") >= 3; })) << log();
    EXPECT_TRUE(logged("dialog state \"Delete sound?\" busy=0")) << log();
    EXPECT_TRUE(logged("dialog state none"));
    EXPECT_TRUE(std::filesystem::exists(file)) << "cancelling keeps the file";
    EXPECT_FALSE(sound_row(id).is_null());
    ASSERT_TRUE(wait_for(*program, [&] { return last("library sounds").find(" " + std::to_string(id)) == std::string::npos; }))
        << log();
    // The panel must not go on showing a sound that no longer exists.
    EXPECT_NE(last("sound views").find("detail=none"), std::string::npos) << "Delete closed the panel";
    stop(*program);
    EXPECT_TRUE(sound_row(id).is_null());
    EXPECT_FALSE(std::filesystem::exists(file));
}
// A trim of a sound whose file is gone says so in the user's words, in the
// trim card under the controls the user pressed, and changes nothing.
TEST_F(DetailWindowTest, ATrimOfASoundWithoutItsFileSaysSoBesideTheTrimControls) {
    // The paths are gathered first and removed afterwards, because what an iterator sees of a
    // directory that changes under it is unspecified.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(paths.library_dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // One file for each sound and nothing else, so removing them all leaves every row without its
    // audio.
    ASSERT_EQ(files.size(), 3u);
    for (const auto& file : files) std::filesystem::remove(file);
    const std::string shot = dir.file("trim-error.png");
    // The picture is the script's last step. Once it exists, the reply has had 30 frames to arrive
    // and the panel has been scrolled down to the message.
    auto program = start("detail", std::string(kOpenPanel) + kScrollPanel +
                                       "click @detail-trim-header; wait 6; " + kScrollPanel +
                                       "click @detail-trim-start; wait 6; move @detail-apply-trim; wait 4; "
                                       "click @detail-apply-trim; wait 6; move @dialog-confirm; wait 4; "
                                       "click @dialog-confirm; wait 30; " + kScrollPanel + "shot " + shot);
    // Left open after the colon, so that the exact file name and the closing quote can be added
    // further down.
    const std::string said = "trim_error=\"The sound's file is missing: ";
    ASSERT_TRUE(wait_for(*program, [&] { return last("detail state").find(said) != std::string::npos; })) << log();
    ASSERT_TRUE(wait_for(*program, [&] { return std::filesystem::exists(shot); })) << log();
    const std::int64_t id = shown_id();
    const std::string state = last("detail state");
    // Both places are read once the picture exists, so they belong to the same scrolled layout.
    const std::string error_at = last("detail trim-error at "), apply_at = last("detail apply-trim at ");
    stop(*program);

    const Json row = sound_row(id);
    ASSERT_TRUE(row.is_object());
    const std::string name = std::filesystem::path(row.value("filepath", "")).filename().string();
    // The closing quote right after the name shows that the message holds the file's name alone,
    // with no folder and nothing after it.
    EXPECT_NE(state.find(said + name + "\""), std::string::npos) << state;
    EXPECT_EQ(state.find("Path escapes"), std::string::npos) << state;
    EXPECT_TRUE(logged("dialog state none")) << "the dialog closed";
    // The banner stands right under the trim buttons, inside the window.
    static const std::regex at_re(R"(at (-?\d+),(-?\d+),(-?\d+),(-?\d+))");
    std::smatch e, a;
    ASSERT_TRUE(std::regex_search(error_at, e, at_re)) << log();
    ASSERT_TRUE(std::regex_search(apply_at, a, at_re)) << log();
    // Groups 2 and 4 are the top and bottom edges. The banner has to start at or below the buttons
    // but less than 40 px away, be more than 30 px high and end within the 900 px window.
    const float error_top = std::stof(e[2]), error_bottom = std::stof(e[4]), apply_bottom = std::stof(a[4]);
    EXPECT_GE(error_top, apply_bottom);
    EXPECT_LT(error_top - apply_bottom, 40.0f);
    EXPECT_GT(error_bottom, error_top + 30.0f);
    EXPECT_LE(error_bottom, 900.0f);
    EXPECT_NEAR(row.value("duration", 0.0), 3.0, 0.1) << "the row is as it was";
}


// A trim killed with its new file in place, then the program folder moved
// while no program runs: the window started on the moved folder puts the
// sound's old audio back before its first list, and the same trim sent
// again cuts the range chosen once.
TEST_F(DetailWindowTest, ATrimKilledWithItsFileInPlaceIsUndoneByTheWindowStartedOnTheMovedFolder) {
    const Json row = sound_row(1);
    ASSERT_TRUE(row.is_object());
    // The path is kept relative to the library folder, because the folder's own path changes when
    // it is moved.
    const std::string place =
        std::filesystem::path(row.value("filepath", "")).lexically_relative(paths.library_dir).string();
    const std::string bytes = test::read_file(row.value("filepath", ""));
    // The base holds the duration and size of the sound this trim was chosen for. The same body is
    // sent again at the end, when the restored row has those values once more.
    const Json trim{{"id", 1},
                    {"startTime", 0.5},
                    {"endTime", 2.5},
                    {"base", {{"duration", row["duration"]}, {"file_size", row["file_size"]}}}};
    // The trim runs in a child process, so that killing it leaves the test alive. The child opens
    // its own core after the fork, since a database connection must not be carried across one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto core = create_core_state(paths);
        if (!core) ::_exit(2);
        // SIGKILL cannot be caught, so no destructor or clean-up runs in the child. The new file
        // is left in place with the trim unfinished, as after a sudden loss of power to the
        // process.
        set_rewrite_stage_hook([](const char* stage) {
            if (std::string_view(stage) == "rewrite-renamed") ::raise(SIGKILL);
        });
        (void)handle_api_request(*core, "POST", "/api/sounds/trim", {}, trim);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit means that the core did not open (2) or that the trim passed the stage
    // without being killed (0). Neither gives the state this test needs.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the trim was not killed with its file in place";
    const std::string moved = dir.file("moved");
    std::filesystem::rename(paths.root, moved);

    // start() is not used here because the program has to be pointed at the moved folder, through
    // NIMBREL_HOME, and needs no scene.
    auto e = test::program_env(xvfb.display(), dir.path());
    e["NIMBREL_HOME"] = moved;
    e["NB_SCRIPT"] = "wait 1000000";
    test::WindowProgram program(NIMBREL_PROGRAM, e, dir.file("stderr.txt"));
    // A card line means that the window has drawn its list, and by then the old audio must be
    // back.
    ASSERT_TRUE(wait_for(program, [&] { return logged("card 1 "); })) << log();
    stop(program);

    const AppPaths found = app_paths_for_root(moved);
    auto core = create_core_state(found);
    ASSERT_TRUE(core) << core.error();
    (void)settle_library_files(**core);
    const ApiResponse now = handle_api_request(*core, "GET", "/api/sounds/1", {}, Json());
    ASSERT_EQ(now.status, 200);
    const std::string file = found.library_dir + "/" + place;
    // The row must name the file inside the moved folder; the old folder no longer exists.
    EXPECT_EQ(now.body.value("filepath", ""), file);
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not the bytes of two
    // audio files.
    EXPECT_TRUE(test::read_file(file) == bytes) << "the sound's old audio is not back at its name";
    EXPECT_EQ(now.body.value("file_size", std::int64_t{-1}), static_cast<std::int64_t>(bytes.size()));
    // The same body is accepted again just because the row matches its base. The result is 2.5 -
    // 0.5 = 2.0 s; a cut applied to an already shortened file would come out shorter.
    const ApiResponse again = handle_api_request(*core, "POST", "/api/sounds/trim", {}, trim);
    EXPECT_EQ(again.status, 200) << json_dump(again.body);
    EXPECT_NEAR(probed_seconds(file), 2.0, 0.15) << "the trim did not cut the range chosen once";
}

// The library refuses the new name (a rule of the database stands in for any
// refusal): the panel shows the error and keeps what was typed.
TEST_F(DetailWindowTest, ARefusedSaveShowsItsErrorAndKeepsTheTypedText) {
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        // The statement goes straight to the database and not through the API, so the mutex has to
        // be taken by hand.
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        // The trigger fires only when a new name contains "refused", so other updates still work.
        // RAISE(ABORT) undoes the statement and passes its text on as the error, which the panel
        // then has to show.
        auto made = (*core)->db.exec(
            "CREATE TRIGGER refuse_name BEFORE UPDATE OF name ON sounds WHEN NEW.name LIKE '%refused%' "
            "BEGIN SELECT RAISE(ABORT, 'The library refused this name'); END;");
        ASSERT_TRUE(made) << made.error();
    }
    // The second space after "type" is typed, so the name ends in " refused" and sets off the
    // trigger.
    auto program = start("detail", std::string(kOpenPanel) +
                                       "click @detail-name; key End; type  refused; move @detail-save; wait 4; "
                                       "click @detail-save");
    ASSERT_TRUE(wait_for(*program, [&] { return last("detail state").find("refused this name") != std::string::npos; }))
        << log();
    const std::string state = last("detail state");
    const std::int64_t id = shown_id();
    stop(*program);
    // dirty=1 keeps the text marked as unsaved, so the user can change it and save again. saving=0
    // shows that the panel is no longer waiting.
    EXPECT_NE(state.find(" refused\" dirty=1 saving=0 saved=0"), std::string::npos) << state;
    EXPECT_EQ(sound_row(id).value("name", "").find("refused"), std::string::npos);
}

// Characters past U+FFFF (the toolkit holds 16-bit ones) typed on a real
// keyboard (xdotool through the X server) into a name that holds one
// already and into a new tag are saved exactly, and one typed into the
// search is asked for as it is.
TEST_F(DetailWindowTest, CharactersPastTheBasicPlaneTypedOrHeldAreSavedAndSearchedForExactly) {
    const std::string held = "\U00020BB7\u91CE\u5BB6\u306E\u97F3 ";  // as a dropped file's name can hold
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        int renamed = 0;
        // All three sounds are renamed, so the test does not depend on which of them the panel
        // opens on.
        for (int id = 1; id <= 3; ++id) {
            const std::string path = "/api/sounds/" + std::to_string(id);
            const ApiResponse sound = handle_api_request(*core, "GET", path, {}, Json());
            if (sound.status != 200) continue;
            Json body = Json::object();
            body["name"] = held + sound.body.value("name", "");
            const ApiResponse saved = handle_api_request(*core, "PATCH", path, {}, std::move(body));
            ASSERT_EQ(saved.status, 200) << json_dump(saved.body);
            renamed += 1;
        }
        ASSERT_EQ(renamed, 3);
    }
    // The keys are bound before the program starts, so the keyboard map it finds already holds
    // both characters.
    ASSERT_TRUE(test::bind_characters_to_keys(xvfb.display(), U"\U00020BB7\U0001F525"));
    auto program = start("detail", "wait 6");
    ASSERT_TRUE(wait_for(*program, [&] { return logged("step wait 6") && shown_id() != 0; })) << log();
    const auto window = test::wait_for_shown_window(program.get(), xvfb.display(), "Nimbrel");
    ASSERT_TRUE(window);
    const std::int64_t id = shown_id();
    const Json before = sound_row(id);
    const std::string name = before.value("name", "");
    // rfind from position 0 asks whether the name starts with the held text. It shows that the
    // character got through the library before anything is typed.
    ASSERT_EQ(name.rfind(held, 0), 0u) << name;
    const std::size_t tags = before["tags"].size();
    auto xdotool = [&](const std::string& args) { return test::run_xdotool(xvfb.display(), args); };
    // A click of the real pointer on the middle of the rectangle the log
    // gives after `key` in `line`.
    auto click = [&](const std::string& line, const std::string& key) {
        const std::regex box_re(key + R"((-?\d+),(-?\d+),(-?\d+),(-?\d+))");
        std::smatch m;
        // ASSERT leaves only this lambda and not the test; the wait that follows each click then
        // fails as well.
        ASSERT_TRUE(std::regex_search(line, m, box_re)) << line;
        const int x = window->x + (std::stoi(m[1]) + std::stoi(m[3])) / 2;
        const int y = window->y + (std::stoi(m[2]) + std::stoi(m[4])) / 2;
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    };
    auto state_has = [&](const std::string& part) { return last("detail state").find(part) != std::string::npos; };

    click(last("detail name at"), " at ");
    // End puts the caret behind the character already held. The quotes keep the leading space as
    // part of the typed text.
    xdotool("key End type --delay 30 ' \U00020BB7\U0001F525'");
    // xdotool returns before the program has handled the keys, so each step waits for its effect
    // in the state line before the next click.
    ASSERT_TRUE(wait_for(*program, [&] { return state_has("name=\"" + name + " \U00020BB7\U0001F525\""); })) << log();
    click(last("detail new-tag at"), " at ");
    xdotool("type --delay 30 '\U0001F525fire'");
    ASSERT_TRUE(wait_for(*program, [&] { return state_has("new_tag=\"\U0001F525fire\""); })) << log();
    xdotool("key Return");
    // One more tag in the count shows that Return took the text out of the field and into the
    // list, so the save will include it.
    ASSERT_TRUE(wait_for(*program, [&] { return state_has(" tags=" + std::to_string(tags + 1) + " "); })) << log();
    click(last("detail save at"), " at ");
    ASSERT_TRUE(wait_for(*program, [&] { return state_has("saved=1"); })) << log();

    const Json after = sound_row(id);
    EXPECT_EQ(after.value("name", ""), name + " \U00020BB7\U0001F525");
    std::vector<std::string> saved_tags = before["tags"].get<std::vector<std::string>>();
    saved_tags.push_back("\U0001F525fire");
    EXPECT_EQ(after["tags"].get<std::vector<std::string>>(), saved_tags);

    // The search asks the library for the character's own bytes
    // (%F0%9F%94%A5 in a URL), not for U+FFFD's. The first click outside the
    // panel only closes it.
    click(last("library controls"), " search=");
    // The second click has to wait until the panel is gone, or it would be spent on closing the
    // panel like the first.
    ASSERT_TRUE(wait_for(*program, [&] { return last("library body=").find(" detail=none") != std::string::npos; }))
        << log();
    click(last("library controls"), " search=");
    xdotool("type --delay 30 '\U0001F525'");
    // The ampersand ends the search value, so the line matches only when the query is this one
    // character.
    ASSERT_TRUE(wait_for(*program, [&] { return logged("list search=\U0001F525&"); })) << log();
    // The same character spelled out as its four UTF-8 bytes, so the check does not rest on how
    // the source file's escapes are read.
    EXPECT_EQ(last("list search="), "list search=\xF0\x9F\x94\xA5&sort=date_desc&limit=5000");
    stop(*program);
}

// Rows near the bottom and the right edge: the menu opens to the left of
// and above the pointer and stays inside the window; a press outside closes it.
TEST_F(DetailWindowTest, TheMenuStaysInsideTheWindowAndClosesOnAnOutsidePress) {
    {
        // Thirty rows are written straight into the database, with no files behind them. That is
        // enough here, since the test needs a long list and plays nothing.
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        for (int i = 0; i < 30; ++i) {
            auto stmt = (*core)->db.prepare(
                "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size) "
                "VALUES (?, ?, ?, 'Foley', '[]', 1.5, 1000)");
            ASSERT_TRUE(stmt);
            const std::string name = "extra " + std::to_string(i);
            ASSERT_TRUE(stmt->bind_all({name, name + ".mp3", paths.library_dir + "/" + name + ".mp3"}));
            ASSERT_TRUE(stmt->run());
        }
    }
    // Where the rows are.
    Rect low;
    {
        // A first run only measures where the rows stand, so that the second run can click on one
        // of them by its coordinates.
        auto program = start("list", "wait 10");
        ASSERT_TRUE(wait_for(*program, [&] { return logged("step wait 10"); })) << log();
        stop(*program);
        // o=1.00 limits the match to rows that are drawn fully opaque.
        static const std::regex row_re(R"(row \d+ \d+ ".*" .* at (-?\d+),(-?\d+),(-?\d+),(-?\d+) o=1.00)");
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, row_re)) continue;
            const Rect r{std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4])};
            // Keeps the lowest row that ends at or above 890, so the row is wholly visible and the
            // click lands on it.
            if (r.max_y <= 890.0f && (!low.has_area() || r.min_y > low.min_y)) low = r;
        }
        ASSERT_TRUE(low.has_area()) << log();
        // A menu without collections is 224 high. Below 900 - 224 = 676 there is no room for it
        // under the pointer, which is the case this test is about.
        ASSERT_GT(low.max_y, 900.0f - 224.0f) << "a row near the bottom";
        // The log is searched as a whole, so lines of the first run would otherwise be taken for
        // those of the second.
        std::filesystem::remove(dir.file("frames.log"));
    }
    std::ostringstream script;
    // Ten pixels in from the row's right end and at half its height: close enough to the window's
    // edge that the menu cannot open to the right.
    const int x = static_cast<int>(low.max_x) - 10, y = static_cast<int>((low.min_y + low.max_y) / 2);
    script << "wait 10; move " << x << "," << y << "; wait 4; rclick " << x << "," << y
           << "; wait 10; move 120,760; wait 4; click 120,760; wait 6";
    auto program = start("list", script.str());
    // The first condition gives the reason for the closing and the second shows that the menu is
    // really gone.
    ASSERT_TRUE(wait_for(*program, [&] {
        return logged("sound-menu closed by an outside press") && last("sound views").find("menu=none") != std::string::npos;
    })) << log();
    stop(*program);
    static const std::regex menu_re(R"(sound-menu at (-?\d+),(-?\d+),(-?\d+),(-?\d+))");
    std::smatch m;
    const std::string line = last("sound-menu at");
    ASSERT_TRUE(std::regex_search(line, m, menu_re)) << log();
    const float x0 = std::stof(m[1]), y0 = std::stof(m[2]), x1 = std::stof(m[3]), y1 = std::stof(m[4]);
    // The menu keeps 8 px from the left and the top, the same margin that sound_menu_origin gives.
    EXPECT_GE(x0, 8.0f);
    EXPECT_LE(x1, 1400.0f);
    EXPECT_GE(y0, 8.0f);
    EXPECT_LE(y1, 900.0f);
    // When it opens to the left, the menu's right edge stands exactly at the pointer: a pointer at
    // 1300 gives a menu from 1090 to 1300.
    EXPECT_FLOAT_EQ(x1, static_cast<float>(x)) << "opened to the left of the pointer";
    EXPECT_LT(y0, static_cast<float>(y)) << "opened above the pointer";
}

}  // namespace
}  // namespace nb
