#include "core/rewrite/leftovers.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/work_lock.h"
#include "core/library.h"
#include "core/library_store.h"
#include "core/paths.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/pending_rewrites.h"

namespace nb {

namespace {

// True for the name of a temporary file of a rewrite: a work file's, or as
// earlier versions named them, the sound's own name (with an extension an
// encoding is kept for) followed by ".trim." or ".norm." and that encoding's
// extension. A sound of the user may be named so too: the row decides.
bool is_rewrite_temp_name(std::string_view name) {
    if (is_work_file_name(name)) return true;
    for (std::string_view purpose : {".trim.", ".norm."}) {
        const std::size_t at = name.rfind(purpose);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view sound = name.substr(0, at);
        auto encoding = audio_encoding_for(sound);
        if (encoding && name.substr(at + purpose.size()) == encoding->extension) return true;
    }
    return false;
}

bool row_has_path(Database& db, const std::string& path) {
    auto stmt = db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
    if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return true;  // unsure: keep the file
    auto row = stmt->step();
    return !row || *row;
}

}  // namespace

void remove_rewrite_leftovers(CoreState& core) {
    namespace fs = std::filesystem;
    // A rewrite that died between its new file's rename and its record
    // first gets its old file back: kept under a work file's name, it would
    // look like a leftover.
    rewrite::settle_pending_rewrites(core, false);
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(core.paths.library_dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The program's own folders (a delete's files set aside, an
        // import's) hold no rewrite's work, and are settled by their owners.
        if (name.rfind(kWorkingFilePrefix, 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && is_rewrite_temp_name(name)) {
            candidates.push_back(it->path().string());
        }
    }
    // A settings save writes its work file in the program's own folder.
    std::error_code own_ec;
    for (fs::directory_iterator it(folder_of(core.paths.settings_path), own_ec), end; !own_ec && it != end;
         it.increment(own_ec)) {
        if (it->is_regular_file(own_ec) && !it->is_symlink(own_ec) && is_work_file_name(it->path().filename().string())) {
            candidates.push_back(it->path().string());
        }
    }
    for (const std::string& path : candidates) {
        // Locked: a trim or normalisation of a live process is writing it.
        // A file with other names (the library's database among them) or
        // that a row names is someone else's. A sound's old file that a
        // note names is kept for its rewrite, live or not yet settled.
        (void)remove_leftover_work_file(path, [&] {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            return row_has_path(core.db, path) || rewrite::kept_by_pending_rewrite(core.db, path);
        });
    }
}

}  // namespace nb
