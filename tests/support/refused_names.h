#pragma once
// A file system that exchanges no names, or gives a file no second name, as
// the core tests' executable makes one: it puts functions of its own in the
// place of the C library's renameat2 and link (in rewrite_recovery_test.cpp),
// which answer as such a file system does while these are set, and go to
// the kernel otherwise. Header-only.
#include <atomic>

namespace nb::test {

// exFAT, FAT, and many network and FUSE file systems exchange no names
// (EINVAL); the first two give a file no second name either (EPERM).
inline std::atomic<bool> g_refuse_name_exchange{false};
inline std::atomic<bool> g_refuse_hard_links{false};

// Called, while set, after each rename that gave a file a name where none
// stood (RENAME_NOREPLACE), with that name: where no second name can be
// given, that is how a rewrite keeps a sound's old file, and until its new
// file takes the sound's name, no file has that name.
inline std::atomic<void (*)(const char* to)> g_after_rename_to_free_name{nullptr};

}  // namespace nb::test
