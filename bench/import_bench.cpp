// Speed of file imports against their floor: 160 and 1,000 two-second MP3s
// imported through POST /api/import/paths, beside the same ffprobe and
// ffmpeg commands run on the 160 files side by side on every core (and one
// after the other); the 1,000 are set against that floor scaled to their
// count, as starting 2,000 programs takes a quarter of an hour on a busy
// machine. Also the memory that the waveform of a
// ten-minute file holds at its peak, beside the size of its 8 kHz PCM, and
// the peak resident size of a process importing a ten-hour MP3.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "core/core_state.h"
#include "core/sound_time/media_analysis.h"
#include "core/paths.h"
#include "core/tools.h"
#include "core/transport.h"
#include "tools_floor.h"

// ---- Heap accounting: live and peak bytes of every C++ allocation ----

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                       static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void note_free(void* p) {
    if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr int kSeconds = 2;
constexpr int kLongSeconds = 600;
constexpr int kTenHours = 36000;
constexpr int kFloorFiles = 160;

struct Fixtures {
    std::string dir;
    std::vector<std::string> files;
    std::string long_file;
    ~Fixtures() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

std::string make_temp_dir(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void make_tone(const std::string& path, int frequency, int seconds) {
    auto run = nb::run_tool("ffmpeg",
                            {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds),
                             "-b:a", "128k", "-y", path},
                            std::nullopt, std::chrono::minutes(5));
    if (!run) throw std::runtime_error(run.error());
}

Fixtures& fixtures() {
    static Fixtures f = [] {
        Fixtures out;
        out.dir = make_temp_dir("nimbrel-import-bench-");
        for (int i = 0; i < kFiles; ++i) {
            out.files.push_back(out.dir + "/effect_" + std::to_string(i) + "_whoosh.mp3");
        }
        // A few tones made by ffmpeg (starting it costs seconds on a busy
        // machine), each file one of them with its number after the last
        // frame: every file decodes in full and has content of its own.
        constexpr int kTones = 8;
        std::vector<std::string> tones(kTones);
        std::vector<std::thread> workers;
        for (int t = 0; t < kTones; ++t) {
            workers.emplace_back([&, t] {
                const std::string path = out.dir + "/tone-" + std::to_string(t) + ".mp3";
                make_tone(path, 200 + 90 * t, kSeconds);
                tones[t] = nb::read_whole_file(path).value();
            });
        }
        for (auto& t : workers) t.join();
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(out.files[i], std::ios::binary) << tones[i % kTones] << '\0' << i;
        }
        out.long_file = out.dir + "/ten-minutes.mp3";
        make_tone(out.long_file, 330, kLongSeconds);
        return out;
    }();
    return f;
}

// Wall and processor time of each figure, by the number of files.
struct Figures {
    bench::Spent import;
    bench::Spent tools_alone;
    bench::Spent tools_side_by_side;
    std::string load;
};
std::map<int, Figures> g_figures;

std::vector<std::string> first_files(int n) {
    const auto& all = fixtures().files;
    return {all.begin(), all.begin() + n};
}

void BM_ImportPaths(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    nb::Json paths = nb::Json::array();
    for (const auto& p : first_files(n)) paths.push_back(p);
    const nb::Json body = {{"paths", paths}};
    for (auto _ : state) {
        const std::string root = make_temp_dir("nimbrel-import-lib-");
        auto core = nb::create_core_state(nb::app_paths_for_root(root));
        if (!core) {
            state.SkipWithError(core.error().c_str());
            break;
        }
        const bench::Stopwatch watch;
        nb::ApiResponse reply = nb::handle_api_request(*core, "POST", "/api/import/paths", {}, body);
        const bench::Spent spent = watch.elapsed();
        state.SetIterationTime(spent.wall);
        int imported = 0;
        for (const auto& r : reply.body["results"]) imported += r["status"] == "imported";
        if (imported != n) state.SkipWithError("not every file was imported");
        g_figures[n].import = spent;
        g_figures[n].load = bench::load_text();
        state.counters["ms_per_file"] = spent.wall * 1000 / n;
        state.counters["cpu_ms_per_file"] = spent.cpu * 1000 / n;
        core->reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// The same two commands per file, captured the same way, and nothing else.
void BM_ToolsAloneFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto files = first_files(n);
    for (auto _ : state) {
        const bench::Stopwatch watch;
        for (const auto& p : files) {
            auto probe = nb::run_process_captured("ffprobe", nb::probe_duration_args(p, false), std::nullopt,
                                                  std::nullopt);
            auto wave = nb::run_process_captured("ffmpeg", nb::waveform_args(p), std::nullopt, std::nullopt);
            benchmark::DoNotOptimize(probe);
            benchmark::DoNotOptimize(wave);
        }
        const bench::Spent spent = watch.elapsed();
        state.SetIterationTime(spent.wall);
        g_figures[n].tools_alone = spent;
        state.counters["ms_per_file"] = spent.wall * 1000 / n;
    }
}

// The same two commands per file run side by side on every core, as
// `xargs -P` runs them: the floor that starting processes leaves.
void BM_ToolsSideBySide(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto files = first_files(n);
    for (auto _ : state) {
        const bench::Spent spent = bench::tools_side_by_side(files);
        state.SetIterationTime(spent.wall);
        g_figures[n].tools_side_by_side = spent;
        state.counters["ms_per_file"] = spent.wall * 1000 / n;
        state.counters["cpu_ms_per_file"] = spent.cpu * 1000 / n;
    }
}

// How far the resident set of a child process grows past what it held
// before while it does `work` (which answers whether it succeeded); -1 on
// failure.
long rss_growth_kb_in_child(const std::function<bool()>& work) {
    long growth = -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const long start = ru.ru_maxrss;
        const bool ok = work();
        getrusage(RUSAGE_SELF, &ru);
        long mine = ok ? ru.ru_maxrss - start : -1;
        ssize_t ignored = write(fds[1], &mine, sizeof mine);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return growth;
}

long g_measure_rss_growth_kb = 0;

// The in-process measure of the long file, in a child of its own: how far
// its resident set grows past what it held before.
void BM_MeasureLongFileInProcess(benchmark::State& state) {
    Fixtures& f = fixtures();
    for (auto _ : state) {
        g_measure_rss_growth_kb = rss_growth_kb_in_child([&] {
            const auto measured = nb::measure_media(f.long_file);
            return measured && measured->peaks.has_value();
        });
    }
    state.counters["rss_growth_MB"] = g_measure_rss_growth_kb * 1024 / 1e6;
}

std::int64_t g_wave_heap_peak = 0;
long g_wave_rss_growth_kb = 0;

// Peak heap during one waveform of a ten-minute file, and, in a child process
// of its own, how far the resident set grew past what it held before.
void BM_WaveformTenMinutes(benchmark::State& state) {
    Fixtures& f = fixtures();
    for (auto _ : state) {
        const std::int64_t before = g_live.load();
        g_peak.store(before);
        auto peaks = nb::waveform_peaks("", f.long_file);
        if (!peaks) {
            state.SkipWithError(peaks.error().c_str());
            break;
        }
        g_wave_heap_peak = g_peak.load() - before;
    }
    g_wave_rss_growth_kb = rss_growth_kb_in_child([&] { return nb::waveform_peaks("", f.long_file).ok(); });
    state.counters["heap_peak_MB"] = static_cast<double>(g_wave_heap_peak) / 1e6;
    state.counters["pcm_MB"] = kLongSeconds * 16000 / 1e6;
}

std::string& ten_hour_file() {
    static std::string path = [] {
        const std::string out = fixtures().dir + "/ten-hours.mp3";
        // A low bit rate keeps it small on disk (about 36 MB).
        auto run = nb::run_tool("ffmpeg",
                                {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=220:sample_rate=8000:duration=" + std::to_string(kTenHours), "-ac",
                                 "1", "-b:a", "8k", "-y", out},
                                std::nullopt, std::chrono::minutes(30));
        if (!run) throw std::runtime_error(run.error());
        return out;
    }();
    return path;
}

long g_ten_hours_peak_kb = 0;
bench::Spent g_ten_hours_spent;

// The import of the ten-hour file alone in a fresh process (this program
// started again with --import-peak-rss): its peak resident size.
void BM_ImportTenHours(benchmark::State& state) {
    const std::string file = ten_hour_file();
    for (auto _ : state) {
        const bench::Stopwatch watch;
        auto run = nb::run_process_captured(fs::read_symlink("/proc/self/exe").string(), {"--import-peak-rss", file}, std::nullopt, std::nullopt);
        g_ten_hours_spent = watch.elapsed();
        state.SetIterationTime(g_ten_hours_spent.wall);
        if (!run || run->code != 0) {
            state.SkipWithError(run ? run->stderr_text.c_str() : run.error().c_str());
            return;
        }
        g_ten_hours_peak_kb = std::atol(run->stdout_bytes.c_str());
        state.counters["peak_rss_MB"] = g_ten_hours_peak_kb * 1024 / 1e6;
    }
}

// --import-peak-rss <file>: imports the file into a new library and prints
// the process's peak resident size in kB; fails unless it was imported.
int import_and_print_peak(const std::string& file) {
    const std::string root = make_temp_dir("nimbrel-import-peak-");
    int code = 1;
    {
        auto core = nb::create_core_state(nb::app_paths_for_root(root));
        if (core) {
            nb::ApiResponse reply =
                nb::handle_api_request(*core, "POST", "/api/import/paths", {}, nb::Json{{"paths", {file}}});
            const nb::Json& results = reply.body["results"];
            if (results.size() == 1 && results[0]["status"] == "imported") code = 0;
            else std::fprintf(stderr, "%s\n", nb::json_dump(reply.body).c_str());
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%ld\n", ru.ru_maxrss);
    std::error_code ec;
    fs::remove_all(root, ec);
    return code;
}

}  // namespace

BENCHMARK(BM_ImportPaths)->Arg(160)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ToolsSideBySide)->Arg(kFloorFiles)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ToolsAloneFloor)->Arg(kFloorFiles)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_MeasureLongFileInProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WaveformTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportTenHours)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--import-peak-rss") return import_and_print_peak(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures floor = g_figures[kFloorFiles];
    for (const auto& [n, f] : g_figures) {
        if (f.import.wall <= 0) continue;
        std::printf("%d files: import %.2f s wall / %.2f s cpu (%s)", n, f.import.wall, f.import.cpu, f.load.c_str());
        if (floor.tools_side_by_side.wall > 0) {
            const double scale = static_cast<double>(n) / kFloorFiles;
            std::printf("; tools side by side%s %.2f s wall / %.2f s cpu; import / side by side %.3f (target 0.4)",
                        n == kFloorFiles ? "" : " (scaled)", floor.tools_side_by_side.wall * scale,
                        floor.tools_side_by_side.cpu * scale, f.import.wall / (floor.tools_side_by_side.wall * scale));
        }
        if (f.tools_alone.wall > 0) {
            std::printf("; tools one after another %.2f s, ratio %.3f", f.tools_alone.wall,
                        f.import.wall / f.tools_alone.wall);
        }
        std::printf("\n");
    }
    if (g_measure_rss_growth_kb != 0) {
        std::printf("in-process measure of %d s: resident growth %.2f MB\n", kLongSeconds,
                    g_measure_rss_growth_kb * 1024 / 1e6);
    }
    if (g_wave_heap_peak > 0) {
        const double pcm = kLongSeconds * 16000.0;
        std::printf("waveform of %d s: heap peak %.2f MB (%.3f x its PCM of %.2f MB), resident growth %.2f MB\n",
                    kLongSeconds, g_wave_heap_peak / 1e6, g_wave_heap_peak / pcm, pcm / 1e6,
                    g_wave_rss_growth_kb * 1024 / 1e6);
    }
    if (g_ten_hours_peak_kb > 0) {
        std::printf("import of a %d-hour MP3: peak resident size %.1f MB (limit 100), %.1f s wall / %.1f s cpu (%s)\n",
                    kTenHours / 3600, g_ten_hours_peak_kb * 1024 / 1e6, g_ten_hours_spent.wall,
                    g_ten_hours_spent.cpu, bench::load_text().c_str());
    }
    return 0;
}
