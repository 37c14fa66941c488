/*
 * Turns a ProcessSpec into one posix_spawn call and sees the child through to its end. Both
 * run_child and spawn_detached start it through start_child, which answers an errno value and
 * fills a Started with the pid and the read ends of the pipes. run_child then drains those ends,
 * reaps the child and reports in a ChildRun, all under one optional deadline; spawn_detached
 * leaves the reaping to a thread of its own. A time-out relies on the child leading its own
 * process group, which start_child sets up.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/fd.h"
#include "base/os_error.h"

extern char** environ;

namespace nb::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    Fd read;
    Fd write;
};

// Answers 0 or an errno value, and leaves `p` as it was on failure. pipe2 sets close-on-exec in
// the same step that makes the pipe, so another thread's spawn has no moment in which to inherit
// the ends.
int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return 0;
}

// Owns the spawn attribute and file-action objects for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Each flag records that its init succeeded, so the destructor destroys only what was really
    // initialised.
    bool actions_ok = false;
    bool attr_ok = false;
    SpawnSetup() {
        actions_ok = posix_spawn_file_actions_init(&actions) == 0;
        attr_ok = posix_spawnattr_init(&attr) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same spawn objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string absolute_program(const std::string& program) {
    // A relative path with a "/" names a file relative to the parent's
    // folder; the child may start elsewhere, so pin it down first.
    if (program.empty() || program.front() == '/') return program;
    char buf[4096];
    // With the current folder unreadable or longer than the buffer, the relative path is used as
    // it stands.
    if (!::getcwd(buf, sizeof buf)) return program;
    std::string out(buf);
    // In "/home/u", "bin/x" becomes "/home/u/bin/x"; in "/", it becomes "/bin/x" without a doubled
    // slash.
    if (out.back() != '/') out.push_back('/');
    return out + program;
}

// What a successful start hands back. `out` and `err` receive pipe ends only under
// OutputMode::Capture, so run_child's drain loop has nothing to do in the other modes.
struct Started {
    pid_t pid = -1;
    Fd out;
    Fd err;
};

// Starts the child; answers 0 or an errno value.
int start_child(const ProcessSpec& desc, Started& started) {
    SpawnSetup setup;
    if (!setup.actions_ok || !setup.attr_ok) return ENOMEM;

    Pipe out, err;
    if (desc.output == OutputMode::Capture) {
        if (int e = make_pipe(out)) return e;
        if (int e = make_pipe(err)) return e;
    }

    // File actions run in the child in the order they are added here. `rc` keeps the first
    // failure: each later step is skipped once it is set, and the function returns it before
    // anything is started.
    int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        switch (desc.output) {
            case OutputMode::Capture:
                // The copies at 1 and 2 stay open across the exec, while the pipe's original
                // descriptors close there by their own flag.
                rc = posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
                if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
                break;
            case OutputMode::Discard:
                rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
                if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
                break;
            case OutputMode::Inherit:
                break;
        }
    }
    // A dup2 onto the same number clears the descriptor's close-on-exec flag.
    for (int fd : desc.pass_fds) {
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, fd, fd);
    }
    if (rc == 0 && desc.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, desc.working_dir->c_str());
    }
    if (rc != 0) return rc;

    // Own process group; default signal dispositions and an empty mask, since
    // ignored signals (SIGPIPE in particular) would otherwise survive the exec.
    sigset_t defaults, empty;
    sigfillset(&defaults);
    // The system does not let the handling of SIGKILL or SIGSTOP be changed, so they are left out
    // of the set.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&empty);
    // Group 0 means a new group whose id is the child's own pid; kill_group_and_reap depends on
    // that when it signals `-pid`.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    // The attributes set above take effect only when their flags are named here.
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const bool search_path = desc.program.find('/') == std::string::npos;
    const std::string program = search_path ? desc.program : absolute_program(desc.program);
    // An empty name has no "/" and so counts as a bare name; it ends here as "not found".
    if (program.empty()) return ENOENT;

    std::vector<char*> argv;
    // Two more than the arguments: the program's name in front and the closing null. The pointers
    // refer to strings in `desc`, which outlives the spawn call.
    argv.reserve(desc.args.size() + 2);
    const std::string& name = desc.program;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : desc.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    // Pointers into `env_storage` are taken only after its last string is added, since growth
    // moves the strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    char** child_env = environ;
    if (!desc.env.empty()) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            // Drops inherited entries that `env` replaces, so a name is not passed with both
            // values. With LANG set to "C", an inherited "LANG=de" is left out and "LANG=C" is
            // added below.
            if (!desc.env.count(std::string(entry.substr(0, entry.find('='))))) env_storage.emplace_back(entry);
        }
        for (const auto& [name, value] : desc.env) env_storage.push_back(name + "=" + value);
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        child_env = envp.data();
    }

    pid_t pid = -1;
    rc = search_path ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), child_env)
                     : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), child_env);
    if (rc != 0) return rc;

    started.pid = pid;
    started.out = std::move(out.read);
    started.err = std::move(err.read);
    // The write ends close here, so the readers see the end once the child
    // (and whatever it started) lets go of them.
    return 0;
}

// SIGKILL cannot be caught, so the blocking wait that follows is normally short. Only the child
// itself is reaped here; processes it started are not this process's children.
void kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the group could not be formed
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// `failed` is the stream's flag in ChildRun. It is set at the first throw and not cleared, so
// later chunks are dropped while the caller goes on reading.
void deliver(const ByteSink& sink, bool& failed, std::string_view bytes) {
    if (!sink || failed) return;
    try {
        sink(bytes);
    } catch (...) {
        failed = true;
    }
}

}  // namespace

// An exit with 3 gives 3 and a death by SIGKILL gives -9, so signals cannot be confused with exit
// codes, which run from 0 to 255.
int exit_code_from_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return status;
}

// The deadline counts from just after the start and covers draining, the sinks' own time and the
// wait for the exit. `code` means something only when `status` is Exited; it stays 0 otherwise.
ChildRun run_child(const ProcessSpec& desc, const ByteSink& on_stdout, const ByteSink& on_stderr,
                   std::optional<std::chrono::milliseconds> timeout) {
    ChildRun run;
    Started child;
    if (int e = start_child(desc, child)) {
        run.status = ChildRun::Status::StartFailed;
        run.error = os_error_text(e);
        return run;
    }
    const std::optional<Clock::time_point> deadline =
        timeout ? std::optional<Clock::time_point>(Clock::now() + *timeout) : std::nullopt;

    // -1 makes poll wait without limit. Rounding up turns 0.4 ms into 1, where 0 would make the
    // loop spin until the deadline; the upper bound keeps the value within an int.
    auto remaining_ms = [&]() -> int {
        if (!deadline) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    };
    auto timed_out = [&] { return deadline && Clock::now() > *deadline; };

    // Drain both pipes until they close.
    char buf[kChildReadSize];
    while (child.out.valid() || child.err.valid()) {
        pollfd fds[2];
        int n = 0;
        // The poll list is rebuilt each round from the streams still open, and `owners` maps a
        // slot back to its stream: once stdout has ended, stderr sits in slot 0.
        Fd* owners[2];
        if (child.out.valid()) fds[n] = {child.out.get(), POLLIN, 0}, owners[n++] = &child.out;
        if (child.err.valid()) fds[n] = {child.err.get(), POLLIN, 0}, owners[n++] = &child.err;
        // Tested every round, so a child that writes without pause is still stopped. A poll that
        // runs out of time returns 0 and comes back here.
        if (timed_out()) {
            kill_group_and_reap(child.pid);
            run.status = ChildRun::Status::TimedOut;
            return run;
        }
        int ready = ::poll(fds, n, remaining_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            run.status = ChildRun::Status::WaitFailed;
            run.error = os_error_text(errno);
            kill_group_and_reap(child.pid);
            return run;
        }
        for (int i = 0; i < n; ++i) {
            // Any event leads to a read, a hang-up included: the read then drains what is left or
            // finds the end.
            if (fds[i].revents == 0) continue;
            // One read per stream and round: the pipes are blocking, so a second read could wait
            // beyond the deadline while the other pipe fills up.
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                // End of stream, or a read error: either way this stream is done.
                owners[i]->reset();
                continue;
            }
            const bool is_out = owners[i] == &child.out;
            deliver(is_out ? on_stdout : on_stderr, is_out ? run.stdout_sink_failed : run.stderr_sink_failed,
                    std::string_view(buf, static_cast<std::size_t>(got)));
        }
    }

    // Both streams ended (or were never captured): reap the child.
    int status = 0;
    // A child can close its output and run on, so the deadline still holds here. Without one,
    // waitpid simply blocks.
    for (;;) {
        pid_t r = ::waitpid(child.pid, &status, deadline ? WNOHANG : 0);
        if (r == child.pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            run.status = ChildRun::Status::WaitFailed;
            run.error = os_error_text(errno);
            kill_group_and_reap(child.pid);
            return run;
        }
        // Still running (only with a deadline): poll again shortly.
        if (timed_out()) {
            kill_group_and_reap(child.pid);
            run.status = ChildRun::Status::TimedOut;
            return run;
        }
        // Sleeps between 1 and 20 ms: 20 with 500 ms left, 7 with 7 left, 1 with none left.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, std::max(1, remaining_ms()))));
    }
    run.status = ChildRun::Status::Exited;
    run.code = exit_code_from_wait_status(status);
    return run;
}

// Success says only that the child was started; its exit code is dropped. Capture is changed
// because nobody would read the pipes.
Status spawn_detached(const ProcessSpec& desc) {
    ProcessSpec s = desc;
    if (s.output == OutputMode::Capture) s.output = OutputMode::Discard;
    Started child;
    if (int e = start_child(s, child)) return err(os_error_text(e));
    // The thread takes a copy of the pid, as `child` is gone once this function returns. It waits
    // for that pid alone and so takes no other child's status.
    std::thread([pid = child.pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The file type is checked too, because a folder one may enter also passes the X_OK test.
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program_on_path(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string p(name);
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    if (!path_env) return std::nullopt;
    std::string_view rest(path_env);
    // For a "PATH" of "/a::/b" and the name "x" this tries "/a/x", "./x" and "/b/x". An unset
    // "PATH" finds nothing, while an empty one counts as a single empty entry.
    for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Sets the nice value to 10 outright rather than adding to it, so a repeated call changes nothing.
// A refusal is ignored, and the thread keeps its priority.
void lower_this_thread_priority() {
    // On Linux a nice value is the thread's own, named by its thread id.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace nb::platform
