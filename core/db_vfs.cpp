#include "core/db_vfs.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"

namespace nb {

namespace {

thread_local std::optional<FullDiskMet> t_full_disk;

// A file of SQLite's own VFS, behind the few fields this one keeps: SQLite
// gives each file szOsFile bytes, this header first and the real file after
// it.
struct TellingFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name;  // as SQLite named it to xOpen; null for a temporary file
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

TellingFile* telling(sqlite3_file* file) { return reinterpret_cast<TellingFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return telling(file)->real; }

// The folder SQLite makes its temporary files in, as it would choose it now.
std::string temporary_folder_of(sqlite3_file* file) {
    char* name = nullptr;
    sqlite3_file* r = real(file);
    if (r->pMethods && r->pMethods->xFileControl(r, SQLITE_FCNTL_TEMPFILENAME, &name) == SQLITE_OK && name) {
        std::string folder = folder_of(name);
        sqlite3_free(name);
        return folder;
    }
    return std::string();
}

// Whether the disk holding `folder` has no block or no name left for this
// user.
bool disk_full_at(const std::string& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return false;
    const bool root = ::geteuid() == 0;
    return (root ? disk.f_bfree : disk.f_bavail) == 0 || (root ? disk.f_ffree : disk.f_favail) == 0;
}

// Whether the failure `rc` of a call that was to make or grow a file in
// `folder` came of a full disk. SQLite tells a write that found no room as
// SQLITE_FULL and shared memory that could not grow as an I/O error, the
// system's error number being the cause; a file it could not make it tries
// again to open read-only, and the number is then that of the second try:
// the disk, full as it was, tells it.
bool full_disk_failure(int rc, int system, const std::string& folder) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL) return true;
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) return false;
    if (system == ENOSPC || system == EDQUOT) return true;
    return primary == SQLITE_CANTOPEN && !folder.empty() && disk_full_at(folder);
}

// Notes where `rc`, just given by a call on `file`, met a full disk.
int noted(sqlite3_file* file, int rc) {
    if (rc == SQLITE_OK) return rc;
    const int system = errno;
    TellingFile* f = telling(file);
    FullDiskMet met = f->name ? FullDiskMet{false, folder_of(f->name)} : FullDiskMet{true, std::string()};
    if (!full_disk_failure(rc, system, met.folder)) return rc;
    if (met.temporary) met.folder = temporary_folder_of(file);
    t_full_disk = std::move(met);
    errno = system;
    return rc;
}

int file_close(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
int file_read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xRead(real(file), buf, amount, offset);
}
int file_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    return noted(file, real(file)->pMethods->xWrite(real(file), buf, amount, offset));
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    return noted(file, real(file)->pMethods->xTruncate(real(file), size));
}
int file_sync(sqlite3_file* file, int flags) { return noted(file, real(file)->pMethods->xSync(real(file), flags)); }
int file_size(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int file_lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int file_unlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
int file_check_reserved(sqlite3_file* file, int* out) {
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
    // A size hint grows the file ahead of its writes.
    const int rc = real(file)->pMethods->xFileControl(real(file), op, arg);
    return op == SQLITE_FCNTL_SIZE_HINT ? noted(file, rc) : rc;
}
int file_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int file_device(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return noted(file, real(file)->pMethods->xShmMap(real(file), region, size, extend, out));
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int file_shm_unmap(sqlite3_file* file, int remove) { return real(file)->pMethods->xShmUnmap(real(file), remove); }
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
    return real(file)->pMethods->xUnfetch(real(file), offset, p);
}

// Every file of SQLite's unix VFS has methods of version 3 (shared memory
// and memory-mapped reads); one of fewer is given these only up to its own.
const sqlite3_io_methods kMethods[] = {
    {1, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
     file_check_reserved, file_control, file_sector_size, file_device, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {2, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
     file_check_reserved, file_control, file_sector_size, file_device, file_shm_map, file_shm_lock, file_shm_barrier,
     file_shm_unmap, nullptr, nullptr},
    {3, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
     file_check_reserved, file_control, file_sector_size, file_device, file_shm_map, file_shm_lock, file_shm_barrier,
     file_shm_unmap, file_fetch, file_unfetch},
};

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    TellingFile* f = telling(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    // SQLite keeps the name it passes for as long as the file is open.
    f->name = name;
    f->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
    if (f->real->pMethods) {
        const int version = f->real->pMethods->iVersion;
        f->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
    }
    if (rc != SQLITE_OK && name && (flags & SQLITE_OPEN_CREATE) != 0) {
        const int system = errno;
        if (full_disk_failure(rc, system, folder_of(name))) t_full_disk = FullDiskMet{false, folder_of(name)};
        errno = system;
    }
    return rc;
}

}  // namespace

const char* disk_telling_vfs() {
    static std::once_flag made;
    static bool registered = false;
    std::call_once(made, [] {
        g_real = sqlite3_vfs_find(nullptr);
        if (!g_real) return;
        // SQLite's own VFS does the work; only how its files are opened
        // differs.
        g_vfs = *g_real;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "nimbrel-unix";
        g_vfs.szOsFile = static_cast<int>(sizeof(TellingFile)) + g_real->szOsFile;
        g_vfs.xOpen = vfs_open;
        registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    // Without it, SQLite's own: the failures are told as before.
    return registered ? g_vfs.zName : nullptr;
}

std::optional<FullDiskMet> full_disk_met() { return t_full_disk; }

std::string full_temporary_folder() {
    if (t_full_disk && t_full_disk->temporary && !t_full_disk->folder.empty()) return t_full_disk->folder;
    return "the temporary folder";
}

void forget_full_disk() { t_full_disk.reset(); }

}  // namespace nb
