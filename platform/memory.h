#pragma once
// How the process keeps memory it has freed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace nb::platform {

// Keeps freed memory in the process for its next use rather than handing it
// back to the system at once. A large search allocates tens of megabytes on
// several threads and frees them; handed back, the next search faults every
// page of them in again, which on a large library costs more than the search
// itself. Blocks below 32 MiB come from one heap shared by every thread,
// and up to 256 MiB free at its top stays. Call once, at start, before
// other threads run.
void keep_freed_memory();

// Leaves `bytes` of free memory whose pages are already mapped at the
// heap's top, for whichever thread allocates next (after keep_freed_memory).
// A large request otherwise faults its pages in one at a time, which on some
// systems (virtual machines that shadow the page tables) costs 25-30
// microseconds a page: on a library of a million sounds, more than the
// first search itself.
void ready_freed_memory(std::size_t bytes);

// ready_freed_memory sized for searching a library file of `file_bytes`:
// nothing for a small library. Meant for a thread of its own at start.
void ready_memory_for_reading(std::uintmax_t file_bytes);

// ready_memory_for_reading for the library file at `path`, on a thread of
// its own; returns at once. Nothing for a file not there yet (a new
// library's first searches are small) or when no thread can be started.
void start_readying_memory_for(const std::string& path);

}  // namespace nb::platform
