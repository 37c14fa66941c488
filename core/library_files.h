#pragma once
// Where the sounds' files are. A row keeps the absolute path its file had
// when the sound was added, so a library folder moved or copied while the
// program was closed still names the files at the earlier place (a copy:
// the original's files). Once the first list is in, a row below an earlier
// library folder is brought to the same place under the current one, its
// file there or not (this library never plays, rewrites or deletes another
// library's files), and the sounds left without a file are counted and
// named, to be told once.
//
// Only rows outside the current library folder are looked at: they are
// found through the index of paths, so a library whose rows all lie in its
// folder costs two empty index reads, whatever its size. A file removed by
// hand from inside the folder is not looked for here: that would be a look
// at every file of the library at every start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nb {

struct CoreState;

struct LibraryFilesReport {
    std::int64_t rebased = 0;  // rows brought to the current library folder
    std::int64_t missing = 0;  // rows whose file is not where they now say
    std::string notice;        // what the user is told of the missing files; empty when none are
};

struct LibraryFiles {
    std::atomic<bool> started{false};
    std::atomic<bool> reported{false};
    std::mutex mutex;
    std::optional<LibraryFilesReport> report;  // guarded by mutex
    std::function<void()> on_report;           // guarded: wakes whoever shows the report
    // What the start-up's clean-up told on standard error, for the window
    // to show with the report (guarded by mutex; see tell_at_start).
    std::vector<std::string> start_notices;
    // How many texts were told after the report was kept, and added to it.
    std::atomic<int> told_after_report{0};
};

// Tells the user `text` at start-up: on standard error at once, and with
// the report of the look below, as the window shows it. A text told
// already this start is not told again. One told after the report was kept
// (a change that settles what a program that died left, long after the
// start) is added to the report, and whoever shows it is woken again.
void tell_at_start(CoreState& core, const std::string& text);

// How many texts were added to the report after it was kept: whoever shows
// it takes it again when this grows.
int told_after_report(CoreState& core);

// Tells, once a start, that a clean-up left alone work it could not judge:
// the disk refused the lock that tells another program's live change from
// what a killed one left, and such work is never taken for a leftover.
void tell_work_left_unjudged(CoreState& core);

// The look at the rows outside the current library folder, on the calling
// thread: rows below an earlier library folder are brought to the same
// place under the current one (in small transactions, once the library may
// be written: see library_health.h; never onto a file another row names),
// and the rows whose file is not where they then say are counted. Gives the
// report; does not keep it.
LibraryFilesReport settle_library_files(CoreState& core);

// What the user is told of `count` sounds without a file, `names` being the
// names of the first of them (up to two): "1 sound has no file: Power. ..."
// or "4 sounds have no file: Bonus and 3 more. ...".
std::string missing_files_notice(std::int64_t count, const std::vector<std::string>& names);

// Where a row's file is in the library folder as it is found now, as a path
// relative to that folder: the rest of the stored path after the folder
// itself, or, for a path written under an earlier place of the folder (moved
// since, or reached through a symbolic link), after its "sfx-library"
// component, as the rows are brought over. None when the stored path tells
// no place in a library folder. Whatever a killed change left (a rewrite's
// note, a delete's file set aside) is matched to its row by this, never by
// the text of an absolute path.
std::optional<std::string> place_in_library(const std::string& stored, const std::string& library_dir);

// settle_library_files once per core, on a thread of its own, at a low
// priority; its report is kept and whoever waits for it is woken. `done` is
// called as the thread ends, or at once when the look has already started.
void start_library_files_check(std::shared_ptr<CoreState> core, std::function<void()> done);

// The kept report, once the look has ended.
std::optional<LibraryFilesReport> library_files_report(CoreState& core);

// `wake` is called (on the looking thread) when a report that changes
// something for the user is kept: rows brought over or files missing.
void on_library_files_report(CoreState& core, std::function<void()> wake);

}  // namespace nb
