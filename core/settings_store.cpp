#include "core/settings_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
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

// Nor may two processes on one settings file (two copies of the program, a
// request console): each holds the lock file beside it from its read to its
// rename, so no save writes back an object that misses another's key.
struct SettingsLock {
    std::unique_lock<std::mutex> here{settings_write_mutex()};
    Result<Fd> file;
    explicit SettingsLock(const std::string& settings_path) : file(take_file_lock(settings_path)) {}

    static Result<Fd> take_file_lock(const std::string& settings_path) {
        const std::filesystem::path parent = std::filesystem::path(settings_path).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return err(os_error_text(ec.value()));
        }
        return hold_lock_file(settings_path + ".lock");
    }
};

// What the file holds: the object, or none when a file with something in it
// holds no JSON object. Nothing (no file, a blank one, a folder in its
// place) holds {}: there is nothing of the user's to lose.
std::optional<Json> stored_object(const std::string& settings_path) {
    auto read = read_whole_file(settings_path);
    if (!read) {
        struct stat st {};
        const bool a_file = ::lstat(settings_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return a_file ? std::nullopt : std::optional<Json>(Json::object());
    }
    std::string_view text = *read;
    // Editors on other systems save with a byte-order mark; it is no part of the JSON.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
    auto parsed = json_parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// "settings.unreadable-2026-12-15-024000.json" beside the settings file; a
// number is added when that name is taken.
std::string kept_aside_path(const std::string& settings_path) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const std::filesystem::path p(settings_path);
    const std::string base = (p.parent_path() / (p.stem().string() + ".unreadable-" + stamp)).string();
    std::string candidate = base + ".json";
    struct stat st {};
    for (int n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n) candidate = base + "-" + std::to_string(n) + ".json";
    return candidate;
}

struct Loaded {
    Json settings;
    std::string kept_aside;  // where an unreadable file went, or ""
};

// The stored object; an unreadable file is renamed out of the way first, so
// that whatever is written next can never cost the user what it held.
Result<Loaded> load_keeping_unreadable(const std::string& settings_path) {
    if (auto current = stored_object(settings_path)) return Loaded{std::move(*current), {}};
    const std::string aside = kept_aside_path(settings_path);
    if (::rename(settings_path.c_str(), aside.c_str()) != 0) {
        return err("Could not keep the unreadable settings file aside: " + os_error_text(errno));
    }
    std::fprintf(stderr, "The settings file could not be read; it was kept as %s\n", aside.c_str());
    return Loaded{Json::object(), aside};
}

}  // namespace

Json read_settings(const std::string& settings_path) {
    return stored_object(settings_path).value_or(Json::object());
}

Result<Json> load_settings(const AppPaths& paths) {
    SettingsLock lock(paths.settings_path);
    if (!lock.file) return err("Could not lock the settings: " + lock.file.error());
    auto loaded = load_keeping_unreadable(paths.settings_path);
    if (!loaded) return std::move(loaded).take_error();
    if (loaded->kept_aside.empty()) return std::move(loaded->settings);
    Json reply = Json::object();
    reply[kSettingsNoticeKey] = "Your settings could not be read, so the defaults are in use. The old file was kept as " +
                                std::filesystem::path(loaded->kept_aside).filename().string() + ".";
    return reply;
}

std::string settings_file_text(const Json& settings) { return json_dump(settings, 2); }

namespace {

// Whether `held` is still the file at `path`: a lock file whose folder was
// removed while it was held is no longer.
bool still_at(const Fd& held, const std::string& path) {
    struct stat mine {}, named {};
    return held.valid() && ::fstat(held.get(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

struct Patched {
    Result<Json> saved;
    bool folder_went = false;  // removed (and maybe made again) while the save ran
};

Patched patch_once(const AppPaths& paths, const Json& body) {
    SettingsLock lock(paths.settings_path);
    if (!lock.file) return {err("Could not lock the settings: " + lock.file.error())};
    auto loaded = load_keeping_unreadable(paths.settings_path);
    if (!loaded) return {std::move(loaded).take_error()};
    Json current = std::move(loaded->settings);
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) current[it.key()] = it.value();
    }

    // A new file under a name of this save's own, renamed over the old one
    // once it is on the disk: a link at either name is replaced, never
    // written through, and no other save can rename it half-written.
    auto written = replace_file(paths.settings_path, settings_file_text(current));
    if (!written) return {std::move(written).take_error(), !still_at(*lock.file, paths.settings_path + ".lock")};
    return {std::move(current)};
}

}  // namespace

Result<Json> patch_settings(const AppPaths& paths, const Json& body) {
    // The folder removed while the save ran took what was read from it with
    // it: the save is made once more, from what stands there then and under
    // a lock in the folder as it is now (made again, as any first save makes
    // it). The user asked for the change, and only a folder that goes again
    // keeps it from being saved.
    Patched patched = patch_once(paths, body);
    if (patched.saved || !patched.folder_went) return std::move(patched.saved);
    patched = patch_once(paths, body);
    if (patched.saved || !patched.folder_went) return std::move(patched.saved);
    return err("The folder " + folder_of(paths.settings_path) +
               " was removed or moved away while the settings were being saved, so they were not saved. Save "
               "them again once the folder stays in place.");
}

}  // namespace nb
