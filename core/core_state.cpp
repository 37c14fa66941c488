#include "core/core_state.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/archive/export.h"
#include "core/archive/merge.h"
#include "core/archive/work_folder.h"
#include "base/files.h"
#include "base/os_error.h"
#include "core/deleting_files.h"
#include "core/file_identity.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/library_store.h"
#include "core/rewrite/leftovers.h"
#include "core/resolve.h"
#include "core/sound_time/seek_keeping.h"

namespace nb {

namespace {

Status make_program_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return err("Could not create " + dir + ": " + os_error_text(ec.value()));
    return {};
}

}  // namespace

CoreState::~CoreState() { stop_library_check(*this); }

void open_counts_reader(CoreState& core) {
    if (core.counts_reader.is_open()) return;
    if (const std::string file = core.db.file_name(); !file.empty()) {
        // Without it the counts are read on the library's connection.
        if (auto reader = core.db.open_reader(file)) core.counts_reader = std::move(reader).value();
    }
}

Result<CoreHandle> create_core_state(const AppPaths& paths) {
    for (const std::string* dir : {&paths.data_dir, &paths.library_dir, &paths.downloads_dir}) {
        auto made = make_program_folder(*dir);
        if (!made) return std::move(made).take_error();
    }
    auto db = open_library_db(paths.db_path);
    if (!db) return err("Could not open the library database: " + db.error());
    auto core = std::make_shared<CoreState>();
    core->paths = paths;
    // Where a sound is listed is usually an earlier run than the one that
    // plays it: the positions its listing noted serve that run's seeks.
    keep_seek_positions_in(join_dir(paths.data_dir, kSeekPositionsFolderName));
    core->db = std::move(db).value();
    core->add_to_resolve = add_to_resolve;
    // The library opened is the one the program reads until it lists again.
    remember_library_read(*core);
    begin_library_health(*core);
    open_counts_reader(*core);
    // A delete killed between its steps first: a sound's file it moved
    // aside is taken for no leftover of another kind.
    reconcile_deletes(*core);
    // What a run killed in the middle of adding a sound, unpacking an
    // archive or writing one left behind.
    remove_library_leftovers(*core);
    remove_rewrite_leftovers(*core);
    remove_dead_work_folders();
    remove_replace_leftovers(*core);
    remove_export_leftovers(paths.user_downloads_dir);
    // With every change a killed run left put right: a file found as its
    // row lists it is the one the row tells of.
    record_unrecorded_files(*core);
    return core;
}

}  // namespace nb
