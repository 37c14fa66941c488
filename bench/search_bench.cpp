// Speed of the search box while typing: every keystroke of "rain", "door slam"
// and "ü" asks for the interface's page of 5,000 sounds in the default order,
// on libraries of 100,000 and 1,000,000 sounds seeded straight into a
// temporary database. Each keystroke is measured twice on the same file:
// "route" is the request as the interface's workers answer it, "plain_sql"
// runs the two statements the route is defined by (page and count, unchanged,
// prepared per request), mapped to the same JSON rows. "page5000" puts the
// request console's answer for a 5,000-sound page (the whole library's, and
// each word's) beside `sqlite3 -json` printing the same rows.
// "route_after_write" is the first keystroke of each word after the library
// changed, when no matches kept from earlier searches may answer;
// "warming" the readying a worker does after the first list.
//
// NIMBREL_BENCH_KEEP=<folder> keeps the seeded files there between runs.
// The process keeps and readies memory as the program's start does
// (bench::ready_memory_once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/library.h"
#include "core/router/search.h"
#include "core/transport.h"
#include "base/json_util.h"
#include "seed_library.h"

namespace {

using bench::Library;

// The library, with the memory its searches use readied as the program's
// start readies it.
Library& library(int sounds) {
    Library& lib = bench::seeded_library(sounds, "seeded");
    bench::ready_memory_once(lib);
    return lib;
}

nb::QueryMap keystroke_query(const std::string& text) {
    return {{"search", text}, {"limit", "5000"}, {"sort", "date_desc"}};
}

void BM_Route(benchmark::State& state, int sounds, std::string text) {
    Library& lib = library(sounds);
    const nb::QueryMap query = keystroke_query(text);
    std::uint64_t total = 0;
    nb::Json page;
    for (auto _ : state) {
        nb::ApiResponse r = nb::handle_api_request(lib.core, "GET", "/api/sounds", query, nb::Json());
        if (r.status != 200) {
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
            return;
        }
        total = r.body["total"].get<std::uint64_t>();
        benchmark::DoNotOptimize(r);
        page = std::move(r.body["sounds"]);  // the last one is read below
    }
    const std::size_t rows = nb::json_expanded(std::move(page)).size();
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(total);
}

// The route again, after a write that leaves every row as it was (outside
// the timing): the library has changed, so nothing kept from an earlier
// search may answer, and the matches are gathered again as on a first search.
void BM_RouteAfterWrite(benchmark::State& state, int sounds, std::string text) {
    Library& lib = library(sounds);
    const nb::QueryMap query = keystroke_query(text);
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::lock_guard<std::mutex> lock(lib.core->db_mutex);
            if (!lib.core->db.exec("UPDATE sounds SET times_played = times_played WHERE id = 1")) {
                state.SkipWithError("the write failed");
                return;
            }
        }
        state.ResumeTiming();
        nb::ApiResponse r = nb::handle_api_request(lib.core, "GET", "/api/sounds", query, nb::Json());
        if (r.status != 200) {
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}

// The warming a worker runs after the first list, from nothing kept: what
// it costs, how many keystrokes' matches it leaves kept ("kept"), and which
// (the label, broadest first).
void BM_Warming(benchmark::State& state, int sounds) {
    Library& lib = library(sounds);
    const double cpu_before = bench::process_cpu_ms(RUSAGE_SELF);
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::lock_guard<std::mutex> lock(lib.core->db_mutex);
            lib.core->match_sets = nb::MatchSets{};
        }
        state.ResumeTiming();
        nb::warm_sound_search(*lib.core);
    }
    state.counters["cpu"] = (bench::process_cpu_ms(RUSAGE_SELF) - cpu_before) / static_cast<double>(state.iterations());
    state.counters["load"] = bench::load_average();
    auto kept = lib.core->match_sets.kept;
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second->count > b.second->count; });
    std::string label;
    for (const auto& [match, set] : kept) label += (label.empty() ? "" : " ") + match;
    state.SetLabel(label);
    state.counters["kept"] = static_cast<double>(kept.size());
}

void BM_PlainSql(benchmark::State& state, int sounds, std::string text) {
    Library& lib = library(sounds);
    const nb::SoundQuery q = nb::build_sound_query(keystroke_query(text));
    std::size_t rows = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(lib.core->db_mutex);
        auto page = nb::query_json_rows(lib.core->db, q.page_sql, q.page_params);
        if (!page) {
            state.SkipWithError(page.error().c_str());
            return;
        }
        auto count = lib.core->db.prepare(q.count_sql);
        if (!count) {
            state.SkipWithError(count.error().c_str());
            return;
        }
        auto n = nb::query_count(*count, q.count_params);
        rows = page->size();
        total = n ? *n : -1;
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(total);
}

// A 5,000-sound page in the default order (of the whole library, or of a
// search), answered the way the request console answers it: the request,
// then its JSON line written in its pieces to a file (/dev/null). "cpu" is
// the processor time of the whole process per answer, its helper threads
// included; "load" the one-minute load average.
void BM_ConsolePage5000(benchmark::State& state, int sounds, std::string text) {
    Library& lib = library(sounds);
    nb::QueryMap query = {{"limit", "5000"}};
    if (!text.empty()) query["search"] = text;
    std::FILE* sink = std::fopen("/dev/null", "w");
    std::size_t bytes = 0;
    const double cpu_before = bench::process_cpu_ms(RUSAGE_SELF);
    for (auto _ : state) {
        nb::ApiResponse r = nb::handle_api_request(lib.core, "GET", "/api/sounds", query, nb::Json());
        nb::Json out = nb::Json::object();
        out["status"] = r.status;
        out["body"] = std::move(r.body);
        bytes = 0;
        nb::json_write(out, [&](std::string_view piece) {
            bytes += piece.size();
            std::fwrite(piece.data(), 1, piece.size(), sink);
        });
        std::fputc('\n', sink);
        std::fflush(sink);
    }
    state.counters["cpu"] = (bench::process_cpu_ms(RUSAGE_SELF) - cpu_before) / static_cast<double>(state.iterations());
    state.counters["load"] = bench::load_average();
    state.counters["bytes"] = static_cast<double>(bytes);
    std::fclose(sink);
}

// `sqlite3 -json` printing the same rows from the same file: the search's own
// page statement with its parameters written in. "cpu" is the sqlite3
// program's processor time per answer.
void BM_Sqlite3JsonPage5000(benchmark::State& state, int sounds, std::string text) {
    Library& lib = library(sounds);
    nb::QueryMap query = {{"limit", "5000"}};
    if (!text.empty()) query["search"] = text;
    const nb::SoundQuery q = nb::build_sound_query(query);
    std::string sql = q.page_sql;
    for (const nb::DbValue& value : q.page_params) {
        const std::size_t mark = sql.find('?');
        std::string literal;
        if (const auto* s = std::get_if<std::string>(&value)) {
            literal = "'" + *s + "'";  // the bench's own words: no quote inside
        } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
            literal = std::to_string(*n);
        }
        sql.replace(mark, 1, literal);
    }
    const std::string script = lib.dir + "/page.sql";
    if (std::FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs((sql + ";\n").c_str(), f);
        std::fclose(f);
    }
    const std::string command = "sqlite3 -json '" + lib.dir + "/data/nimbrel.db' < '" + script + "' > /dev/null";
    const double cpu_before = bench::process_cpu_ms(RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed (is the sqlite3 program installed?)");
            return;
        }
    }
    state.counters["cpu"] = (bench::process_cpu_ms(RUSAGE_CHILDREN) - cpu_before) / static_cast<double>(state.iterations());
    state.counters["load"] = bench::load_average();
}

int register_all() {
    // The allocator as the program's start sets it.
    if (!bench::env_set("NIMBREL_BENCH_GIVE_BACK")) nb::platform::keep_freed_memory();
    for (int sounds : {100000, 1000000}) {
        for (const char* word : {"rain", "door slam", "\xC3\xBC"}) {
            for (const std::string& text : bench::keystrokes(word)) {
                const std::string suffix = std::to_string(sounds) + "/\"" + text + "\"";
                benchmark::RegisterBenchmark(("route/" + suffix).c_str(), BM_Route, sounds, text)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("plain_sql/" + suffix).c_str(), BM_PlainSql, sounds, text)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            const std::string first = bench::keystrokes(word).front();
            benchmark::RegisterBenchmark(("route_after_write/" + std::to_string(sounds) + "/\"" + first + "\"").c_str(),
                                         BM_RouteAfterWrite, sounds, first)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (int sounds : {100000, 1000000}) {
        benchmark::RegisterBenchmark(("warming/" + std::to_string(sounds)).c_str(), BM_Warming, sounds)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int sounds : {100000, 1000000}) {
        for (const char* text : {"", "rain", "door slam", "\xC3\xBC"}) {
            const std::string suffix = std::to_string(sounds) + "/\"" + text + "\"";
            benchmark::RegisterBenchmark(("page5000/console/" + suffix).c_str(), BM_ConsolePage5000, sounds,
                                         std::string(text))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("page5000/sqlite3_json/" + suffix).c_str(), BM_Sqlite3JsonPage5000,
                                         sounds, std::string(text))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
