/*
 * Checks how add_to_resolve places a sound on a Resolve timeline, by running real Python against a
 * fake scripting module in a temporary folder. Environment variables point the bridge at that
 * module. A JSON scenario file tells the fake how to behave, and each call made on it is read back
 * from a log file. A test writes its scenario first, then calls the bridge, then compares the
 * returned message and the logged calls. The last test skips Python altogether and feeds captured
 * output straight to the answer parser.
 */
#include "core/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/core_state.h"
#include "base/json_util.h"
#include "core/router/router.h"
#include "support/fake_resolve.h"
#include "support/https_server.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class ResolveBridgeTest : public ::testing::Test {
protected:
    // Lays out what the bridge looks for before it starts Python: a module folder, a library file
    // and a sound to add. The scenario and log paths are put in the environment before either file
    // exists, so a test has to call scenario() before it runs the bridge.
    void SetUp() override {
        folder_ = dir_.file("Scripting");
        fs::create_directories(folder_ + "/Modules");
        test::write_file(folder_ + "/Modules/DaVinciResolveScript.py", test::kFakeResolveModule);
        // An empty file is enough here, because these tests only need the library to be present at
        // its path. RefusedBeforePythonRuns covers the path where it is absent.
        library_ = dir_.file("fusionscript.so");
        test::write_file(library_, "");
        // The apostrophe, double quotes and spaces are deliberate: the path has to reach Python as
        // one unbroken argument and must be escaped when it is put into JSON.
        media_ = dir_.file("it's a \"boom\" sound.wav");
        test::write_file(media_, "RIFF");
        log_ = dir_.file("calls.log");
        api_.emplace("RESOLVE_SCRIPT_API", folder_);
        lib_.emplace("RESOLVE_SCRIPT_LIB", library_);
        scenario_env_.emplace("FAKE_RESOLVE_SCENARIO", dir_.file("scenario.json"));
        log_env_.emplace("FAKE_RESOLVE_LOG", log_);
    }

    // Writes the scenario for the next run and forgets the calls of the one before. MEDIA becomes
    // the path as JSON spells it, with the outer quotes cut off by substr, since the scenarios
    // already put quotes around the word. Without that escaping, the quotes in the file name would
    // end the JSON string early.
    void scenario(const std::string& json_text) {
        std::string text = json_text;
        // The media path is spelled "MEDIA" in scenarios.
        for (size_t at; (at = text.find("MEDIA")) != std::string::npos;)
            text.replace(at, 5, json_dump(Json(media_)).substr(1, json_dump(Json(media_)).size() - 2));
        test::write_file(dir_.file("scenario.json"), text);
        std::error_code ec;
        // The log is dropped so that called() cannot match a line left by an earlier scenario in
        // the same test. The error_code overload keeps a failed removal from throwing.
        fs::remove(log_, ec);
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Matches from the start of a line only, so a bare name such as "SetPosition" covers that call
    // with whatever arguments, while "AddTrack|audio|stereo" also pins the arguments given.
    bool called(const std::string& prefix) const {
        for (const auto& c : calls())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

    test::TempDir dir_;
    std::string folder_, library_, media_, log_;
    // Optional because the values are known only once SetUp has made the paths. Declared after
    // dir_, so they are destroyed before it and the variables stop pointing into the folder while
    // it still exists.
    std::optional<test::EnvGuard> api_, lib_, scenario_env_, log_env_;
};

// A fragment without outer braces, to be joined with other keys. The first video track is empty
// and the second holds a clip from frame 86000 to 87000, which spans the default playhead at
// 86640. Its linked audio on track 1 has to be moved back together with it after an alignment.
const std::string kVideo =
    R"("video": [[], [{"name": "Interview", "start": 86000, "end": 87000,
                      "linked": [{"name": "Interview audio", "start": 86000, "end": 87000, "track": 1}]}]])";

// One run of the bridge and what must come of it. The message is the success text where ok is true
// and the error text otherwise. The call lists hold prefixes as called() takes them; MEDIA is
// replaced by the real path in must_call only, so must_not_call entries should not use it.
struct ScriptCase {
    std::string scenario;
    std::uint32_t track;
    bool dry_run, align, mute;
    bool ok;
    std::string message;
    std::vector<std::string> must_call;
    std::vector<std::string> must_not_call;
};

std::vector<ScriptCase> script_cases() {
    // The first clip is a decoy with another path. The wanted one lies in a subfolder and has an
    // empty frame count, so its length comes from 2 seconds at 25 fps: 50 frames, appended as 0 to
    // 49 because the end frame is inclusive.
    const std::string pooled = R"("pool": {"clips": [{"File Path": "other.wav", "Frames": "9"}],
        "subfolders": [{"clips": [{"File Path": "MEDIA", "Frames": "", "Duration": "00:00:02:00", "FPS": "25"}]}]})";
    // Two results are worth working out. At 29.97 drop-frame, 01:10:00;00 is 70 x 1800 = 126000
    // less 2 for each of the 63 minutes not divisible by ten, giving 125874. In the aligned case
    // the new clip shifts by 12 and the video by 5, so the clip ends at 86640 + 12 - 5 = 86647,
    // reported as +7.
    return {
        // Dry run: reports, changes nothing, even though the clip is not in the pool.
        {"{}", 3, true, false, false, true, "Ready: Edit 1 \u00b7 A3 at 01:00:10:00", {"scriptapp|Resolve"},
         {"ImportMedia", "AppendToTimeline", "AddTrack"}},
        {"{" + kVideo + R"(, "align": {"ok": true, "reference": 0, "new": 0}})", 3, true, true, true, true,
         "Ready: Edit 1 \u00b7 A3 at 01:00:10:00 \u00b7 align to Interview", {}, {"AutoAlignClips", "SetTrackEnable"}},
        // Imported, two tracks added, placed at the playhead (frame 86400 + 10 s at 24 fps).
        {R"({"audioTracks": 1, "import": {"File Path": "MEDIA", "Frames": "1,200"}})", 3, false, false, true, true,
         "Added to Edit 1 \u00b7 A3 at 01:00:10:00",
         {"ImportMedia|MEDIA", "AddTrack|audio|stereo", "AppendToTimeline|MEDIA|0|1199|2|3|86640"},
         {"SetTrackEnable"}},
        // Found in a subfolder of the pool: not imported again; length from its duration at 25 fps.
        {"{" + pooled + "}", 2, false, false, false, true, "Added to Edit 1 \u00b7 A2 at 01:00:10:00",
         {"AppendToTimeline|MEDIA|0|49|2|2|86640"}, {"ImportMedia", "AddTrack"}},
        // Track 0 means track 1.
        {"{" + pooled + "}", 0, false, false, false, true, "Added to Edit 1 \u00b7 A1 at 01:00:10:00",
         {"AppendToTimeline|MEDIA|0|49|2|1|86640"}, {}},
        // Drop-frame timecodes at 29.97.
        {"{" + pooled + R"(, "frameRate": "29.97", "startFrame": 107892, "startTimecode": "01:00:00;00",
            "currentTimecode": "01:10:00;00"})",
         2, false, false, false, true, "Added to Edit 1 \u00b7 A2 at 01:10:00;00",
         {"AppendToTimeline|MEDIA|0|49|2|2|125874"}, {}},
        {R"({"audioTracks": 3, "audioItems": {"3": [[86600, 86641]]}})", 3, true, false, false, false,
         "Audio 3 already has a clip at the playhead. Move the playhead to a gap and try again.", {}, {}},
        // A clip that ends exactly at the playhead leaves room.
        {R"({"audioTracks": 3, "audioItems": {"3": [[86600, 86640]]}})", 3, true, false, false, true,
         "Ready: Edit 1 \u00b7 A3 at 01:00:10:00", {}, {}},
        // Aligned: the video jumped by 5 and is put back, the new clip keeps its own shift minus 5.
        {"{" + pooled + ", " + kVideo + R"(, "align": {"ok": true, "reference": 5, "new": 12}})", 3, false, true,
         true, true, "Added to A3 and aligned to Interview (moved +7 frames) \u00b7 A1 muted",
         {"AutoAlignClips|Interview,Interview audio,new|waveform|automatic", "SetPosition|Interview|2|86000|False",
          "SetPosition|Interview audio|1|86000|False", "SetPosition|new|3|86647|False",
          "SetTrackEnable|audio|1|False"},
         {}},
        {"{" + pooled + ", " + kVideo + R"(, "align": {"ok": true, "reference": 0, "new": -4}, "mute": false})", 3,
         false, true, true, true, "Added to A3 and aligned to Interview (moved -4 frames) \u00b7 couldn't mute A1",
         {}, {"SetPosition"}},
        // Track 1 is never muted, and without aligning mute has no effect.
        {"{" + pooled + ", " + kVideo + R"(, "align": {"ok": true, "reference": 0, "new": 0}})", 1, false, true,
         true, true, "Added to A1 and aligned to Interview (moved +0 frames)", {}, {"SetTrackEnable"}},
        {"{" + pooled + ", " + kVideo + R"(, "align": {"ok": false}})", 3, false, true, true, false,
         "Added to A3, but Resolve couldn't auto-align it with Interview (the waveforms may not match)",
         {"AppendToTimeline"}, {"SetTrackEnable"}},
        {"{" + kVideo + "}", 3, false, true, false, false,
         "This version of DaVinci Resolve can't auto-align from scripts (needs Resolve 21)", {}, {}},
        {R"({"align": {"ok": true}, "video": [[{"name": "Early", "start": 0, "end": 86640}]]})", 3, false, true, false,
         false, "No video clip under the playhead to align to. Put the playhead over your video and try again.", {},
         {}},
        {R"({"resolve": false})", 3, false, false, false, false,
         "Can't reach DaVinci Resolve. Open it, and set Preferences \u2192 System \u2192 General \u2192 External "
         "scripting using: Local",
         {}, {}},
        {R"({"project": false})", 3, false, false, false, false, "No project is open in DaVinci Resolve", {}, {}},
        {R"({"timeline": false})", 3, false, false, false, false, "Open a timeline in DaVinci Resolve first", {}, {}},
        {"{}", 3, false, false, false, false, "Resolve couldn't import this file", {"ImportMedia|MEDIA"}, {}},
        {R"({"import": {"File Path": "MEDIA", "Frames": "0", "Duration": "n/a"}})", 3, false, false, false, false,
         "Resolve couldn't read the file's length", {}, {"AppendToTimeline"}},
        {"{" + pooled + R"(, "audioTracks": 1, "addTrack": false})", 3, false, false, false, false,
         "Couldn't add audio track 3", {}, {"AppendToTimeline"}},
        {"{" + pooled + R"(, "append": false})", 3, false, false, false, false, "Resolve didn't place the clip", {},
         {}},
        // Lines printed before the answer (by the module) are ignored.
        {"{" + pooled + R"(, "print_before": "ERR:noise from the module"})", 2, false, false, false, true,
         "Added to Edit 1 \u00b7 A2 at 01:00:10:00", {}, {}},
    };
}

// Each answer is a test of its own: every one starts Python, which is slow
// enough that the cases are better spread over the machine than run in a row.
class ResolveScriptTest : public ResolveBridgeTest, public ::testing::WithParamInterface<std::size_t> {};

// The table is built anew for each test and the case is copied out of it, since a reference into
// that temporary vector would dangle after this statement.
TEST_P(ResolveScriptTest, EveryAnswerOfTheScript) {
    const ScriptCase c = script_cases().at(GetParam());
    scenario(c.scenario);
    auto got = add_to_resolve(media_, c.track, c.dry_run, c.align, c.mute);
    // Success is asserted first, so a wrong outcome stops the test and shows the text that came
    // back, whichever side it is on.
    ASSERT_EQ(got.ok(), c.ok) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.message);
    for (std::string want : c.must_call) {
        // Here the path goes in raw, unlike in scenario(), because the log holds it unescaped.
        // Only the first MEDIA in an entry is replaced.
        if (auto at = want.find("MEDIA"); at != std::string::npos) want.replace(at, 5, media_);
        EXPECT_TRUE(called(want)) << "lacks " << want;
    }
    for (const auto& unwanted : c.must_not_call) EXPECT_FALSE(called(unwanted)) << unwanted;
}

// The range ends before size(), so a new case is picked up without a change here. Tests are
// numbered by position, so inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Answers, ResolveScriptTest, ::testing::Range<std::size_t>(0, script_cases().size()));

// Pins the contract with the script: the arguments are path, track, dry run, align and mute, with
// flags passed as 1 or 0. The environment line shows that both Resolve paths arrive and that
// Python's text encoding is set to utf-8.
TEST_F(ResolveBridgeTest, ArgumentsAndEnvironmentReachPython) {
    scenario("{}");
    auto got = add_to_resolve(media_, 7, true, false, true);
    ASSERT_TRUE(got.ok()) << got.error();
    auto lines = calls();
    // Stops the test before the two lines are indexed if the script logged less than that.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "argv|" + media_ + "|7|1|0|1");
    EXPECT_EQ(lines[1], "env|" + folder_ + "|" + library_ + "|utf-8");
}

// Each case is wrong in one respect only, so its message shows which check refused it. The track
// 4294967295 is the largest 32-bit value and must be reported as it is, not wrapped into range.
TEST_F(ResolveBridgeTest, RefusedBeforePythonRuns) {
    scenario("{}");
    struct Case {
        std::string path;
        std::uint32_t track;
        std::string library;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir_.file("gone.wav"), 3, library_, "The file no longer exists"},
        {"", 3, library_, "The file no longer exists"},
        {media_, 25, library_, "Audio track 25 is out of range. Choose a track from 1 to 24."},
        {media_, 4294967295u, library_, "Audio track 4294967295 is out of range. Choose a track from 1 to 24."},
        {media_, 3, dir_.file("nowhere/fusionscript.so"),
         "DaVinci Resolve isn't installed (its scripting library " + dir_.file("nowhere/fusionscript.so") +
             " is missing)"},
    };
    for (const auto& c : cases) {
        // Overrides the fixture's library for this round only. The accepted call after the loop
        // relies on the fixture's value being back.
        test::EnvGuard lib("RESOLVE_SCRIPT_LIB", c.library);
        auto got = add_to_resolve(c.path, c.track, false, false, false);
        ASSERT_FALSE(got.ok()) << c.path;
        EXPECT_EQ(got.error(), c.error);
    }
    // This has to come before the accepted call below, which does run Python and so writes to the
    // log.
    EXPECT_TRUE(calls().empty());
    // The highest track is still accepted.
    auto top = add_to_resolve(media_, 24, true, false, false);
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(*top, "Ready: Edit 1 \u00b7 A24 at 01:00:10:00");
}

// Python itself failing: narrowed PATHs holding the interpreters the case needs.
TEST_F(ResolveBridgeTest, EveryFailureOfPython) {
    // Looked up while PATH is still the usual one; inside the loop it is narrowed to a single
    // folder.
    const std::string python = test::real_python3();
    ASSERT_FALSE(python.empty());
    auto bin = [&](const std::string& name) {
        std::string d = dir_.file("bin-" + name);
        fs::create_directories(d);
        return d;
    };
    // Writes an executable shell script posing as an interpreter. It names /bin/sh by its full
    // path and the bodies use only shell built-ins, so it still runs when PATH holds nothing else.
    auto script = [&](const std::string& d, const std::string& name, const std::string& body) {
        test::write_file(d + "/" + name, "#!/bin/sh\n" + body);
        fs::permissions(d + "/" + name, fs::perms::owner_all);
    };
    const std::string none = bin("none");
    // Holds the interpreter under the name python alone, so success here proves the fallback when
    // python3 is not found.
    const std::string only_python = bin("only-python");
    fs::create_symlink(python, only_python + "/python");
    // The fallback is only for a missing python3. This one runs and fails without a word, so the
    // python beside it, which would answer OK, must not be tried.
    const std::string silent = bin("silent");
    script(silent, "python3", "exit 1\n");
    script(silent, "python", "echo OK:should not run\n");
    const std::string crashing = bin("crashing");
    script(crashing, "python3", "echo 'Traceback (most recent call last):' >&2\necho 'KeyError: x' >&2\nexit 1\n");
    // The ERR line decides: it comes after OK:first, its carriage return is dropped, and the final
    // OK has no colon and so is no answer.
    const std::string late_answer = bin("late");
    script(late_answer, "python3", "printf 'OK:first\\nERR:second\\r\\nnoise\\nOK\\n'\n");

    struct Case {
        std::string path_dir;
        std::string scenario;
        bool keep_module;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases = {
        {none, "{}", true, false,
         "Couldn't run Python to talk to Resolve. Install Python 3 from https://www.python.org/downloads/ "
         "(No such file or directory (os error 2))"},
        {only_python, "{}", true, true, "Ready: Edit 1 \u00b7 A3 at 01:00:10:00"},
        {silent, "{}", true, false, "Resolve didn't answer (no output)"},
        {crashing, "{}", true, false, "Resolve didn't answer (KeyError: x)"},
        {late_answer, "{}", true, false, "second"},
        {only_python, R"({"raise": "boom"})", true, false, "Resolve didn't answer (RuntimeError: boom)"},
        {only_python, "{}", false, false,
         "DaVinci Resolve's scripting library isn't installed (No module named 'DaVinciResolveScript')"},
    };
    const std::string module = folder_ + "/Modules/DaVinciResolveScript.py";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        scenario(c.scenario);
        // The module is written again for each case that needs it, so the cases do not depend on
        // their order even though one of them deletes it.
        if (c.keep_module) test::write_file(module, test::kFakeResolveModule);
        else fs::remove(module);
        test::EnvGuard path("PATH", c.path_dir);
        auto got = add_to_resolve(media_, 3, true, false, false);
        ASSERT_EQ(got.ok(), c.ok) << "case " << i << ": " << (got ? *got : got.error());
        EXPECT_EQ(got ? *got : got.error(), c.message) << "case " << i;
    }
}

// Sends the same request through the API route. A success is 200 with a message and a refusal is
// 409 with an error. The first body names no track and is answered with A3, which pins the route's
// default.
TEST_F(ResolveBridgeTest, TheCoreStateCarriesTheBridgeToTheRoute) {
    auto core = create_core_state(app_paths_for_root(dir_.file("home")));
    ASSERT_TRUE(core.ok()) << core.error();
    scenario("{}");
    struct Case {
        Json body;
        std::uint16_t status;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {Json{{"path", media_}, {"dryRun", true}}, 200, R"({"message":"Ready: Edit 1 · A3 at 01:00:10:00"})"},
        {Json{{"path", media_}, {"track", 30}, {"dryRun", true}}, 409,
         R"({"error":"Audio track 30 is out of range. Choose a track from 1 to 24."})"},
        {Json{{"path", dir_.file("gone.wav")}}, 409, R"({"error":"The file no longer exists"})"},
    };
    for (const auto& c : cases) {
        auto answer = route_api_request(*core, "POST", {"resolve", "add"}, {}, c.body);
        // A refusal by the bridge is still an answer from the route, so this holds for the 409
        // cases as well.
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->status, c.status) << json_dump(c.body);
        EXPECT_EQ(json_dump(answer->body), c.reply) << json_dump(c.body);
    }
}

// Only a line that starts with exactly OK: or ERR: decides; lower case, a missing colon or leading
// spaces do not count. With no such line, the error quotes the last line of stderr.
TEST(ResolveAnswer, LastDecidingLineWins) {
    struct Case {
        std::string out, err;
        bool ok;
        std::string message;
    };
    // Edge cases to keep: "OK:" alone is a success with an empty message, and a stderr of one bare
    // newline gives empty brackets where an empty stderr gives "no output". The byte FF is not
    // valid UTF-8 and comes back as the replacement character EF BF BD, while the valid C3 A9
    // before it is untouched.
    const std::vector<Case> cases = {
        {"OK:", "", true, ""},
        {"OK:done\n", "", true, "done"},
        {"ERR:bad\r\n", "", false, "bad"},
        {"ERR:first\nOK:second\nsomething else\n", "", true, "second"},
        {"ok:lower\nOK\nER\n", "warn\nlast words\n", false, "Resolve didn't answer (last words)"},
        {"", "", false, "Resolve didn't answer (no output)"},
        {"", "\n", false, "Resolve didn't answer ()"},
        {"OK:caf\xC3\xA9 \xFF\n", "", true, "caf\xC3\xA9 \xEF\xBF\xBD"},
        {" OK:indented\n", "tail", false, "Resolve didn't answer (tail)"},
    };
    for (const auto& c : cases) {
        auto got = parse_resolve_answer(c.out, c.err);
        ASSERT_EQ(got.ok(), c.ok) << c.out;
        EXPECT_EQ(got ? *got : got.error(), c.message) << c.out;
    }
}

}  // namespace
}  // namespace nb
