#pragma once
// The database files that SQLite connections of this process have open.
//
// SQLite keeps programs that share a database apart with POSIX record locks,
// and those belong to the process, not to a descriptor: closing any
// descriptor of the file, anywhere in the process, drops every lock the
// process holds on it, SQLite's included. The next program that closes the
// library then finds nobody else in it: it checkpoints and deletes the
// write-ahead log and its shared memory, while this process goes on writing
// into the deleted log, unseen by every other program and lost when it ends.
//
// So while a connection has a database open, nothing but SQLite opens and
// closes that file, its log, its shared memory or its journal. Reading the
// database file outside SQLite (ahead of the searches, into the file cache)
// goes through the one descriptor kept here, which is closed only once the
// last connection to the file has closed.
#include <sys/types.h>

#include <memory>
#include <string>

#include "base/fd.h"

namespace nb {

struct OpenDatabaseFile {
    std::string path;  // as SQLite names it: its log and shared memory are named after it
    dev_t device = 0;
    ino_t inode = 0;
    Fd fd;  // open for reading; -1 when the file could not be opened
};

// Taken by every connection to a database file for as long as it is open
// (Database does this); every connection to one file shares one.
std::shared_ptr<const OpenDatabaseFile> hold_database_file(const std::string& path);

// For a connection that stays open past its owner's close (a statement of
// it still unfinished): its file's descriptor then stays open for good.
void keep_database_file_open(std::shared_ptr<const OpenDatabaseFile> file);

// Whether `path`, links followed, is a database file a connection of this
// process has open, or the log, shared memory or journal beside one: a file
// that only SQLite may open and close.
bool is_open_database_file(const std::string& path);
// The same for a file already looked at (its device and inode).
bool is_open_database_file(dev_t device, ino_t inode);

// The error for such a file.
inline constexpr const char* kOpenDatabaseFileText = "The file is the library's database, which is in use";

}  // namespace nb
