#include "core/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "base/os_error.h"
#include "core/core_state.h"

namespace nb {

namespace {

// Two PATCH requests must never interleave their read-merge-write-rename.
std::mutex& settings_write_mutex() {
    // Never destroyed: a detached request worker may still be saving while
    // the process tears down its statics on the way out.
    static std::mutex& m = *new std::mutex;
    return m;
}

std::string temp_path_for(const std::string& settings_path) {
    std::filesystem::path p(settings_path);
    p.replace_extension("json.tmp");
    return p.string();
}

// Writes the whole text and forces it to disk before the caller renames it,
// so a crash can never leave a renamed but empty settings file.
Status write_synced(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error_text(errno));
    Status st;
    if (int e = write_all(fd, text); e != 0) st = err(os_error_text(e));
    if (st && ::fsync(fd) != 0) st = err(os_error_text(errno));
    if (::close(fd) != 0 && st) st = err(os_error_text(errno));
    return st;
}

void sync_folder(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Json read_settings(const std::string& settings_path) {
    auto read = read_whole_file(settings_path);
    if (!read) return Json::object();
    const std::string& text = *read;
    // A byte-order mark is not JSON; the file is then treated as unreadable.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return Json::object();
    auto parsed = json_parse(text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

std::string settings_file_text(const Json& settings) { return json_dump(settings, 2); }

Result<Json> patch_settings(const AppPaths& paths, const Json& body) {
    std::lock_guard<std::mutex> lock(settings_write_mutex());
    Json current = read_settings(paths.settings_path);
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) current[it.key()] = it.value();
    }

    std::filesystem::path parent = std::filesystem::path(paths.settings_path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return err(os_error_text(ec.value()));
    }

    const std::string tmp = temp_path_for(paths.settings_path);
    auto written = write_synced(tmp, settings_file_text(current));
    if (!written) {
        ::unlink(tmp.c_str());
        return std::move(written).take_error();
    }
    if (::rename(tmp.c_str(), paths.settings_path.c_str()) != 0) return err(os_error_text(errno));
    sync_folder(parent.string());
    return current;
}

}  // namespace nb
