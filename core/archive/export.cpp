#include "core/archive/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/archive/work_folder.h"
#include "core/archive/zip.h"
#include "core/converter/output_names.h"
#include "core/tools.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

Status make_folders(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return err(os_error_text(ec.value()));
    return {};
}

// Adds the library folder's tree under `prefix`. Links to files are followed;
// links to folders and special files are left out (a folder link may lead
// back into the tree, and a pipe would block the export).
Status add_tree(ZipWriter& zip, const std::string& dir, const std::string& prefix) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return err(os_error_text(errno));
    if (auto s = zip.add_folder(prefix, st.st_mtim.tv_sec); !s) return s;
    auto names = sorted_folder_names(dir);
    if (!names) return std::move(names).take_error();
    for (const std::string& name : *names) {
        // Work in progress of a running import may vanish at any moment and
        // is not yet part of the library.
        if (name.rfind(kWorkingFilePrefix, 0) == 0) continue;
        const std::string path = dir + "/" + name;
        struct stat ls {};
        if (::lstat(path.c_str(), &ls) != 0) return err(os_error_text(errno));
        if (S_ISDIR(ls.st_mode)) {
            if (auto s = add_tree(zip, path, prefix + "/" + name); !s) return s;
            continue;
        }
        struct stat fsst {};
        if (::stat(path.c_str(), &fsst) != 0) return err(os_error_text(errno));
        if (!S_ISREG(fsst.st_mode)) continue;
        if (auto s = zip.add_file(prefix + "/" + name, path); !s) return s;
    }
    return {};
}

// Copies one file to a new name that must not exist yet; a partly written
// target is removed again.
Result<bool> copy_exclusive(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return err(os_error_text(errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        int e = errno;
        ::close(in);
        if (e == EEXIST) return false;
        return err(os_error_text(e));
    }
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    int failure = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.get(), 1 << 20);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0) break;
        failure = write_all(out, std::string_view(buf.get(), static_cast<std::size_t>(n)));
        if (failure) break;
    }
    if (!failure && ::fsync(out) != 0) failure = errno;
    if (::close(out) != 0 && !failure) failure = errno;
    ::close(in);
    if (failure) {
        ::unlink(to.c_str());
        return err(os_error_text(failure));
    }
    return true;
}

}  // namespace

std::string export_time_stamp(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
    return buf;
}

std::string export_manifest_text(std::string_view exported_at, std::int64_t sound_count) {
    Json manifest = Json::object();
    manifest["version"] = "1.0";
    manifest["exportedAt"] = std::string(exported_at);
    manifest["platform"] = "win32";
    manifest["soundCount"] = sound_count;
    return json_dump(manifest, 2);
}

std::int64_t count_sounds(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT COUNT(*) FROM sounds");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->column_int64(0);
}

Status copy_dir_recursive(const std::string& source, const std::string& target) {
    if (auto s = make_folders(target); !s) return s;
    auto names = sorted_folder_names(source);
    if (!names) return err(names.error());

    for (const std::string& name : *names) {
        const std::string from = source + "/" + name;
        const std::string to = target + "/" + name;
        struct stat ls {};
        if (::lstat(from.c_str(), &ls) != 0) return err(os_error_text(errno));
        if (S_ISDIR(ls.st_mode)) {
            if (auto s = copy_dir_recursive(from, to); !s) return s;
            continue;
        }
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return err(os_error_text(ec.value()));
    }
    return {};
}

Result<std::string> place_export_file(const std::string& zip_path, const std::string& folder,
                                      const std::string& base) {
    for (std::uint64_t n = 0;; ++n) {
        const std::string target =
            folder + "/" + base + (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + ".zip";
        // A hard link claims the name only when it is free; across file
        // systems the file is copied to a name opened exclusively instead.
        if (::link(zip_path.c_str(), target.c_str()) == 0) return target;
        if (errno == EEXIST) continue;
        auto copied = copy_exclusive(zip_path, target);
        if (!copied) return std::move(copied).take_error();
        if (*copied) return target;
    }
}

RouteResult export_library(CoreState& core) { return export_library_at(core, std::chrono::system_clock::now()); }

RouteResult export_library_at(CoreState& core, std::chrono::system_clock::time_point start) {
    const std::string base = std::string(kExportPrefix) + export_time_stamp(start);

    // Everything temporary lives in a private folder of this export, which
    // takes the staging folder and the unfinished zip with it when it goes.
    auto work = WorkFolder::create(kExportWorkPrefix);
    if (!work) return std::move(work).take_error();
    const std::string staging = work->file(base);
    const std::string temp_zip = work->file(base + ".zip");
    const std::string snapshot = staging + "/data/nimbrel.db";

    if (auto s = make_folders(staging + "/data"); !s) return std::move(s).take_error();

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("VACUUM INTO ?");
        if (!stmt) return err("Could not snapshot the database: " + stmt.error());
        if (auto s = stmt->bind(1, snapshot); !s) return err("Could not snapshot the database: " + s.error());
        if (auto s = stmt->run(); !s) return err("Could not snapshot the database: " + s.error());
    }

    const std::string manifest = export_manifest_text(rfc3339_utc_millis(now_millis()), count_sounds(core));

    ZipWriter zip;
    if (auto s = zip.open(temp_zip); !s) return std::move(s).take_error();
    const std::int64_t now_s = now_millis() / 1000;
    if (auto s = zip.add_folder(base, now_s); !s) return std::move(s).take_error();
    if (auto s = zip.add_bytes(base + "/manifest.json", manifest, now_s); !s) return std::move(s).take_error();
    if (auto s = zip.add_folder(base + "/data", now_s); !s) return std::move(s).take_error();
    if (auto s = zip.add_file(base + "/data/nimbrel.db", snapshot); !s) return std::move(s).take_error();
    std::error_code ec;
    if (fs::is_directory(core.paths.library_dir, ec)) {
        if (auto s = add_tree(zip, core.paths.library_dir, base + "/sfx-library"); !s) {
            return std::move(s).take_error();
        }
    }
    if (auto s = zip.close(); !s) return std::move(s).take_error();

    if (auto s = make_folders(core.paths.user_downloads_dir); !s) return std::move(s).take_error();
    auto target = place_export_file(temp_zip, core.paths.user_downloads_dir, base);
    if (!target) return std::move(target).take_error();

    Json reply = Json::object();
    reply["success"] = true;
    reply["savedTo"] = *target;
    return ok_response(std::move(reply));
}

}  // namespace nb
