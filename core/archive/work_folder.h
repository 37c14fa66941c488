#pragma once
// A private folder for one job's temporary files: made with mkdtemp (mode
// 0700) under the system's temporary folder and removed with everything in
// it when the owner goes out of scope, whether the job succeeded or not.
#include <string>
#include <string_view>

#include "base/result.h"

namespace nb {

inline constexpr std::string_view kImportWorkPrefix = "nb-import-";
inline constexpr std::string_view kExportWorkPrefix = "nb-export-";
// A copy of a library file looked at before it is opened.
inline constexpr std::string_view kInspectWorkPrefix = "nb-inspect-";

class WorkFolder {
public:
    // <temp>/<prefix><pid>-XXXXXX, with the temporary folder of TMPDIR (else
    // /tmp); the process id tells whose folder it is.
    static Result<WorkFolder> create(std::string_view prefix);

    WorkFolder() = default;
    WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Removes the folder now, ignoring failures.
    void remove();

private:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The work folders of this program (the prefixes above) whose process is no
// longer running: what a killed run left.
void remove_dead_work_folders();

}  // namespace nb
