// The one-replacement-at-a-time lock of a library ("nimbrel.db.replace.lock"),
// held by several processes, and as a run as another user left it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "core/archive/merge.h"
#include "core/core_state.h"
#include "core/library.h"
#include "core/paths.h"
#include "support/library_files.h"
#include "support/other_user.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// An archive's library with one sound, "<name>.mp3", and that sound's file
// under `dir`/sounds; gives the library's path.
std::string make_archive(const std::string& dir, const std::string& name) {
    const std::string db_path = dir + "/source/nimbrel.db";
    {
        auto db = open_library_db(db_path);
        EXPECT_TRUE(db) << db.error();
        if (!db) return db_path;
        auto insert = db->prepare("INSERT INTO sounds (name, filename, filepath, category) VALUES (?, ?, ?, 'Foley')");
        EXPECT_TRUE(insert && insert->bind_all({name, name + ".mp3", "/elsewhere/sfx-library/Foley/" + name + ".mp3"}) &&
                    insert->run());
    }
    test::put(dir + "/sounds/Foley/" + name + ".mp3", "the sound " + name);
    return db_path;
}

// ---- Three replacements, the lock's old file keeping a second name ----

// In a replacing child: its letter, the pipe it tells its arrival at the
// "checked" stage on, and the pipe it waits on to go on from there.
char g_letter = 0;
int g_arrived_fd = -1;
int g_go_fd = -1;

void arrive_and_wait(const char* stage) {
    if (std::string_view(stage) != "checked") return;
    (void)::write(g_arrived_fd, &g_letter, 1);
    char go = 0;
    (void)::read(g_go_fd, &go, 1);
}

struct Replacer {
    pid_t pid = -1;
    int go_fd = -1;  // the parent's end
};

Replacer start_replacer(char letter, const AppPaths& paths, const std::string& archive, const std::string& answer,
                        int arrived_fd) {
    int go[2];
    EXPECT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        g_letter = letter;
        g_arrived_fd = arrived_fd;
        g_go_fd = go[0];
        set_replace_stage_hook(arrive_and_wait);
        std::string said;
        if (auto core = create_core_state(paths)) {
            auto replaced = replace_library_db(**core, archive, (fs::path(archive).parent_path().parent_path() / "sounds").string());
            said = replaced ? "imported " + std::to_string(*replaced) : "failed " + replaced.error();
        } else {
            said = "failed " + core.error();
        }
        test::write_file(answer, said);
        ::_exit(0);
    }
    ::close(go[0]);
    return Replacer{pid, go[1]};
}

// The letter of the next child to arrive, or 0 once `stop` says so first.
char next_arrival(int arrived_fd, const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{arrived_fd, POLLIN, 0};
        if (::poll(&p, 1, 5) == 1) {
            char letter = 0;
            if (::read(arrived_fd, &letter, 1) == 1) return letter;
        }
        if (stop && stop()) return 0;
    }
    ADD_FAILURE() << "nothing arrived";
    return 0;
}

bool ended_well(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// B holds the lock while C waits on its file; that file keeps a second name
// when B removes the lock's name at its end, and D then comes and makes a
// new lock file at the name. C, woken on a file the name no longer stands
// for, must not run beside D: whichever of the two reaches its copy's check
// first, the other is then still waiting for the lock.
TEST(ReplaceLock, ALockFileThatKeepsAnotherNameNeverLetsTwoReplacementsRunTogether) {
    TempDir root;
    const AppPaths paths = app_paths_for_root(root.file("nimbrel"));
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
    }
    std::map<char, std::string> archives;
    for (char letter : {'B', 'C', 'D'}) {
        archives[letter] = make_archive(root.file(std::string("archive-") + letter), std::string(1, letter));
    }
    auto answer = [&](char letter) { return root.file(std::string("answer-") + letter); };
    int arrived[2];
    ASSERT_EQ(::pipe(arrived), 0);
    std::map<char, Replacer> replacers;

    replacers['B'] = start_replacer('B', paths, archives['B'], answer('B'), arrived[1]);
    ASSERT_EQ(next_arrival(arrived[0], nullptr), 'B');
    const std::string lock = paths.db_path + ".replace.lock";
    const std::string second_name = root.file("second name of the lock");
    ASSERT_EQ(::link(lock.c_str(), second_name.c_str()), 0);

    replacers['C'] = start_replacer('C', paths, archives['C'], answer('C'), arrived[1]);
    ASSERT_EQ(next_arrival(arrived[0], [&] { return test::waits_for_a_lock(replacers['C'].pid); }), 0)
        << "C ran beside B";
    ASSERT_EQ(::write(replacers['B'].go_fd, "g", 1), 1);
    ASSERT_TRUE(ended_well(replacers['B'].pid));

    replacers['D'] = start_replacer('D', paths, archives['D'], answer('D'), arrived[1]);
    const char first = next_arrival(arrived[0], nullptr);
    ASSERT_TRUE(first == 'C' || first == 'D') << first;
    const char second = first == 'C' ? 'D' : 'C';
    const char overlap = next_arrival(arrived[0], [&] { return test::waits_for_a_lock(replacers[second].pid); });
    EXPECT_EQ(overlap, 0) << second << " ran beside " << first;
    ASSERT_EQ(::write(replacers[first].go_fd, "g", 1), 1);
    if (overlap == 0) EXPECT_EQ(next_arrival(arrived[0], nullptr), second);
    ASSERT_EQ(::write(replacers[second].go_fd, "g", 1), 1);
    EXPECT_TRUE(ended_well(replacers[first].pid));
    EXPECT_TRUE(ended_well(replacers[second].pid));
    ::close(arrived[0]);
    ::close(arrived[1]);
    for (auto& [letter, r] : replacers) ::close(r.go_fd);

    for (char letter : {'B', 'C', 'D'}) EXPECT_EQ(test::read_file(answer(letter)), "imported 1") << letter;
}

// ---- A lock file left by another user ----

// A replacement as another user than the one whose run left the lock file:
// one this user can read, or even one it cannot, still locks; what cannot
// serve as a lock is named with what to do.
TEST(ReplaceLock, ALockFileOfAnotherUserStillLocksAndOneInTheWayIsNamed) {
    struct Case {
        const char* what;
        std::function<void(const std::string& lock)> plant;
        const char* refusal;  // after the lock's path; null: the replacement runs
    };
    const Case cases[] = {
        {"another user's, readable by all",
         [](const std::string& lock) {
             test::write_file(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
         },
         nullptr},
        {"another user's, for its owner alone",
         [](const std::string& lock) {
             test::write_file(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), test::mode_for_owner_alone()), 0);
         },
         nullptr},
        {"a symbolic link",
         [](const std::string& lock) { ASSERT_EQ(::symlink("/nowhere/lock", lock.c_str()), 0); },
         " is a symbolic link, and a lock file must be a file of its own. Remove the link (what it leads to is not "
         "needed), and a lock file is made in its place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
        }
        const std::string archive = make_archive(paths.root + "/archive", "a");
        const std::string lock = paths.db_path + ".replace.lock";
        c.plant(lock);

        const std::string said = test::run_as_other_user(paths.root, {lock}, [&] {
            auto core = create_core_state(paths);
            if (!core) return "failed " + core.error();
            auto replaced = replace_library_db(**core, archive, paths.root + "/archive/sounds");
            return replaced ? "imported " + std::to_string(*replaced) : "failed " + replaced.error();
        });
        if (c.refusal) {
            EXPECT_EQ(said, "failed Could not lock the library for its replacement: " + lock + c.refusal);
        } else {
            EXPECT_EQ(said, "imported 1");
        }
    }
}

}  // namespace
}  // namespace nb
