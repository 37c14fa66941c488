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
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "base/work_lock.h"
#include "support/other_user.h"
#include "support/proc_locks.h"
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

// In a run: its meeting, and whether it has come to its first lock of the trial.
Meeting* g_meeting = nullptr;
bool g_arrived = false;

// The runs arrive at one instant: whatever each looked at before its first
// lock, neither has changed anything yet.
int lock_once_both_arrived(int fd, int operation) {
    if (!std::exchange(g_arrived, true)) {
        g_meeting->arrivals.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
        while (g_meeting->arrivals.load() < 2 && std::chrono::steady_clock::now() < deadline) ::sched_yield();
    }
    return ::flock(fd, operation);
}

// One run, which meets the other at the lock once for every start given
// (a byte on `start_fd`; its end ends the run). It holds the lock until the
// other run has either held it too (an overlap) or waits for a lock, or is
// done, and answers on `done_fd` whether it held the lock.
[[noreturn]] void meet_at_the_lock(Meeting& meeting, int me, int start_fd, int done_fd, const std::string& lock) {
    if (!test::become_other_user()) ::_exit(3);
    const int other = 1 - me;
    g_meeting = &meeting;
    set_lock_call(lock_once_both_arrived);
    for (char go = 0; ::read(start_fd, &go, 1) == 1;) {
        g_arrived = false;
        auto held = hold_lock_file(lock);
        if (held) {
            meeting.state[me].store(Meeting::kHolding);
            if (meeting.holders.fetch_add(1) > 0) meeting.overlaps.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(30));
            while (meeting.state[other].load() == Meeting::kStarting && !test::waits_for_a_lock(meeting.pids[other]) &&
                   std::chrono::steady_clock::now() < deadline) {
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

// Two runs of one user meet a lock file an earlier run as another user left
// for its owner alone, at one instant: both would replace it. One does; the
// other waits on the new file, and the two never hold it together.
TEST(LockFile, TwoRunsMeetingAnUnreadableLockFileAtOnceNeverHoldItTogether) {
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
            meet_at_the_lock(*meeting, me, start[0], done[1], lock);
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
        ASSERT_EQ(::chmod(lock.c_str(), test::mode_for_owner_alone()), 0);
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
    for (const pid_t pid : meeting->pids) EXPECT_EQ(exit_status_of_run(pid, test::scaled(std::chrono::seconds(60))), 0);
    EXPECT_EQ(held, 2 * kTrials) << "times a run held the lock";
    EXPECT_EQ(meeting->overlaps.load(), 0) << "trials in which both runs held the lock at once, of " << kTrials;
    // The new lock file is all that is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json.lock"});
    ::munmap(meeting, sizeof(Meeting));
}

bool open_for_reading_only(int fd) { return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY; }

// As NFS locks: an exclusive lock on a file open for reading only is refused.
int refuse_exclusive_lock_on_read_only_file(int fd, int operation) {
    if ((operation & LOCK_EX) && open_for_reading_only(fd)) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

// As a file system without locks.
int refuse_every_exclusive_lock(int fd, int operation) {
    if (operation & LOCK_EX) {
        errno = ENOLCK;
        return -1;
    }
    return ::flock(fd, operation);
}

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
