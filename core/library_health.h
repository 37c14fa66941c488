#pragma once
// Whether the library file may be written. A file that is read-only, or that
// "PRAGMA quick_check" finds damaged, is shown but never written: every
// write route is refused with one clear text, the user is told once (a line
// on standard error, a notice for the window), and a commit that gets past
// the routes all the same is rolled back.
//
// The check reads the whole file, seconds for a million sounds, so it runs on
// a thread of its own once the first list is in (start_library_check); a
// write asked for before its verdict starts it if need be and waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/api.h"

namespace nb {

struct CoreState;

enum class LibraryCondition {
    Writable,   // checked whole, or never to be checked (a library in memory, a test's)
    Unchecked,  // opened; the check has not started
    Checking,
    ReadOnly,
    Damaged,
};

struct LibraryHealth {
    std::mutex mutex;
    std::condition_variable settled;                       // the check gave its verdict
    LibraryCondition condition = LibraryCondition::Writable;  // guarded by mutex
    std::string notice;                                    // guarded: what the user is told, once
    std::function<void()> on_notice;                       // guarded: wakes whoever shows the notice
    std::atomic<int> notices{0};                           // how many notices were given
    std::atomic<bool> refuse_commits{false};               // read by the connection's commit hook
    std::atomic<bool> stop{false};                         // the core is going: a running check ends
};

// At start-up, on the library just opened: a read-only file says so now; any
// other waits for its check. Commits are watched from here on.
void begin_library_health(CoreState& core);

// Starts the check on a thread of its own, once; does nothing for a library
// that is not waiting for it.
void start_library_check(CoreState& core);

// The answer to a request that would write the library, when it must not:
// 409 with the reason. Waits for the check's verdict first, starting the
// check if need be.
std::optional<ApiResponse> refuse_library_write(CoreState& core);

struct LibraryNotice {
    LibraryCondition condition = LibraryCondition::Writable;
    std::string text;
};

// What the user is told while the library cannot be written; none while it
// can.
std::optional<LibraryNotice> library_notice(CoreState& core);

// `wake` is called (on the checking thread) whenever a notice is given.
void on_library_notice(CoreState& core, std::function<void()> wake);

// Ends a check still running; called as the core goes.
void stop_library_check(CoreState& core);

}  // namespace nb
