/*
 * Checks the convert queue without ffmpeg: which old records pruning drops, and that no more than
 * three workers run at once. The pruning test fills a queue by hand and compares the keys that
 * stay. The worker test hands Gate's runner to start_queued_jobs; each task reports that it
 * started and then blocks, so the test decides when a slot becomes free. Gate's mutex covers its
 * own lists and converter_mutex covers the queue, and the runner lets go of the first before it
 * takes the second.
 */
#include "core/converter/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

nb::ConvertJob make_job(const std::string& id, const std::string& status) {
    nb::ConvertJob job;
    job.id = id;
    job.status = status;
    return job;
}

TEST(PruneFinishedJobs, DropsOldestFinishedDownToOneHundred) {
    struct Case {
        const char* name;
        std::vector<std::string> statuses;  // oldest first; the last one is the new job
        std::vector<std::string> removed;
        std::size_t remaining;
    };
    // Alternates the two finished states and two unfinished ones, so pruning has to treat "error"
    // like "done" and leave "downloading" and "converting" alone.
    auto finished_then_new = [](int finished, int unfinished) {
        std::vector<std::string> s;
        for (int i = 0; i < finished; ++i) s.push_back(i % 2 ? "done" : "error");
        for (int i = 0; i < unfinished; ++i) s.push_back(i % 2 ? "downloading" : "converting");
        s.push_back("pending");
        return s;
    };
    // An unfinished job older than all the finished ones stays.
    std::vector<std::string> mixed = {"converting"};
    mixed.insert(mixed.end(), 99, "done");
    mixed.push_back("converting");
    mixed.push_back("pending");
    // Removal goes on until 100 jobs are left or no finished one remains. With 99 finished, 2
    // unfinished and the new job there are 102, so j0 and j1 go; with 101 unfinished all 102 stay.
    // In the mixed list j0 is still converting, so the oldest finished ones, j1 and j2, go
    // instead.
    const Case cases[] = {
        {"100 finished + new", finished_then_new(100, 0), {"j0"}, 100},
        {"101 unfinished + new", finished_then_new(0, 101), {}, 102},
        {"99 finished, 2 unfinished + new", finished_then_new(99, 2), {"j0", "j1"}, 100},
        {"unfinished oldest", mixed, {"j1", "j2"}, 100},
        {"99 finished + new", finished_then_new(99, 0), {}, 100},
        {"below the limit", finished_then_new(5, 0), {}, 6},
    };
    for (const auto& c : cases) {
        nb::ConvertQueue queue;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            std::string id = "j" + std::to_string(i);
            queue.jobs.insert(id, make_job(id, c.statuses[i]));
        }
        const auto before = queue.jobs.keys();
        nb::prune_finished_jobs(queue);
        EXPECT_EQ(queue.jobs.size(), c.remaining) << c.name;
        // The expected keys are the earlier ones minus the removed, in their old order, so this
        // also checks that pruning doesn't reorder the jobs.
        std::vector<std::string> expected_keys;
        for (const auto& k : before)
            if (std::find(c.removed.begin(), c.removed.end(), k) == c.removed.end())
                expected_keys.push_back(k);
        EXPECT_EQ(queue.jobs.keys(), expected_keys) << c.name;
    }
}

// A stand-in for the real work: each task waits until the test lets it go.
struct Gate {
    // Held for each read or change of the two lists and the flag below; each change is followed by
    // a notify on cv.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> started;
    std::vector<std::string> released;
    bool release_all = false;

    // The returned function holds a shared pointer to the gate, which keeps it alive for workers
    // that outlast a test body left early by a failed ASSERT.
    nb::ConvertJobRunner runner(std::shared_ptr<Gate> self) {
        return [self](const nb::ConvertTask& task, const nb::CoreHandle& core) {
            {
                std::lock_guard lock(self->m);
                self->started.push_back(task.id);
            }
            self->cv.notify_all();
            std::unique_lock lock(self->m);
            // The condition is tested before sleeping, so a release that came first isn't lost.
            // After 20 seconds the task goes on anyway, so a failed test doesn't leave its workers
            // blocked for good.
            self->cv.wait_for(lock, 20s, [&] {
                return self->release_all ||
                       std::find(self->released.begin(), self->released.end(), task.id) !=
                           self->released.end();
            });
            lock.unlock();
            if (task.id == "t2") throw std::runtime_error("ffmpeg vanished");
            std::lock_guard core_lock(core->converter_mutex);
            if (auto* job = core->converter.jobs.find(task.id)) job->status = "done";
        };
    }
    bool wait_started(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return started.size() >= n; });
    }
    void release(const std::string& id) {
        {
            std::lock_guard lock(m);
            released.push_back(id);
        }
        cv.notify_all();
    }
};

// Polls, because the converter state has no condition variable for the test to wait on.
bool wait_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(StartQueuedJobs, RunsAtMostThreeAndStartsTheNextWhenOneEnds) {
    auto core = std::make_shared<nb::CoreState>();
    auto gate = std::make_shared<Gate>();
    auto run = gate->runner(gate);

    for (int i = 1; i <= 5; ++i) {
        std::string id = "t" + std::to_string(i);
        {
            std::lock_guard lock(core->converter_mutex);
            core->converter.jobs.insert(id, make_job(id, "pending"));
            nb::prune_finished_jobs(core->converter);
            nb::ConvertTask task;
            task.id = id;
            core->converter.queue.push_back(task);
        }
        // Called after the block has given up converter_mutex, and once for each new task as it
        // arrives. The first three calls find a free slot; t4 and t5 have to stay in the queue.
        nb::start_queued_jobs(core, run);
    }
    ASSERT_TRUE(gate->wait_started(3));
    std::this_thread::sleep_for(50ms);  // give a wrongly started fourth worker time to show
    {
        std::lock_guard lock(gate->m);
        EXPECT_EQ(gate->started.size(), 3u);
    }
    {
        std::lock_guard lock(core->converter_mutex);
        EXPECT_EQ(core->converter.running, 3u);
        ASSERT_EQ(core->converter.queue.size(), 2u);
        EXPECT_EQ(core->converter.queue.front().id, "t4");
        EXPECT_EQ(core->converter.jobs.find("t4")->status, "pending");
        // make_job sets no message, so this text doesn't come from the test's own setup.
        EXPECT_EQ(core->converter.jobs.find("t4")->message, "Queued");
    }

    // The failing job frees its slot like any other: the fourth task starts.
    gate->release("t2");
    ASSERT_TRUE(gate->wait_started(4));
    {
        std::lock_guard lock(gate->m);
        EXPECT_EQ(gate->started.back(), "t4");
    }
    gate->release("t1");
    ASSERT_TRUE(gate->wait_started(5));
    {
        std::lock_guard lock(gate->m);
        EXPECT_EQ(gate->started.back(), "t5");
        gate->release_all = true;
    }
    gate->cv.notify_all();

    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(core->converter_mutex);
        return core->converter.running == 0 && core->converter.queue.empty();
    }));
    ASSERT_TRUE(wait_until([&] { return core.use_count() == 1; }));  // every worker has ended
    std::lock_guard lock(core->converter_mutex);
    const auto* failed = core->converter.jobs.find("t2");
    // The runner throws for t2 before it touches the record, so both the status and the text must
    // have been set from the exception by the code that called it.
    EXPECT_EQ(failed->status, "error");
    EXPECT_EQ(failed->error, "ffmpeg vanished");
    for (const char* id : {"t1", "t3", "t4", "t5"})
        EXPECT_EQ(core->converter.jobs.find(id)->status, "done") << id;
}

}  // namespace
