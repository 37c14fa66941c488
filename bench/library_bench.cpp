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

namespace {

constexpr int kSounds = 100000;

struct CategoryWords {
    const char* category;
    std::array<const char*, 4> subcategories;
    std::array<const char*, 8> nouns;
};

const std::array<CategoryWords, 8> kWords = {{
    {"Ambience", {"Nature", "Urban", "Weather", "Interior"},
     {"Rain", "Forest", "City Traffic", "Wind", "Office Room", "Crowd Murmur", "Ocean Waves", "Night Crickets"}},
    {"Foley", {"Footsteps", "Cloth", "Props", "Impacts"},
     {"Footsteps Gravel", "Cloth Rustle", "Paper Crumple", "Keys Jingle", "Body Fall", "Cup Set Down",
      "Zipper", "Chair Creak"}},
    {"Transitions", {"Whoosh", "Riser", "Hit", "Sweep"},
     {"Whoosh", "Swoosh", "Riser", "Reverse Hit", "Stinger", "Sweep", "Air Pass", "Tape Stop"}},
    {"Cinematic", {"Boom", "Drone", "Tension", "Trailer"},
     {"Boom", "Drone", "Tension Bed", "Reveal", "Trailer Hit", "Braam", "Sub Drop", "Impact"}},
    {"UI / Digital", {"Click", "Notification", "Glitch", "Beep"},
     {"Button Click", "Notification", "Glitch", "Beep", "Error Tone", "Success Chime", "Typing", "Scanner"}},
    {"Musical", {"Sting", "Jingle", "Accent", "Cymbal"},
     {"Piano Sting", "Jingle", "Brass Accent", "Drum Fill", "Cymbal Swell", "Harp Gliss", "Synth Stab",
      "Bell Hit"}},
    {"Realistic", {"Vehicles", "Weapons", "Doors", "Water"},
     {"Car Pass By", "Gunshot", "Door Slam", "Water Splash", "Fire Crackle", "Dog Bark", "Engine Idle",
      "Helicopter"}},
    {"Vocals", {"Shout", "Whisper", "Laughter", "Gasp"},
     {"Shout", "Whisper", "Crowd Cheer", "Laughter", "Gasp", "Scream", "Sigh", "Breath"}},
}};

const std::array<const char*, 16> kAdjectives = {"Heavy", "Soft",   "Distant", "Close",  "Metallic", "Wooden",
                                                 "Deep",  "Bright", "Short",   "Long",   "Dark",     "Airy",
                                                 "Wet",   "Dry",    "Punchy",  "Subtle"};
const std::array<const char*, 20> kTags = {"loud",    "quiet",    "outdoor", "indoor",  "stereo",
                                           "mono",    "loop",     "one-shot", "layered", "processed",
                                           "natural", "hi-fi",    "lo-fi",   "tail",    "dry",
                                           "wet",     "cinematic", "game",   "trailer", "ambient"};
// Rare enough for a selective search: about 1 sound in 2,000 carries it.
constexpr const char* kRareWord = "glockenspiel";

std::string waveform_text(std::mt19937& rng) {
    std::uniform_int_distribution<int> hundredths(0, 100);
    std::string out = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) out += ',';
        const int v = hundredths(rng);
        if (v == 0) out += '0';
        else if (v == 100) out += '1';
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, v % 10 == 0 ? "0.%d" : "0.%02d", v % 10 == 0 ? v / 10 : v);
            out += buf;
        }
    }
    out += ']';
    return out;
}

std::string timestamp(std::mt19937& rng) {
    std::uniform_int_distribution<int> month(1, 12), day(1, 28), hour(0, 23), minute(0, 59);
    std::uniform_int_distribution<int> year(2023, 2024);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year(rng), month(rng), day(rng), hour(rng),
                  minute(rng), minute(rng));
    return buf;
}

struct Library {
    std::string dir;
    nb::CoreHandle core = std::make_shared<nb::CoreState>();
    ~Library() {
        core.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

void fail(const std::string& what) {
    std::fprintf(stderr, "library_bench: %s\n", what.c_str());
    std::exit(1);
}

std::unique_ptr<Library> build_library() {
    auto lib = std::make_unique<Library>();
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("could not create a temporary folder");
    lib->dir = pattern;
    auto db = nb::open_library_db(lib->dir + "/data/nimbrel.db");
    if (!db) fail(db.error());
    lib->core->db = std::move(db).value();
    nb::Database& conn = lib->core->db;

    if (auto st = conn.exec("BEGIN"); !st) fail(st.error());
    auto insert = conn.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
        "file_size, waveform_data, times_played, last_played_at, is_favorite, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) fail(insert.error());

    std::mt19937 rng(20240501);
    std::uniform_int_distribution<int> pick8(0, 7), pick4(0, 3), pick16(0, 15), pick20(0, 19), tag_count(1, 4);
    std::uniform_int_distribution<int> percent(0, 99), take(1, 99), plays(1, 40), rare(0, 1999);
    std::lognormal_distribution<double> length(1.2, 1.1);
    for (int i = 1; i <= kSounds; ++i) {
        const auto& words = kWords[pick8(rng)];
        std::string name = std::string(kAdjectives[pick16(rng)]) + " " + words.nouns[pick8(rng)];
        if (rare(rng) == 0) name += std::string(" ") + kRareWord;
        name += " " + std::to_string(take(rng));
        std::string tags = "[";
        const int n_tags = tag_count(rng);
        for (int t = 0; t < n_tags; ++t) {
            if (t) tags += ',';
            tags += std::string("\"") + kTags[pick20(rng)] + "\"";
        }
        tags += "]";
        const std::string file = "sound_" + std::to_string(i) + ".mp3";
        const double duration = std::min(600.0, std::round(length(rng) * 1000.0) / 1000.0);
        const bool played = percent(rng) < 30;
        const std::string created = timestamp(rng);
        std::vector<nb::DbValue> values = {
            name,
            file,
            "/home/user/Nimbrel/sfx-library/" + file,
            std::string(words.category),
            std::string(words.subcategories[pick4(rng)]),
            tags,
            std::string("Recorded for the library: ") + words.nouns[pick8(rng)],
            duration,
            std::int64_t{20000 + i * 7 % 900000},
            waveform_text(rng),
            std::int64_t{played ? plays(rng) : 0},
            played ? nb::DbValue(timestamp(rng)) : nb::DbValue(nb::DbNull{}),
            std::int64_t{percent(rng) < 5 ? 1 : 0},
            created,
            created,
        };
        if (auto st = insert->bind_all(values); !st) fail(st.error());
        if (auto st = insert->run(); !st) fail(st.error());
        insert->reset();
    }
    *insert = nb::Statement();
    if (auto st = conn.exec("COMMIT"); !st) fail(st.error());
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
        const auto& list = r.body.contains("sounds") ? r.body["sounds"] : r.body.begin().value();
        items = list.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = static_cast<double>(items);
}

void BM_SearchSelective(benchmark::State& state) {
    run_get(state, "/api/sounds", {{"search", kRareWord}});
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

BENCHMARK(BM_SearchSelective)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Categories)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmartCollections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Page5000Serialised)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
