/*
 * Runs the built console as a child process and checks what it answers, what it leaves on disk and
 * how it ends. Input goes through a file that is complete before the child starts; standard output
 * and standard error go to files in the same temporary folder, read back once the child has been
 * reaped. Starting and finishing are separate steps, so a test can have two consoles at work on
 * one library before it waits for either. Tests that need a prepared library build it in this
 * process and close it before the console opens it. File digests taken before and after a run show
 * whether a refused library was left byte for byte as it was.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

namespace nb {
namespace {

using test::TempDir;

// What a finished console left behind. After a timeout only the defaults come back: -1, no lines
// and no error text, even if the child had written some.
struct ConsoleRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string err;
};

// A child that may still be running, with the folder that holds its input and output. The folder
// must stay until finish_console has read "out" and "err" from it, so it travels with the pid.
struct RunningConsole {
    pid_t pid = -1;
    std::unique_ptr<TempDir> io;
};

// An account without privileges, for a console that must meet file
// permissions as users do: the superuser writes even a read-only file.
constexpr uid_t kNobody = 65534;

// Starts the built console with NIMBREL_HOME set, feeding `input`; as
// `kNobody` when `unprivileged` and the tests run as the superuser.
RunningConsole start_console(const std::string& home, const std::string& input, bool unprivileged = false) {
    RunningConsole c;
    c.io = std::make_unique<TempDir>();
    // The whole input is on disk before the fork, so no pipe can fill up and the parent needs to
    // feed nothing while two consoles run.
    test::write_file(c.io->file("in"), input);
    std::string exe = NIMBREL_BIN_DIR "/tests/nimbrel-request";
    if (unprivileged && geteuid() == 0) {
        // Once the child has given up its privileges it must still be able to enter this folder,
        // to execute the copy and to read the suppression files placed here.
        chmod(c.io->path().c_str(), 0777);
        // The build folder may lie where only its owner can go (a clone in a
        // private temporary folder): the unprivileged run starts a copy.
        const std::string copy = c.io->file("nimbrel-request");
        std::error_code ec;
        std::filesystem::copy_file(exe, copy, ec);
        EXPECT_FALSE(ec) << ec.message();
        chmod(copy.c_str(), 0755);
        exe = copy;
    }
    // So are the sanitizers' suppression files: their options name copies.
    std::vector<std::pair<std::string, std::string>> sanitizer_options;
    if (unprivileged && geteuid() == 0) {
        // Only the path inside the option text is swapped. For "suppressions=/a/t.supp:x=1", `at`
        // is 0, `from` is 13 and `to` is 22, so the 9 characters of "/a/t.supp" give way to the
        // copy's path and ":x=1" stays. With no separator after the path, it runs to the end of
        // the text.
        for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            if (!value) continue;
            std::string options = value;
            const std::string key = "suppressions=";
            const auto at = options.find(key);
            if (at == std::string::npos) continue;
            const auto from = at + key.size();
            const auto to = options.find_first_of(" :", from);
            const std::string file = options.substr(from, to == std::string::npos ? std::string::npos : to - from);
            const std::string copy = c.io->file(std::string(name) + ".supp");
            std::error_code ec;
            std::filesystem::copy_file(file, copy, ec);
            // A suppression file that cannot be copied leaves its variable as inherited; the test
            // goes on.
            if (ec) continue;
            chmod(copy.c_str(), 0644);
            options.replace(from, file.size(), copy);
            sanitizer_options.emplace_back(name, options);
        }
    }
    c.pid = fork();
    if (c.pid == 0) {
        // Opened before the change of user, while the superuser's rights still hold. The
        // descriptors stay usable after it, and the copies on 0, 1 and 2 carry over into the
        // console through execl.
        int in = open(c.io->file("in").c_str(), O_RDONLY);
        int out = open(c.io->file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(c.io->file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The order matters: after setuid the process may no longer change its groups, so they go
        // first. If a step fails the child ends with 126 instead of running on as the superuser,
        // for whom a read-only file would be writable and the test would prove nothing.
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        // Set in the child after the fork, so the test process keeps its own environment and two
        // consoles can be given different homes.
        for (const auto& [name, options] : sanitizer_options) setenv(name.c_str(), options.c_str(), 1);
        setenv("NIMBREL_HOME", home.c_str(), 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves at once, without running the exit handlers
        // or flushing the buffers this child inherited from the test process; the parent sees 127
        // as the exit code.
        _exit(127);
    }
    return c;
}

// Waits for the console to end; killed after 60 s so a hang fails the test
// instead of blocking the suite.
ConsoleRun finish_console(RunningConsole& c) {
    ConsoleRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // WNOHANG makes this a poll, repeated about every 10 ms, because a blocking wait could not
        // notice the deadline. The 60 s count from this call, not from the console's start.
        pid_t done = waitpid(c.pid, &status, WNOHANG);
        if (done == c.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this blocking wait ends; it also reaps the
            // child, which would otherwise stay as a zombie.
            waitpid(c.pid, &status, 0);
            ADD_FAILURE() << "the console did not finish in time";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit status exists only after a normal exit. A child ended by a signal gives -1, which
    // cannot be mistaken for a real code, as those lie between 0 and 255.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child has ended, so the files are complete. getline drops the line ends, keeps an empty
    // line as an entry and also takes a last line that has no line end.
    std::istringstream out(test::read_file(c.io->file("out")));
    for (std::string line; std::getline(out, line);) run.lines.push_back(line);
    run.err = test::read_file(c.io->file("err"));
    return run;
}

// Blocks until the console has ended. Tests that need two at once must call the two halves
// themselves, or the second would start only after the first was done.
ConsoleRun run_console(const std::string& home, const std::string& input, bool unprivileged = false) {
    RunningConsole c = start_console(home, input, unprivileged);
    return finish_console(c);
}

// A line that does not parse is recorded as a failure without ending the test, and a default Json
// is given back.
Json line_json(const std::string& line) {
    auto parsed = json_parse(line);
    EXPECT_TRUE(parsed) << line;
    return parsed ? *parsed : Json();
}

// A console that ended well and answered each of its `count` lines with 200
// (the first other answer is shown).
void expect_every_answer_ok(const ConsoleRun& run, int count) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // ASSERT leaves this helper only, not the test that called it; with the wrong number of lines
    // the answers are not looked at one by one.
    ASSERT_EQ(run.lines.size(), static_cast<std::size_t>(count)) << run.err;
    int failed = 0;
    for (const std::string& line : run.lines) {
        if (line_json(line).value("status", 0) != 200) {
            // Only the first bad answer is printed, so 150 failures give one sample line and,
            // below, the count.
            if (failed++ == 0) ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(failed, 0);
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

TEST(RequestConsoleTest, RefusesLinesNestedTooDeeplyOrTooLargeAndGoesOn) {
    TempDir dir;
    // The brackets balance, so the text is valid JSON and only its depth can be refused. At
    // 200,000 bytes it is far below the size limit, so the two refusals cannot be confused.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 17 << 20 is 17,825,792 bytes, above the 16,777,216 of 16 MB before the rest of the body is
    // counted. The blanks sit inside a JSON string, so they belong to the value.
    const std::string huge(17u << 20, ' ');
    ConsoleRun run = run_console(dir.file("home"),
                                 "{\"method\": \"PATCH\", \"path\": \"/api/settings\", \"body\": {\"a\": " + deep +
                                     "}}\n"
                                     "{\"method\": \"POST\", \"path\": \"/api/import/paths\", \"body\": {\"paths\": [\"" +
                                     huge + "\"]}}\n"
                                            "{\"method\": \"GET\", \"path\": \"/api/settings\"}\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> expected = {
        R"({"status":400,"body":{"error":"Request body is nested too deeply"}})",
        R"({"status":413,"body":{"error":"Request body is larger than 16 MB"}})",
        R"({"status":200,"body":{}})",
    };
    // The empty settings in the last answer show that the refused PATCH stored nothing.
    EXPECT_EQ(run.lines, expected);
}

// Two processes on one library: the second waits for the first one's write
// lock instead of failing, from the first open to the last write.
TEST(RequestConsoleTest, TwoProcessesWritingAtOnceBothSucceed) {
    TempDir dir;
    // The folder does not exist yet, so the two consoles also meet while creating the library, not
    // just while writing to it.
    const std::string home = dir.file("home");
    constexpr int kWrites = 150;
    auto writes = [&](const std::string& who) {
        std::string input;
        for (int i = 0; i < kWrites; ++i) {
            input += R"({"method": "POST", "path": "/api/collections", "body": {"name": ")" + who + std::to_string(i) +
                     "\"}}\n";
        }
        return input;
    };
    // Both are started before either is waited for; with run_console they would run one after the
    // other and never compete for the lock.
    RunningConsole a = start_console(home, writes("a"));
    RunningConsole b = start_console(home, writes("b"));
    const ConsoleRun runs[] = {finish_console(a), finish_console(b)};
    for (const ConsoleRun& run : runs) expect_every_answer_ok(run, kWrites);
    // A third process counts, after both writers have ended, so the number comes from the stored
    // library. The names a0 to a149 and b0 to b149 do not clash, so 300 collections are due.
    RunningConsole count = start_console(home, R"({"method": "GET", "path": "/api/collections"})" "\n");
    const ConsoleRun listed = finish_console(count);
    ASSERT_EQ(listed.lines.size(), 1u) << listed.err;
    EXPECT_EQ(line_json(listed.lines[0])["body"]["collections"].size(), static_cast<std::size_t>(2 * kWrites));
}

// Two processes saving settings at once: every save succeeds, a reader never
// finds the file empty or half-written, and no save loses another's key.
TEST(RequestConsoleTest, TwoProcessesSavingSettingsAtOnceKeepEveryKey) {
    TempDir dir;
    const std::string home = dir.file("home");
    const std::string settings = home + "/settings.json";
    std::filesystem::create_directories(home);
    // Written before either console starts: the reader has a file to find from its first pass, and
    // "keep" is a key that neither writer sends.
    test::write_file(settings, R"({"keep": "me"})");
    constexpr int kSaves = 400;
    auto saves = [&](const std::string& key) {
        std::string input;
        for (int i = 0; i < kSaves; ++i) {
            input += R"({"method": "PATCH", "path": "/api/settings", "body": {")" + key + "\": " + std::to_string(i) +
                     "}}\n";
        }
        return input;
    };
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(settings, std::ios::binary);
            // A failed open is passed over and not counted; only content that was actually read
            // can count as unreadable.
            if (!in) continue;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto parsed = json_parse(text);
            // An empty file fails to parse, and so does one cut off in the middle of its object;
            // valid JSON that is no object counts as well.
            if (!parsed || !parsed->is_object()) ++unreadable;
        }
    });
    RunningConsole a = start_console(home, saves("a"));
    RunningConsole b = start_console(home, saves("b"));
    const ConsoleRun runs[] = {finish_console(a), finish_console(b)};
    // The reader must be stopped and joined before the checks below. An ASSERT that left the test
    // with the thread still joinable would end the whole test program.
    done = true;
    reader.join();
    for (const ConsoleRun& run : runs) expect_every_answer_ok(run, kSaves);
    EXPECT_EQ(unreadable.load(), 0) << "times a reader found the settings file empty or half-written";
    auto stored = json_parse(test::read_file(settings));
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(stored->value("keep", ""), "me");
    // Each console sends 0 to 399 in order, so 399 must be left under both keys. A save that wrote
    // back an older copy of the file could bring back a smaller number or drop a key; the
    // defaults, "" and -1, match none of the expected values.
    EXPECT_EQ(stored->value("a", -1), kSaves - 1);
    EXPECT_EQ(stored->value("b", -1), kSaves - 1);
}

TEST(RequestConsoleTest, QueryPairsAreDecodedAndTheLaterPairWins) {
    TempDir dir;
    const std::string home = dir.file("home");
    {
        // Fill the library before the console opens it.
        auto core = create_core_state(app_paths_for_root(home));
        ASSERT_TRUE(core) << core.error();
        // Declared after `core`, so the lock is released before the state that holds the mutex
        // goes. The block's end then closes the library before the console starts.
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        ASSERT_TRUE((*core)->db.exec(
            "INSERT INTO sounds (name, filename, filepath, category) VALUES "
            "('Rain drop heavy', 'a.mp3', '/x/a.mp3', 'Ambience'), ('Rain drop light', 'b.mp3', '/x/b.mp3', "
            "'Ambience'), ('Rain on roof', 'c.mp3', '/x/c.mp3', 'Ambience'), ('Door slam', 'd.mp3', '/x/d.mp3', "
            "'Foley')"));
    }
    // In the first request "+" becomes a space and the later limit, 5, wins: "rain dro" finds the
    // two "Rain drop" sounds but not "Rain on roof", and both are listed. The second spells the
    // space as %20 and keeps limit 1, so one sound is listed while the total stays 2. The third
    // decodes to "UI / Digital", a category no sound here has. The fourth carries the malformed
    // escapes "%zz%" in a parameter of its own, and the category filter still works.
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
    // Compared whole, with the system's text and number: 20 is ENOTDIR on Linux.
    EXPECT_EQ(first.err, "Could not create " + blocked + "/data: Not a directory (os error 20)\n");
    EXPECT_FALSE(std::filesystem::exists(blocked + "/sfx-library"));
    EXPECT_FALSE(std::filesystem::exists(blocked + "/downloads"));

    // The database file is a folder: the open fails with SQLite's text.
    const std::string bad_db = dir.file("bad-db");
    std::filesystem::create_directories(bad_db + "/data/nimbrel.db");
    ConsoleRun second = run_console(bad_db, "");
    EXPECT_EQ(second.exit_code, 1);
    // rfind from position 0 tests whether the text starts this way; the rest is SQLite's wording
    // and is not compared.
    EXPECT_EQ(second.err.rfind("Could not open the library database: ", 0), 0u) << second.err;
    EXPECT_TRUE(second.lines.empty());

    // Another program's database at the library's place is refused, as it was.
    const std::string foreign = dir.file("foreign");
    const std::string foreign_db = foreign + "/data/nimbrel.db";
    std::filesystem::create_directories(foreign + "/data");
    {
        // The block closes this connection before the digest is taken, so the digest covers the
        // finished file.
        auto db = Database::open(foreign_db);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE notes (body TEXT); PRAGMA user_version = 3"));
    }
    const auto digest = sha256_of_file(foreign_db);
    ConsoleRun third = run_console(foreign, R"({"method": "GET", "path": "/api/sounds"})" "\n");
    EXPECT_EQ(third.exit_code, 1);
    EXPECT_EQ(third.err, "Could not open the library database: " + foreign_db +
                             " is not a Nimbrel library (it holds tables Nimbrel does not use: notes). It was left as "
                             "it is: move it away to start a new library.\n");
    // A request was waiting in the input, yet no answer came: the refusal falls before any line is
    // served.
    EXPECT_TRUE(third.lines.empty());
    EXPECT_EQ(sha256_of_file(foreign_db), digest);
}

// A library that must not be written is still read, says why once, and
// answers every write with that reason, its file unchanged.
TEST(RequestConsoleTest, ADamagedOrReadOnlyLibraryIsReadAndNeverWritten) {
    struct Case {
        const char* label;
        // Runs on a library that is already filled and closed, and before the digest is taken, so
        // the damage itself does not count as a change.
        void (*spoil)(const std::string& home, const std::string& db);
        bool unprivileged;
        std::string notice;  // the line on standard error, after the file's path
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"damaged",
         [](const std::string&, const std::string& db) { test::damage_index_page(db, "idx_sounds_duration"); }, false,
         " is damaged (Page ", "The library file is damaged, so the change was not saved."},
        {"read-only",
         [](const std::string& home, const std::string& db) {
             // The folders are the user's, the file is not theirs to write.
             if (geteuid() == 0) {
                 // The iterator gives what lies inside `home` but not `home` itself, hence the
                 // separate chown after the loop. The database goes back to the superuser last,
                 // since the loop has just given it away. With the folders writable and the file
                 // not, the refusal can only stem from the file.
                 for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
                     ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
                 }
                 ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
                 ASSERT_EQ(chown(db.c_str(), 0, 0), 0);
                 // The unprivileged console must be able to pass through the temporary folder to
                 // reach `home`.
                 chmod(std::filesystem::path(home).parent_path().c_str(), 0755);
             }
             // Enough by itself when the tests run as an ordinary user, for then the console runs
             // as that same user.
             chmod(db.c_str(), 0444);
         },
         true, " is read-only: ", "The library file is read-only, so the change was not saved."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string home = dir.file("home");
        const std::string db = home + "/data/nimbrel.db";
        {
            auto core = create_core_state(app_paths_for_root(home));
            ASSERT_TRUE(core) << core.error();
            std::lock_guard<std::mutex> lock((*core)->db_mutex);
            ASSERT_TRUE((*core)->db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES "
                                         "('Door slam', 'd.mp3', '/x/d.mp3', 'Foley')"));
        }
        c.spoil(home, db);
        const auto digest = sha256_of_file(db);
        const std::string input =
            R"({"method": "GET", "path": "/api/sounds"})" "\n"
            R"({"method": "PATCH", "path": "/api/sounds/1", "body": {"name": "Door"}})" "\n"
            R"({"method": "POST", "path": "/api/sounds/1/play"})" "\n"
            R"({"method": "POST", "path": "/api/collections", "body": {"name": "Doors"}})" "\n";
        ConsoleRun run = run_console(home, input, c.unprivileged);
        EXPECT_EQ(run.exit_code, 0) << c.label << ": " << run.err;
        ASSERT_EQ(run.lines.size(), 4u) << c.label << ": " << run.err;
        const Json listed = line_json(run.lines[0]);
        EXPECT_EQ(listed["status"], 200) << c.label;
        EXPECT_EQ(listed["body"]["sounds"][0]["name"], "Door slam") << c.label;
        for (std::size_t i = 1; i < run.lines.size(); ++i) {
            EXPECT_EQ(run.lines[i], json_dump(Json{{"status", 409}, {"body", {{"error", c.refusal}}}}))
                << c.label << " " << i;
        }
        // Said once, whatever the number of writes.
        const std::string said = "The library file " + db + c.notice;
        // Found at position 0, the notice opens the error output; the search from position 1 would
        // find a second one. `notice` ends before the detail, such as the page number after "(Page
        // ", so that part is free to vary.
        EXPECT_EQ(run.err.find(said), 0u) << c.label << ": " << run.err;
        EXPECT_EQ(run.err.find(said, 1), std::string::npos) << c.label << ": " << run.err;
        EXPECT_EQ(sha256_of_file(db), digest) << c.label;
    }
}

}  // namespace
}  // namespace nb
