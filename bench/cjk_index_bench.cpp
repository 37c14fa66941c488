// What long text in Chinese, Japanese or Korean costs a write of the library,
// whose triggers index it a second time with each such character spaced
// apart (core/cjk_text.h): a name of 20,000, 100,000 and 350,000 characters
// saved through PATCH /api/sounds/{id}, against a Latin name of as many
// characters, and an archive of one sound with a 450 KB description put in
// place of a library. The counter ms_per_kb is the time per kilobyte of the
// text as stored (UTF-8).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/tools.h"
#include "core/transport.h"

namespace fs = std::filesystem;

namespace {

// Characters of every kind the index spaces: Han, kana, Hangul syllables.
std::string cjk_text(std::size_t chars) {
    // Each piece is one character of three bytes in UTF-8, which the reserve below and the
    // division by 3 in BM_ReplaceWithLongDescription both depend on. A piece of another length
    // would make the text miss its intended size.
    static const char* const kPieces[] = {"雨", "の", "音", "雷", "風", "海", "山", "川", "木", "ド", "ア", "빗", "소", "리"};
    std::string out;
    out.reserve(chars * 3);
    // i * 7 alone would switch between pieces 0 and 7 of the 14; i / 13 moves the pair on by one
    // every 13 characters. So i = 0 and 1 pick pieces 0 and 7, and i = 13 and 14 pick 8 and 1.
    for (std::size_t i = 0; i < chars; ++i) out += kPieces[(i * 7 + i / 13) % std::size(kPieces)];
    return out;
}

std::string latin_text(std::size_t chars) {
    static const char kWords[] = "rain on the roof of a wooden shed ";
    std::string out;
    out.reserve(chars);
    // The -1 leaves out the literal's closing zero byte, which would otherwise land in the name at
    // each repeat.
    for (std::size_t i = 0; i < chars; ++i) out += kWords[i % (sizeof kWords - 1)];
    return out;
}

nb::CoreHandle new_library(const std::string& root) {
    nb::AppPaths paths = nb::app_paths_for_root(root);
    paths.user_downloads_dir = root + "/Downloads";
    auto core = nb::create_core_state(paths);
    if (!core) throw std::runtime_error(core.error());
    return std::move(core).value();
}

// Declare it before any library that lives inside it: locals are destroyed in reverse order, so
// the folder is then removed only after the library is gone.
struct TempRoot {
    std::string dir;
    TempRoot() {
        char tmpl[] = "/tmp/nb-cjk-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
    }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One sound with a file of its own, so that an export carries it.
void add_sound(nb::CoreState& core, const std::string& tone, const std::string& description) {
    const std::string path = core.paths.library_dir + "/Foley/tone.mp3";
    fs::create_directories(core.paths.library_dir + "/Foley");
    // The copy comes before the insert because the row's file_size is read from the copied file.
    fs::copy_file(tone, path, fs::copy_options::overwrite_existing);
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto st = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, description, duration, file_size) "
        "VALUES ('tone', 'tone.mp3', ?, 'Foley', ?, 1.5, ?)");
    if (!st || !st->bind_all({path, description, static_cast<std::int64_t>(fs::file_size(path))}) || !st->run()) {
        throw std::runtime_error("insert");
    }
}

void BM_PatchName(benchmark::State& state, bool cjk) {
    const auto chars = static_cast<std::size_t>(state.range(0));
    const std::string name = cjk ? cjk_text(chars) : latin_text(chars);
    TempRoot root;
    auto core = new_library(root.dir + "/library");
    {
        // The block gives the mutex back before the requests start. std::mutex cannot be locked
        // twice by one thread, so a handler that takes it would hang if it were still held here.
        std::lock_guard<std::mutex> lock(core->db_mutex);
        // The id is set by hand because the request below addresses /api/sounds/1.
        if (!core->db.exec("INSERT INTO sounds (id, name, filename, filepath, category) VALUES "
                           "(1, 'tone', 'tone.mp3', '/nowhere/tone.mp3', 'Foley')")) {
            throw std::runtime_error("insert");
        }
    }
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        // The JSON body is built inside the timed call, so copying the long name into it is part
        // of the figure for both scripts.
        nb::ApiResponse r = nb::handle_api_request(core, "PATCH", "/api/sounds/1", {}, nb::Json{{"name", name}});
        const double s = seconds_since(t);
        if (r.status != 200) {
            state.SkipWithError(r.body.dump().c_str());
            return;
        }
        state.SetIterationTime(s);
        // name.size() counts bytes, not characters: 20,000 CJK characters are 60,000 bytes or 58.6
        // KB, so 117.2 ms would give 2 ms per KB. The Latin name of as many characters has only
        // 19.5 KB.
        state.counters["ms_per_kb"] = s * 1000 / (static_cast<double>(name.size()) / 1024);
    }
}

void BM_ReplaceWithLongDescription(benchmark::State& state) {
    // 450 * 1024 = 460,800 bytes, which divides evenly into 153,600 three-byte characters, so the
    // description has exactly this size.
    const std::size_t bytes = 450 * 1024;
    TempRoot root;
    const std::string tone = root.dir + "/tone.mp3";
    auto made = nb::run_tool("ffmpeg",
                             {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1.5", "-ac", "2", "-b:a", "128k", "-y", tone},
                             std::nullopt, std::chrono::seconds(60));
    if (!made) throw std::runtime_error(made.error());
    auto source = new_library(root.dir + "/source");
    add_sound(*source, tone, cjk_text(bytes / 3));
    // The archive is made once, outside the loop, and read by each pass.
    auto exported = nb::export_library(*source);
    if (!exported) throw std::runtime_error(exported.error());
    const std::string zip = exported->body["savedTo"].get<std::string>();
    for (auto _ : state) {
        const std::string target = root.dir + "/replaced";
        // Each pass replaces a newly made library, and neither the removal nor the creation is
        // timed.
        fs::remove_all(target);
        auto core = new_library(target);
        const auto t = std::chrono::steady_clock::now();
        auto r = nb::import_library_archive(*core, nb::ZipSource{zip, {}}, "replace");
        const double s = seconds_since(t);
        // Exactly one sound was exported, so any other count means that the import did not do the
        // work being timed.
        if (!r || (*r)["imported"] != 1) {
            state.SkipWithError(r ? "the sound was not taken over" : r.error().c_str());
            return;
        }
        state.SetIterationTime(s);
        state.counters["ms_per_kb"] = s * 1000 / (static_cast<double>(bytes) / 1024);
    }
}

}  // namespace

// The arguments count characters, so the largest case stores 1,050,000 bytes here and 350,000 in
// the Latin run.
BENCHMARK_CAPTURE(BM_PatchName, cjk, true)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(350000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PatchName, latin, false)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(350000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceWithLongDescription)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
