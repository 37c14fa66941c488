/*
 * Creates, hands over and removes the locked temporary folders that jobs work in, and sweeps up
 * those left behind by processes that have ended. The folder's name carries the creating process's
 * id, and the sweep reads that id back from the name, so the two must agree on its form. A folder
 * goes only if its id belongs to no live process and its lock can then be claimed.
 */
#include "core/archive/work_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/core_state.h"
#include "core/library_health.h"
#include "core/library_store.h"

namespace nb {

Result<std::string> temporary_folder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return err(os_error_text(ec.value()));
    return temp.string();
}

Result<WorkFolder> WorkFolder::create(std::string_view prefix) {
    auto temp = temporary_folder();
    if (!temp) return std::move(temp).take_error();
    auto made = create_locked_folder(join_dir(*temp, std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX"));
    if (!made) return file_change_refusal(std::move(made).take_error(), *temp);
    std::string files = join_dir(made->path, "files");
    if (::mkdir(files.c_str(), 0700) != 0) {
        // Saved first, as the removal below may overwrite errno.
        const int e = errno;
        std::error_code ec;
        std::filesystem::remove_all(made->path, ec);
        return file_change_refusal(os_error(e), *temp);
    }
    return WorkFolder(std::move(made->path), std::move(files), std::move(made->lock));
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first; overwriting root_ would leave it on disk with no
        // owner.
        remove();
        root_ = std::exchange(other.root_, std::string());
        path_ = std::exchange(other.path_, std::string());
        lock_ = std::move(other.lock_);
    }
    return *this;
}

void remove_dead_work_folders() {
    auto folder = temporary_folder();
    if (!folder) return;
    const std::filesystem::path temp = *folder;
    std::error_code ec;
    std::vector<std::filesystem::path> dead;
    for (auto it = std::filesystem::directory_iterator(temp, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (std::string_view prefix : {kImportWorkPrefix, kExportWorkPrefix, kInspectWorkPrefix}) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            long pid = 0;
            const char* first = name.data() + prefix.size();
            const char* last = name.data() + name.size();
            auto [end, perr] = std::from_chars(first, last, pid);
            // The id must be followed by a dash and then the random part: "nb-import-412-aB3xYz"
            // gives 412, while "nb-import-412" and "nb-import-x" are passed over.
            if (perr != std::errc() || end == first || end == last || *end != '-') continue;
            struct stat st {};
            // Only folders of this user: another user's are not ours to judge.
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
            if (pid == static_cast<long>(::getpid()) || other_process_alive(pid)) continue;
            // Only collected here, so that no folder is removed while the directory is still being
            // walked.
            dead.push_back(it->path());
        }
    }
    for (const auto& path : dead) {
        // Held: a copy of the program this one cannot see the process of is using it.
        auto claim = claim_work_folder(path.string());
        // The claim lasts until the end of this pass, so the folder stays locked during its
        // removal. A failure is ignored and the next folder is tried.
        if (claim) std::filesystem::remove_all(path, ec);
    }
}

void WorkFolder::remove() {
    // Empty after a move, an earlier removal or default construction, so calling this again does
    // nothing.
    if (root_.empty()) return;
    std::error_code ec;
    // Gone before its lock is let go.
    std::filesystem::remove_all(root_, ec);
    root_.clear();
    path_.clear();
    lock_.reset();
}

}  // namespace nb
