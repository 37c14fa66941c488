#include "core/file_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/fd.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "core/categorizer.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/ordered_pool.h"
#include "core/safety.h"
#include "core/tools.h"
#include "platform/processors.h"

namespace nb {

namespace {

constexpr std::string_view kFileInsertSql =
    "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size, "
    "waveform_data)\n             VALUES (?, ?, ?, ?, NULL, ?, '', ?, ?, ?)";

constexpr std::string_view kAddFileInsertSql =
    "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size, "
    "waveform_data)\n         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const std::vector<std::string_view> kImportExtensions = {".mp3"};
const std::vector<std::string_view> kDownloadExtensions = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac", ".mp4"};

// Longest file name, in bytes, that the file systems here accept.
constexpr std::size_t kMaxNameBytes = 255;

// `stem` cut at a character boundary so that stem + suffix stays within the
// file-name limit in bytes (a stem of 120 wide characters is longer than
// that in UTF-8).
std::string fit_name(std::string_view stem, std::string_view suffix) {
    if (stem.size() + suffix.size() <= kMaxNameBytes) return std::string(stem) + std::string(suffix);
    std::size_t cut = suffix.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(suffix);
}

Status create_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return os_error(ec.value());
    return {};
}



struct ImportNames {
    std::string safe;
    std::string display;
    std::string category;
};

ImportNames import_names(std::string_view incoming_name) {
    ImportNames n;
    n.safe = sanitize_file_name(incoming_name, "sound");
    n.display = display_name_from_file(n.safe);
    n.category = category_from_file_name(n.safe);
    return n;
}

FileImportResult import_error(std::string_view incoming_name, const ImportNames& n, std::string text) {
    return import_result_with_status(incoming_name, n.display, n.category, "error", std::move(text));
}

// A file that could not be written into the library folder: a full disk,
// or a folder this user may not change, told in words.
FileImportResult import_error(CoreState& core, std::string_view incoming_name, const ImportNames& n, Error failure) {
    return import_error(incoming_name, n, file_change_refusal(std::move(failure), core.paths.library_dir).message);
}

// The MP3 import once its bytes are staged: the content test, the measures
// and the transaction that names the file and inserts its row.
FileImportResult import_staged(CoreState& core, StagedLibraryFile& staged, std::string_view incoming_name,
                               const ImportNames& n, const std::string& folder, bool measured,
                               StoredContentIndex& index) {
    auto skipped = [&] {
        return import_result_with_status(incoming_name, n.display, n.category, "skipped",
                                         std::string(kImportAlreadyInLibrary));
    };
    std::int64_t checked_up_to = -1;
    if (index.known(core, staged.path, checked_up_to)) return skipped();
    if (!measured) {
        if (auto measures = measure_staged(core.paths.tools_dir, staged, false); !measures)
            return import_error(incoming_name, n, measures.error());
    }

    // The extension check guarantees the name ends in ".mp3".
    const std::string stem = n.safe.substr(0, n.safe.size() - 4);
    LibraryCommit commit;
    commit.folder = folder;
    commit.candidate = [&](std::uint64_t i) {
        return fit_name(stem, i == 0 ? ".mp3" : "-" + std::to_string(i) + ".mp3");
    };
    commit.names_from_table = true;
    commit.content_checked_up_to = checked_up_to;
    commit.insert_sql = kFileInsertSql;
    commit.row = [&](const std::string& name, const std::string& path) {
        return std::vector<DbValue>{n.display,       name,          path, n.category, std::string("[]"),
                                    staged.duration, staged.size, staged.waveform_json};
    };
    auto done = commit_staged_file(core, staged.path, commit);
    if (!done) return import_error(incoming_name, n, done.error());
    if (done->known) return skipped();
    return import_result_with_status(incoming_name, n.display, n.category, "imported", std::nullopt);
}

// A file's copy staged and measured ahead of its turn, or why it could not be.
struct PreparedFile {
    Result<StagedLibraryFile> staged = err(std::string());
    bool measured = false;
};

// The import of one MP3 from its bytes or, streamed, from a file, or from
// the copy already prepared for it; a batch passes the index of its content
// tests.
FileImportResult import_one(CoreState& core, std::string_view incoming_name, std::string_view bytes,
                            const std::string* source_path, PreparedFile* prepared = nullptr,
                            StoredContentIndex* batch_index = nullptr) {
    StoredContentIndex own_index;
    StoredContentIndex& index = batch_index ? *batch_index : own_index;
    const ImportNames n = import_names(incoming_name);
    if (auto ext = check_allowed_extension(n.safe, kImportExtensions); !ext) {
        return import_error(incoming_name, n, ext.error());
    }
    const std::string folder = join_dir(core.paths.library_dir, n.category);
    if (auto made = create_folder(folder); !made) {
        return import_error(core, incoming_name, n, std::move(made).take_error());
    }
    if (prepared) {
        if (!prepared->staged) return import_error(core, incoming_name, n, std::move(prepared->staged).take_error());
        return import_staged(core, *prepared->staged, incoming_name, n, folder, prepared->measured, index);
    }
    auto staged = source_path ? stage_copy(core.paths.library_dir, *source_path, ".mp3")
                              : stage_bytes(core.paths.library_dir, bytes, ".mp3");
    if (!staged) return import_error(core, incoming_name, n, std::move(staged).take_error());
    return import_staged(core, *staged, incoming_name, n, folder, false, index);
}

// What the workers of a path import find out before the path's turn: the
// readable test and, for a readable MP3 outside the library, the staged and
// measured copy. Nothing here is seen by the library until the turn comes.
struct PreparedPath {
    bool inside_library = false;
    std::optional<std::string> unreadable;
    std::optional<PreparedFile> file;
};

PreparedPath prepare_path(CoreState& core, const std::string& path) {
    PreparedPath out;
    // The system would open only the part before a NUL: such a path is
    // answered as an error by the caller and never read.
    if (has_nul(path)) return out;
    out.inside_library = path_is_within(core.paths.library_dir, path);
    if (out.inside_library) return out;
    if (OpenedFile readable = open_for_reading(path); !readable.ok()) {
        out.unreadable = readable.disk_failed() ? unreadable_file_text(folder_of(path)) : readable.error_text();
        return out;
    }
    const ImportNames n = import_names(path_basename(path));
    if (!check_allowed_extension(n.safe, kImportExtensions)) return out;
    PreparedFile file;
    file.staged = stage_copy(core.paths.library_dir, path, ".mp3");
    if (file.staged) {
        // A file refused by its measures is no copy to keep.
        if (auto measures = measure_staged(core.paths.tools_dir, *file.staged, false); !measures)
            file.staged = std::move(measures).take_error();
        file.measured = true;
    }
    out.file = std::move(file);
    return out;
}

std::size_t import_workers() { return std::clamp<std::size_t>(platform::usable_processors(), 1, 16); }

// The copy of a file that keeps its own format, named through the title
// categoriser. With `known_content` (a merge's) a file whose content the
// library already has is not added (none is given back).
Result<std::optional<std::int64_t>> add_file(CoreState& core, const std::string& source_path,
                                             std::string_view given_name, StagedLibraryFile* staged_in,
                                             StoredContentIndex* known_content) {
    const bool skip_known = known_content != nullptr;
    const MediaAnalysis analysis = categorize_file_name(given_name);
    const std::string folder = join_dir(core.paths.library_dir, analysis.category);
    if (auto made = create_folder(folder); !made) return std::move(made).take_error();

    const std::string ext = js_to_lower_case(js_extname(path_basename(source_path)));
    StagedLibraryFile own;
    StagedLibraryFile* staged = staged_in;
    if (!staged || staged->path.empty()) {
        auto copied = stage_copy(core.paths.library_dir, source_path, ext.size() > 16 ? std::string() : ext);
        if (!copied) return std::move(copied).take_error();
        own = std::move(copied).value();
        if (auto measures = measure_staged(core.paths.tools_dir, own, true); !measures)
            return std::move(measures).take_error();
        staged = &own;
    }

    LibraryCommit commit;
    if (skip_known) {
        std::int64_t checked_up_to = -1;
        if (known_content->known(core, staged->path, checked_up_to)) return std::optional<std::int64_t>();
        commit.content_checked_up_to = checked_up_to;
    }
    std::string name = analysis.file_stem;
    for (char& c : name) {
        if (c == '-') c = ' ';
    }
    Json tags = Json::array();
    for (const auto& t : analysis.tags) tags.push_back(t);

    commit.folder = folder;
    // File names are unique across the category folders: a name that only a
    // sound of another folder has is taken all the same, and numbered past as
    // the MP3 import numbers it.
    commit.names_from_table = true;
    commit.candidate = [&](std::uint64_t n) {
        std::string stem = analysis.file_stem;
        if (n > 0) stem += "-" + std::to_string(n);
        return sanitize_file_name(stem + ext, "sound");
    };
    commit.insert_sql = kAddFileInsertSql;
    commit.row = [&](const std::string& file_name, const std::string& path) {
        return std::vector<DbValue>{name,       file_name,         path,         analysis.category,
                                    analysis.subcategory, json_dump(tags), analysis.description,
                                    staged->duration,     staged->size,    staged->waveform_json};
    };
    auto done = commit_staged_file(core, staged->path, commit);
    if (!done) return std::move(done).take_error();
    if (done->known) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(done->id);
}

}  // namespace

Result<std::string> check_allowed_extension(std::string_view name, const std::vector<std::string_view>& allowed) {
    std::string ext = js_to_lower_case(js_extname(name));
    for (std::string_view a : allowed) {
        if (a == ext) return ext;
    }
    // The types taken, as a user names them: "MP3, WAV and M4A".
    std::string taken;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) taken += i + 1 == allowed.size() ? " and " : ", ";
        for (char c : allowed[i].substr(allowed[i].starts_with('.') ? 1 : 0)) {
            taken += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    // A conversion makes one of the types taken of any audio or video.
    return err(400,
               "Unsupported file type: " + (ext.empty() ? std::string("none") : ext) +
                   ", so it was not added. The library takes " + taken + " files: convert it to " +
                   (allowed.size() == 1 ? taken : std::string("one of them")) +
                   " on the Converter page and add the converted file.");
}

FileImportResult import_result_with_status(std::string_view original_name, std::string_view display_name,
                                           std::string_view category, std::string_view status,
                                           std::optional<std::string> message) {
    return FileImportResult{std::string(original_name), std::string(display_name), std::string(category),
                            std::string(status), std::move(message)};
}

FileImportResult import_result_skipped(std::string_view original_name, std::string reason) {
    const std::string safe = sanitize_file_name(original_name, "sound");
    return import_result_with_status(original_name, display_name_from_file(safe), category_from_file_name(safe),
                                     "skipped", std::move(reason));
}

Json serialize_import_result(const FileImportResult& result) {
    Json out = Json::object();
    out["originalName"] = result.original_name;
    out["displayName"] = result.display_name;
    out["category"] = result.category;
    out["status"] = result.status;
    if (result.error) out["error"] = *result.error;
    return out;
}

FileImportResult import_file_bytes(CoreState& core, std::string_view bytes, std::string_view incoming_name) {
    return import_one(core, incoming_name, bytes, nullptr);
}

FileImportResult import_file_at(CoreState& core, const std::string& path, std::string_view incoming_name) {
    return import_one(core, incoming_name, {}, &path);
}

Result<std::int64_t> add_file_to_library(CoreState& core, const std::string& source_path,
                                         std::string_view given_name) {
    auto id = add_file(core, source_path, given_name, nullptr, nullptr);
    if (!id) return std::move(id).take_error();
    return **id;
}

StagedLibraryFile stage_library_file(CoreState& core, const std::string& source_path) {
    if (!create_folder(core.paths.library_dir)) return {};
    // The extension stays: ffprobe and ffmpeg may take it as a hint of the format.
    std::string ext = js_to_lower_case(js_extname(path_basename(source_path)));
    if (ext.size() > 16) ext.clear();
    auto staged = stage_copy(core.paths.library_dir, source_path, ext);
    if (!staged) return {};
    // A refused file is staged again when it is added, which tells why.
    if (!measure_staged(core.paths.tools_dir, *staged, true)) return {};
    return std::move(staged).value();
}

Result<std::optional<std::int64_t>> add_new_staged_file_to_library(CoreState& core, const std::string& source_path,
                                                                   std::string_view given_name,
                                                                   StagedLibraryFile& staged,
                                                                   StoredContentIndex& known_content) {
    return add_file(core, source_path, given_name, &staged, &known_content);
}

RouteResult import_paths(CoreState& core, const Json& body) { return import_paths_with(core, body, import_workers()); }

RouteResult import_paths_with(CoreState& core, const Json& body, std::size_t workers) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array()) {
            for (const auto& p : *it) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
    }
    if (paths.empty()) return error_response(400, "No files provided");

    // Copies and measures run ahead on the workers; the library is asked and
    // changed only here, path by path in the given order, so the outcome is
    // that of taking the files one by one.
    std::optional<OrderedPool<PreparedPath>> pool;
    if (workers > 1) {
        pool.emplace(paths.size(), workers, workers * 2,
                     [&](std::size_t i) { return prepare_path(core, paths[i]); });
    }
    StoredContentIndex known_content;
    Json results = Json::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        PreparedPath prepared = pool ? pool->take(i) : prepare_path(core, path);
        const std::string name = path_basename(path);
        FileImportResult result;
        if (has_nul(path)) {
            // The system would open only the part before the NUL.
            result = import_result_skipped(name, std::string());
            result.status = "error";
            result.error = std::string(kNulPathError);
            results.push_back(serialize_import_result(result));
            continue;
        }
        bool stored = prepared.inside_library;
        if (!stored) {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE filepath = ?");
            if (stmt && stmt->bind(1, path)) {
                auto row = stmt->step();
                stored = row && *row;
            }
        }
        if (stored) {
            result = import_result_skipped(name, std::string(kImportAlreadyInLibrary));
        } else if (prepared.unreadable) {
            result = import_result_skipped(name, std::string());
            result.status = "error";
            result.error = *prepared.unreadable;
        } else {
            // Streamed from the file: its size costs no memory.
            result = import_one(core, name, {}, &path, prepared.file ? &*prepared.file : nullptr, &known_content);
        }
        results.push_back(serialize_import_result(result));
    }
    Json reply = Json::object();
    reply["results"] = std::move(results);
    return ok_response(std::move(reply));
}

RouteResult import_local_download(CoreState& core, const Json& body) {
    std::string file_path;
    if (body.is_object()) {
        auto it = body.find("filePath");
        if (it != body.end() && it->is_string()) file_path = it->get<std::string>();
    }
    if (file_path.empty()) return error_response(400, "File path required");
    if (has_nul(file_path)) return error_response(400, kNulPathError);

    // An absolute path stays as it is; a relative one is taken against the
    // current folder, never against the file-system root.
    const std::string path = resolve_path("", file_path);
    if (!path_is_within(core.paths.downloads_dir, path)) return error_response(400, "Path escapes allowed directory");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return error_response(400, "File not found");
    if (auto ext = check_allowed_extension(path, kDownloadExtensions); !ext) return std::move(ext).take_error();

    std::string name;
    if (auto it = body.find("fileName"); it != body.end() && it->is_string()) name = it->get<std::string>();
    if (has_nul(name)) return error_response(400, kNulNameError);
    if (name.empty()) name = path_basename(path);
    const std::string safe = sanitize_file_name(name, "download");

    // The download goes from its folder only once it is in the library; a
    // library busy in another program leaves it where it was, and says so.
    auto id = add_file_to_library(core, path, safe);
    if (!id) return error_reply(file_change_refusal(std::move(id).take_error(), core.paths.library_dir));
    ::unlink(path.c_str());

    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto sound = fetch_sound_json(core.db, *id);
    if (!sound) return std::move(sound).take_error();
    Json reply = Json::object();
    reply["success"] = true;
    reply["sound"] = sound->has_value() ? std::move(**sound) : Json(nullptr);
    return ok_response(std::move(reply));
}

}  // namespace nb
