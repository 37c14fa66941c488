#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/core_state.h"
#include "core/paths.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

namespace nb {
namespace {

using test::TempDir;

struct ConsoleRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs the built console with NIMBREL_HOME set, feeding `input`; killed after
// 30 s so a hang fails the test instead of blocking the suite.
ConsoleRun run_console(const std::string& home, const std::string& input) {
    TempDir io;
    test::write_file(io.file("in"), input);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(io.file("in").c_str(), O_RDONLY);
        int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("NIMBREL_HOME", home.c_str(), 1);
        const char* exe = NIMBREL_BIN_DIR "/tests/nimbrel-request";
        execl(exe, exe, static_cast<char*>(nullptr));
        _exit(127);
    }
    ConsoleRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the console did not finish in time";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream out(test::read_file(io.file("out")));
    for (std::string line; std::getline(out, line);) run.lines.push_back(line);
    run.err = test::read_file(io.file("err"));
    return run;
}

Json line_json(const std::string& line) {
    auto parsed = json_parse(line);
    EXPECT_TRUE(parsed) << line;
    return parsed ? *parsed : Json();
}

TEST(RequestConsoleTest, CreatesTheLibraryAndAnswersEachLine) {
    TempDir dir;
    const std::string home = dir.file("home");
    ConsoleRun run = run_console(home,
                                 "{\"method\": \"GET\", \"path\": \"/api/settings\"}\n"
                                 "{\"method\": \"PATCH\", \"path\": \"/api/settings\", \"body\": {\"b\": 1, \"a\": 2}}\n"
                                 "this is not json\n"
                                 "\n"
                                 "{\"sleep\": 20}\n"
                                 "[\"GET\", \"/api/settings\"]\n"
                                 "{\"method\": \"GET\"}\n"
                                 "{\"sleep\": \"soon\"}\n"
                                 "{\"method\": \"GET\", \"path\": \"/api/settings\"}\n"
                                 "{\"method\": \"GET\", \"path\": \"/apis/settings\"}\n"
                                 "{\"method\": \"PUT\", \"path\": \"/api/settings\"}\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> expected = {
        R"({"status":200,"body":{}})",
        R"({"status":200,"body":{"b":1,"a":2}})",
        R"({"error":"Line 3: not valid JSON"})",
        R"({"error":"Line 6: expected a JSON object"})",
        R"({"error":"Line 7: \"path\" must be a text"})",
        R"({"error":"Line 8: \"sleep\" must be a number of milliseconds from 0 to 3600000"})",
        R"({"status":200,"body":{"b":1,"a":2}})",
        R"({"status":404,"body":{"error":"Not found"}})",
        R"({"status":404,"body":{"error":"Not found"}})",
    };
    EXPECT_EQ(run.lines, expected);
    for (const char* sub : {"data/nimbrel.db", "sfx-library", "downloads", "settings.json"}) {
        EXPECT_TRUE(std::filesystem::exists(home + "/" + sub)) << sub;
    }
}

TEST(RequestConsoleTest, QueryPairsAreDecodedAndTheLaterPairWins) {
    TempDir dir;
    const std::string home = dir.file("home");
    {
        // Fill the library before the console opens it.
        auto core = create_core_state(app_paths_for_root(home));
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        ASSERT_TRUE((*core)->db.exec(
            "INSERT INTO sounds (name, filename, filepath, category) VALUES "
            "('Rain drop heavy', 'a.mp3', '/x/a.mp3', 'Ambience'), ('Rain drop light', 'b.mp3', '/x/b.mp3', "
            "'Ambience'), ('Rain on roof', 'c.mp3', '/x/c.mp3', 'Ambience'), ('Door slam', 'd.mp3', '/x/d.mp3', "
            "'Foley')"));
    }
    ConsoleRun run = run_console(home,
                                 "{\"method\": \"GET\", \"path\": \"/api/sounds?search=rain+dro&limit=1&limit=5\"}\n"
                                 "{\"method\": \"GET\", \"path\": \"/api/sounds?search=rain%20dro&limit=1\"}\n"
                                 "{\"method\": \"GET\", \"path\": \"/api/sounds?category=UI+%2F+Digital\"}\n"
                                 "{\"method\": \"GET\", \"path\": \"/api/sounds?category=Foley&bad=%zz%\"}\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 4u);
    Json both = line_json(run.lines[0]);
    EXPECT_EQ(both["status"], 200);
    EXPECT_EQ(both["body"]["total"], 2);
    EXPECT_EQ(both["body"]["sounds"].size(), 2u);
    Json one = line_json(run.lines[1]);
    EXPECT_EQ(one["body"]["total"], 2);
    EXPECT_EQ(one["body"]["sounds"].size(), 1u);
    EXPECT_EQ(line_json(run.lines[2])["body"]["total"], 0);
    Json foley = line_json(run.lines[3]);
    EXPECT_EQ(foley["body"]["total"], 1);
    EXPECT_EQ(foley["body"]["sounds"][0]["name"], "Door slam");
}

TEST(RequestConsoleTest, StartUpFailuresAreReportedAndEndWithCode1) {
    TempDir dir;
    // "data" is a file, so the first folder cannot be made; nothing after it is tried.
    const std::string blocked = dir.file("blocked");
    std::filesystem::create_directory(blocked);
    test::write_file(blocked + "/data", "x");
    ConsoleRun first = run_console(blocked, "");
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.err, "Could not create " + blocked + "/data: Not a directory (os error 20)\n");
    EXPECT_FALSE(std::filesystem::exists(blocked + "/sfx-library"));
    EXPECT_FALSE(std::filesystem::exists(blocked + "/downloads"));

    // The database file is a folder: the open fails with SQLite's text.
    const std::string bad_db = dir.file("bad-db");
    std::filesystem::create_directories(bad_db + "/data/nimbrel.db");
    ConsoleRun second = run_console(bad_db, "");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err.rfind("Could not open the library database: ", 0), 0u) << second.err;
    EXPECT_TRUE(second.lines.empty());
}

}  // namespace
}  // namespace nb
