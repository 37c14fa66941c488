#pragma once
// Which disk SQLite found full. SQLite answers a write that met a full disk
// with one code (SQLITE_FULL, or an I/O error when its shared memory could
// not grow), whatever file it was writing: the database, its log, its
// shared memory, or one of its own temporary files (a statement's journal
// once it outgrows memory, a sort, a temporary table), which lie in the
// temporary folder, on another disk as often as not. Told as the
// database's disk, a full temporary folder sends the user to free space
// where there is plenty.
//
// So every connection this program opens reaches its files through a VFS
// of its own, which passes every call on to SQLite's own and notes, on the
// thread that made it, where a call met a full disk.
#include <optional>
#include <string>

namespace nb {

// The name of that VFS, made once, for sqlite3_open_v2.
const char* disk_telling_vfs();

// A full disk met by a file of SQLite's on this thread since the last
// forget_full_disk.
struct FullDiskMet {
    bool temporary = false;  // one of SQLite's temporary files, not a file of a database
    std::string folder;      // the folder of the file that met it
};
std::optional<FullDiskMet> full_disk_met();

// The folder of the temporary file that met a full disk, as the user is
// told it: its path, where SQLite could say it.
std::string full_temporary_folder();

// Called before each statement runs, so that what is found after it fails
// is its own.
void forget_full_disk();

}  // namespace nb
