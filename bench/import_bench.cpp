// Speed of file imports against their floor: 200 five-second MP3s imported
// through POST /api/import/paths, beside the same ffprobe and ffmpeg commands
// run alone on the same files, one after the other and side by side on every
// core. Also the memory that the waveform of a
// ten-minute file holds at its peak, beside the size of its 8 kHz PCM.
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
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/media_analysis.h"
#include "core/paths.h"
#include "core/tools.h"
#include "core/transport.h"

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

constexpr int kFiles = 200;
constexpr int kSeconds = 5;
constexpr int kLongSeconds = 600;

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
        std::vector<std::thread> workers;
        std::atomic<int> next{0};
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++) make_tone(out.files[i], 200 + 7 * i, kSeconds);
            });
        }
        for (auto& t : workers) t.join();
        out.long_file = out.dir + "/ten-minutes.mp3";
        make_tone(out.long_file, 330, kLongSeconds);
        return out;
    }();
    return f;
}

double g_import_per_file = 0;
double g_floor_per_file = 0;

void BM_ImportPaths200(benchmark::State& state) {
    Fixtures& f = fixtures();
    nb::Json paths = nb::Json::array();
    for (const auto& p : f.files) paths.push_back(p);
    const nb::Json body = {{"paths", paths}};
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = make_temp_dir("nimbrel-import-lib-");
        auto core = nb::create_core_state(nb::app_paths_for_root(root));
        if (!core) {
            state.SkipWithError(core.error().c_str());
            break;
        }
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        nb::ApiResponse reply = nb::handle_api_request(*core, "POST", "/api/import/paths", {}, body);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        int imported = 0;
        for (const auto& r : reply.body["results"]) imported += r["status"] == "imported";
        if (imported != kFiles) state.SkipWithError("not every file was imported");
        core->reset();
        std::error_code ec;
        fs::remove_all(root, ec);
        state.ResumeTiming();
    }
    g_import_per_file = total / static_cast<double>(state.iterations()) / kFiles;
    state.counters["ms_per_file"] = g_import_per_file * 1000;
}

// The same two commands per file, captured the same way, and nothing else.
void BM_ToolsAloneFloor200(benchmark::State& state) {
    Fixtures& f = fixtures();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& p : f.files) {
            auto probe = nb::run_process_captured("ffprobe", nb::probe_duration_args(p, false), std::nullopt,
                                                  std::nullopt);
            auto wave = nb::run_process_captured("ffmpeg", nb::waveform_args(p), std::nullopt, std::nullopt);
            benchmark::DoNotOptimize(probe);
            benchmark::DoNotOptimize(wave);
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_floor_per_file = total / static_cast<double>(state.iterations()) / kFiles;
    state.counters["ms_per_file"] = g_floor_per_file * 1000;
}

double g_side_by_side_per_file = 0;

// The same two commands per file run side by side on every core, as
// `xargs -P` runs them: the floor that starting processes leaves.
void BM_ToolsSideBySide200(benchmark::State& state) {
    Fixtures& f = fixtures();
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    double total = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"-c",
                                         "printf '%s\\0' \"$@\" | xargs -0 -P " + cores +
                                             " -I{} sh -c 'ffprobe -v error -show_entries format=duration -of "
                                             "default=noprint_wrappers=1:nokey=1 \"$1\" >/dev/null; ffmpeg -i \"$1\" "
                                             "-ar 8000 -c:a pcm_s16le -f wav -y pipe:1 >/dev/null 2>&1' _ {}",
                                         "sh"};
        args.insert(args.end(), f.files.begin(), f.files.end());
        auto start = std::chrono::steady_clock::now();
        auto run = nb::run_process_captured("/bin/sh", args, std::nullopt, std::nullopt);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!run || run->code != 0) state.SkipWithError("xargs failed");
    }
    g_side_by_side_per_file = total / static_cast<double>(state.iterations()) / kFiles;
    state.counters["ms_per_file"] = g_side_by_side_per_file * 1000;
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
        g_measure_rss_growth_kb = rss_growth_kb_in_child([&] { return nb::measure_media(f.long_file).peaks.has_value(); });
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

}  // namespace

BENCHMARK(BM_ImportPaths200)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ToolsAloneFloor200)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ToolsSideBySide200)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MeasureLongFileInProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WaveformTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_import_per_file > 0 && g_floor_per_file > 0) {
        std::printf("import per file %.1f ms, tools alone %.1f ms, ratio %.3f (limit 1.3)\n",
                    g_import_per_file * 1000, g_floor_per_file * 1000, g_import_per_file / g_floor_per_file);
    }
    if (g_import_per_file > 0 && g_side_by_side_per_file > 0) {
        std::printf("tools side by side on every core %.1f ms a file; import / side by side %.3f (target 0.4)\n",
                    g_side_by_side_per_file * 1000, g_import_per_file / g_side_by_side_per_file);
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
    return 0;
}
