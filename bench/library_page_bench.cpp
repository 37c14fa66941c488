// The library page's search box on a library of 100,000 sounds: from the
// keystroke (the App's text changed and the list asked for, as the toolbar
// does) until the new list of up to 5,000 sounds is in the App, decoded on
// its worker and swapped in by the frame's reply step. Drawing it is the
// grid's and list's part, whose frame time does not grow with the list.
//
// With NIMBREL_BENCH_SEED=<folder> it only adds 5,000 seeded sounds to the
// library in <folder> and ends (bench/library_page_bench.sh uses it for the
// frame time of the page while the transport bar plays).
//
// NIMBREL_BENCH_KEEP=<folder> keeps the seeded 100,000 sounds between runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/model/app.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "seed_library.h"

namespace {

// Wakes the waiting benchmark when a worker's reply is on its way.
struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
};

void BM_KeystrokeToList(benchmark::State& state, std::string text) {
    bench::Library& lib = bench::seeded_library(100000, "library-page");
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
        // The frame's reply step, run whenever a worker says it is done.
        while (app.sounds_loading) {
            {
                std::unique_lock<std::mutex> lock(wake->mutex);
                wake->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return wake->count > 0; });
                wake->count = 0;
            }
            nb::handle_api_responses(app, nb::drain_replies(app.backend));
        }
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
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
