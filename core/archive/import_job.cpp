#include "core/archive/import_job.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/archive/export.h"
#include "core/archive/merge.h"
#include "core/archive/work_folder.h"
#include "core/file_import.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"

namespace nb {

namespace {

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link in the work folder is never followed out of it.
bool is_regular_file_itself(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The work folder's sub-folders sorted by their names' bytes; empty when it
// cannot be listed.
std::vector<std::string> sub_folders(const std::string& folder) {
    std::vector<std::string> out;
    auto names = sorted_folder_names(folder);
    if (!names) return out;
    for (const auto& n : *names) {
        if (is_dir(folder + "/" + n)) out.push_back(folder + "/" + n);
    }
    return out;
}

Json merge_reply(std::int64_t imported, std::int64_t skipped) {
    Json reply = Json::object();
    reply["success"] = true;
    reply["imported"] = imported;
    reply["skipped"] = skipped;
    return reply;
}

// A merge that added nothing because its files failed is a failure; one that
// added some answers with the files that failed and why. Where what stopped
// the first was the library's condition (busy in another program, a full
// disk), the failure is that condition's, in its words and with its status,
// as any other change meeting it answers.
Result<Json> merge_outcome(const MergeCounts& counts) {
    if (counts.failures.empty()) return merge_reply(counts.imported, counts.skipped);
    const MergeFailure& first = counts.failures.front();
    if (counts.imported == 0) {
        if (first.status != 0) return err(first.status, first.error);
        const std::size_t n = counts.failures.size();
        return err("Could not import " + std::to_string(n) + (n == 1 ? " file" : " files") + " (" + first.name +
                   ": " + first.error + ")");
    }
    Json reply = merge_reply(counts.imported, counts.skipped);
    reply["failed"] = static_cast<std::int64_t>(counts.failures.size());
    Json errors = Json::array();
    for (const MergeFailure& f : counts.failures) errors.push_back(Json{{"name", f.name}, {"error", f.error}});
    reply["errors"] = std::move(errors);
    return reply;
}

// A byte count as a user reads it ("3.2 GB").
std::string size_text(std::uint64_t bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[48];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Two entries that land on one file: which of them the library would get
// depends on their order alone, so the archive says nothing certain. A
// folder listed again is the same folder, whatever its order.
std::optional<std::string> path_named_twice(const std::vector<const ZipEntryInfo*>& named) {
    std::map<std::string, bool> folder_at;
    for (const ZipEntryInfo* e : named) {
        const bool folder = e->type == S_IFDIR;
        auto [at, fresh] = folder_at.emplace(normalize_archive_path(e->name), folder);
        if (!fresh && !(folder && at->second)) return at->first;
    }
    return std::nullopt;
}

// Refuses, before anything is written, an archive whose files as its headers
// state them are more than the work folder's disk has free: a few megabytes
// can unpack to gigabytes of zeros. Each stated size is below 2^63, but a few
// of them together pass 2^64: the sum stops at the largest count there is
// rather than wrap to a small one that would let the archive through.
Status check_room_to_unpack(const std::vector<const ZipEntryInfo*>& named, const std::string& work) {
    std::uint64_t needed = 0;
    for (const ZipEntryInfo* e : named) {
        if (e->type != S_IFREG || e->size <= 0) continue;
        if (__builtin_add_overflow(needed, static_cast<std::uint64_t>(e->size), &needed)) {
            needed = std::numeric_limits<std::uint64_t>::max();
        }
    }
    struct statvfs fs {};
    if (needed == 0 || ::statvfs(work.c_str(), &fs) != 0) return {};
    const std::uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    const std::uint64_t free_bytes = blocks * static_cast<std::uint64_t>(fs.f_frsize);
    if (needed <= free_bytes) return {};
    std::error_code ec;
    const std::string temp = std::filesystem::temp_directory_path(ec).string();
    // The user's to mend, as a disk that fills part-way through is: room
    // freed, the same request goes through.
    return err(file_condition_status(FileCondition::DiskFull),
               "The archive unpacks to " + size_text(needed) + ", more than the " + size_text(free_bytes) +
                   " free in the temporary folder" + (ec ? std::string() : " (" + temp + ")") +
                   ", so nothing was imported: free some space there and try again.");
}

}  // namespace

std::string normalize_archive_path(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        std::string part = text.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

bool is_unsafe_archive_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return true;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    if (name.size() >= 2 && name[1] == ':' && static_cast<unsigned char>(name[0]) < 0x80) return true;
    const std::string n = normalize_archive_path(name);
    return n == ".." || n.rfind("../", 0) == 0 || n.find("/../") != std::string::npos;
}

Result<Json> import_library_archive(CoreState& core, const ZipSource& source, std::string_view mode) {
    auto work = WorkFolder::create(kImportWorkPrefix);
    if (!work) return std::move(work).take_error();

    auto listing = list_zip(source, kMaxArchiveEntries);
    if (!listing) return std::move(listing).take_error();
    std::vector<const ZipEntryInfo*> named;
    for (const auto& e : listing->entries) {
        if (!e.name.empty()) named.push_back(&e);
    }
    if (named.size() > kMaxArchiveEntries) return err(std::string(kTooManyFilesText));
    if (named.empty()) return err(std::string(kEmptyArchiveText));
    for (const ZipEntryInfo* e : named) {
        if (is_unsafe_archive_path(e->name)) return err(std::string(kUnsafePathsText));
    }
    for (const ZipEntryInfo* e : named) {
        if (e->hard_link || (e->type != S_IFREG && e->type != S_IFDIR)) return err(std::string(kArchiveLinksText));
    }
    if (auto twice = path_named_twice(named)) {
        return err("The archive holds two entries at one path (" + *twice +
                   "), so it cannot be told which is meant: nothing was imported.");
    }
    if (auto room = check_room_to_unpack(named, work->path()); !room) return std::move(room).take_error();

    if (auto s = extract_zip(source, work->path()); !s) {
        // A full disk met part-way: the stated sizes fitted, the names did not.
        auto temporary = temporary_folder();
        if (!temporary) return std::move(s).take_error();
        return file_change_refusal(std::move(s).take_error(), *temporary);
    }

    const std::string base = find_manifest_dir(sub_folders(work->path())).value_or(work->path());
    const bool is_export = base != work->path() || is_regular_file_itself(work->file("manifest.json"));

    if (mode == "replace") {
        // Replacing the library is confirmed by the user for an export only;
        // anything else is refused rather than quietly merged.
        if (!is_export) return err(std::string(kNoManifestText));
        const std::string db = base + "/data/nimbrel.db";
        if (!is_regular_file_itself(db)) return err(std::string(kNoDatabaseText));
        const std::string sounds = base + "/sfx-library";
        std::optional<std::string> folder;
        if (is_dir(sounds)) folder = sounds;
        // The count of this archive's sounds: another replacement may follow at once.
        auto installed = replace_library_db(core, db, folder);
        if (!installed) return std::move(installed).take_error();
        return merge_reply(*installed, 0);
    }

    const std::string sounds = base + "/sfx-library";
    return merge_outcome(sync_library_folder(core, is_export && is_dir(sounds) ? sounds : base));
}

ApiResponse long_job_response(CoreState& core, std::string_view kind, std::string_view file_name,
                              std::string_view mode, std::string_view bytes, const std::string& archive_path) {
    // Both kinds of long job write the library.
    if (auto refused = refuse_library_write(core)) return std::move(*refused);
    if (kind == "library-import") {
        ZipSource source;
        if (!archive_path.empty()) source.path = archive_path;
        else source.bytes = bytes;
        auto result = import_library_archive(core, source, mode);
        // Where nothing changed and trying again works, or the user can
        // mend the cause, the error carries the status that says so.
        if (!result) return error_reply(std::move(result).take_error());
        return ok_response(std::move(result).value());
    }
    if (kind == "import-file") {
        if (bytes.empty() && !archive_path.empty()) {
            // Streamed from the file, as the path import does.
            if (auto readable = open_regular_file(archive_path); !readable) {
                return error_response_owned(500, "Could not read the file: " + readable.error());
            }
            return ok_response(serialize_import_result(import_file_at(core, archive_path, file_name)));
        }
        return ok_response(serialize_import_result(import_file_bytes(core, bytes, file_name)));
    }
    return error_response(404, "Not found");
}

}  // namespace nb
