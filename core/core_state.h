#pragma once
// The core's shared state: one per process, held by reference counting by the
// interface's backend, every request worker and every job thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/db.h"
#include "core/jobs.h"
#include "core/paths.h"

namespace nb {

struct CoreState {
    AppPaths paths;

    std::mutex db_mutex;
    Database db;  // guarded by db_mutex; swapped whole when the library is replaced

    std::mutex import_jobs_mutex;
    OrderedTable<ImportJob> import_jobs;

    std::mutex converter_mutex;
    ConvertQueue converter;
};

using CoreHandle = std::shared_ptr<CoreState>;

}  // namespace nb
