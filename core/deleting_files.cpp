#include "core/deleting_files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

std::string hidden_folder_of(const std::string& path) { return join_dir(folder_of(path), kDeletingFolderName); }

// Why the file in `folder` could not be moved, as the delete is refused:
// from the condition the system's error tells, as every change of files is.
Error refusal(const std::string& folder, int error) {
    switch (file_condition(error)) {
        case FileCondition::DiskFull:
        case FileCondition::DiskFailed: return file_change_refusal(os_error(error), folder);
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

// The delete's own folder in the hidden folder `hidden`, made and locked as
// any work folder is: a start that takes it for a leftover before its lock
// is held removes it, and another is made.
Result<LockedFolder> own_folder_in(const std::string& hidden, const std::string& folder) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = join_dir(hidden, "XXXXXX");
        if (!::mkdtemp(path.data())) return refusal(folder, errno);
        const std::string lock = join_dir(path, kWorkLockName);
        Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            const int e = errno;
            if (e == EEXIST || e == ENOENT) continue;
            ::rmdir(path.c_str());
            return refusal(folder, e);
        }
        if (lock_new_work_file(fd.get())) return LockedFolder{std::move(path), std::move(fd)};
    }
    return refusal(folder, EAGAIN);
}

// Removes a folder of a delete's own whose lock the caller holds, once its
// file is gone: the lock file last, so that nobody takes the folder for a
// leftover meanwhile; then the hidden folder, when it is empty.
void remove_own_folder(LockedFolder& own) {
    const std::string hidden = folder_of(own.path);
    release_lock_file(join_dir(own.path, kWorkLockName), own.lock);
    ::rmdir(own.path.c_str());
    ::rmdir(hidden.c_str());
}

bool lies_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `text` for a LIKE pattern, its wildcards and the escape taken as they are.
std::string like_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Whether a row names the file at `path`, at the place `place` of the
// library folder: by its path as written now, or, for a row written under
// an earlier place of the folder (not yet brought over, or through a link),
// by the place it tells. None when the rows cannot be read.
std::optional<bool> row_names_place(CoreState& core, const std::string& path, const std::string& place) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    {
        auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
        if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return std::nullopt;
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (*row) return true;
    }
    // Read through only when a file set aside is found: the rows of another
    // place are not indexed by their ends.
    auto stmt = core.db.prepare("SELECT filepath FROM sounds WHERE filepath LIKE ? ESCAPE '\\'");
    if (!stmt || !stmt->bind_all({"%sfx-library%" + like_literal(path_basename(place))})) return std::nullopt;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (!*row) return false;
        if (place_in_library(stmt->column_text(0), core.paths.library_dir) == place) return true;
    }
}

// Whether a row names `path` as its text; none when the rows cannot be read.
std::optional<bool> row_names_text(CoreState& core, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
    if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return std::nullopt;
    auto row = stmt->step();
    if (!row) return std::nullopt;
    return *row;
}

// The file `aside` that a killed delete left, whose sound's path is `path`.
void reconcile_file(CoreState& core, const std::string& aside, const std::string& path) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    auto place = place_in_library(path, core.paths.library_dir);
    if (!place) return;
    const std::optional<bool> named = row_names_place(core, path, *place);
    if (!named) return;  // unsure: left for the next start
    if (*named && !lies_at(path)) {
        if (const int e = place_without_replacing(aside, path, Naming::moved); e != 0) {
            std::fprintf(stderr, "The file of %s could not be put back under its name (%s): it lies at %s\n",
                         path.c_str(), os_error_text(e).c_str(), aside.c_str());
            return;
        }
        sync_folder(folder_of(path));
        return;
    }
    // Its row went, or another file has its name and its row: the delete
    // was done but for the file.
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        std::fprintf(stderr, "Could not remove %s, the file of a deleted sound: %s\n", aside.c_str(),
                     os_error_text(e).c_str());
    }
}

// The folder `own` of a delete that has ended, held by the caller's claim
// of its lock.
void reconcile_own_folder(CoreState& core, const std::string& own, Fd claim) {
    const std::string home = folder_of(folder_of(own));
    if (auto names = sorted_folder_names(own)) {
        for (const std::string& name : *names) {
            if (name != kWorkLockName) reconcile_file(core, join_dir(own, name), join_dir(home, name));
        }
    }
    release_lock_file(join_dir(own, kWorkLockName), claim);
    ::rmdir(own.c_str());
}

void reconcile_hidden_folder(CoreState& core, const std::string& hidden, std::optional<SoundFileLock>& loose_lock) {
    auto names = sorted_folder_names(hidden);
    if (!names) return;
    const std::string home = folder_of(hidden);
    for (const std::string& name : *names) {
        const std::string entry = join_dir(hidden, name);
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Locked: its delete lives, and finishes it itself.
            Claim claim = claim_work_folder(entry);
            if (claim) reconcile_own_folder(core, entry, std::move(*claim));
            if (claim.refused) tell_work_left_unjudged(core);
            continue;
        }
        // Left loose by an earlier version, whose delete held the sound
        // file lock alone from the move to the end: only while nobody
        // holds it is such a file no live delete's.
        if (!loose_lock) loose_lock.emplace(core.paths.library_dir, SoundFileLock::Mode::ExclusiveIfFree);
        if (!loose_lock->held()) continue;
        // A sound of the user's own that lies there is left alone.
        const std::optional<bool> own = row_names_text(core, entry);
        if (!own || *own) continue;
        reconcile_file(core, entry, join_dir(home, name));
    }
    ::rmdir(hidden.c_str());
}

}  // namespace

Result<std::optional<FileAside>> set_file_aside(const std::string& path) {
    const std::string folder = folder_of(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<FileAside>{};
        return refusal(folder, errno);
    }
    // A folder under the sound's name is no file to remove.
    if (S_ISDIR(st.st_mode)) return refusal(folder, EISDIR);
    const std::string hidden = hidden_folder_of(path);
    if (::mkdir(hidden.c_str(), 0700) != 0 && errno != EEXIST) return refusal(folder, errno);
    auto own = own_folder_in(hidden, folder);
    if (!own) {
        ::rmdir(hidden.c_str());
        return std::move(own).take_error();
    }
    FileAside aside{join_dir(own->path, path_basename(path)), path, std::move(own).value()};
    if (const int e = place_without_replacing(path, aside.path, Naming::moved); e != 0) {
        remove_own_folder(aside.folder);
        return refusal(folder, e);
    }
    // On the disk before the row goes: a row gone with its file still
    // under its name after a power cut would be a file nobody lists.
    sync_folder(folder);
    sync_folder(hidden);
    sync_folder(aside.folder.path);
    return std::optional<FileAside>(std::move(aside));
}

Status put_file_back(FileAside& aside) {
    if (const int e = place_without_replacing(aside.path, aside.name, Naming::moved); e != 0) {
        return err("The file of " + aside.name + " could not be put back under its name (" + os_error_text(e) +
                   "): it lies at " + aside.path + ", and the next start puts it back");
    }
    sync_folder(folder_of(aside.name));
    remove_own_folder(aside.folder);
    return {};
}

void remove_file_aside(FileAside& aside) {
    if (::unlink(aside.path.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        std::fprintf(stderr, "Could not remove %s, the file of a deleted sound, until the next start: %s\n",
                     aside.path.c_str(), os_error_text(e).c_str());
        return;
    }
    remove_own_folder(aside.folder);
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
    std::optional<SoundFileLock> loose_lock;
    for (const std::string& folder : folders) reconcile_hidden_folder(core, folder, loose_lock);
}

}  // namespace nb
