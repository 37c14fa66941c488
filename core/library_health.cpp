/*
 * Decides whether the library file may be written and words the refusals of changes that cannot go
 * through. The condition starts as Unchecked or ReadOnly, a detached thread moves it from Checking
 * to Writable or Damaged, and refuse_library_write blocks until that verdict is in. Condition,
 * notice text and listener are shared under the health mutex; the atomics beside them are read
 * without it, by the commit hook, the progress handler and the per-frame question for a notice.
 * begin_library_health has to run before the others, since a health object it has not touched
 * counts as Writable and is not checked. The remaining functions turn system errors and database
 * write blocks into a status and a sentence for the user.
 */
#include "core/library_health.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/os_error.h"
#include "core/core_state.h"
#include "core/db_vfs.h"
#include "core/library_schema.h"
#include "platform/process.h"

namespace nb {

namespace {

constexpr int kCheckBusyTimeoutMs = 5000;

std::string read_only_notice(const std::string& path) {
    return "The library file " + path + " is read-only: Nimbrel shows the library but cannot save any change to it.";
}

std::string damaged_notice(const std::string& path, const std::string& finding) {
    return "The library file " + path + " is damaged (" + finding +
           "): Nimbrel shows what it can read but saves no change into it. Restore it from a backup or an export.";
}

// Sets the verdict and tells the user, once, on standard error and through
// the notice's listener.
void settle(LibraryHealth& health, LibraryCondition condition, std::string notice) {
    // The listener is copied out under the lock and called after it is released: one that asks
    // library_notice from inside the call would otherwise lock the same mutex twice.
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(health.mutex);
        health.condition = condition;
        // Stored apart from the condition because the commit hook reads it without taking the
        // mutex.
        health.refuse_commits.store(condition == LibraryCondition::Damaged);
        if (!notice.empty()) {
            health.notice = std::move(notice);
            // Raised after the text is in place and under the same lock, so whoever sees a count
            // above zero and then locks finds the text there.
            health.notices.fetch_add(1);
            std::fprintf(stderr, "%s\n", health.notice.c_str());
            std::fflush(stderr);
            wake = health.on_notice;
        }
    }
    health.settled.notify_all();
    if (wake) wake();
}

// A commit through the library's own connection once the file is known to
// be damaged turns into a rollback: nothing reaches the file.
int refuse_commit(void* health) { return static_cast<LibraryHealth*>(health)->refuse_commits.load() ? 1 : 0; }

// A non-zero answer makes SQLite interrupt the statement that is running.
int stop_when_asked(void* health) { return static_cast<LibraryHealth*>(health)->stop.load() ? 1 : 0; }

// Takes the health object and a path, not the core: the thread is detached and may still run when
// the core is gone, and the shared pointer keeps the mutex and flags alive until it returns.
void run_check(const std::shared_ptr<LibraryHealth>& health, const std::string& path) {
    platform::lower_this_thread_priority();
    auto db = Database().open_reader(path);
    // Three outcomes: an error means the check did not run, an empty optional that it found
    // nothing, a text what is damaged.
    Result<std::optional<std::string>> finding = err("not checked");
    if (db) {
        db->set_busy_timeout(kCheckBusyTimeoutMs);
        // Lets a stop cut into the check about every 10000 steps of SQLite's virtual machine.
        sqlite3_progress_handler(db->handle(), 10000, &stop_when_asked, health.get());
        finding = quick_check_finding(*db);
    } else {
        finding = std::move(db).take_error();
    }
    // An interrupted check is no verdict. Without this return its error would be printed and the
    // library settled as Writable.
    if (health->stop.load()) return;
    if (finding && *finding) {
        settle(*health, LibraryCondition::Damaged, damaged_notice(path, **finding));
        return;
    }
    // A check that could not run leaves the library as usable as before it.
    if (!finding) std::fprintf(stderr, "The library could not be checked: %s\n", finding.error().c_str());
    settle(*health, LibraryCondition::Writable, {});
}

}  // namespace

void begin_library_health(CoreState& core) {
    LibraryHealth& health = *core.health;
    // The hook keeps a bare pointer, so the health object must last as long as this connection can
    // commit.
    if (core.db.is_open()) sqlite3_commit_hook(core.db.handle(), &refuse_commit, &health);
    core.db.tell_write_blocks(&write_refusal_error);
    // Settled here, a read-only library is never Unchecked, so start_library_check leaves it alone
    // and writes are refused without a wait.
    if (core.db.read_only()) {
        settle(health, LibraryCondition::ReadOnly, read_only_notice(core.paths.db_path));
        return;
    }
    std::lock_guard<std::mutex> lock(health.mutex);
    health.condition = LibraryCondition::Unchecked;
}

void start_library_check(CoreState& core) {
    std::shared_ptr<LibraryHealth> health = core.health;
    {
        std::lock_guard<std::mutex> lock(health->mutex);
        // Test and change happen under one lock, so of several callers arriving together just one
        // starts a thread.
        if (health->condition != LibraryCondition::Unchecked) return;
        health->condition = LibraryCondition::Checking;
    }
    std::string path = core.db.file_name();
    try {
        std::thread([health, path = std::move(path)] { run_check(health, path); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "The library could not be checked: %s\n", e.what());
        // The condition is already Checking here; without a verdict, writers in
        // refuse_library_write would wait for a thread that does not exist.
        settle(*health, LibraryCondition::Writable, {});
    }
}

// An empty result means the write may go on. The wait can last as long as the whole check, so the
// caller must not hold the health mutex.
std::optional<ApiResponse> refuse_library_write(CoreState& core) {
    LibraryHealth& health = *core.health;
    start_library_check(core);
    std::unique_lock<std::mutex> lock(health.mutex);
    health.settled.wait(lock, [&] {
        return health.stop.load() ||
               (health.condition != LibraryCondition::Checking && health.condition != LibraryCondition::Unchecked);
    });
    switch (health.condition) {
        case LibraryCondition::ReadOnly:
            return error_response(409, kLibraryReadOnlyText);
        case LibraryCondition::Damaged:
            return error_response(409, kLibraryDamagedText);
        default: return std::nullopt;
    }
}

namespace {

// What a user can do of a disk that failed a read or a write, where the
// disk's own failure (EIO) says no more.
constexpr const char* kCheckTheDisk = "check the disk or its connection and try again";

}  // namespace

std::string disk_full_text(std::string_view holding) {
    // No closing stop: a rewrite adds what it left as it was.
    return "The disk holding " + std::string(holding) +
           " is full, so nothing was changed: free some space on it and try again";
}

// Only the error number picks the wording. A full disk, for example, gives a new error with the
// disk_full_text sentence and its condition's status, while a failure of kind Other leaves the
// switch and is returned untouched.
Error file_change_refusal(Error failure, std::string_view folder) {
    const FileCondition condition = file_condition(failure.errnum);
    const std::uint16_t status = file_condition_status(condition);
    // As disk_full_text, no closing stop.
    switch (condition) {
        case FileCondition::DiskFull: return err(status, disk_full_text(folder));
        case FileCondition::MayNotChange:
            return err(status,
                       "This user may not change the folder " + std::string(folder) + ", so nothing was changed");
        case FileCondition::ReadOnlyDisk:
            return err(status, "The folder " + std::string(folder) +
                                   " is on a disk that may only be read, so nothing was changed");
        case FileCondition::DiskFailed:
            return err(status, "The disk holding " + std::string(folder) +
                                   " failed to carry out the change, so nothing was changed: " + kCheckTheDisk);
        case FileCondition::Other: break;
    }
    return failure;
}

std::string unreadable_file_text(std::string_view holding) {
    // As disk_full_text, no closing stop.
    return "The disk holding " + std::string(holding) + " could not read the sound's file, so nothing was changed: " +
           kCheckTheDisk;
}

Error file_read_refusal(Error failure, std::string_view folder) {
    if (file_condition(failure.errnum) == FileCondition::DiskFailed) {
        return err(file_condition_status(FileCondition::DiskFailed), unreadable_file_text(folder));
    }
    return failure;
}

namespace {

// The database's own text is used only for WriteBlock::None, which leaves the switch and becomes a
// 500; for the other blocks it is dropped. A full temporary folder is named itself, whatever
// full_holding says.
WriteRefusal refusal_of(WriteBlock block, std::string failure, std::string_view full_holding = kLibraryDiskHolding) {
    switch (block) {
        case WriteBlock::Busy: return {503, kLibraryBusyText};
        case WriteBlock::Full: return {503, disk_full_text(full_holding)};
        // Read on the thread of the failure, at once, as the block is.
        case WriteBlock::FullTemporary: return {503, disk_full_text(full_temporary_folder())};
        case WriteBlock::ReadOnly: return {409, kLibraryReadOnlyText};
        case WriteBlock::CommitRefused: return {409, kLibraryDamagedText};
        case WriteBlock::None: break;
    }
    return {500, std::move(failure)};
}

}  // namespace

WriteRefusal write_refusal(const Database& db, std::string failure, std::string_view full_holding) {
    return refusal_of(db.write_block(), std::move(failure), full_holding);
}

Error write_refusal_error(WriteBlock block, std::string failure) {
    WriteRefusal refusal = refusal_of(block, std::move(failure));
    return err(refusal.status, std::move(refusal.text));
}

std::optional<LibraryNotice> library_notice(CoreState& core) {
    LibraryHealth& health = *core.health;
    // Asked every frame: nothing to lock until there is something to say.
    if (health.notices.load() == 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(health.mutex);
    return LibraryNotice{health.condition, health.notice};
}

// A notice given before this call does not trigger the new listener, so the caller also has to ask
// library_notice once.
void on_library_notice(CoreState& core, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(core.health->mutex);
    core.health->on_notice = std::move(wake);
}

// Does not wait for the checking thread, which ends by itself at its next look at the flag.
void stop_library_check(CoreState& core) {
    core.health->stop.store(true);
    // Whoever waits for the verdict is not left waiting.
    core.health->settled.notify_all();
}

}  // namespace nb
