// The library archive against the cost of the bytes themselves: a library of
// NB_ARCHIVE_BENCH_SOUNDS sounds (2,000 by default) is exported, merged into
// an empty library and put in place of another one; the floor is copying the
// same files with `cp` and zipping the copy with `bsdtar`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/tools.h"

namespace fs = std::filesystem;

namespace {

// atoi gives 0 for text that does not start with a number, so an unset, non-numeric, zero or
// negative value all end in 2,000, while "500" gives 500. The variable is read again on each call;
// the import checks rely on it staying the same after the library was filled.
int sound_count() {
    const char* v = std::getenv("NB_ARCHIVE_BENCH_SOUNDS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 2000;
}

// A fresh library under its own root (its Downloads folder inside it too).
nb::CoreHandle new_library(const std::string& root) {
    nb::AppPaths paths = nb::app_paths_for_root(root);
    paths.user_downloads_dir = root + "/Downloads";
    auto core = nb::create_core_state(paths);
    if (!core) throw std::runtime_error(core.error());
    return std::move(core).value();
}

struct World {
    std::string dir;
    nb::CoreHandle source;
    // BM_Export sets this path and the import benchmarks read it, so it stays empty until an
    // export has succeeded.
    std::string zip;  // the last export
    // Zero means that the floor has not been measured yet; report() then leaves out the ratio.
    double floor_seconds = 0;

    World() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/nb-archive-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        source = new_library(dir + "/source");

        const std::string tone = dir + "/tone.mp3";
        auto made = nb::run_tool("ffmpeg",
                                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=1.5", "-ac", "2", "-b:a", "128k", "-y", tone},
                                 std::nullopt, std::chrono::seconds(60));
        if (!made) throw std::runtime_error(made.error());
        auto read = nb::read_whole_file(tone);
        if (!read) throw std::runtime_error(read.error());
        const std::string& bytes = *read;

        const char* categories[] = {"Foley", "Impacts", "Ambience", "UI"};
        std::lock_guard<std::mutex> lock(source->db_mutex);
        // One transaction covers all the inserts. Without it each row would be committed on its
        // own, and filling a library of thousands of sounds would take far longer.
        if (!source->db.exec("BEGIN")) throw std::runtime_error("begin");
        for (int i = 0; i < sound_count(); ++i) {
            // The sounds are dealt out in turn: number 5 has 5 % 4 = 1 and becomes
            // Impacts/sound-5.mp3.
            const std::string category = categories[i % 4];
            const std::string name = "sound-" + std::to_string(i) + ".mp3";
            const std::string path = source->paths.library_dir + "/" + category + "/" + name;
            fs::create_directories(source->paths.library_dir + "/" + category);
            // Bytes after the last frame make each file's content its own, so
            // a merge takes every one.
            const std::string content = bytes + std::string(1, '\0') + std::to_string(i);
            // The unnamed stream is closed at the end of this statement, so the file is complete
            // before its row is written. Sound 12 is the tone plus three bytes: a zero byte, "1"
            // and "2".
            std::ofstream(path, std::ios::binary) << content;
            auto st = source->db.prepare(
                "INSERT INTO sounds (name, filename, filepath, category, duration, file_size, waveform_data) "
                "VALUES (?, ?, ?, ?, 1.5, ?, '[0.5,0.25]')");
            // The stored size is that of the content with its suffix, so the row agrees with the
            // file on disk.
            if (!st || !st->bind_all({name, name, path, category, static_cast<std::int64_t>(content.size())}) ||
                !st->run()) {
                throw std::runtime_error("insert");
            }
        }
        if (!source->db.exec("COMMIT")) throw std::runtime_error("commit");
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use and kept until the program ends, so that all benchmarks share one source
// library, one archive and one floor. The set-up falls outside the times, which are set by hand.
World& world() {
    static World w;
    return w;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void run_or_throw(const std::string& program, const std::vector<std::string>& args) {
    auto r = nb::run_tool(program, args, std::nullopt, std::chrono::minutes(10));
    if (!r) throw std::runtime_error(r.error());
}

void report(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["sounds"] = sound_count();
    // An operation of 6 s against a floor of 2 s gives 3.0. The test also keeps a floor of zero
    // out of the division.
    if (world().floor_seconds > 0) state.counters["x_floor"] = seconds / world().floor_seconds;
}

void BM_FloorCopyAndZip(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const std::string out = w.dir + "/floor";
        fs::remove_all(out);
        fs::create_directories(out + "/data");
        const auto t = std::chrono::steady_clock::now();
        // The target folder must not exist yet: cp -r then makes it the copy itself, whereas it
        // would put the library one level deeper inside an existing folder. That is why only data/
        // is created above.
        run_or_throw("cp", {"-r", w.source->paths.library_dir, out + "/sfx-library"});
        run_or_throw("cp", {w.source->paths.db_path, out + "/data/nimbrel.db"});
        // -a picks the zip format from the file's ending, and -C makes the entries start at floor/
        // instead of carrying the whole temporary path.
        run_or_throw("bsdtar", {"-a", "-c", "-f", w.dir + "/floor.zip", "-C", w.dir, "floor"});
        const double s = seconds_since(t);
        // Kept for the benchmarks that run later, whose x_floor is worked out from it.
        w.floor_seconds = s;
        state.SetIterationTime(s);
        fs::remove_all(out);
        fs::remove(w.dir + "/floor.zip");
    }
    state.counters["sounds"] = sound_count();
}

void BM_Export(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        auto r = nb::export_library(*w.source);
        const double s = seconds_since(t);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // Only the newest archive is kept. On the first pass the path is still empty and there is
        // nothing to remove.
        if (!w.zip.empty()) fs::remove(w.zip);
        w.zip = r->body["savedTo"].get<std::string>();
        report(state, s);
    }
}

// Unpacking and checking alone: the part of an import that the floor measures.
void BM_ImportUnpackOnly(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const std::string root = w.dir + "/unpack";
        fs::remove_all(root);
        fs::create_directories(root);
        const auto t = std::chrono::steady_clock::now();
        auto listing = nb::list_zip(nb::ZipSource{w.zip, {}}, nb::kMaxArchiveEntries);
        auto unpacked = nb::extract_zip(nb::ZipSource{w.zip, {}}, root);
        const double s = seconds_since(t);
        // Both results are looked at after the clock was read, so the check itself costs the
        // figure nothing.
        if (!listing || !unpacked) {
            state.SkipWithError("unpack failed");
            return;
        }
        report(state, s);
        fs::remove_all(root);
    }
}

void BM_ImportMerge(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const std::string root = w.dir + "/merged";
        // A library left from an earlier pass would already hold these sounds, so each merge has
        // to start from an empty root. Creating the library comes before the clock starts and is
        // not charged to the import.
        fs::remove_all(root);
        auto core = new_library(root);
        const auto t = std::chrono::steady_clock::now();
        auto r = nb::import_library_archive(*core, nb::ZipSource{w.zip, {}}, "merge");
        const double s = seconds_since(t);
        // The count is compared as well as the result, since a merge that passed over some sounds
        // would do less work and report too short a time.
        if (!r || (*r)["imported"] != sound_count()) {
            state.SkipWithError(r ? "not every sound was merged" : r.error().c_str());
            return;
        }
        report(state, s);
        // With 2,000 sounds, an import of 4 s comes to 2 ms per sound.
        state.counters["ms_per_sound"] = s * 1000 / sound_count();
    }
}

void BM_ImportReplace(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const std::string root = w.dir + "/replaced";
        fs::remove_all(root);
        // The library being replaced is new and has had no sounds added, so the time holds no cost
        // for clearing out a large old one.
        auto core = new_library(root);
        const auto t = std::chrono::steady_clock::now();
        auto r = nb::import_library_archive(*core, nb::ZipSource{w.zip, {}}, "replace");
        const double s = seconds_since(t);
        if (!r || (*r)["imported"] != sound_count()) {
            state.SkipWithError(r ? "not every sound was taken over" : r.error().c_str());
            return;
        }
        report(state, s);
    }
}

}  // namespace

// Benchmarks run in the order they are registered, and this order matters: the floor comes first
// so that the others can show x_floor, and the export comes before the imports that read its
// archive. With manual time only the value given to SetIterationTime counts.
BENCHMARK(BM_FloorCopyAndZip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportUnpackOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportReplace)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportMerge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
