/*
 * Runs small shell scripts as child processes and checks the answers of the nb tool functions:
 * where a program is found, how a captured run reports output, exit code, time-out or start
 * failure, and how a streaming run feeds a handler while keeping only a tail. Tests needing a
 * program of their own write it into a TempDir with write_tool_script. Streaming tests that run a
 * script go through stream_sh, usually with a Collector as the handler. Error texts are compared
 * whole, so a change of wording fails here.
 */
#include "core/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "support/test_support.h"

using nb::test::EnvGuard;
using nb::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Upper bound for captured runs that should end on their own, so that a hang becomes an error
// after 20 seconds.
constexpr auto kLimit = std::chrono::milliseconds(20000);

// Creates the parent folders first, so nested names such as "ffmpeg/ffprobe" work. The explicit
// chmod sets exactly the given mode whatever the umask; 0644 makes a file that exists but cannot
// be run.
void write_tool_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    fs::create_directories(fs::path(path).parent_path());
    nb::test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
}

}  // namespace

// ---- Where tools come from ----

TEST(ResolveToolPath, PrefersTheToolsFolderAndFallsBackToTheBareName) {
    struct Case {
        const char* name;
        std::vector<std::string> present;  // files under the tools folder
        std::string tool;
        std::string expected;  // relative to the tools folder, or a bare name
    };
    const Case cases[] = {
        {"folder install first", {"yt-dlp_linux/yt-dlp", "yt-dlp", "ffmpeg/yt-dlp"}, "yt-dlp", "yt-dlp_linux/yt-dlp"},
        {"single file next", {"yt-dlp", "ffmpeg/yt-dlp"}, "yt-dlp", "yt-dlp"},
        {"ffmpeg folder last", {"ffmpeg/yt-dlp"}, "yt-dlp", "ffmpeg/yt-dlp"},
        {"yt-dlp nowhere", {"ffmpeg/ffmpeg"}, "yt-dlp", "=yt-dlp"},
        {"ffprobe bundled", {"ffmpeg/ffmpeg", "ffmpeg/ffprobe"}, "ffprobe", "ffmpeg/ffprobe"},
        {"ffprobe missing", {"ffmpeg/ffmpeg"}, "ffprobe", "=ffprobe"},
        {"only yt-dlp looks at the top", {"ffmpeg"}, "ffmpeg", "=ffmpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file placed for one cannot satisfy the next.
        TempDir tools;
        for (const auto& f : c.present) write_tool_script(tools.file(f), "true");
        // A leading "=" marks a bare name: "=ffprobe" expects "ffprobe", while "ffmpeg/ffprobe"
        // expects that file's path under this case's folder.
        std::string expected = c.expected[0] == '=' ? c.expected.substr(1) : tools.file(c.expected);
        EXPECT_EQ(nb::resolve_tool_path(c.tool, tools.path()), expected);
    }
}

// Asks twice about the same folder with the install in between, so a remembered miss from the
// first call would fail the second.
TEST(ResolveToolPath, SeesAToolInstalledWhileRunning) {
    TempDir tools;
    EXPECT_EQ(nb::resolve_tool_path("ffmpeg", tools.path()), "ffmpeg");
    write_tool_script(tools.file("ffmpeg/ffmpeg"), "true");
    EXPECT_EQ(nb::resolve_tool_path("ffmpeg", tools.path()), tools.file("ffmpeg/ffmpeg"));
}

TEST(CommandExists, ToolsFolderThenExecutableOnPath) {
    TempDir tools, bin;
    write_tool_script(tools.file("ffmpeg/ffprobe"), "true");
    write_tool_script(bin.file("onpath"), "true");
    write_tool_script(bin.file("notexec"), "true", 0644);
    // PATH is narrowed to the test's own folder; otherwise an ffmpeg installed on the machine
    // could turn the expected false into true.
    EnvGuard path("PATH", bin.path());
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {{"ffprobe", true}, {"onpath", true}, {"notexec", false}, {"ffmpeg", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nb::command_exists(c.name, tools.path()), c.exists);
    }
}

TEST(SystemToolPath, TakesTheSystemFolderAndDropsExe) {
    ASSERT_TRUE(fs::exists("/usr/bin/tar"));
    EXPECT_EQ(nb::system_tool_path("tar.exe"), "/usr/bin/tar");
    EXPECT_EQ(nb::system_tool_path("tar"), "/usr/bin/tar");
    // A name that exists nowhere still gets a path, under /bin, rather than an empty answer.
    EXPECT_EQ(nb::system_tool_path("nimbrel-absent-tool"), "/bin/nimbrel-absent-tool");
}

TEST(NowMillis, DropsTheFractionOfAMillisecond) {
    using std::chrono::system_clock;
    auto at = [](std::chrono::microseconds us) { return system_clock::time_point(us); };
    EXPECT_EQ(nb::unix_millis(at(1999500us)), 1999);
    EXPECT_EQ(nb::unix_millis(at(0us)), 0);
    // Rounding goes towards the earlier millisecond, also before 1970: -0.5 ms gives -1, where
    // plain truncation would give 0.
    EXPECT_EQ(nb::unix_millis(at(-500us)), -1);
    // Brackets now_millis between two readings of the same clock, which needs no tolerance for a
    // slow machine.
    auto before = nb::unix_millis(system_clock::now());
    auto now = nb::now_millis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, nb::unix_millis(system_clock::now()));
}

// ---- Captured runs ----

TEST(RunTool, JudgesTheExitCodeAndWordsFailures) {
    TempDir dir;
    auto bad = dir.file("bad");
    // Writes to both streams; the expected error holds only the standard error text.
    write_tool_script(bad, "echo 'not this' ; echo 'bad input' >&2; exit 2");
    auto one = dir.file("one");
    write_tool_script(one, "printf 'broken' >&2; exit 1");
    auto killed = dir.file("killed");
    // $$ is the script's own shell, so the program itself dies by the signal, after its message is
    // out.
    write_tool_script(killed, "echo dying >&2; kill -KILL $$");
    auto noexec = dir.file("noexec");
    write_tool_script(noexec, "true", 0644);
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string error;
    };
    // The command line is the program, a space and the arguments joined by spaces, without
    // quoting. With no arguments that space stays, hence the blank before the line break in the
    // second case.
    const Case cases[] = {
        {"exit code 2", bad, {"-i", "a b.wav"}, "Command failed: " + bad + " -i a b.wav\nbad input\n"},
        {"no arguments", one, {}, "Command failed: " + one + " \nbroken"},
        {"killed by a signal", killed, {"x"}, "Command failed: " + killed + " x\ndying\n"},
        {"missing program", dir.file("absent"), {}, "Failed to start " + dir.file("absent") +
                                                        ": No such file or directory (os error 2)"},
        {"not executable", noexec, {}, "Failed to start " + noexec + ": Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = nb::run_tool(c.program, c.args, std::nullopt, kLimit);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(RunProcessCaptured, AnswersTheOutputsAndTheCodeOfAnyExit) {
    TempDir dir;
    auto tool = dir.file("tool");
    // Invalid UTF-8 on standard error is replaced; standard output stays raw.
    write_tool_script(tool, "printf 'raw\\377\\000' ; printf 'ok\\377\\303(' >&2; kill -TERM $$");
    auto r = nb::run_process_captured(tool, {}, std::nullopt, kLimit);
    ASSERT_TRUE(r.ok()) << r.error();
    // The length is given because the expected bytes end in a NUL: r, a, w, 0xFF and 0x00 make 5.
    // Without it the string would stop at the NUL.
    EXPECT_EQ(r->stdout_bytes, std::string("raw\xFF\0", 5));
    // 0xFF becomes one replacement character. 0xC3 opens a two-byte character that "(" cannot
    // finish, so it becomes another and the "(" survives.
    EXPECT_EQ(r->stderr_text, "ok\xEF\xBF\xBD\xEF\xBF\xBD(");
    // Death by a signal is told as the negative signal number, SIGTERM being 15. Unlike run_tool,
    // this call still counts such an end as a result, not an error.
    EXPECT_EQ(r->code, -15);

    auto ok = nb::run_tool("/bin/sh", {"-c", "pwd"}, dir.path(), kLimit);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->stdout_bytes, fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(ok->code, 0);
}

TEST(RunProcessCaptured, TimeOutEndsTheProgramOnlyWhenItOverruns) {
    TempDir dir;
    // Where the program keeps its own ffmpeg: the text names the tool, not
    // the tools folder.
    auto slow = dir.file("tools/ffmpeg/ffmpeg");
    write_tool_script(slow, "sleep 30");
    auto start = std::chrono::steady_clock::now();
    auto r = nb::run_process_captured(slow, {}, std::nullopt, 300ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ffmpeg took longer than 0.3 seconds and was stopped");
    // The shell may run sleep as a child that keeps the output pipes open. Stopping the shell
    // alone and then reading to the end of the pipes would last the full 30 seconds, which this
    // bound catches.
    EXPECT_LT(elapsed, 5s);

    auto quick = nb::run_tool("/bin/sh", {"-c", "sleep 0.1; echo fine"}, std::nullopt, 10000ms);
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_EQ(quick->stdout_bytes, "fine\n");
}

TEST(RunProcessCaptured, ATimeOutIsToldByTheToolsNameAndItsLimit) {
    struct Case {
        std::string program;
        std::chrono::milliseconds limit;
        std::string text;
    };
    // The largest unit that divides the limit evenly is expected: 2min stays minutes, but 90s is
    // no whole number of minutes and stays seconds. Fractions appear only in seconds, as in 1500ms
    // giving 1.5, and a count of one takes the singular.
    const std::vector<Case> cases = {
        {"/home/u/Nimbrel/tools/ffmpeg/ffmpeg", 30s, "ffmpeg took longer than 30 seconds and was stopped"},
        {"/home/u/Nimbrel/tools/ffmpeg/ffprobe", 2min, "ffprobe took longer than 2 minutes and was stopped"},
        {"/home/u/Nimbrel/tools/yt-dlp_linux/yt-dlp", 2h, "yt-dlp took longer than 2 hours and was stopped"},
        {"ffmpeg", 1s, "ffmpeg took longer than 1 second and was stopped"},
        {"python3", 1min, "python3 took longer than 1 minute and was stopped"},
        {"python3", 90s, "python3 took longer than 90 seconds and was stopped"},
        {"/opt/tools/ffmpeg", 1500ms, "ffmpeg took longer than 1.5 seconds and was stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::timed_out_text(c.program, c.limit), c.text) << c.program;
}

TEST(RunProcessCaptured, MegabytesOnBothStreamsDoNotBlock) {
    // Both streams carry far more than a pipe holds, and at the same time. A reader that drained
    // one to its end before touching the other would leave the child stuck on the full one. The
    // final wait keeps the shell alive until the background writer is done.
    const auto r = nb::run_process_captured(
        "/bin/sh", {"-c", "head -c 6000000 /dev/zero | tr '\\0' e >&2 & head -c 5000000 /dev/zero; wait"},
        std::nullopt, kLimit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->code, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the size rather than megabytes of data.
    EXPECT_TRUE(r->stdout_bytes == std::string(5000000, '\0')) << r->stdout_bytes.size();
    EXPECT_TRUE(r->stderr_text == std::string(6000000, 'e')) << r->stderr_text.size();
}

// ---- Streaming runs ----
// The runner has no time-out of its own; every child here is wrapped in
// coreutils' `timeout` so a hang ends as a failed test.

namespace {

// Gathers the chunks of a streaming run. The lock covers handler calls from several threads, but
// joined() and direct reads of chunks take none, so use them only after the run has returned. The
// handler holds a pointer to this object, which must outlive the run.
struct Collector {
    std::mutex m;
    std::vector<std::string> chunks;
    nb::OutputHandler handler() {
        return [this](std::string_view c) {
            std::lock_guard lock(m);
            chunks.emplace_back(c);
        };
    }
    std::string joined() {
        std::string all;
        for (auto& c : chunks) all += c;
        return all;
    }
};

// A script that overruns 20 seconds is ended by timeout, which then exits with 124 and fails the
// test's check of the code. Otherwise the script's own exit code comes through.
nb::Result<nb::ToolOutput> stream_sh(const std::string& script, const nb::OutputHandler& handler) {
    return nb::run_process_streaming("timeout", {"20", "/bin/sh", "-c", script}, handler);
}

}  // namespace

TEST(RunProcessStreaming, HandsOverEveryChunkAndKeepsTheTail) {
    Collector c;
    // 200,000 bytes on standard error, a short text on standard output.
    auto r = stream_sh("printf 'progress 1\\nprogress 2\\n'; head -c 200000 /dev/zero | tr '\\0' x >&2; exit 1",
                       c.handler());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->code, 1);
    EXPECT_EQ(r->stdout_bytes, "progress 1\nprogress 2\n");
    EXPECT_TRUE(r->stderr_text == std::string(nb::kStreamTailLimit, 'x')) << r->stderr_text.size();
    std::string all = c.joined();
    // 22 is the two progress lines at 11 bytes each. Only the total is checked, as the order in
    // which the two streams' chunks mix is not fixed.
    EXPECT_EQ(all.size(), 200000u + 22u);
    for (auto& chunk : c.chunks) EXPECT_LE(chunk.size(), 8192u);
}

TEST(RunProcessStreaming, ACharacterSplitBetweenReadsArrivesWhole) {
    Collector c;
    // The pauses push the bytes of é (303 251) and € (342 202 254) into separate reads. Decoding
    // each read alone would turn the halves into replacement characters.
    auto r = stream_sh("printf 'caf\\303'; sleep 0.3; printf '\\251 \\342\\202'; sleep 0.3; printf '\\254\\n'",
                       c.handler());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "café €\n");
    EXPECT_EQ(c.joined(), "café €\n");
    for (auto& chunk : c.chunks) EXPECT_EQ(chunk.find("\xEF\xBF\xBD"), std::string::npos) << chunk;
}

TEST(RunProcessStreaming, BrokenBytesStillBecomeReplacementCharacters) {
    Collector c;
    // An invalid byte mid-stream, and a character the stream never finishes.
    auto r = stream_sh("printf 'a\\377b\\342\\202'", c.handler());
    ASSERT_TRUE(r.ok()) << r.error();
    // The two bytes of the unfinished character give a single replacement. The literal is split
    // before "b" because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(r->stdout_bytes, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(c.joined(), r->stdout_bytes);
}

TEST(RunProcessStreaming, TailCutsAtACharacterBoundary) {
    TempDir dir;
    // Two-byte characters after an odd prefix, so the plain cut point falls
    // inside one.
    std::string text = "a";
    for (int i = 0; i < 40000; ++i) text += "\xC3\xA9";
    // Makes 1 + 80000 + 1 = 80002 bytes, with the first byte of each é at an odd offset. An even
    // limit then cuts at an even offset, on a second byte, and the tail comes out one byte short
    // of the limit. Without the "z" the cut would fall between characters.
    text += "z";
    nb::test::write_file(dir.file("big.txt"), text);
    auto r = nb::run_process_streaming("timeout", {"20", "cat", dir.file("big.txt")}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->stdout_bytes.size(), nb::kStreamTailLimit - 1);
    EXPECT_TRUE(r->stdout_bytes == text.substr(text.size() - (nb::kStreamTailLimit - 1)));
}

TEST(AppendToTail, KeepsAtMostTheLimitFromAWholeCharacter) {
    struct Case {
        std::string tail, chunk;
        std::size_t limit;
        std::string expected;
    };
    // In the two-euro case with limit 4, the 6 bytes are cut at offset 2, inside the first
    // character; the tail then starts at offset 3 and keeps 3 bytes. With limit 2 the cut at
    // offset 4 moves on to the end and nothing is left.
    const Case cases[] = {
        {"ab", "cd", 4, "abcd"},
        {"abc", "de", 4, "bcde"},
        {"a", "\xE2\x82\xAC" "b", 4, "\xE2\x82\xAC" "b"},
        {"ab", "\xE2\x82\xAC" "c", 4, "\xE2\x82\xAC" "c"},
        {"", "x\xE2\x82\xAC" "c", 4, "\xE2\x82\xAC" "c"},
        {"", "\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
        {"", "\xE2\x82\xAC\xE2\x82\xAC", 2, ""},  // no whole character fits
    };
    for (const auto& c : cases) {
        std::string tail = c.tail;
        nb::append_to_tail(tail, c.chunk, c.limit);
        EXPECT_EQ(tail, c.expected) << c.tail << " + " << c.chunk;
    }
}

TEST(RunProcessStreaming, StartFailureNamesTheProgramFileAndNeverCallsTheHandler) {
    Collector c;
    // Run directly, not through stream_sh: there timeout itself would start, and the missing
    // program would show only as an exit code.
    auto r = nb::run_process_streaming("/nonexistent/tools/yt-dlp_linux/yt-dlp", {"--version"}, c.handler());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to start yt-dlp: No such file or directory (os error 2)");
    EXPECT_TRUE(c.chunks.empty());
}

TEST(RunProcessStreaming, ExitStatusesAndSilence) {
    struct Case {
        const char* script;
        int code;
    };
    // timeout ends itself by the signal that killed its command, so the runner still sees signal
    // 11. "cat" ends at once only if its standard input is empty; if it waited for input, timeout
    // would end it and the code would not be 0.
    const Case cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -SEGV $$", -11}, {"cat", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Collector col;
        auto r = stream_sh(c.script, col.handler());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->stdout_bytes, "");
        EXPECT_EQ(r->stderr_text, "");
        EXPECT_TRUE(col.chunks.empty());
    }
}

TEST(RunProcessStreaming, AHandlerThatThrowsEmptiesOnlyItsStream) {
    nb::OutputHandler handler = [](std::string_view chunk) {
        if (chunk.find("boom") != std::string_view::npos) throw std::runtime_error("handler failed");
    };
    // The pause puts "after" in a later read than the chunk that throws, and it must not appear
    // either. Exit code 0 shows that the script ran on to its end, and the other stream keeps its
    // text.
    auto r = stream_sh("echo boom; sleep 0.2; echo after; echo kept >&2", handler);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->stdout_bytes, "");
    EXPECT_EQ(r->stderr_text, "kept\n");
}
