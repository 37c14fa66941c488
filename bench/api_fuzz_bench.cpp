// The long robustness run of the request API: at least 100,000 random
// requests (fixed seed) through the worker's request path, each checked
// against the reply contract. Reports the number of cases and of violations;
// a violation stops the run with the offending request.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "core/paths.h"
#include "core/transport.h"
#include "support/api_fuzz.h"

namespace {

// Feeds randomly generated requests to handle_api_request against a throwaway library on disk, and
// has each reply judged before the next request is drawn. One fuzzer lasts the whole run while
// libraries are replaced under it, so its sequence carries on from one library to the next. A
// library that could not be set up shows as an empty core, which the loop tests before each
// request.
class ScratchLibrary {
public:
    ScratchLibrary() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        // Set only once mkdtemp has made the folder, so an empty root_ tells the destructor there
        // is nothing to delete.
        root_ = tmpl;
        nb::AppPaths paths = nb::app_paths_for_root(root_);
        paths.user_downloads_dir = root_ + "/user-downloads";
        auto core = nb::create_core_state(paths);
        if (!core) return;
        core_ = std::move(core).value();
        // A core that could not be seeded is dropped, so a non-empty core() also means a seeded
        // library.
        if (!nb::test::seed_fuzz_library(*core_)) core_.reset();
        if (core_) {
            core_->add_to_resolve = [](const std::string& path, std::uint32_t, bool, bool,
                                       bool) -> nb::Result<std::string> {
                if (path.empty()) return nb::err("No file given");
                return std::string("Added");
            };
        }
    }
    ~ScratchLibrary() {
        // Members outlive the destructor body, so the core is let go here, before its folder is
        // deleted.
        core_.reset();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    const nb::CoreHandle& core() const { return core_; }

private:
    std::string root_;
    nb::CoreHandle core_;
};

void BM_ApiFuzz(benchmark::State& state) {
    constexpr std::int64_t kCasesPerLibrary = 10000;
    nb::test::ApiFuzzer fuzzer(0xfeedbeef);
    auto lib = std::make_unique<ScratchLibrary>();
    std::int64_t cases = 0;
    std::int64_t violations = 0;
    std::int64_t by_status[5] = {};
    for (auto _ : state) {
        // With 120000 iterations this fires at 10000, 20000 and so on to 110000, giving 12
        // libraries in all. The new one is built before the old is destroyed, each in its own
        // mkdtemp folder.
        if (cases > 0 && cases % kCasesPerLibrary == 0) lib = std::make_unique<ScratchLibrary>();
        if (!lib->core()) {
            state.SkipWithError("could not create the scratch library");
            break;
        }
        nb::test::FuzzRequest req = fuzzer.next();
        nb::ApiResponse r = nb::handle_api_request(lib->core(), req.method, req.path, req.query, req.body);
        // Counted before the check, so a violating case is included and the printed case number
        // starts at 1.
        ++cases;
        std::string problem = nb::test::fuzz_reply_problem(req, r);
        if (!problem.empty()) {
            ++violations;
            std::cerr << "case " << cases << ": " << problem << "\n  " << req.method << " " << nb::json_dump(req.path)
                      << " query " << nb::json_dump(nb::Json(req.query)) << " body " << nb::json_dump(req.body)
                      << "\n";
            state.SkipWithError("reply contract violated");
            break;
        }
        switch (r.status) {
            case 200: ++by_status[0]; break;
            case 400: ++by_status[1]; break;
            case 404: ++by_status[2]; break;
            case 409: ++by_status[3]; break;
            // Any status not listed above is counted here and reported as s500.
            default: ++by_status[4]; break;
        }
    }
    state.counters["cases"] = static_cast<double>(cases);
    state.counters["violations"] = static_cast<double>(violations);
    state.counters["s200"] = static_cast<double>(by_status[0]);
    state.counters["s400"] = static_cast<double>(by_status[1]);
    state.counters["s404"] = static_cast<double>(by_status[2]);
    state.counters["s409"] = static_cast<double>(by_status[3]);
    state.counters["s500"] = static_cast<double>(by_status[4]);
}

// The fixed count stops the benchmark library from choosing one by elapsed time.
BENCHMARK(BM_ApiFuzz)->Iterations(120000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
