#pragma once
// How many processors the program's work may be spread over.
#include <cstddef>

namespace nb::platform {

// The processors the calling thread may run on (its CPU affinity, which
// "taskset" and container limits on CPUs set), at least 1. Threads started
// later by this thread inherit the same set, so a pool sized by this never
// runs more of its work at once than there are processors to run it: the
// machine's own count (std::thread::hardware_concurrency) would oversubscribe
// a program held to a few of them.
std::size_t usable_processors();

}  // namespace nb::platform
