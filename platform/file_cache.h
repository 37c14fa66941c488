#pragma once
// Bringing a file into the system's file cache ahead of its first use.
#include <cstdint>
#include <string>

namespace nb::platform {

// Memory the system could give without swapping (MemAvailable), or nothing
// where it does not say.
std::uintmax_t available_memory();

// Reads the file at `path` from start to end in large sequential reads, so
// that its pages are in the system's file cache before anybody asks for
// them, when the file is no larger than `most` bytes. Parts already there
// are not read again. Returns the bytes now in the cache (0 for a file too
// large, missing or unreadable).
//
// After a restart, or once a large build has pushed it out, a library file
// of a million sounds is read by its first searches one small page at a
// time, at a fraction of what the disk gives in large reads: the first
// keystrokes of each word then wait for the disk.
std::uintmax_t read_file_ahead(const std::string& path, std::uintmax_t most);

// read_file_ahead of the library file at `path` and its write-ahead log, on
// a thread of its own; returns at once. Only a file that fits in half of the
// memory available is read: one that does not would push itself, or what
// other programs use, out of the cache again.
void start_reading_ahead(const std::string& path);

}  // namespace nb::platform
