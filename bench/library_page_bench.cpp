// The library page's search box on a library of 100,000 sounds: from the
// keystroke (the App's text changed and the list asked for, as the toolbar
// does) until the new list of up to 5,000 sounds is in the App, decoded on
// its worker and swapped in by the frame's reply step. Drawing it is the
// grid's and list's part, whose frame time does not grow with the list.
//
// "start_then_type" does what a user does after starting the program on a
// library of 1,000,000 sounds: each run opens the library afresh (new
// connections, nothing prepared or cached in them; the system's file cache
// stays warm), asks for the first list as start-up does, waits for it, pauses
// for the given think time and types the word one keystroke at a time, each
// one waiting for its list. Counters: "first_list" (ms from start-up's
// request to the list in the App), "key1".."keyN" (ms per keystroke) and
// "key1_cpu".. (ms of processor time of the process meanwhile), "worst"
// (the slowest keystroke), "first_run_worst" (the slowest of the first run,
// the process's own first start: run each word alone for its own), "cpu"
// (ms of processor time of the whole process, user and system, per run) and
// "load" (the one-minute load average).
// NIMBREL_BENCH_COLD=1 asks for the first list without start-up's warming,
// for comparison. The process keeps freed memory and readies the memory its
// first searches use as the program's own start does (keep_freed_memory,
// ready_memory_for_reading), here before the first run rather than beside
// the window's start; "ready_memory" is the ms that took, in the first
// benchmark that runs. NIMBREL_BENCH_UNREADY=1 leaves that memory unready,
// and NIMBREL_BENCH_GIVE_BACK=1 the allocator as it is, for comparison.
//
// With NIMBREL_BENCH_SEED=<folder> it only adds 5,000 seeded sounds to the
// library in <folder> and ends (bench/library_page_bench.sh uses it for the
// frame time of the page while the transport bar plays).
//
// NIMBREL_BENCH_KEEP=<folder> keeps the seeded 100,000 sounds between runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app.h"
#include "core/library.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "platform/memory.h"
#include "seed_library.h"

namespace {

// Wakes the waiting benchmark when a worker's reply is on its way.
struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
};

// The frame's reply step, run whenever a worker says it is done, until the
// list asked for last is in the App.
void wait_for_list(nb::App& app, Wake& wake) {
    while (app.sounds_loading) {
        {
            std::unique_lock<std::mutex> lock(wake.mutex);
            wake.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return wake.count > 0; });
            wake.count = 0;
        }
        nb::handle_api_responses(app, nb::drain_replies(app.backend));
    }
}

constexpr int kMillionSounds = 1000000;

void BM_StartThenType(benchmark::State& state, std::string word, int think_ms) {
    bench::Library& lib = bench::seeded_library(kMillionSounds, "seeded");
    const std::vector<std::string> keys = bench::keystrokes(word);
    std::vector<double> key_ms(keys.size(), 0.0), key_cpu(keys.size(), 0.0);
    double first_list_ms = 0, worst = 0, first_run_worst = 0, cpu = 0;
    std::size_t runs = 0;
    const double ready_ms = bench::ready_memory_once(lib);
    const char* cold = std::getenv("NIMBREL_BENCH_COLD");
    const bool cold_start = cold && *cold;
    for (auto _ : state) {
        const double cpu_before = bench::process_cpu_ms(RUSAGE_SELF);
        auto db = nb::open_library_db(lib.dir + "/data/nimbrel.db");
        if (!db) {
            state.SkipWithError(db.error().c_str());
            break;
        }
        auto core = std::make_shared<nb::CoreState>();
        core->db = std::move(db).value();
        auto wake = std::make_shared<Wake>();
        nb::App app = nb::new_app(core, nb::AppHooks{}, [wake] {
            std::lock_guard<std::mutex> lock(wake->mutex);
            wake->count += 1;
            wake->cv.notify_all();
        });
        using Clock = std::chrono::steady_clock;
        const auto ms_since = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        };
        auto t = Clock::now();
        if (cold_start) {
            nb::reload_sounds(app);
        } else {
            nb::send_first_list(app);
        }
        wait_for_list(app, *wake);
        first_list_ms += ms_since(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(think_ms));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const double key_cpu_before = bench::process_cpu_ms(RUSAGE_SELF);
            t = Clock::now();
            app.search = keys[k];
            nb::reload_sounds(app);
            wait_for_list(app, *wake);
            const double took = ms_since(t);
            key_ms[k] += took;
            key_cpu[k] += bench::process_cpu_ms(RUSAGE_SELF) - key_cpu_before;
            worst = std::max(worst, took);
            if (runs == 0) first_run_worst = std::max(first_run_worst, took);
        }
        if (app.library_error) {
            state.SkipWithError(app.library_error->c_str());
            break;
        }
        app.backend.requests->wait_idle(60.0);
        cpu += bench::process_cpu_ms(RUSAGE_SELF) - cpu_before;
        ++runs;
    }
    if (runs == 0) return;
    const double n = static_cast<double>(runs);
    state.counters["first_list"] = first_list_ms / n;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        state.counters["key" + std::to_string(k + 1)] = key_ms[k] / n;
        state.counters["key" + std::to_string(k + 1) + "_cpu"] = key_cpu[k] / n;
    }
    state.counters["worst"] = worst;
    state.counters["first_run_worst"] = first_run_worst;
    state.counters["cpu"] = cpu / n;
    state.counters["load"] = bench::load_average();
    if (ready_ms > 0) state.counters["ready_memory"] = ready_ms;
}

void BM_KeystrokeToList(benchmark::State& state, std::string text) {
    bench::Library& lib = bench::seeded_library(100000, "seeded");
    auto wake = std::make_shared<Wake>();
    nb::App app = nb::new_app(lib.core, nb::AppHooks{}, [wake] {
        std::lock_guard<std::mutex> lock(wake->mutex);
        wake->count += 1;
        wake->cv.notify_all();
    });
    std::size_t rows = 0;
    for (auto _ : state) {
        app.search = text;
        nb::reload_sounds(app);
        wait_for_list(app, *wake);
        if (app.library_error) {
            state.SkipWithError(app.library_error->c_str());
            break;
        }
        rows = app.sounds.size();
        state.PauseTiming();
        app.sounds.clear();
        state.ResumeTiming();
    }
    app.backend.requests->wait_idle(60.0);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(app.total);
}

int register_all() {
    if (!bench::env_set("NIMBREL_BENCH_GIVE_BACK")) {
        nb::platform::keep_freed_memory();
    }
    if (const char* seed = std::getenv("NIMBREL_BENCH_SEED"); seed && *seed) {
        auto db = nb::open_library_db(std::string(seed) + "/data/nimbrel.db");
        if (!db) bench::fail(db.error());
        bench::seed_sounds(*db, 5000);
        std::exit(0);
    }
    for (const char* text : {"r", "ra", "rai", "rain", "d", "do", "door"}) {
        benchmark::RegisterBenchmark((std::string("keystroke_to_list/100000/\"") + text + "\"").c_str(),
                                     BM_KeystrokeToList, std::string(text))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* word : {"rain", "door slam", "\xC3\xBC"}) {
        for (int think_ms : {0, 300, 2000}) {
            benchmark::RegisterBenchmark(("start_then_type/1000000/\"" + std::string(word) + "\"/think:" +
                                          std::to_string(think_ms))
                                             .c_str(),
                                         BM_StartThenType, std::string(word), think_ms)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
