// A lock file held by several processes (hold_lock_file): one left by a run
// as another user, one whose lock the file system refuses, one whose folder
// has gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/work_lock.h"
#include "support/other_user.h"
#include "support/proc_locks.h"
#include "support/refused_locks.h"
#include "support/test_support.h"
#include "support/time_scale.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Waits for the child `pid` to end, ending it when it outlives `limit`.
// Its exit status, or -1 when it had to be ended or was killed.
int exit_status_of_run(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::poll(nullptr, 0, 2);
    }
}

// What the two runs of the test share: their ids, their states in the
// trial, and how many hold the lock at once.
struct Meeting {
    enum State : int { kStarting, kHolding, kDone };
    pid_t pids[2];
    std::atomic<int> state[2];
    std::atomic<int> arrivals;  // at their first lock
    std::atomic<int> holders;
    std::atomic<int> overlaps;
};

// How the runs of a test meet: the lock file another user's run left, the
// file system's locks, and where the two runs are made to meet.
struct Meet {
    const char* what;
    mode_t mode;       // of the lock file left
    LockCall refusal;  // the file system's locks: null for flock's own
    // At their first lock of the trial, or where the file at the name
    // refused to be opened for writing.
    bool where_writing_was_refused;
};

// In a run: its meeting, its place in it, how it meets the other, and
// whether it has come to the meeting point of the trial.
Meeting* g_meeting = nullptr;
int g_me = 0;
const Meet* g_meet = nullptr;
bool g_arrived = false;

bool before(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() < deadline; }

int lock_as_the_file_system_does(int fd, int operation) {
    return g_meet->refusal ? g_meet->refusal(fd, operation) : ::flock(fd, operation);
}

// The runs arrive at one instant: whatever each looked at before its first
// lock, neither has changed anything yet.
int lock_once_both_arrived(int fd, int operation) {
    if (!std::exchange(g_arrived, true)) {
        g_meeting->arrivals.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
        while (g_meeting->arrivals.load() < 2 && before(deadline)) ::sched_yield();
    }
    return lock_as_the_file_system_does(fd, operation);
}

// Both runs found that the other user's lock file refuses to be opened for
// writing. The first goes on and replaces it; the second opens the name
// for reading only once the first holds the lock, and finds the first's
// file there, which the file system will not lock for a reader alone.
void meet_where_writing_was_refused(const char* stage) {
    if (std::string_view(stage) != "read-write-refused" || std::exchange(g_arrived, true)) return;
    const int order = g_meeting->arrivals.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
    while (g_meeting->arrivals.load() < 2 && before(deadline)) ::sched_yield();
    if (order == 0) return;
    while (g_meeting->state[1 - g_me].load() == Meeting::kStarting && before(deadline)) ::poll(nullptr, 0, 1);
}

// One run, which meets the other at the lock once for every start given
// (a byte on `start_fd`; its end ends the run). It holds the lock until the
// other run has either held it too (an overlap) or waits for a lock, or is
// done, and answers on `done_fd` whether it held the lock.
[[noreturn]] void meet_at_the_lock(Meeting& meeting, int me, const Meet& meet, int start_fd, int done_fd,
                                   const std::string& lock) {
    if (!test::become_other_user()) ::_exit(3);
    const int other = 1 - me;
    g_meeting = &meeting;
    g_me = me;
    g_meet = &meet;
    if (meet.where_writing_was_refused) {
        set_lock_call(lock_as_the_file_system_does);
        set_lock_stage_hook(meet_where_writing_was_refused);
    } else {
        set_lock_call(lock_once_both_arrived);
    }
    for (char go = 0; ::read(start_fd, &go, 1) == 1;) {
        g_arrived = false;
        auto held = hold_lock_file(lock);
        if (held) {
            meeting.state[me].store(Meeting::kHolding);
            if (meeting.holders.fetch_add(1) > 0) meeting.overlaps.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
            while (meeting.state[other].load() == Meeting::kStarting && !test::waits_for_a_lock(meeting.pids[other]) &&
                   before(deadline)) {
                ::poll(nullptr, 0, 1);
            }
            meeting.holders.fetch_sub(1);
        }
        meeting.state[me].store(Meeting::kDone);
        if (held) held->reset();
        if (::write(done_fd, held ? "H" : "F", 1) != 1) break;
    }
    ::_exit(0);
}

// Two runs of one user meet a lock file an earlier run as another user
// left, which neither may lock: one for its owner alone, which both would
// replace at one instant; or one readable by all on a file system that
// will not lock a file open for reading only (NFS), where the second run
// opens the name for reading only just after the first has replaced it.
// One replaces it; the other waits on the new file, and the two never hold
// it together.
TEST(LockFile, TwoRunsMeetingAnotherUsersLockFileNeverHoldItTogether) {
    const Meet meets[] = {
        {"for its owner alone, both at their first lock", test::mode_for_owner_alone(), nullptr, false},
        {"readable by all, on NFS, the second opening it for reading after the first replaced it", 0644,
         test::refuse_exclusive_lock_on_read_only_file, true},
    };
    for (const Meet& meet : meets) {
        SCOPED_TRACE(meet.what);
        TempDir dir;
        const std::string folder = dir.file("settings");
        fs::create_directory(folder);
        test::hand_to_other_user(folder);
        const std::string lock = folder + "/settings.json.lock";
        auto* meeting = static_cast<Meeting*>(
            ::mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(meeting, MAP_FAILED);
        new (meeting) Meeting{};

        int start[2], done[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(done), 0);
        for (int me = 0; me < 2; ++me) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                ::close(done[0]);
                meet_at_the_lock(*meeting, me, meet, start[0], done[1], lock);
            }
            meeting->pids[me] = pid;
        }
        ::close(start[0]);
        ::close(done[1]);

        constexpr int kTrials = 40;
        int held = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            ::unlink(lock.c_str());
            test::write_file(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), meet.mode), 0);
            for (auto& s : meeting->state) s.store(Meeting::kStarting);
            meeting->arrivals.store(0);
            ASSERT_EQ(::write(start[1], "gg", 2), 2);  // both wake at once
            for (int answers = 0; answers < 2; ++answers) {
                pollfd p{done[0], POLLIN, 0};
                ASSERT_EQ(::poll(&p, 1, static_cast<int>(test::scaled(std::chrono::seconds(60)).count())), 1)
                    << "a run hangs in trial " << trial;
                char answer = 0;
                ASSERT_EQ(::read(done[0], &answer, 1), 1);
                held += answer == 'H';
            }
        }
        ::close(start[1]);
        ::close(done[0]);
        for (const pid_t pid : meeting->pids) {
            EXPECT_EQ(exit_status_of_run(pid, test::scaled(std::chrono::seconds(60))), 0);
        }
        EXPECT_EQ(held, 2 * kTrials) << "times a run held the lock";
        EXPECT_EQ(meeting->overlaps.load(), 0) << "trials in which both runs held the lock at once, of " << kTrials;
        // The new lock file is all that is left beside it.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"settings.json.lock"});
        ::munmap(meeting, sizeof(Meeting));
    }
}

// What the runs taking turns share.
struct Turns {
    std::atomic<int> holders;
    std::atomic<int> overlaps;
    std::atomic<int> failures;
    std::atomic<bool> first_done;
    char first_failure[512];
};

// In a run made to lose rounds: the lock file, and how many rounds of it
// the run is still to lose.
const std::string* g_turn_lock = nullptr;
int g_rounds_to_lose = 0;

// Before it locks the file standing at the lock's name, the run waits until
// another has held that file and removed its name: it then holds a file
// nobody can find any more, and looks again.
int lose_rounds_to_the_others(int fd, int operation) {
    auto stands = [&] {
        struct stat mine {}, named {};
        return ::fstat(fd, &mine) == 0 && ::stat(g_turn_lock->c_str(), &named) == 0 && mine.st_ino == named.st_ino;
    };
    if (g_rounds_to_lose > 0 && !(operation & LOCK_NB) && stands()) {
        --g_rounds_to_lose;
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
        while (stands() && before(deadline)) ::sched_yield();
    }
    return ::flock(fd, operation);
}

// Several runs take turns at a lock file that each removes as it lets go
// (as a replacement of the library, or an update of the tools, does): a
// waiter wakes on a file whose name is gone and looks again, for as long as
// the others keep taking it. None ever gives up, even one that loses many
// rounds in a row, and none holds it beside another.
TEST(LockFile, RunsTakingTurnsAtALockFileRemovedAtEachTurnNeverGiveUp) {
    struct Case {
        const char* what;
        int rounds_the_first_loses;
    };
    const Case cases[] = {
        {"every run as it comes", 0},
        {"the first run losing its first 150 rounds to the others", 150},
    };
    constexpr int kRuns = 6;
    constexpr int kTakes = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string lock = dir.file("nimbrel.db.replace.lock");
        auto* turns = static_cast<Turns*>(
            ::mmap(nullptr, sizeof(Turns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(turns, MAP_FAILED);
        new (turns) Turns{};
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                g_turn_lock = &lock;
                g_rounds_to_lose = i == 0 ? c.rounds_the_first_loses : 0;
                set_lock_call(lose_rounds_to_the_others);
                char go = 0;
                if (::read(start[0], &go, 1) != 1) ::_exit(2);
                // The others go on until the first is done.
                for (int take = 0; take < kTakes || (i > 0 && !turns->first_done.load()); ++take) {
                    auto held = hold_lock_file(lock);
                    if (!held) {
                        if (turns->failures.fetch_add(1) == 0) {
                            std::snprintf(turns->first_failure, sizeof turns->first_failure, "%s",
                                          held.error().c_str());
                        }
                        continue;
                    }
                    if (turns->holders.fetch_add(1) > 0) turns->overlaps.fetch_add(1);
                    ::sched_yield();
                    turns->holders.fetch_sub(1);
                    release_lock_file(lock, *held);
                }
                if (i == 0) turns->first_done.store(true);
                ::_exit(0);
            }
            runs.push_back(pid);
        }
        ::close(start[0]);
        ASSERT_EQ(::write(start[1], std::string(kRuns, 'g').data(), kRuns), kRuns);  // all start at once
        ::close(start[1]);
        for (const pid_t pid : runs) EXPECT_EQ(exit_status_of_run(pid, test::scaled(std::chrono::seconds(120))), 0);
        EXPECT_EQ(turns->failures.load(), 0) << "takes that gave up; the first: " << turns->first_failure;
        EXPECT_EQ(turns->overlaps.load(), 0);
        EXPECT_FALSE(fs::exists(lock));
        ::munmap(turns, sizeof(Turns));
    }
}

using test::refuse_every_exclusive_lock;
using test::refuse_exclusive_lock_on_read_only_file;

// Whether `held` holds the lock of the file at `path`: the name stands for
// it, and another open of that file cannot take its lock.
std::string whether_held(const Fd& held, const std::string& path) {
    struct stat mine {}, named {};
    if (::fstat(held.get(), &mine) != 0 || ::stat(path.c_str(), &named) != 0 || mine.st_ino != named.st_ino) {
        return "held, but not the file at its name";
    }
    Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!other.valid()) return "held, but its file cannot be opened again";
    if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return "given as held, but not locked";
    return errno == EWOULDBLOCK ? "held" : "held, but its lock fails: " + os_error_text(errno);
}

// A lock the file system refuses is never given as held. A run as another
// user than the one whose run left the lock file, which it may only read,
// replaces it with one of its own, which it may lock; where every lock is
// refused, the answer says so and what to do.
TEST(LockFile, ALockTheFileSystemRefusesIsNeverGivenAsHeld) {
    struct Case {
        const char* what;
        bool plant_read_only;  // left by another user's run, readable by all; or none yet
        LockCall lock_call;
        bool held;  // or refused
    };
    const Case cases[] = {
        {"a file this user may only read, whose exclusive lock is refused", true,
         refuse_exclusive_lock_on_read_only_file, true},
        {"a file this user may only read, on a file system refusing every lock", true, refuse_every_exclusive_lock,
         false},
        {"a new file, on a file system refusing every lock", false, refuse_every_exclusive_lock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.file("data");
        fs::create_directory(folder);
        const std::string lock = folder + "/nimbrel.db.replace.lock";
        if (c.plant_read_only) {
            test::write_file(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
        }
        const std::string said = test::run_as_other_user(folder, {lock}, [&]() -> std::string {
            set_lock_call(c.lock_call);
            auto held = hold_lock_file(lock);
            set_lock_call(nullptr);
            return held ? whether_held(*held, lock) : "refused: " + held.error();
        });
        if (c.held) {
            EXPECT_EQ(said, "held");
        } else {
            EXPECT_EQ(said, "refused: " + lock +
                                " cannot be locked: its file system refused the lock (No locks available (os error "
                                "37)). Mount it with file locks (on NFS, with its lock service running), and the "
                                "lock works again.");
        }
    }
}

TEST(LockFile, ALockWhoseFolderHasGoneNamesTheFolder) {
    TempDir dir;
    const std::string folder = dir.file("settings");
    fs::create_directory(folder);
    fs::remove(folder);
    auto held = hold_lock_file(folder + "/settings.json.lock");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "The folder " + folder + " is missing (removed or moved away while in use), so the lock file " +
                                folder + "/settings.json.lock cannot be made in it.");
}

}  // namespace
}  // namespace nb
