// Thirty file conversions of 5-second tones to MP3 through the conversion
// queue (route, queue, workers, probe, ffmpeg, reserved names, sidecars),
// against the same ffmpeg commands run three at a time by a shell script.
// The queue should cost less than 1.2 times the script.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/converter/convert_job.h"
#include "core/core_state.h"
#include "core/job_routes.h"
#include "core/paths.h"
#include "core/tools.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 30;

// A private temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
        // mkdtemp fills in the name inside the string's own buffer, so tmpl holds the real path
        // afterwards.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Sources {
    ScratchDir dir;
    std::vector<std::string> paths;
    Sources() {
        const std::string tone = dir.file("tone.wav");
        auto made = nb::run_process_captured(
            "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=5", tone},
            std::nullopt, std::chrono::seconds(60));
        // Two failures are told apart by the result type: no result at all, or a process that
        // ended with a code other than zero.
        if (!made || made->code != 0) {
            std::fprintf(stderr, "could not make the tone\n");
            std::abort();
        }
        fs::create_directories(dir.file("in"));
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "tone_%02d.wav", i);
            paths.push_back(dir.file("in/") + name);
            // All thirty inputs are copies of one tone under different names, so each conversion
            // has the same work to do.
            fs::copy_file(tone, paths.back());
        }
    }
};

// Both benchmarks call this before their loops, so making the files is never timed, and both
// convert the same inputs.
Sources& sources() {
    static Sources s;
    return s;
}

void BM_QueueThirtyConversions(benchmark::State& state) {
    const Sources& src = sources();
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the core, so that the folder is removed only after the core has been
        // destroyed.
        ScratchDir root;
        auto core = nb::create_core_state(nb::app_paths_for_root(root.path()));
        if (!core) {
            state.SkipWithError(core.error().c_str());
            return;
        }
        nb::Json body = {{"paths", src.paths}, {"format", "mp3"}, {"bitrate", "192"}};
        state.ResumeTiming();

        auto started = nb::start_file_conversions(*core, body);
        if (!started || started->status != 200) {
            state.SkipWithError("the route refused the conversions");
            return;
        }
        int failed = 0;
        for (;;) {
            bool all_done = true;
            {
                // The lock lasts for one look at the jobs and ends with this block, before the
                // sleep, so the workers are not kept waiting for it.
                std::lock_guard lock((*core)->converter_mutex);
                // Each look counts all jobs afresh; without the reset a failed job would be added
                // again on every round.
                failed = 0;
                (*core)->converter.jobs.for_each([&](const std::string&, const nb::ConvertJob& job) {
                    if (!nb::job_is_finished(job)) all_done = false;
                    if (job.status == "error") ++failed;
                });
                // Finished jobs are not enough: the running count must also be back at zero before
                // the pass may end.
                all_done = all_done && (*core)->converter.running == 0;
            }
            if (all_done) break;
            // The pause adds about a millisecond at most to the end of a pass, which is small
            // beside thirty conversions.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (failed > 0) {
            state.SkipWithError("a conversion failed");
            return;
        }
    }
    state.counters["files"] = kFiles;
}

// A shell script that runs the queue's ffmpeg command lines, three at a time.
std::string quote(const std::string& s) {
    // Inside single quotes the shell treats nothing as special, and only the quote itself needs
    // care: it closes the string, adds an escaped quote and opens it again. it's becomes
    // 'it'\''s', and an empty argument becomes ''.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

void BM_ShellThreeAtATime(benchmark::State& state) {
    const Sources& src = sources();
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir out;
        // Three at a time with a counter: no helper process per step.
        std::string script = "#!/bin/bash\nrunning=0\n";
        for (int i = 0; i < kFiles; ++i) {
            std::string line = "ffmpeg";
            // The format and bit rate must match those in the queue benchmark's request, or the
            // two sides would no longer do the same work.
            for (const auto& a : nb::ffmpeg_convert_args(src.paths[i], "mp3", "192", out.file(std::to_string(i) + ".mp3")))
                line += " " + quote(a);
            script += line + " >/dev/null 2>&1 &\n";
            script += "running=$((running + 1))\n";
            // After the third start running is 3, so wait -n blocks until one ffmpeg ends and the
            // count drops to 2, which lets the fourth start. wait -n is a bash feature, hence
            // /bin/bash and not sh.
            script += "if [ $running -ge 3 ]; then wait -n; running=$((running - 1)); fi\n";
        }
        // After the thirtieth start and its wait, up to two conversions are still going; this
        // waits for them.
        script += "wait\n";
        const std::string path = out.file("run.sh");
        // The unnamed stream closes at the end of the statement, so the script is fully written
        // before bash reads it.
        std::ofstream(path) << script;
        state.ResumeTiming();

        auto ran = nb::run_process_captured("/bin/bash", {path}, std::nullopt, std::chrono::minutes(5));
        if (!ran || ran->code != 0) {
            state.SkipWithError("the script failed");
            return;
        }
        state.PauseTiming();
        // A bare wait returns zero whatever its jobs returned, so the script's exit code does not
        // show a failed ffmpeg. The output files are looked for instead, with the timer stopped.
        for (int i = 0; i < kFiles; ++i) {
            if (!fs::exists(out.file(std::to_string(i) + ".mp3"))) {
                state.SkipWithError("the script made no output");
                return;
            }
        }
        state.ResumeTiming();
    }
    state.counters["files"] = kFiles;
}

// Both sides run in turns (interleaved repetitions) and are compared by their
// medians, so that load from elsewhere on the machine hits both alike.
BENCHMARK(BM_QueueThirtyConversions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);
// Real time is used because the conversions run in other processes, whose work the benchmark
// thread's processor time would not show.
BENCHMARK(BM_ShellThreeAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);

// Prints the ratio of the two runs after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Only the medians are kept, by benchmark name; the runs are then passed on so that the
        // usual table still appears.
        for (const auto& run : runs)
            if (run.aggregate_name == "median") seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double queue = 0, shell = 0;
        for (const auto& [name, t] : seconds_) {
            // Names carry endings for iterations, repetitions and the aggregate, so they are
            // matched by their beginning.
            if (name.find("BM_QueueThirtyConversions") == 0) queue = t;
            if (name.find("BM_ShellThreeAtATime") == 0) shell = t;
        }
        // If a filter left one side out, its time stays zero and no ratio is printed. Medians of
        // 6,000 and 5,000 ms give exactly 1.2, which already counts as too slow.
        if (queue > 0 && shell > 0)
            std::printf("median queue / median shell = %.3f (limit 1.2): %s\n", queue / shell,
                        queue / shell < 1.2 ? "ok" : "too slow");
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Initialize takes char**, so the added flags are writable arrays that live as long as main.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // With nine repetitions the library works out the medians that RatioReporter needs; this flag
    // keeps the single runs out of the table.
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.push_back(interleave);
    args.push_back(aggregates);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
