// Speed of the sidebar and list queries on a large library: 100,000 sounds
// with realistic names, tags and 200-point waveforms, asked through the same
// entry point as the interface's request workers.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/library.h"
#include "core/transport.h"
#include "seed_library.h"

namespace {

// Each benchmark but the last hands a path and query to run_get, which puts it to one shared
// library in process, stops on a status other than 200 and reports how many rows came back. The
// library is seeded by the first benchmark that calls library(), before its timed loop, and reused
// by the rest; its folder goes when the program exits. The last benchmark makes its request once
// and times only turning the reply into text.
constexpr int kSounds = 100000;

struct Library {
    std::string dir;
    nb::CoreHandle core = std::make_shared<nb::CoreState>();
    ~Library() {
        // The core is let go before its folder is deleted: members are destroyed only after this
        // body, so it would otherwise still hold the database.
        core.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

std::unique_ptr<Library> build_library() {
    auto lib = std::make_unique<Library>();
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern is the real path
    // afterwards, and dir is set only once the folder exists.
    if (!mkdtemp(pattern.data())) bench::fail("could not create a temporary folder");
    lib->dir = pattern;
    auto db = nb::open_library_db(lib->dir + "/data/nimbrel.db");
    if (!db) bench::fail(db.error());
    lib->core->db = std::move(db).value();
    bench::seed_sounds(lib->core->db, kSounds);
    return lib;
}

Library& library() {
    static std::unique_ptr<Library> lib = build_library();
    return *lib;
}

void run_get(benchmark::State& state, const std::string& path, const nb::QueryMap& query) {
    Library& lib = library();
    std::size_t items = 0;
    for (auto _ : state) {
        nb::ApiResponse r = nb::handle_api_request(lib.core, "GET", path, query, nb::Json());
        if (r.status != 200) {
            state.SkipWithError(("status " + std::to_string(r.status) + " " + nb::json_dump(r.body)).c_str());
            return;
        }
        // The sounds reply has its rows under a key of its own; for the other paths the first
        // member of the body is counted, so that member must be the list.
        const auto& list = r.body.contains("sounds") ? r.body["sounds"] : r.body.begin().value();
        items = list.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = static_cast<double>(items);
}

void BM_SearchSelective(benchmark::State& state) {
    run_get(state, "/api/sounds", {{"search", bench::kRareWord}});
}
void BM_DefaultPage(benchmark::State& state) { run_get(state, "/api/sounds", {}); }
void BM_Page5000(benchmark::State& state) { run_get(state, "/api/sounds", {{"limit", "5000"}}); }
void BM_Categories(benchmark::State& state) { run_get(state, "/api/categories", {}); }
void BM_SmartCollections(benchmark::State& state) { run_get(state, "/api/smart-collections", {}); }

// What the interface pays to keep the 5,000-sound page as text (a snapshot or
// a log of the reply); not part of answering the request.
void BM_Page5000Serialised(benchmark::State& state) {
    Library& lib = library();
    nb::ApiResponse r = nb::handle_api_request(lib.core, "GET", "/api/sounds", {{"limit", "5000"}}, nb::Json());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = nb::json_dump(r.body);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Wall-clock time sets the figures, so waiting and work on other threads count as well as this
// thread's processor time.
BENCHMARK(BM_SearchSelective)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Categories)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmartCollections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page5000Serialised)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
