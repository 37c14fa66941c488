#pragma once
// How the process keeps memory it has freed.

namespace nb::platform {

// Keeps freed memory in the process for its next use rather than handing it
// back to the system at once. A large search allocates tens of megabytes on
// several threads and frees them; handed back, the next search faults every
// page of them in again, which on a large library costs more than the search
// itself. Blocks below 32 MiB come from the heap, and up to 64 MiB free at
// the top of a heap stays. Call once, at start, before other threads run.
void keep_freed_memory();

}  // namespace nb::platform
