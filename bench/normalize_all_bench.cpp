// "Normalize all" over a library of short effects (48 MP3s of 0.6 to 2.5 s
// at many levels, each one off the target so that every one is rewritten)
// against the one-pass loudnorm command line run by hand for every file side
// by side on every core, as `xargs -P` runs it. Each run starts from fresh
// copies of the same files; filling the library is not timed. Prints both
// figures with the processor time each took and the load, and the ratio of
// their medians (the program's goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "core/tools.h"
#include "core/transport.h"
#include "tools_floor.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of rewriting the same short files and compares their medians. A set of source
// files is encoded once, on first use, and each timed iteration works on its own copy in a
// temporary folder that it deletes afterwards. Both benchmarks report wall time by hand, so
// copying and importing stay outside the figure, and push each sample into globals. After the
// benchmarks finish, main reads those globals and prints the ratio.
constexpr int kFiles = 48;

std::string make_temp_dir(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and tmpl then holds the real folder name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

struct Made {
    std::string dir;
    std::vector<std::string> files;
    ~Made() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Noise bursts with a fade and quiet tones, from one ffmpeg run.
const Made& made() {
    // Built on the first call and kept until the process exits, so one encoding serves every
    // iteration of both benchmarks.
    static Made m = [] {
        Made out;
        out.dir = make_temp_dir("nimbrel-normalize-bench-");
        std::vector<std::string> inputs, outputs;
        for (int i = 0; i < kFiles; ++i) {
            // Twelve lengths repeat in turn: i = 0 gives 0.6 s and i = 11 gives 2.5 s.
            const double seconds = 0.6 + 1.9 * (i % 12) / 11.0;
            const std::string length = std::to_string(seconds);
            const std::string source =
                i % 3 == 2 ? "sine=frequency=" + std::to_string(200 + 53 * i) + ":sample_rate=44100:duration=" + length
                           : "anoisesrc=color=" + std::string(i % 3 == 0 ? "pink" : "brown") +
                                 ":sample_rate=44100:duration=" + length + ":seed=" + std::to_string(i + 1);
            // ffmpeg numbers inputs in the order given, so the i-th source added here is the one
            // that "-map i:a" picks for the i-th output.
            inputs.insert(inputs.end(), {"-f", "lavfi", "-i", source});
            const std::string path = out.dir + "/effect-" + std::to_string(i) + ".mp3";
            // Attenuation runs from 6 to 35 dB: i = 4 gives 6 + 28 = 34 dB and i = 5 gives 6 + 35
            // % 30 = 11 dB. The fade starts at 30% of the length and ends with the sound.
            const std::string filter = "volume=-" + std::to_string(6 + (i * 7) % 30) + "dB,afade=t=out:st=" +
                                       std::to_string(seconds * 0.3) + ":d=" + std::to_string(seconds * 0.7);
            outputs.insert(outputs.end(), {"-map", std::to_string(i) + ":a", "-af", filter, "-codec:a", "libmp3lame",
                                           "-b:a", "192k", path});
            out.files.push_back(path);
        }
        std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), outputs.begin(), outputs.end());
        auto run = nb::run_tool("ffmpeg", args, std::nullopt, std::chrono::minutes(5));
        if (!run) throw std::runtime_error(run.error());
        return out;
    }();
    return m;
}

std::vector<std::string> fresh_copies(const std::string& folder) {
    fs::create_directories(folder);
    std::vector<std::string> copies;
    for (const auto& f : made().files) {
        const std::string to = folder + "/" + fs::path(f).filename().string();
        fs::copy_file(f, to, fs::copy_options::overwrite_existing);
        copies.push_back(to);
    }
    return copies;
}

// One entry per iteration. g_load is overwritten each time, so the printed load is that of the
// last program run.
std::vector<bench::Spent> g_program, g_by_hand;
std::string g_load;

void BM_NormalizeAll(benchmark::State& state) {
    for (auto _ : state) {
        const std::string root = make_temp_dir("nimbrel-normalize-lib-");
        const auto files = fresh_copies(root + "/in");
        auto core = nb::create_core_state(nb::app_paths_for_root(root));
        if (!core) {
            state.SkipWithError(core.error().c_str());
            break;
        }
        nb::Json paths = nb::Json::array();
        for (const auto& f : files) paths.push_back(f);
        // The import comes before the stopwatch starts, so only the normalize request is measured.
        nb::ApiResponse imported = nb::handle_api_request(*core, "POST", "/api/import/paths", {}, {{"paths", paths}});
        int count = 0;
        for (const auto& r : imported.body["results"]) count += r["status"] == "imported";
        // A library missing some files would mean less work and a flattering time.
        if (count != kFiles) {
            state.SkipWithError("not every file was imported");
            break;
        }
        g_load = bench::load_text();
        const bench::Stopwatch watch;
        nb::ApiResponse reply = nb::handle_api_request(*core, "POST", "/api/sounds/normalize", {}, nb::Json::object());
        const bench::Spent spent = watch.elapsed();
        state.SetIterationTime(spent.wall);
        g_program.push_back(spent);
        if (reply.body != nb::Json{{"success", true}, {"normalized", kFiles}}) {
            state.SkipWithError(("normalize answered " + nb::json_dump(reply.body)).c_str());
        }
        // Lets go of the core before the folder it was opened on is deleted.
        core->reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// The one-pass command line that "Normalize all" ran before, writing beside
// each file as the program does.
void BM_OnePassLoudnormByHand(benchmark::State& state) {
    // hardware_concurrency may return 0, which xargs -P would take as no limit on processes.
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    for (auto _ : state) {
        const std::string root = make_temp_dir("nimbrel-normalize-hand-");
        const auto files = fresh_copies(root);
        // The trailing "sh" becomes $0, so "$@" starts at the first file. NUL separators keep each
        // path whole whatever characters it holds.
        std::vector<std::string> args = {"-c",
                                         "printf '%s\\0' \"$@\" | xargs -0 -P " + cores +
                                             " -I{} ffmpeg -nostdin -i {} -af loudnorm=I=-16:TP=-1.5:LRA=11 -ar 44100 "
                                             "-y {}.norm.mp3 2>/dev/null",
                                         "sh"};
        args.insert(args.end(), files.begin(), files.end());
        const bench::Stopwatch watch;
        auto run = nb::run_process_captured("/bin/sh", args, std::nullopt, std::nullopt);
        const bench::Spent spent = watch.elapsed();
        state.SetIterationTime(spent.wall);
        g_by_hand.push_back(spent);
        // The pipeline's status is that of xargs, which is nonzero if any ffmpeg failed; with
        // stderr discarded, it is the only sign of failure.
        if (!run || run->code != 0) state.SkipWithError("the one-pass commands failed");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// Needs at least one run. Three runs give index 1, the middle by wall time, and its processor time
// comes from that same run. Sorting works on a copy.
bench::Spent median(std::vector<bench::Spent> runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

}  // namespace

// Manual timing makes the library use the value passed to SetIterationTime, and the fixed count
// gives three samples per repetition.
BENCHMARK(BM_NormalizeAll)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OnePassLoudnormByHand)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A command-line filter can leave one side without samples, and then there is no ratio to
    // print.
    if (g_program.empty() || g_by_hand.empty()) return 0;
    const bench::Spent program = median(g_program), by_hand = median(g_by_hand);
    std::printf("%d short MP3s on %u cores (%s): Normalize all %.2f s wall / %.2f s cpu; one-pass loudnorm by hand "
                "%.2f s wall / %.2f s cpu; ratio %.2f (goal at most 1.5)\n",
                kFiles, std::max(1u, std::thread::hardware_concurrency()), g_load.c_str(), program.wall, program.cpu,
                by_hand.wall, by_hand.cpu, program.wall / by_hand.wall);
    return 0;
}
