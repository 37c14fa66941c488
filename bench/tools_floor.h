#pragma once
// What the import and merge benchmarks set their figures against: ffprobe
// and ffmpeg run for every file side by side on every core, as `xargs -P`
// runs them, so that only starting the programs and decoding is left. The
// machine may be busy with other work, so every figure comes with the
// processor time it took (this process and the children it waited for) and
// the load at the time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/tools.h"

namespace bench {

struct Spent {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
};

inline double cpu_seconds_so_far() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

class Stopwatch {
public:
    Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_seconds_so_far()) {}
    Spent elapsed() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
                cpu_seconds_so_far() - cpu_};
    }

private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

// The same duration probe and 8 kHz decode the tool path runs per file, for
// all `files` side by side on every core.
inline Spent tools_side_by_side(const std::vector<std::string>& files) {
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> args = {"-c",
                                     "printf '%s\\0' \"$@\" | xargs -0 -P " + cores +
                                         " -I{} sh -c 'ffprobe -v error -show_entries format=duration -of "
                                         "default=noprint_wrappers=1:nokey=1 \"$1\" >/dev/null; ffmpeg -i \"$1\" "
                                         "-ar 8000 -c:a pcm_s16le -f wav -y pipe:1 >/dev/null 2>&1' _ {}",
                                     "sh"};
    args.insert(args.end(), files.begin(), files.end());
    const Stopwatch watch;
    auto run = nb::run_process_captured("/bin/sh", args, std::nullopt, std::nullopt);
    if (!run || run->code != 0) throw std::runtime_error("the tools run side by side failed");
    return watch.elapsed();
}

// "load 1.00 2.00 3.00", the system's load averages.
inline std::string load_text() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace bench
