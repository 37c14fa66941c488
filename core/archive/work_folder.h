#pragma once
// A private folder for one job's temporary files: made with mkdtemp (mode
// 0700) under the system's temporary folder and removed with everything in
// it when the owner goes out of scope, whether the job succeeded or not.
// It is locked while in use (base/work_lock.h); the job's files go into a
// folder inside it, apart from the lock file.
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.h"
#include "base/result.h"

namespace nb {

inline constexpr std::string_view kImportWorkPrefix = "nb-import-";
inline constexpr std::string_view kExportWorkPrefix = "nb-export-";
// A copy of a library file looked at before it is opened.
inline constexpr std::string_view kInspectWorkPrefix = "nb-inspect-";

// The system's temporary folder: TMPDIR, else /tmp.
Result<std::string> temporary_folder();

class WorkFolder {
public:
    // <temp>/<prefix><pid>-XXXXXX, in the temporary folder; the process id
    // tells whose folder it is. A full disk, or a folder this user may not
    // change, is told as the temporary folder's (file_change_refusal in
    // library_health.h).
    static Result<WorkFolder> create(std::string_view prefix);

    WorkFolder() = default;
    WorkFolder(WorkFolder&& other) noexcept
        : root_(std::exchange(other.root_, std::string())),
          path_(std::exchange(other.path_, std::string())),
          lock_(std::move(other.lock_)) {}
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }

    // The folder for the job's files.
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Removes the folder now, ignoring failures.
    void remove();

private:
    WorkFolder(std::string root, std::string path, Fd lock)
        : root_(std::move(root)), path_(std::move(path)), lock_(std::move(lock)) {}
    std::string root_;
    std::string path_;
    Fd lock_;
};

// The work folders of this program (the prefixes above) that nobody holds
// and whose process id is not that of a live process here: what a killed
// run left.
void remove_dead_work_folders();

}  // namespace nb
