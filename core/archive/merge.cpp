#include "core/archive/merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/archive/export.h"
#include "core/file_import.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_store.h"
#include "core/ordered_pool.h"
#include "core/safety.h"
#include "platform/processors.h"

namespace nb {

namespace {

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_empty_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_size == 0;
}

std::size_t staging_threads() {
    return std::clamp<std::size_t>(platform::usable_processors(), 2, 8);
}

// At most this many files per thread wait on disk, staged, for their turn.
constexpr std::size_t kAheadPerThread = 4;

}  // namespace

const std::vector<std::string_view>& merge_audio_extensions() {
    static const std::vector<std::string_view> kinds = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac"};
    return kinds;
}

std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (path_exists(folder + "/manifest.json")) return folder;
    }
    return std::nullopt;
}

void scan_audio_files(const std::string& folder, std::vector<std::string>& files) {
    auto names = sorted_folder_names(folder);
    if (!names) return;
    const auto& kinds = merge_audio_extensions();
    for (const std::string& name : *names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan_audio_files(path, files);
        } else if (S_ISREG(st.st_mode)) {
            const std::string ext = js_to_lower_case(js_extname(name));
            if (std::find(kinds.begin(), kinds.end(), ext) != kinds.end()) files.push_back(path);
        }
    }
}

MergeCounts sync_library_folder(CoreState& core, const std::string& folder) {
    return sync_library_folder_with(core, folder, staging_threads());
}

MergeCounts sync_library_folder_with(CoreState& core, const std::string& folder, std::size_t workers) {
    std::vector<std::string> files;
    scan_audio_files(folder, files);
    // An empty file holds no sound to add; an entry that an archive marks as
    // a pipe unpacks as one.
    std::vector<bool> empty(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) empty[i] = is_empty_file(files[i]);
    auto stage = [&](std::size_t i) { return empty[i] ? StagedLibraryFile() : stage_library_file(core, files[i]); };
    // Copies and measures go ahead on the workers; the content test, the
    // choice of name and the row follow strictly in scan order on this
    // thread, against the library as the files before have left it, so the
    // outcome is that of taking the files one by one.
    std::optional<OrderedPool<StagedLibraryFile>> pool;
    if (workers > 1) pool.emplace(files.size(), workers, workers * kAheadPerThread, stage);
    StoredContentIndex known_content;
    MergeCounts counts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        StagedLibraryFile staged = pool ? pool->take(i) : stage(i);
        const std::string given = path_basename(file);
        Result<std::optional<std::int64_t>> id = err(std::string(kEmptyFileText));
        if (!empty[i]) id = add_new_staged_file_to_library(core, file, given, staged, known_content);
        if (id && !*id) {
            ++counts.skipped;  // its content is already in the library
        } else if (id) {
            ++counts.imported;
        } else {
            std::fprintf(stderr, "Failed to import %s: %s\n", given.c_str(), id.error().c_str());
            counts.failures.push_back({given, id.error(), id.error_status()});
        }
    }
    return counts;
}

}  // namespace nb
