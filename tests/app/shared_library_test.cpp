// Another program opening, reading and closing the library while the
// program has it open: the library stays one database, which every program
// sees at once and which a killed program leaves whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/model/app.h"
#include "core/core_state.h"
#include "core/library.h"
#include "core/paths.h"
#include "support/other_program.h"
#include "support/test_support.h"
#include "support/time_scale.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nb::test::other_program;

constexpr auto kLimit = nb::test::scaled(60s);

// A library of ten sounds, closed again.
void seed_library(const nb::AppPaths& paths) {
    auto db = nb::open_library_db(paths.db_path);
    ASSERT_TRUE(db) << db.error();
    for (int i = 0; i < 10; ++i) {
        const std::string name = "sound-" + std::to_string(i);
        auto insert = db->prepare(
            "INSERT INTO sounds (name, filename, filepath, category, tags) VALUES (?, ?, ?, 'Foley', '[]')");
        ASSERT_TRUE(insert) << insert.error();
        ASSERT_TRUE(insert->bind_all({name, name + ".mp3", paths.library_dir + "/" + name + ".mp3"}));
        ASSERT_TRUE(insert->run());
    }
}

void say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(5);
}

// The child's side: the program's backend over the library, started as the
// window starts it. Its first list is followed by the warming and by the
// library read ahead into the file cache; "ready" comes once all of that has
// ended. Each line read then becomes a collection of that name, created
// through a request ("wrote" once answered); "quit" closes the library.
[[noreturn]] void run_program(const nb::AppPaths& paths, int commands, int answers) {
    {
        auto core = nb::create_core_state(paths);
        if (!core) ::_exit(2);
        auto app = std::make_unique<nb::App>(nb::new_app(*core, nb::AppHooks{}, [] {}));
        const auto requests = app->backend.requests;
        nb::send_first_list(*app);
        auto list = app->backend.reply_rx.recv_for(kLimit);
        if (!list || list->response.status != 200 || !requests->wait_idle(kLimit.count() / 1000.0)) ::_exit(3);
        say(answers, "ready");
        std::FILE* in = ::fdopen(commands, "r");
        char buf[256];
        while (in && std::fgets(buf, sizeof buf, in)) {
            std::string name(buf);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (name == "quit") break;
            nb::send_api_request(app->backend, nb::RequestTag::of(nb::RequestKind::CreateCollection), "POST",
                                 "/api/collections", {}, nb::Json{{"name", name}});
            auto reply = app->backend.reply_rx.recv_for(kLimit);
            say(answers, reply && reply->response.status == 200 ? "wrote" : "refused");
        }
        if (!requests->wait_idle(kLimit.count() / 1000.0)) ::_exit(4);
        app.reset();
        // The workers let go of the core as they end: the library is closed
        // by the last of them.
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (core->use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (core->use_count() > 1) ::_exit(6);
    }
    ::_exit(0);
}

int thread_count() {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The threads of the process before any test starts one (a sanitizer's own
// included).
const int kThreadsAtStart = thread_count();

// A child gets a copy of the calling thread alone: a thread an earlier test
// left still ending could hold a lock the child then waits for forever, and
// ThreadSanitizer refuses new threads in such a child.
void wait_for_other_threads() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (thread_count() > kThreadsAtStart && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

// The program in a child process of its own, so that it can be killed.
class Program {
public:
    explicit Program(const nb::AppPaths& paths) {
        wait_for_other_threads();
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            run_program(paths, to_child[0], from_child[1]);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        commands_ = to_child[1];
        answers_ = from_child[0];
    }
    ~Program() {
        if (pid_ > 0) kill();
        if (commands_ >= 0) ::close(commands_);
        if (answers_ >= 0) ::close(answers_);
    }

    // The child's next line; none when it ended or the time limit passed.
    std::optional<std::string> answer() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{answers_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char c = 0;
            if (::read(answers_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }

    // Sends a line and gives the child's answer.
    std::optional<std::string> ask(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
        return answer();
    }

    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Asks the program to close the library and end; its exit status.
    int quit() {
        int status = -1;
        const std::string text = "quit\n";
        if (::write(commands_, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }

    bool started() const { return pid_ > 0 && commands_ >= 0; }

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
};

// A library of ten sounds that the program has open and has read ahead, and
// that another program has then opened, read and closed.
class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(seed_library(paths));
        ASSERT_NO_FATAL_FAILURE(before_start());
        program = std::make_unique<Program>(paths);
        ASSERT_TRUE(program->started());
        ASSERT_EQ(program->answer(), "ready");
        EXPECT_EQ(other_program(db, "SELECT count(*) FROM sounds"), "10");
    }

    // What the library folder holds besides the library when the program starts.
    virtual void before_start() {}

    nb::test::TempDir dir;
    const nb::AppPaths paths = nb::app_paths_for_root(dir.path());
    const std::string& db = paths.db_path;
    std::unique_ptr<Program> program;
};

// The same with a hard link to the library standing under the name a trim of
// one of its sounds gives its temporary file, as a killed trim leaves one:
// the start-up clearing such files never opens the library as a file.
class SharedLibraryLinkedAsATrimsFile : public SharedLibrary {
protected:
    void before_start() override {
        fs::create_directories(paths.library_dir);
        const std::string temp = paths.library_dir + "/sound-0.mp3.trim.mp3";
        ASSERT_EQ(::link(db.c_str(), temp.c_str()), 0) << std::strerror(errno);
    }
};

TEST_F(SharedLibrary, AWriteOfTheProgramIsSeenByOthersAtOnceAndSurvivesAKill) {
    ASSERT_EQ(program->ask("Impacts"), "wrote");
    EXPECT_EQ(other_program(db, "SELECT name FROM collections"), "Impacts") << "seen by another program at once";
    EXPECT_TRUE(fs::exists(db + "-wal")) << "the log is still there while the program writes";
    EXPECT_TRUE(fs::exists(db + "-shm"));

    program->kill();
    EXPECT_EQ(other_program(db, "SELECT name FROM collections; PRAGMA integrity_check"), "Impacts\nok");
}

TEST_F(SharedLibraryLinkedAsATrimsFile, AWriteOfTheProgramIsSeenByOthersAtOnceAndSurvivesAKill) {
    EXPECT_TRUE(fs::exists(db + "-wal")) << "the other program took itself for the library's last user";
    ASSERT_EQ(program->ask("Impacts"), "wrote");
    EXPECT_EQ(other_program(db, "SELECT name FROM collections"), "Impacts") << "seen by another program at once";

    program->kill();
    EXPECT_EQ(other_program(db, "SELECT name FROM collections; PRAGMA integrity_check"), "Impacts\nok");
}

TEST_F(SharedLibrary, TwoProgramsWritingInTurnKeepEveryWrite) {
    std::string expected;
    for (int round = 1; round <= 3; ++round) {
        const std::string mine = "program-" + std::to_string(round);
        const std::string theirs = "other-" + std::to_string(round);
        ASSERT_EQ(program->ask(mine), "wrote");
        other_program(db, "INSERT INTO collections (name) VALUES ('" + theirs + "')");
        expected += (expected.empty() ? "" : "\n") + mine + "\n" + theirs;
    }
    const int status = program->quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(other_program(db, "SELECT name FROM collections ORDER BY id"), expected);
    EXPECT_EQ(other_program(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
