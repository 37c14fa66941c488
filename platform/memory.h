#pragma once
// How the process keeps memory it has freed.
#include <cstddef>
#include <cstdint>

namespace nb::platform {

// Keeps freed memory in the process for its next use rather than handing it
// back to the system at once. A large search allocates tens of megabytes on
// several threads and frees them; handed back, the next search faults every
// page of them in again, which on a large library costs more than the search
// itself. Blocks below 32 MiB come from the heap, and up to 64 MiB free at
// the top of a heap stays. Call once, at start, before other threads run.
void keep_freed_memory();

// Readies `heaps` of the allocator's per-thread heaps with `bytes_each` of
// memory whose pages are already mapped, kept for the threads that come
// after (with keep_freed_memory). The first large request otherwise faults
// its pages in one at a time, which on some systems (virtual machines that
// shadow the page tables) costs 25-30 microseconds a page: on a library of
// a million sounds, more than the search itself. Returns when they are
// ready; meant for a thread of its own at start, after keep_freed_memory.
void ready_thread_heaps(std::size_t heaps, std::size_t bytes_each);

// ready_thread_heaps sized for searching a library file of `file_bytes`:
// nothing for a small library.
void ready_heaps_for_reading(std::uintmax_t file_bytes);

}  // namespace nb::platform
