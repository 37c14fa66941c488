/*
 * Hands queued tasks to detached threads and records failures and results on their jobs.
 * start_queued_jobs claims a slot in `running` before it starts a thread; convert_worker_main
 * gives it back after the task and calls start_queued_jobs again, so the queue drains without a
 * dispatcher. The queue, the job table and the counter share converter_mutex, which the worker
 * does not hold while its task runs.
 */
#include "core/converter/queue.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/os_error.h"

namespace nb {

namespace {

void fail_job(CoreState& core, const std::string& id, const std::string& text) {
    std::lock_guard lock(core.converter_mutex);
    if (ConvertJob* job = core.converter.jobs.find(id)) {
        job->status = "error";
        job->error = text;
        job->message = text;
    }
}

}  // namespace

void prune_finished_jobs(ConvertQueue& queue) {
    if (queue.jobs.size() <= kMaxConvertJobs) return;
    // Ids are collected first so that the table is not changed while it is being walked. With 103
    // records and five finished, the first three finished ones go; with two finished, 101 records
    // remain.
    std::vector<std::string> finished;
    queue.jobs.for_each([&](const std::string& id, const ConvertJob& job) {
        if (job_is_finished(job)) finished.push_back(id);
    });
    for (const auto& id : finished) {
        if (queue.jobs.size() <= kMaxConvertJobs) break;
        queue.jobs.erase(id);
    }
}

void start_queued_jobs(const CoreHandle& core, const ConvertJobRunner& run) {
    while (true) {
        ConvertTask task;
        {
            std::lock_guard lock(core->converter_mutex);
            // The check and the claim below share one lock hold, so two threads cannot both take
            // the last slot.
            if (core->converter.running >= kMaxConvertWorkers || core->converter.queue.empty()) return;
            task = std::move(core->converter.queue.front());
            core->converter.queue.pop_front();
            core->converter.running += 1;
        }
        // Copied because task is moved from below, and the failure path still needs the id.
        const std::string id = task.id;
        try {
            std::thread(convert_worker_main, core, std::move(task), run).detach();
        } catch (const std::system_error& e) {
            // No thread for this task: give the slot back and say so on the job
            // rather than leave it "Queued" for ever.
            {
                std::lock_guard lock(core->converter_mutex);
                core->converter.running -= 1;
            }
            // Called outside the block above because fail_job takes the same lock.
            fail_job(*core, id, os_error_text(e.code()));
        }
    }
}

void convert_worker_main(CoreHandle core, ConvertTask task, ConvertJobRunner run) {
    try {
        run(task, core);
    } catch (const std::exception& e) {
        // A job must end "done" or "error"; an escaped failure still ends it.
        fail_job(*core, task.id, e.what());
    }
    {
        std::lock_guard lock(core->converter_mutex);
        core->converter.running -= 1;
    }
    // Comes after the slot is returned; with all slots counted as busy, it would start nothing.
    start_queued_jobs(core, run);
}

void mark_convert_job_saved(CoreState& core, const std::string& id, const std::string& work_folder,
                            const std::string& path, const std::string& file_name) {
    std::error_code ignored;
    // A folder that cannot be removed does not fail the job, whose result is already saved.
    std::filesystem::remove_all(work_folder, ignored);
    update_convert_job(core, id, [&](ConvertJob& job) {
        job.status = "done";
        job.progress = 100.0;
        job.message = "Saved: " + file_name;
        job.file_path = path;
        job.file_name = file_name;
    });
}

}  // namespace nb
