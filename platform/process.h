#pragma once
// Starting, feeding, draining, timing out and reaping child processes.
//
// Children are started with posix_spawn from an argument list (never through
// a shell), with standard input on /dev/null and in a process group of their
// own, so that a time-out can end the child together with everything it
// started. Pipe ends are created close-on-exec: jobs start children from
// several threads at once, and a pipe end leaked into an unrelated child
// would keep a reader from ever seeing the end of its stream.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nb::platform {

enum class OutputMode {
    Capture,  // both streams go to pipes that the parent drains
    Discard,  // both streams go to /dev/null
    Inherit,  // the child writes to the parent's own streams
};

struct ProcessSpec {
    // A path (anything with a "/") is run as it is; a bare name is looked up
    // in the folders of "PATH".
    std::string program;
    std::vector<std::string> args;
    // Where the child starts; absent: the parent's current folder.
    std::optional<std::string> working_dir;
    OutputMode output = OutputMode::Capture;
    // Variables set (or replaced) in the child's copy of this process's
    // environment; empty: the environment is inherited as it is.
    std::map<std::string, std::string> env;
    // Descriptors of this process the child keeps under the same numbers, so
    // that it works on files the parent made rather than on names whose
    // meaning may change meanwhile (the child opens "/dev/fd/<n>").
    std::vector<int> pass_fds;
};

// Receives the bytes of one output stream in the order they were written, at
// most `kChildReadSize` bytes per call. An exception thrown by a sink stops
// further deliveries to it; the stream is still drained so the child never
// blocks on a full pipe.
using ByteSink = std::function<void(std::string_view bytes)>;

inline constexpr std::size_t kChildReadSize = 8192;

struct ChildRun {
    enum class Status {
        Exited,       // `code` holds the exit code (or minus the signal number)
        StartFailed,  // `error` holds the system's text; nothing was started
        TimedOut,     // the process group was killed and the child reaped
        WaitFailed,   // `error` holds the system's text; the child was killed and reaped
    };
    Status status = Status::Exited;
    int code = 0;
    std::string error;
    bool stdout_sink_failed = false;
    bool stderr_sink_failed = false;
};

// Runs one child to its end: drains both output streams into the sinks (with
// OutputMode::Capture; null sinks drop the bytes), then reaps the child. With
// a time-out, a child (or a grandchild holding its pipes) still running when
// it passes is killed with its whole process group and reaped. Blocks the
// calling thread; any number of calls may run at once from different threads.
ChildRun run_child(const ProcessSpec& desc, const ByteSink& on_stdout, const ByteSink& on_stderr,
                   std::optional<std::chrono::milliseconds> timeout);

// Starts a child and does not wait for it; a background thread reaps it when
// it ends. Output goes where its `output` field says (Capture counts as Discard).
Status spawn_detached(const ProcessSpec& desc);

// The exit code of a wait status: the code of a normal exit, minus the signal
// number for a child ended by a signal.
int exit_code_from_wait_status(int status);

// Looks up a bare program name in the folders of "PATH" (empty entries mean
// the current folder) and answers the first executable regular file, or none.
// A name containing "/" is checked as it is.
std::optional<std::string> find_program_on_path(std::string_view name);

// True when `path` names an executable regular file (following links).
bool is_executable_file(const std::string& path);

// Lowers the calling thread's scheduling priority, for work in the
// background (reading a whole library) that must not take the processor
// from the window and the user's searches.
void lower_this_thread_priority();

}  // namespace nb::platform
