// Sounds entering the library through the real program under a private Xvfb
// server, over a temporary library: files chosen in the file dialog, files
// dropped on the window, links typed into the Import menu followed row by
// row to their end, and the overlay shown while files hover.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "support/library_files.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "support/time_scale.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One row of the sounds table, copied out so that it outlives the database connection.
struct LibraryRow {
    std::string name;
    std::string category;
    std::string filepath;
};

// Gives each test its own temporary folder and X server. The folder holds the program's home, a
// "bin" folder searched first for helper programs, the frame log and the files to import. Tests
// start the program with a script, poll the log or the database until the work is done, end the
// program, and then check what it left behind.
class ImportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        std::filesystem::create_directories(dir.file("home"));
        std::filesystem::create_directories(dir.file("bin"));
        const char* path = getenv("PATH");
        // An unset PATH becomes empty text, since a std::string may not be built from a null
        // pointer.
        path_ = path ? path : "";
    }
    AppPaths paths() const { return app_paths_for_root(dir.file("home")); }
    // Builds the environment for one run. "bin" comes before the inherited PATH, so a script
    // placed there by a test is found before an installed program of the same name. Without a
    // scene, NB_SCENE is not set here.
    std::map<std::string, std::optional<std::string>> env(const std::string& script, const std::string& scene = "") {
        auto e = test::program_env(xvfb.display(), dir.path());
        e["NB_SCRIPT"] = script;
        if (!scene.empty()) e["NB_SCENE"] = scene;
        e["PATH"] = dir.file("bin") + ":" + path_;
        return e;
    }
    // Reads the file afresh on each call, which lets the polling below see lines written since the
    // last look.
    std::string log() { return test::read_file(dir.file("frames.log")); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // The frame log's lines without their "frame N: " prefix.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            // Only the first ": " is cut at, so "frame 12: toast a: b" yields "toast a: b". Lines
            // that do not begin with "frame " are dropped.
            const auto colon = line.find(": ");
            if (line.rfind("frame ", 0) == 0 && colon != std::string::npos) out.push_back(line.substr(colon + 2));
        }
        return out;
    }
    // Polls every 50 ms until the condition holds, the program ends or the scaled deadline passes.
    // The conditions run again and again, so they must have no side effects.
    template <typename Done>
    bool wait_until(test::WindowProgram& program, Done done) {
        const auto deadline = Clock::now() + test::scaled(150s);
        while (Clock::now() < deadline) {
            if (done()) return true;
            // The program may have written its last output between the check above and its exit,
            // so the condition gets one final look before the answer is given.
            if (!program.running()) return done();
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Needed for scripts that end in a very long wait, since those would not finish by themselves
    // within the test. Call it before the final checks, so that the log and the library no longer
    // change.
    void end_program(test::WindowProgram& program) {
        kill(program.pid(), SIGTERM);
        const test::ProgramRun run = program.wait(30s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
    }
    // Opens the database read-only because the program may still be using it. A failure gives an
    // empty list, so a database or table that does not exist yet simply reads as "no sounds so
    // far" while polling.
    std::vector<LibraryRow> library_rows() {
        std::vector<LibraryRow> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(paths().db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and it has to be closed
            // as well.
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        // Ordering by id gives the tests a fixed order in which to index the rows.
        if (sqlite3_prepare_v2(db, "SELECT name, category, filepath FROM sounds ORDER BY id", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                // The text belongs to SQLite and lasts only until the next step or finalize, so it
                // is copied at once.
                auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
                rows.push_back({text(0), text(1), text(2)});
            }
        }
        // A failed prepare leaves the statement null, which finalize accepts and ignores.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    // Every imported file lies in its category's folder of the library.
    void expect_in_category_folders(const std::vector<LibraryRow>& rows) {
        for (const auto& r : rows) {
            const std::filesystem::path file(r.filepath);
            // The parent folder must match exactly, so a file in a deeper subfolder fails too.
            EXPECT_EQ(file.parent_path().string(), paths().library_dir + "/" + r.category) << r.name;
            EXPECT_TRUE(std::filesystem::exists(file)) << r.filepath;
        }
    }
    // Two short MP3 files and a WAV file in the folder "in".
    std::vector<std::string> make_inputs() {
        // The names carry their own cases: a space that has to survive the dialog's output and the
        // drop command, and an upper-case extension that must still count as MP3. The WAV file is
        // the one the library refuses and the converter accepts.
        std::filesystem::create_directories(dir.file("in"));
        test::write_file(dir.file("in/door knock.mp3"), test::mp3_tone_bytes(420, "0.6"));
        test::write_file(dir.file("in/wind gust.MP3"), test::mp3_tone_bytes(610, "0.8"));
        test::make_tone(dir.file("in/notes.wav"), 0.4, 300);
        return {dir.file("in/door knock.mp3"), dir.file("in/wind gust.MP3"), dir.file("in/notes.wav")};
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    std::string path_;
};

TEST_F(ImportWindowTest, FilesChosenInTheDialogAreImportedAndTheOtherIsReportedSkipped) {
    const auto inputs = make_inputs();
    std::string dialog = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("dialog-args.txt") + "'\n";
    // The single quotes keep the shell from splitting "door knock.mp3" at its space.
    for (const auto& p : inputs) dialog += "echo '" + p + "'\n";
    test::write_script(dir.file("bin/zenity"), dialog);

    // The long last wait keeps the program alive while the import runs. The test ends it once the
    // results are in.
    test::WindowProgram program(NIMBREL_PROGRAM, env("wait 20; click @library-import; wait 10; click @import-files; wait 1000000"),
                                dir.file("stderr.txt"));
    ASSERT_TRUE(wait_until(program, [&] { return logged("import summary "); })) << log();
    // The log line and the rows are awaited separately, because the program is ended right after
    // and both are checked below.
    ASSERT_TRUE(wait_until(program, [&] { return library_rows().size() == 2; })) << log();
    end_program(program);

    const std::string args = test::read_file(dir.file("dialog-args.txt"));
    // The newline in each expected text marks the end of an argument, so "--title=Add audio files"
    // would not match a longer title.
    for (const char* arg : {"--file-selection\n", "--title=Add audio files\n", "--multiple\n", "--file-filter=MP3 audio | *.mp3 *.MP3\n"})
        EXPECT_NE(args.find(arg), std::string::npos) << arg << " in " << args;
    const auto rows = library_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Door Knock");
    EXPECT_EQ(rows[1].name, "Wind Gust");
    expect_in_category_folders(rows);
    EXPECT_TRUE(logged("toast 1 file skipped \u2014 only .mp3 files are supported")) << log();
    // The summary names the new sounds by category, as the library filed them.
    std::string by_category = rows[0].category == rows[1].category ? "2 " + rows[0].category
                                                                   : "1 " + rows[0].category + ", 1 " + rows[1].category;
    // Two sounds in one category give "2 " and its name; otherwise each category is listed with 1,
    // in row order. The newline at the end proves that nothing follows the bar.
    EXPECT_TRUE(logged("import summary Imported 2 sounds \u2014 " + by_category + " | \n")) << log();
    // The card covered the window while the files were imported.
    EXPECT_TRUE(logged("drop overlay importing")) << log();
}

TEST_F(ImportWindowTest, WithoutAFileDialogTheLibrarySaysSo) {
    // The program searches only the test's empty folder for the dialog.
    auto bare = env("wait 20; click @library-import; wait 10; click @import-files; wait 30");
    bare["PATH"] = dir.file("bin");
    test::WindowProgram program(NIMBREL_PROGRAM, bare, dir.file("stderr.txt"));
    // This script ends after a short wait, so the program is expected to exit by itself and no
    // signal is sent.
    const test::ProgramRun run = program.wait(150s);
    EXPECT_TRUE(run.exited) << run.stderr_text;
    EXPECT_TRUE(logged("toast No file dialog is available: install zenity to choose files.")) << log();
    EXPECT_TRUE(library_rows().empty());
}

TEST_F(ImportWindowTest, DroppedFilesAreImportedOnTheLibraryAndConvertedOnTheConverter) {
    const auto inputs = make_inputs();
    // The drop command takes its paths joined by "|".
    const std::string drop = "drop " + inputs[0] + "|" + inputs[1] + "|" + inputs[2];
    {
        test::WindowProgram program(NIMBREL_PROGRAM, env("wait 20; " + drop + "; wait 1000000"), dir.file("stderr.txt"));
        ASSERT_TRUE(wait_until(program, [&] { return library_rows().size() == 2 && logged("import summary "); })) << log();
        end_program(program);
        const auto rows = library_rows();
        ASSERT_EQ(rows.size(), 2u);
        expect_in_category_folders(rows);
        EXPECT_TRUE(logged("toast 1 file skipped \u2014 only .mp3 files are supported")) << log();
    }
    // The second run must not be judged by the first one's lines, which already hold an import
    // summary.
    std::filesystem::remove(dir.file("frames.log"));
    {
        // The same drop on the Converter page converts all three and imports nothing.
        test::WindowProgram program(NIMBREL_PROGRAM, env("wait 20; " + drop + "; wait 1000000", "converter"),
                                    dir.file("stderr.txt"));
        // Each "converter jobs=" line describes the jobs at one moment, so only the latest counts.
        // A line with "[done " in it twice gives 2, and no such line yet gives 0.
        auto done_jobs = [&] {
            std::string last;
            for (const auto& line : log_lines())
                if (line.rfind("converter jobs=", 0) == 0) last = line;
            int n = 0;
            for (auto at = last.find("[done "); at != std::string::npos; at = last.find("[done ", at + 1)) n += 1;
            return n;
        };
        ASSERT_TRUE(wait_until(program, [&] { return done_jobs() == 3; })) << log() << test::read_file(dir.file("stderr.txt"));
        end_program(program);
        // Both runs share one home folder, so the two sounds of the first run are still there and
        // a third would mean the converter had imported something.
        EXPECT_EQ(library_rows().size(), 2u);
        const auto made = test::folder_names(paths().downloads_dir);
        // The .meta.json files lie beside the audio in the downloads folder and are left out of
        // the count.
        const auto converted = std::count_if(made.begin(), made.end(), [](const std::string& n) {
            return !n.ends_with(".meta.json");
        });
        EXPECT_EQ(converted, 3) << ::testing::PrintToString(made);
    }
}

// yt-dlp, behind the wrapper that maps watch links to the local server,
// downloads from the test's own server.
class ImportLinkWindowTest : public ImportWindowTest {};

TEST_F(ImportLinkWindowTest, ALinkTypedIntoTheImportMenuShowsItsRowThroughEveryStageToTheEnd) {
    test::TempDir media;
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=200:duration=3", "-c:a", "libmp3lame",
                      media.file("thunder-crack-close.mp3")});
    test::LocalMediaServer server(media.path());
    test::install_ytdlp_wrapper(paths().tools_dir, server);
    // The video id is the name of the file made above, which is how the local server can supply
    // it.
    const std::string link = "https://www.youtube.com/watch?v=thunder-crack-close.mp3";
    test::WindowProgram program(NIMBREL_PROGRAM,
                                env("wait 20; click @library-import; wait 10; click @import-link; wait 10; type " + link +
                                    "; wait 5; click @import-link-submit; wait 1000000"),
                                dir.file("stderr.txt"));
    // An error also ends this wait, so that the library check that follows decides the outcome.
    ASSERT_TRUE(wait_until(program, [&] { return logged(" done \"") || logged(" error \""); }))
        << log() << test::read_file(dir.file("stderr.txt"));
    ASSERT_TRUE(wait_until(program, [&] { return library_rows().size() == 1; })) << log();
    end_program(program);

    // The stages the one row showed, in order, from the placeholder on.
    std::vector<std::string> stages;
    std::string last;
    for (const auto& line : log_lines()) {
        if (line.rfind("import rows", 0) != 0) continue;
        // Kept before the stage is parsed, so that the last line is remembered even when it holds
        // no stage.
        last = line;
        // A row shows its title and its stage as two quoted texts side by side, so the stage
        // begins after the three characters between them. From done "Rain" "Added to library" this
        // takes Added to library.
        const auto quote = line.find("\" \"");
        if (quote == std::string::npos) continue;
        const auto end = line.find('"', quote + 3);
        const std::string stage = line.substr(quote + 3, end - quote - 3);
        // A stage is logged many times as its progress changes, so repeats in a row are folded
        // into one entry.
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    EXPECT_TRUE(test::in_order(stages, {"Queued", "Reading source", "Categorizing", "Downloading", "Converting audio",
                                        "Analyzing waveform", "Added to library"}))
        << ::testing::PrintToString(stages);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "Queued");
    EXPECT_EQ(stages.back(), "Added to library") << log();
    EXPECT_NE(log().find("import rows [starting-"), std::string::npos) << "the placeholder row came first";
    const auto rows = library_rows();
    ASSERT_EQ(rows.size(), 1u);
    expect_in_category_folders(rows);
    // The finished row is titled with the new sound's name.
    EXPECT_NE(last.find(" done \"" + rows[0].name + "\" \"Added to library\""), std::string::npos) << last;
}

TEST_F(ImportWindowTest, TheOverlayShowsWhileFilesHoverAndGoesWhenTheyLeave) {
    const std::string over = dir.file("hovering.png"), after = dir.file("after.png");
    // The first hover names a file and the second names none, which stands for the files leaving
    // the window. The path is only text here: no such file is created.
    const std::string script = "wait 20; hover " + dir.file("in/a.mp3") + "; wait 10; shot " + over +
                               "; hover; wait 10; shot " + after + "; wait 5";
    for (const std::string scene : {"", "converter"}) {
        // Each scene needs a fresh log, because the overlay lines are compared as a complete list.
        std::filesystem::remove(dir.file("frames.log"));
        test::WindowProgram program(NIMBREL_PROGRAM, env(script, scene), dir.file("stderr.txt"));
        const test::ProgramRun run = program.wait(150s);
        ASSERT_TRUE(run.exited) << run.stderr_text;
        const std::string shown = scene.empty() ? "drop overlay import" : "drop overlay convert";
        std::vector<std::string> overlay;
        for (const auto& line : log_lines())
            if (line.rfind("drop overlay ", 0) == 0) overlay.push_back(line);
        // Exactly one appearance and one disappearance are allowed, so an overlay that flickers or
        // is logged again fails.
        EXPECT_EQ(overlay, (std::vector<std::string>{shown, "drop overlay none"})) << log();
        // The zone darkens the window while it shows.
        const auto a = test::read_screenshot(over), b = test::read_screenshot(after);
        ASSERT_TRUE(a && b);
        // Adds up the three colour channels over a 20 by 20 square that starts at (600, 400). The
        // two sums only have to differ, so the check does not depend on the exact colours of the
        // theme.
        auto patch = [](const test::Screenshot& s) {
            int sum = 0;
            for (int y = 400; y < 420; ++y)
                for (int x = 600; x < 620; ++x) sum += s.at(x, y)[0] + s.at(x, y)[1] + s.at(x, y)[2];
            return sum;
        };
        EXPECT_NE(patch(*a), patch(*b)) << scene;
    }
}

}  // namespace
}  // namespace nb
