/*
 * Runs real shells and system tools to check how child processes are started, fed, timed out and
 * reported, and how a program is looked up on PATH. Most tests build a command with sh() and run
 * it through capture(), which gathers both output streams beside the result. Some change state of
 * the whole process, such as the current folder or a signal's handling, and put it back before
 * their checks can end the test. The checks on leftover processes read Linux's /proc.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/test_support.h"
#include "support/time_scale.h"

using nb::platform::ChildRun;
using nb::platform::OutputMode;
using nb::platform::ProcessSpec;
using nb::test::TempDir;
using namespace std::chrono_literals;

namespace {

// A child that hangs ends as TimedOut after 20 seconds instead of blocking the test program.
constexpr auto kLimit = std::chrono::milliseconds(20000);

struct Captured {
    ChildRun run;
    std::string out;
    std::string err;
};

// Output may arrive in several pieces, so the sinks append. They refer to the local `c`, which is
// complete once run_child has returned.
Captured capture(ProcessSpec desc, std::optional<std::chrono::milliseconds> timeout = kLimit) {
    Captured c;
    c.run = nb::platform::run_child(
        desc, [&](std::string_view b) { c.out.append(b); }, [&](std::string_view b) { c.err.append(b); },
        timeout);
    return c;
}

ProcessSpec sh(const std::string& script, std::vector<std::string> extra = {}) {
    ProcessSpec desc;
    desc.program = "/bin/sh";
    // After "-c" and the script, the shell takes the next argument as $0. The "sh" fills that
    // place, so the first of `extra` is $1 in the script.
    desc.args = {"-c", script, "sh"};
    for (auto& a : extra) desc.args.push_back(std::move(a));
    return desc;
}

// The mode is set by chmod after writing, so the umask has no say in it. 0644 gives a script that
// is present but not executable.
void write_process_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    nb::test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
}

// A process that has ended is gone or a zombie; anything else still runs.
bool process_running(pid_t pid) {
    std::string stat = nb::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The line looks like "123 (sleep) S ...". The command name may itself hold spaces or
    // parentheses, so the last ")" marks its end, and the state letter stands two places after it.
    auto close = stat.rfind(')');
    // A line that cannot be read this way counts as running, so an odd format makes a test fail
    // rather than pass.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace

// A child ended by a signal is still Exited, with the signal's number negated as its code: SIGTERM
// gives -15. A program that cannot be started is a separate status with the system's text, both
// for a full path and for a bare name looked up on PATH.
TEST(RunChild, ReportsExitCodesSignalsAndStartFailures) {
    struct Case {
        const char* name;
        ProcessSpec desc;
        ChildRun::Status status;
        int code;
        const char* error;
    };
    ProcessSpec missing;
    missing.program = "/nonexistent/folder/tool";
    ProcessSpec missing_bare;
    missing_bare.program = "nimbrel-no-such-program-anywhere";
    const Case cases[] = {
        {"success", sh("exit 0"), ChildRun::Status::Exited, 0, ""},
        {"exit code", sh("exit 3"), ChildRun::Status::Exited, 3, ""},
        {"terminated", sh("kill -TERM $$"), ChildRun::Status::Exited, -SIGTERM, ""},
        {"killed", sh("kill -KILL $$"), ChildRun::Status::Exited, -SIGKILL, ""},
        {"missing path", missing, ChildRun::Status::StartFailed, 0, "No such file or directory (os error 2)"},
        {"missing on PATH", missing_bare, ChildRun::Status::StartFailed, 0,
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = capture(c.desc);
        EXPECT_EQ(r.run.status, c.status);
        // The code has a meaning just for a child that ran, so it is not compared for start
        // failures.
        if (c.status == ChildRun::Status::Exited) {
            EXPECT_EQ(r.run.code, c.code);
        }
        EXPECT_EQ(r.run.error, c.error);
    }
}

TEST(RunChild, PassesArgumentsVerbatimWithoutAShell) {
    // The brackets make the empty argument visible as "[]" and would show an argument that was
    // split at its space. An extra shell in between would have expanded $HOME or cut at the
    // semicolon.
    auto r = capture(sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", {"a b", "", "$HOME", "x;y", "'q'"}));
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited);
    EXPECT_EQ(r.out, "[a b][][$HOME][x;y]['q']");
}

TEST(RunChild, StandardInputIsAtEndAtOnce) {
    // If standard input were the test's own, `cat` would wait for it until the
    // time-out.
    ProcessSpec desc;
    desc.program = "cat";
    auto r = capture(desc, 5000ms);
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited);
    EXPECT_EQ(r.run.code, 0);
    EXPECT_EQ(r.out, "");
}

TEST(RunChild, KeepsBothStreamsApartAndStartsInTheWorkingFolder) {
    TempDir dir;
    // "tail" has no newline, so the last unfinished line must reach the sink too.
    auto desc = sh("pwd; echo problem >&2; printf tail");
    desc.working_dir = dir.path();
    auto r = capture(desc);
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited);
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved before comparing it with what pwd prints.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\ntail");
    EXPECT_EQ(r.err, "problem\n");
}

TEST(RunChild, RelativeProgramPathIsTakenFromTheParentsFolder) {
    TempDir tools, elsewhere;
    write_process_script(tools.file("hello"), "echo hi");
    char old[PATH_MAX];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(tools.path().c_str()), 0);
    ProcessSpec desc;
    desc.program = "./hello";
    // This folder holds no "hello", so the start would fail if the relative path were resolved
    // after moving to the working folder.
    desc.working_dir = elsewhere.path();
    auto r = capture(desc);
    // The current folder goes back before the result is checked, as a failed ASSERT would
    // otherwise leave later tests in the temporary folder.
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited) << r.run.error;
    EXPECT_EQ(r.out, "hi\n");
}

TEST(RunChild, TimeOutKillsTheWholeProcessGroup) {
    // The shell starts a grandchild that holds the output pipe too; both must
    // end, and the call must come back near the time-out.
    TempDir dir;
    auto pid_file = dir.file("grandchild.pid");
    auto start = std::chrono::steady_clock::now();
    // "$!" is the process id of the background sleep. The shell saves it in the file given as $1,
    // so the test can look for that process afterwards.
    auto r = capture(sh("sleep 30 & echo $! > \"$1\"; sleep 30", {pid_file}), 300ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.run.status, ChildRun::Status::TimedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
    pid_t grandchild = std::atoi(nb::test::read_file(pid_file).c_str());
    // An empty file would give 0, for which /proc has no entry, and the check below would pass
    // without having looked at a real process.
    ASSERT_GT(grandchild, 0);
    // The kernel may need a moment to end a killed process, so this waits up to 100 times 20 ms, 2
    // seconds.
    for (int i = 0; i < 100 && process_running(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_running(grandchild));
}

TEST(RunChild, TimeOutAppliesWhenTheChildClosedItsOutputButRuns) {
    auto start = std::chrono::steady_clock::now();
    // The exec gives up both pipes at once, so both streams reach their end while the shell still
    // sleeps. The time-out must cover the wait for the child too, not just the reading.
    auto r = capture(sh("exec >/dev/null 2>&1; sleep 30"), 300ms);
    EXPECT_EQ(r.run.status, ChildRun::Status::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RunChild, ChildSeesDefaultSignalHandlingEvenWhenTheParentIgnoresSigpipe) {
    // With SIGPIPE left ignored, `yes` would complain about a broken pipe
    // instead of ending quietly when `head` stops reading.
    struct sigaction ignore {}, old {};
    // An ignored signal stays ignored across exec, so the child has to be given the default
    // handling back explicitly.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto r = capture(sh("yes | head -n 1"));
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "");
}

TEST(RunChild, ASinkThatThrowsStopsGettingBytesButTheChildStillDrains) {
    int calls = 0;
    std::string err;
    // 1 MB is far more than a pipe holds: a stream left undrained would hang.
    auto run = nb::platform::run_child(
        sh("head -c 1000000 /dev/zero; echo done >&2"),
        [&](std::string_view) {
            // Counted before throwing, so a second call after the failure would show up in
            // `calls`.
            ++calls;
            throw std::runtime_error("handler failed");
        },
        [&](std::string_view b) { err.append(b); }, kLimit);
    EXPECT_EQ(run.status, ChildRun::Status::Exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(run.stdout_sink_failed);
    EXPECT_FALSE(run.stderr_sink_failed);
    // The shell gets to its echo once head has ended, so "done" shows that head was not left
    // blocked on a full pipe. It also shows that the failure of one sink leaves the other working.
    EXPECT_EQ(err, "done\n");
}

TEST(RunChild, PipesOfOneRunDoNotLeakIntoChildrenStartedByOtherThreads) {
    // Long-lived children start while other threads run short ones. A pipe end
    // inherited by a long child would hold a short run open until the long
    // child ends, which is only once every short run is over (or killed,
    // seconds later); a short run on a busy machine takes a fraction of that.
    TempDir dir;
    const std::string over = dir.file("over");
    std::atomic<bool> stop{false};
    std::vector<std::thread> long_runners;
    for (int t = 0; t < 3; ++t) {
        long_runners.emplace_back([&] {
            while (!stop) {
                ProcessSpec desc;
                desc.program = "sh";
                // The child polls for the file `over` every 0.05 seconds and ends once it exists.
                desc.args = {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", over};
                desc.output = OutputMode::Discard;
                // The limit is twice the time that counts as slow below, so a short run held open
                // by a long child's inherited pipe stands out.
                nb::platform::run_child(desc, nullptr, nullptr, nb::test::scaled(4000ms));
            }
        });
    }
    std::atomic<int> slow{0}, failed{0};
    std::vector<std::thread> short_runners;
    for (int t = 0; t < 4; ++t) {
        short_runners.emplace_back([&] {
            // Four threads with 25 runs each give 100 chances for a pipe to be inherited by a
            // child started at the same moment.
            for (int i = 0; i < 25; ++i) {
                auto start = std::chrono::steady_clock::now();
                auto r = capture(sh("echo x"), 10000ms);
                if (r.run.status != ChildRun::Status::Exited || r.out != "x\n") ++failed;
                if (std::chrono::steady_clock::now() - start > nb::test::scaled(2000ms)) ++slow;
            }
        });
    }
    for (auto& t : short_runners) t.join();
    // The flag keeps the runners from starting another child, and the file lets the present ones
    // end. With the flag alone, the joins would have to wait for the children's time limit.
    stop = true;
    nb::test::write_file(over, "");
    for (auto& t : long_runners) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(slow.load(), 0);
}

TEST(FindProgramOnPath, FindsOnlyExecutableRegularFiles) {
    TempDir a, b;
    write_process_script(a.file("plain"), "true", 0644);
    std::filesystem::create_directory(a.file("folder"));
    write_process_script(b.file("plain"), "true");
    write_process_script(b.file("folder"), "true");
    write_process_script(b.file("tool"), "true");
    // Folder `a` comes first, so its unusable "plain" and "folder" are met before the good ones in
    // `b` and must be passed over.
    nb::test::EnvGuard path("PATH", a.path() + ":" + b.path());
    struct Case {
        const char* name;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"tool", b.file("tool")},
        {"plain", b.file("plain")},    // the first one is not executable
        {"folder", b.file("folder")},  // the first one is a folder
        {"missing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nb::platform::find_program_on_path(c.name), c.found);
    }
    // A name that holds a slash is checked as a path of its own. If that file is not executable
    // the answer is nothing, even though PATH has a usable program of the same name.
    EXPECT_EQ(nb::platform::find_program_on_path(b.file("tool")), b.file("tool"));
    EXPECT_EQ(nb::platform::find_program_on_path(a.file("plain")), std::nullopt);
}

TEST(SpawnDetached, StartsWithoutWaitingAndReportsStartFailures) {
    TempDir dir;
    auto marker = dir.file("ran");
    auto desc = sh("sleep 0.2; touch \"$1\"", {marker});
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(nb::platform::spawn_detached(desc).ok());
    // The script sleeps 200 ms before its first visible act, so coming back within 150 ms shows
    // that the call did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    // Waits up to 250 times 20 ms, 5 seconds, and stops as soon as the marker appears.
    for (int i = 0; i < 250 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(marker));

    ProcessSpec missing;
    missing.program = dir.file("absent");
    auto st = nb::platform::spawn_detached(missing);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

TEST(RunChild, EnvironmentOverridesReplaceOnlyTheirOwnVariables) {
    nb::test::EnvGuard base("NB_PROCESS_TEST_KEEP", "kept");
    nb::test::EnvGuard replaced("NB_PROCESS_TEST_SET", "old");
    auto desc = sh("printf '%s|%s|%s' \"$NB_PROCESS_TEST_KEEP\" \"$NB_PROCESS_TEST_SET\" \"$NB_PROCESS_TEST_NEW\"");
    // The second value holds a space and an "=", which must arrive unchanged: the name ends at the
    // first "=" and the rest is value.
    desc.env = {{"NB_PROCESS_TEST_SET", "new"}, {"NB_PROCESS_TEST_NEW", "a b=c"}};
    auto r = capture(desc);
    ASSERT_EQ(r.run.status, ChildRun::Status::Exited);
    EXPECT_EQ(r.out, "kept|new|a b=c");
    // The override belongs to the child alone; the parent's own variable keeps its old value.
    EXPECT_EQ(std::getenv("NB_PROCESS_TEST_SET"), std::string("old"));
}
