#pragma once
// Who waits for a lock taken with flock, as the kernel lists the locks in
// /proc/locks: what the tests wait on instead of a time, when a process or
// thread is to be stopped at a lock. Header-only.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nb::test {

// A flock that waits for another's: "<n>: -> FLOCK  ADVISORY  WRITE <pid>
// <major>:<minor>:<inode> 0 EOF".
struct FlockWait {
    pid_t pid = 0;
    ino_t inode = 0;
    bool exclusive = false;
};

inline std::vector<FlockWait> flock_waits() {
    std::vector<FlockWait> waits;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode, pid, file;
        if (!(words >> number >> arrow >> kind >> advisory >> mode >> pid >> file)) continue;
        if (arrow != "->" || kind != "FLOCK") continue;
        const std::size_t colon = file.rfind(':');
        if (colon == std::string::npos) continue;
        waits.push_back({static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)),
                         static_cast<ino_t>(std::strtoull(file.c_str() + colon + 1, nullptr, 10)), mode == "WRITE"});
    }
    return waits;
}

// Whether the process `pid` (any of its threads) waits for a lock.
inline bool waits_for_a_lock(pid_t pid) {
    for (const FlockWait& w : flock_waits()) {
        if (w.pid == pid) return true;
    }
    return false;
}

// Whether someone (this process included) waits for a lock on the file or
// folder at `path`.
inline bool someone_waits_to_lock(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const FlockWait& w : flock_waits()) {
        if (w.inode == st.st_ino) return true;
    }
    return false;
}

}  // namespace nb::test
