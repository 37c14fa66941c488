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
#include <string_view>

#include "core/api.h"
#include "core/db.h"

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
// other waits for its check. Commits are watched from here on, and a write
// of the library's connection that its file's state stops fails with the
// condition's words and status (write_refusal_error).
void begin_library_health(CoreState& core);

// Starts the check on a thread of its own, once; does nothing for a library
// that is not waiting for it.
void start_library_check(CoreState& core);

// The answer to a request that would write the library, when it must not:
// 409 with the reason. Waits for the check's verdict first, starting the
// check if need be.
std::optional<ApiResponse> refuse_library_write(CoreState& core);

// What the user is told of a full disk, wherever a change meets it:
// `holding` names what lies on it ("the library", a sound's folder). Nothing
// was changed.
std::string disk_full_text(std::string_view holding);

// A change of the files in `folder` that the system refused with `failure`
// (an os_error, base/os_error.h): a full disk told as disk_full_text(folder)
// and a folder this user may not change, a disk that may only be read, or
// one that failed, in words, each with the status of its condition; any
// other failure as it came. The caller has changed nothing. A failure told
// in words carries no system error number any more, so that it is never
// told twice.
Error file_change_refusal(Error failure, std::string_view folder);

// What the user is told where a change or a measure of a sound met a read
// of its file that the disk holding it failed (EIO, as a failing disk or a
// network share that went away fails it): `holding` names the folder it
// lies in. Nothing was changed.
std::string unreadable_file_text(std::string_view holding);

// A read of a sound's file in `folder` that failed with `failure` (an error
// carrying the system's error number): a disk that failed told as
// unreadable_file_text(folder), with the status of its condition (503);
// any other failure as it came.
Error file_read_refusal(Error failure, std::string_view folder);

// What a change is told where the library could not be written, and
// nothing was changed: another program holding the library's write lock
// longer than the wait, a full disk (disk_full_text), a read-only or
// damaged file.
inline constexpr const char* kLibraryBusyText =
    "The library is busy in another program, so nothing was changed. Try again in a moment.";
inline constexpr const char* kLibraryDiskHolding = "the library";
inline constexpr const char* kLibraryReadOnlyText = "The library file is read-only, so the change was not saved.";
inline constexpr const char* kLibraryDamagedText = "The library file is damaged, so the change was not saved.";

// A write of the library that failed, as the user is told it and the status
// it is answered with: the conditions above are the user's to mend (503 for
// a busy library or a full disk, 409 for a read-only or damaged file, as a
// write route is refused), anything else is the database's own text (500).
struct WriteRefusal {
    std::uint16_t status = 500;
    std::string text;
};

// Why a write through `db` failed with `failure` (the database's text).
// Asked at once, under the database mutex, before the connection runs
// anything else (see Database::write_block). A full disk of the database's
// files is told as the disk holding `full_holding`; one of the temporary
// folder, as the disk holding that folder.
WriteRefusal write_refusal(const Database& db, std::string failure,
                           std::string_view full_holding = kLibraryDiskHolding);

// The error a write stopped by `block` fails with, carrying the refusal's
// status: how the library's connection tells such failures
// (Database::tell_write_blocks).
Error write_refusal_error(WriteBlock block, std::string failure);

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
