// Merges of archives of 1,000, 2,000, 5,000 and 10,000 tiny MP3s, each of
// other content but all of one size (the hardest case for the content test),
// into an empty library: the time per entry must not grow with the archive.
// Beside them, ffprobe and ffmpeg run side by side on every core for 1,000
// of the same files (the per-file floor does not depend on the count, and
// starting 20,000 programs takes hours on a busy machine); the larger merges
// are set against that floor scaled to their count. NB_MERGE_BENCH_SIZES
// (e.g. "1000,10000") chooses other sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "tools_floor.h"
#include "core/archive/import_job.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/tools.h"

namespace fs = std::filesystem;

namespace {

// Each requested size becomes a merge into a fresh library, timed by the benchmark's own
// stopwatch, and the size equal to kFloorFiles also gets a run of the tools over the same files.
// Both take their input from the shared World, which builds an archive the first time a size is
// asked for, and leave their times in g_figures. After the run, main turns those into a table;
// without a floor run the comparison columns are left out.
constexpr int kFloorFiles = 1000;

// Text that atoi reads as zero or less is dropped: "500,,x,2000" gives 500 and 2000, and a
// variable set to nothing gives no sizes at all, not the default list.
std::vector<int> sizes() {
    std::vector<int> out;
    const char* v = std::getenv("NB_MERGE_BENCH_SIZES");
    std::string text = v ? v : "1000,2000,5000,10000";
    for (std::size_t start = 0; start < text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (int n = std::atoi(text.substr(start, comma - start).c_str()); n > 0) out.push_back(n);
        start = comma + 1;
    }
    return out;
}

struct Archive {
    std::vector<std::string> files;
    std::string zip;
};

struct World {
    std::string dir;
    std::string tone;  // the bytes every entry starts with
    // A map keeps its elements in place as others are added, so references handed out by archive()
    // stay valid.
    std::map<int, Archive> archives;

    World() {
        char tmpl[] = "/tmp/nb-merge-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        const std::string path = dir + "/tone.mp3";
        auto made = nb::run_tool("ffmpeg",
                                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=0.25", "-ac", "1", "-b:a", "32k", "-y", path},
                                 std::nullopt, std::chrono::seconds(60));
        if (!made) throw std::runtime_error(made.error());
        auto bytes = nb::read_whole_file(path);
        if (!bytes) throw std::runtime_error(bytes.error());
        tone = *bytes;
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The tone with an ID3v1 tag naming entry i: other content, same size.
    std::string entry(int i) const {
        // An ID3v1 tag is 128 bytes, with a 30-byte title after TAG. The zeroed buffer pads it, so
        // entry 7 and entry 9999 both come out as the tone plus 128 bytes.
        char tag[128] = {};
        std::memcpy(tag, "TAG", 3);
        std::snprintf(tag + 3, 30, "effect %d", i);
        return tone + std::string(tag, sizeof tag);
    }

    const Archive& archive(int n) {
        auto it = archives.find(n);
        if (it != archives.end()) return it->second;
        // Built in a local and stored only after the zip closes, so a failure never leaves a
        // half-made archive to be found by the next call.
        Archive a;
        const std::string folder = dir + "/entries-" + std::to_string(n);
        fs::create_directories(folder);
        a.zip = dir + "/archive-" + std::to_string(n) + ".zip";
        nb::ZipWriter zip;
        if (!zip.open(a.zip)) throw std::runtime_error("zip open");
        for (int i = 0; i < n; ++i) {
            const std::string name = "impact_" + std::to_string(i) + ".mp3";
            const std::string bytes = entry(i);
            a.files.push_back(folder + "/" + name);
            // The unnamed stream closes at the end of the statement, so files do not stay open by
            // the thousand.
            std::ofstream(a.files.back(), std::ios::binary) << bytes;
            if (!zip.add_bytes(name, bytes, 0)) throw std::runtime_error("zip add");
        }
        if (!zip.close()) throw std::runtime_error("zip close");
        return archives.emplace(n, std::move(a)).first->second;
    }
};

World& world() {
    // Made on first use, so merely listing the benchmarks runs no ffmpeg; destroyed at exit, which
    // removes the folder.
    static World w;
    return w;
}

struct Figures {
    bench::Spent merge;
    bench::Spent tools;
    std::string load;
};
std::map<int, Figures> g_figures;

void BM_Merge(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Archive& archive = world().archive(n);
    for (auto _ : state) {
        const std::string root = world().dir + "/library-" + std::to_string(n);
        std::error_code ec;
        // Clears what an earlier repetition may have left, since the count check below expects all
        // n entries to be imported.
        fs::remove_all(root, ec);
        auto core = nb::create_core_state(nb::app_paths_for_root(root));
        if (!core) {
            state.SkipWithError(core.error().c_str());
            return;
        }
        // Started after the library is created, so only the import is measured.
        const bench::Stopwatch watch;
        auto r = nb::import_library_archive(**core, nb::ZipSource{archive.zip, {}}, "merge");
        const bench::Spent spent = watch.elapsed();
        // A merge that skipped entries would look fast, so a count other than n is an error, not a
        // result.
        if (!r || (*r)["imported"] != n) {
            state.SkipWithError(r ? "not every entry was merged" : r.error().c_str());
            return;
        }
        state.SetIterationTime(spent.wall);
        g_figures[n].merge = spent;
        g_figures[n].load = bench::load_text();
        state.counters["ms_per_entry"] = spent.wall * 1000 / n;
        state.counters["cpu_ms_per_entry"] = spent.cpu * 1000 / n;
        // Lets go of the library before its folder is deleted.
        core->reset();
        fs::remove_all(root, ec);
    }
}

void BM_ToolsSideBySide(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Archive& archive = world().archive(n);
    for (auto _ : state) {
        const bench::Spent spent = bench::tools_side_by_side(archive.files);
        state.SetIterationTime(spent.wall);
        g_figures[n].tools = spent;
        state.counters["ms_per_entry"] = spent.wall * 1000 / n;
        state.counters["cpu_ms_per_entry"] = spent.cpu * 1000 / n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int n : sizes()) {
        benchmark::RegisterBenchmark("BM_Merge", BM_Merge)
            ->Arg(n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (n == kFloorFiles) {
            benchmark::RegisterBenchmark("BM_ToolsSideBySide", BM_ToolsSideBySide)
                ->Arg(n)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("entries  merge wall / cpu (per entry)            tools side by side wall / cpu   merge/tools  %s\n",
                bench::load_text().c_str());
    // The lookup adds an empty entry if the floor size never ran; the check on merge.wall keeps it
    // out of the table.
    const Figures& floor = g_figures[kFloorFiles];
    for (const auto& [n, f] : g_figures) {
        if (f.merge.wall <= 0) continue;
        std::printf("%7d  %7.2f s / %7.2f s (%5.2f / %5.2f ms)", n, f.merge.wall, f.merge.cpu,
                    f.merge.wall * 1000 / n, f.merge.cpu * 1000 / n);
        if (floor.tools.wall > 0) {
            // With a floor of 12 s for 1,000 files, a 5,000-entry merge is set against 60 s; if it
            // took 30 s, the ratio printed is 0.500.
            const double scale = static_cast<double>(n) / kFloorFiles;
            std::printf("   %7.2f s / %7.2f s%s %.3f", floor.tools.wall * scale, floor.tools.cpu * scale,
                        n == kFloorFiles ? "         " : " (scaled)", f.merge.wall / (floor.tools.wall * scale));
        }
        std::printf("   (merge at %s)\n", f.load.c_str());
    }
    return 0;
}
