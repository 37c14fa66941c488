#pragma once
// Bringing a file into the system's file cache ahead of its first use.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/database_files.h"

namespace nb::platform {

// Memory the system could give without swapping (MemAvailable), or nothing
// where it does not say.
std::uintmax_t available_memory();

// Reads the file open at `fd` from start to end in large sequential reads,
// so that its pages are in the system's file cache before anybody asks for
// them, when the file is no larger than `most` bytes. Parts already there
// are not read again. Returns the bytes now in the cache (0 for a file too
// large or unreadable). The descriptor stays open: the caller's to close.
//
// After a restart, or once a large build has pushed it out, a library file
// of a million sounds is read by its first searches one small page at a
// time, at a fraction of what the disk gives in large reads: the first
// keystrokes of each word then wait for the disk.
std::uintmax_t read_file_ahead(int fd, std::uintmax_t most);

// read_file_ahead of the library file, through the descriptor kept for it
// beside its connections (never one of its own, see database_files.h), on a
// thread of its own that holds `file` until it is done and then calls
// `done`; returns at once (`done` is called at once when no thread can be
// had). Only a file that fits in half of the memory available is read: one
// that does not would push itself, or what other programs use, out of the
// cache again.
//
// The write-ahead log is left alone: the first connection of a start reads
// all of it anyway, to rebuild its index, unless the last one before it
// deleted the log on closing.
void start_reading_ahead(std::shared_ptr<const OpenDatabaseFile> file, std::function<void()> done);

}  // namespace nb::platform
