#pragma once
// The Link Converter's queue: jobs are added by the routes, at most three run
// at once, each on a detached worker thread, and finished jobs are pruned so
// that the table stays bounded.
#include <functional>
#include <mutex>

#include "core/core_state.h"

namespace nb {

// Carries out one task; sets its job's final state itself.
using ConvertJobRunner = std::function<void(const ConvertTask& task, const CoreHandle& core)>;

// The most workers that run at once.
inline constexpr unsigned kMaxConvertWorkers = 3;
// The job table is pruned down to this many records while finished ones exist.
inline constexpr std::size_t kMaxConvertJobs = 100;

// Call with the conversion queue's lock held, right after inserting a job:
// while more than 100 jobs are held, drops finished ones, oldest first.
// Unfinished jobs are never dropped.
void prune_finished_jobs(ConvertQueue& queue);

// Starts queued tasks, oldest first, while fewer than three workers run. Takes
// the conversion queue's lock itself; call it without holding it.
void start_queued_jobs(const CoreHandle& core);

// The same with the work given explicitly; workers started here hand the same
// runner on when they start the next task.
void start_queued_jobs(const CoreHandle& core, const ConvertJobRunner& run);

// The body of one worker thread: runs the task, then gives its slot back and
// starts the next queued task, whatever the outcome.
void convert_worker_main(CoreHandle core, ConvertTask task, ConvertJobRunner run);

// One Link Converter job: a link download or a file conversion, leaving the
// result and its sidecar in the downloads folder.
void run_convert_job(const ConvertTask& task, const CoreHandle& core);

// Changes a job's record under the queue's lock; a job that is gone (pruned)
// is skipped, since its poller has gone too.
template <class F>
void update_convert_job(CoreState& core, const std::string& id, F&& change) {
    std::lock_guard lock(core.converter_mutex);
    if (ConvertJob* job = core.converter.jobs.find(id)) change(*job);
}

// Removes the job's work folder, then marks the job done with its result
// "<stem>.<extension>" at `path`: whoever sees "done" finds the downloads
// folder as it stays.
void mark_convert_job_saved(CoreState& core, const std::string& id, const std::string& work_folder,
                            const std::string& path, const std::string& file_name);

}  // namespace nb
