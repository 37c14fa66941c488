#include "base/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace nb {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<const OpenDatabaseFile>> open;
    std::vector<std::shared_ptr<const OpenDatabaseFile>> kept;
};

// Never destroyed: a connection may close while the process tears down its
// statics, and it still lets go of its file here.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool is_file(const struct stat& st, dev_t device, ino_t inode) {
    return st.st_dev == device && st.st_ino == inode;
}

std::shared_ptr<const OpenDatabaseFile> find_open(Registry& r, dev_t device, ino_t inode) {
    for (const auto& weak : r.open) {
        auto file = weak.lock();
        if (file && file->device == device && file->inode == inode) return file;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const OpenDatabaseFile> hold_database_file(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.open, [](const auto& weak) { return weak.expired(); });
    struct stat st {};
    bool known = ::stat(path.c_str(), &st) == 0;
    if (known) {
        if (auto held = find_open(r, st.st_dev, st.st_ino)) return held;
    }
    auto file = std::make_shared<OpenDatabaseFile>();
    file->path = path;
    file->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat opened {};
    if (file->fd.valid() && ::fstat(file->fd.get(), &opened) == 0) {
        st = opened;
        known = true;
    }
    if (!known) return file;  // nothing of it to keep apart
    if (auto held = find_open(r, st.st_dev, st.st_ino)) {
        // Another name came to stand for a file already held between the
        // two looks: closing this descriptor would drop that file's locks.
        (void)file->fd.release();
        return held;
    }
    file->device = st.st_dev;
    file->inode = st.st_ino;
    r.open.push_back(file);
    return file;
}

void keep_database_file_open(std::shared_ptr<const OpenDatabaseFile> file) {
    if (!file) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.kept.push_back(std::move(file));
}

bool is_open_database_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return is_open_database_file(st.st_dev, st.st_ino);
}

bool is_open_database_file(dev_t device, ino_t inode) {
    std::vector<std::shared_ptr<const OpenDatabaseFile>> open;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& weak : r.open) {
            if (auto file = weak.lock()) open.push_back(std::move(file));
        }
    }
    for (const auto& file : open) {
        if (file->device == device && file->inode == inode) return true;
        // The companions lie beside the database, on its file system.
        if (device != file->device) continue;
        for (const char* companion : {"-wal", "-shm", "-journal"}) {
            struct stat beside {};
            if (::stat((file->path + companion).c_str(), &beside) == 0 && is_file(beside, device, inode)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace nb
