#include "core/deleting_files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

std::string aside_folder_of(const std::string& path) { return join_dir(folder_of(path), kDeletingFolderName); }

// Why the file in `folder` could not be moved, as the delete is refused:
// from the condition the system's error tells, as every change of files is.
Error refusal(const std::string& folder, int error) {
    switch (file_condition(error)) {
        case FileCondition::DiskFull: return file_change_refusal(os_error(error), folder);
        case FileCondition::MayNotChange:
            return err(403, "The sound's file could not be removed: this user may not change its folder " + folder +
                                ", so the sound was kept.");
        case FileCondition::ReadOnlyDisk:
            return err(403, "The sound's file could not be removed: its folder " + folder +
                                " is on a disk that may only be read, so the sound was kept.");
        case FileCondition::Other: break;
    }
    return err(409, "The sound's file could not be removed from " + folder + " (" + os_error_text(error) +
                        "), so the sound was kept.");
}

// Gives `from` the name `to` unless something holds that name already: 0 or
// the system's error.
int rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without it: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Nor hard links (FAT): nothing else can take the name while the
    // caller holds the sound file lock but an import's link, which fails
    // on such a disk as this one did.
    if (file_exists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Whether a row names `path`; none when the rows cannot be read.
std::optional<bool> row_names(CoreState& core, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
    if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return std::nullopt;
    auto row = stmt->step();
    if (!row) return std::nullopt;
    return *row;
}

bool lies_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void reconcile_folder(CoreState& core, const std::string& folder) {
    auto names = sorted_folder_names(folder);
    if (!names) return;
    const std::string home = folder_of(folder);
    for (const std::string& name : *names) {
        const std::string aside = join_dir(folder, name);
        const std::string path = join_dir(home, name);
        struct stat st {};
        if (::lstat(aside.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const std::optional<bool> own = row_names(core, aside);
        const std::optional<bool> named = row_names(core, path);
        // Unsure, or a sound of the user's own lies there: left alone.
        if (!own || !named || *own) continue;
        if (*named && !lies_at(path)) {
            if (auto back = put_file_back(aside, path); !back) std::fprintf(stderr, "%s\n", back.error().c_str());
            continue;
        }
        // Its row went, or another file has its name and its row: the
        // delete was done but for the file.
        if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
            const int e = errno;
            std::fprintf(stderr, "Could not remove %s, the file of a deleted sound: %s\n", aside.c_str(),
                         os_error_text(e).c_str());
        }
    }
    ::rmdir(folder.c_str());
}

}  // namespace

Result<std::optional<std::string>> set_file_aside(const std::string& path) {
    const std::string folder = folder_of(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return refusal(folder, errno);
    }
    // A folder under the sound's name is no file to remove.
    if (S_ISDIR(st.st_mode)) return refusal(folder, EISDIR);
    const std::string aside_folder = aside_folder_of(path);
    if (::mkdir(aside_folder.c_str(), 0700) != 0 && errno != EEXIST) return refusal(folder, errno);
    const std::string aside = join_dir(aside_folder, path_basename(path));
    if (const int e = rename_without_replacing(path, aside); e != 0) {
        ::rmdir(aside_folder.c_str());
        return refusal(folder, e);
    }
    // On the disk before the row goes: a row gone with its file still
    // under its name after a power cut would be a file nobody lists.
    sync_folder(folder);
    sync_folder(aside_folder);
    return std::optional<std::string>(aside);
}

Status put_file_back(const std::string& aside, const std::string& path) {
    if (const int e = rename_without_replacing(aside, path); e != 0) {
        return err("The file of " + path + " could not be put back under its name (" + os_error_text(e) +
                   "): it lies at " + aside + ", and the next start puts it back");
    }
    sync_folder(folder_of(path));
    ::rmdir(folder_of(aside).c_str());
    return {};
}

void remove_file_aside(const std::string& aside) {
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        std::fprintf(stderr, "Could not remove %s, the file of a deleted sound, until the next start: %s\n",
                     aside.c_str(), os_error_text(e).c_str());
        return;
    }
    ::rmdir(folder_of(aside).c_str());
}

void reconcile_deletes(CoreState& core) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(core.paths.library_dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != kDeletingFolderName) continue;
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path().string());
        it.disable_recursion_pending();
    }
    if (folders.empty()) return;
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return;
    for (const std::string& folder : folders) reconcile_folder(core, folder);
}

}  // namespace nb
