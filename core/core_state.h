#pragma once
// The core's shared state: one per process, held by reference counting by the
// interface's backend, every request worker and every job thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/jobs.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/paths.h"
#include "core/router/match_sets.h"
#include "base/result.h"

namespace nb {

// Places a file on an audio track of the editor's current timeline: path,
// track, dry run, align, mute A1. Gives the user's message or an error text.
using AddToResolveFn = std::function<Result<std::string>(const std::string& path, std::uint32_t track,
                                                         bool dry_run, bool align, bool mute_a1)>;

struct CoreState {
    CoreState() = default;
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;
    ~CoreState();

    AppPaths paths;

    // Whether db's file may be written (library_health.h); shared with the
    // thread that checks it, and outlives db's commit hook.
    std::shared_ptr<LibraryHealth> health = std::make_shared<LibraryHealth>();

    // The look for the sounds' files after a move of the library folder
    // (library_files.h).
    LibraryFiles files;

    std::mutex db_mutex;
    Database db;  // guarded by db_mutex; set once before the first request
    MatchSets match_sets;  // guarded by db_mutex
    // The identity of the library this program last listed sounds from (or,
    // before its first list, opened): a change by id that names no library
    // reaches only that one (library_identity.h). Guarded by db_mutex.
    std::optional<std::string> library_read;

    // A read-only connection to db's file for counts over the whole library
    // (the categories'), which take seconds at a million sounds: read here,
    // they never hold db_mutex, which every list and search waits for.
    // Opened at start-up, or on first use; none for a database in memory.
    std::mutex counts_mutex;
    Database counts_reader;  // guarded by counts_mutex

    std::mutex import_jobs_mutex;
    OrderedTable<ImportJob> import_jobs;

    std::mutex converter_mutex;
    ConvertQueue converter;

    // The editor bridge. Set once before the first request and never changed
    // afterwards; when empty, the bridge route answers 409.
    AddToResolveFn add_to_resolve;
};

using CoreHandle = std::shared_ptr<CoreState>;

// Start-up of the core: creates "data", "sfx-library" and "downloads" (in this
// order, stopping at the first failure) and opens the library database, which
// then waits for its check (library_health.h) unless it is read-only.
// Errors: "Could not create <path>: <reason>" or
// "Could not open the library database: <reason>".
Result<CoreHandle> create_core_state(const AppPaths& paths);

// Opens `counts_reader` on db's file unless open or in memory. Called with
// db_mutex and counts_mutex held, or before the core answers any request.
void open_counts_reader(CoreState& core);

}  // namespace nb
