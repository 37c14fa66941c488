#pragma once
// A large library seeded straight into the database: realistic names, tags,
// play data and 200-point waveforms, the same rows for the same count on every
// run. Words share their first letters as a real library's do: "r" matches
// every sound (each description is "Recorded for the library: ..."), and
// "rain" about one in nine (Rainy, Rain, Rainforest). Shared by the benchmarks of the list and search queries.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/db.h"
#include "core/library.h"
#include "core/safety.h"
#include "platform/memory.h"

namespace bench {

struct CategoryWords {
    const char* category;
    std::array<const char*, 4> subcategories;
    std::array<const char*, 8> nouns;
};

inline const std::array<CategoryWords, 8> kWords = {{
    {"Ambience", {"Nature", "Urban", "Weather", "Interior"},
     {"Rain", "Rainforest", "City Traffic", "Wind", "Office Room", "Crowd Murmur", "Ocean Waves", "Night Crickets"}},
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

inline const std::array<const char*, 16> kAdjectives = {"Heavy", "Soft",   "Distant", "Close",  "Metallic",
                                                        "Wooden", "Deep",  "Bright",  "Short",  "Long",
                                                        "Dark",  "Airy",   "Rainy",   "Dry",    "Punchy",
                                                        "Subtle"};
inline const std::array<const char*, 20> kTags = {"loud",    "quiet",    "outdoor", "indoor",  "stereo",
                                                  "mono",    "loop",     "one-shot", "layered", "processed",
                                                  "natural", "hi-fi",    "lo-fi",   "tail",    "dry",
                                                  "wet",     "cinematic", "game",   "trailer", "ambient"};
// Words of other scripts, stored decomposed as imported names are (the
// compatibility decomposition of "Türknall", "Geräusch", "빗소리", "ドア").
inline const std::array<const char*, 4> kForeignWords = {
    "Tu\xCC\x88rknall", "Gera\xCC\x88usch", "\xE1\x84\x87\xE1\x85\xB5\xE1\x86\xBA\xE1\x84\x89\xE1\x85\xA9\xE1\x84\x85\xE1\x85\xB5",
    "\xE3\x83\x88\xE3\x82\x99\xE3\x82\xA2"};
// Rare enough for a selective search: about 1 sound in 2,000 carries it.
inline constexpr const char* kRareWord = "glockenspiel";

inline void fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// How the seeded sounds are named (NIMBREL_BENCH_SHAPE):
//  - "seeded" (the default): the mixed library above, with descriptions,
//    tags and a word of another script in about one name in ten;
//  - "words8": two of eight English words and a number, no word starting
//    with "e", without tags or descriptions;
//  - "korean": two Korean words and a number, the commonest words far more
//    common than the rest, stored decomposed as imported names are, without
//    tags or descriptions.
// Every shape keeps the mixed library's categories, plays, dates and
// waveforms. Each is kept in a folder of its own ("<shape>-<count>").
enum class NameShape { Mixed, EightWords, Korean };

inline const std::array<const char*, 8> kEightWords = {"Rain", "Door", "Wind",    "Glass",
                                                       "Metal", "Thunder", "Bird", "Crowd"};
// Sound words, the commonest first: the name takes the k-th with a weight of
// 1 / (k + 1), as a real library repeats a few words far more than the rest.
inline const std::array<const char*, 24> kKoreanWords = {
    "빗소리", "문", "바람", "발소리", "천둥", "유리", "금속", "새소리", "박수", "폭발", "물방울", "자동차",
    "기차", "종소리", "비명", "웃음", "파도", "불꽃", "총소리", "개", "고양이", "시계", "전화", "키보드"};

inline NameShape name_shape() {
    const char* shape = std::getenv("NIMBREL_BENCH_SHAPE");
    const std::string name = shape ? shape : "";
    if (name.empty() || name == "seeded") return NameShape::Mixed;
    if (name == "words8") return NameShape::EightWords;
    if (name == "korean") return NameShape::Korean;
    fail("NIMBREL_BENCH_SHAPE is one of seeded, words8 and korean, not \"" + name + "\"");
    return NameShape::Mixed;
}

// The folder name of a library of `name` in the shape asked for.
inline std::string shape_folder(const std::string& name) {
    switch (name_shape()) {
        case NameShape::EightWords: return "words8";
        case NameShape::Korean: return "korean";
        case NameShape::Mixed: break;
    }
    return name;
}

inline std::string waveform_text(std::mt19937& rng) {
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

inline std::string timestamp(std::mt19937& rng) {
    std::uniform_int_distribution<int> month(1, 12), day(1, 28), hour(0, 23), minute(0, 59);
    std::uniform_int_distribution<int> year(2023, 2024);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year(rng), month(rng), day(rng), hour(rng),
                  minute(rng), minute(rng));
    return buf;
}

// Inserts `count` sounds in one transaction, named as `shape` says. With
// `foreign_words`, about one mixed name in ten also carries a word of
// another script.
inline void seed_sounds(nb::Database& conn, int count, bool foreign_words = false,
                        NameShape shape = NameShape::Mixed) {
    if (auto st = conn.exec("BEGIN"); !st) fail(st.error());
    auto insert = conn.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
        "file_size, waveform_data, times_played, last_played_at, is_favorite, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) fail(insert.error());

    std::mt19937 rng(20240501);
    std::mt19937 foreign_rng(7);
    std::uniform_int_distribution<int> pick8(0, 7), pick4(0, 3), pick16(0, 15), pick20(0, 19), tag_count(1, 4);
    std::uniform_int_distribution<int> percent(0, 99), take(1, 99), plays(1, 40), rare(0, 1999);
    std::lognormal_distribution<double> length(1.2, 1.1);
    std::vector<std::string> korean;
    std::vector<double> korean_weights;
    for (std::size_t k = 0; k < kKoreanWords.size(); ++k) {
        korean.push_back(nb::nfkd(kKoreanWords[k]));
        korean_weights.push_back(1.0 / static_cast<double>(k + 1));
    }
    std::discrete_distribution<std::size_t> pick_korean(korean_weights.begin(), korean_weights.end());
    std::mt19937 shape_rng(11);
    for (int i = 1; i <= count; ++i) {
        const auto& words = kWords[pick8(rng)];
        std::string name = std::string(kAdjectives[pick16(rng)]) + " " + words.nouns[pick8(rng)];
        if (rare(rng) == 0) name += std::string(" ") + kRareWord;
        if (foreign_words && percent(foreign_rng) < 10) name += std::string(" ") + kForeignWords[pick4(foreign_rng)];
        name += " " + std::to_string(take(rng));
        if (shape == NameShape::EightWords) {
            name = std::string(kEightWords[pick8(shape_rng)]) + " " + kEightWords[pick8(shape_rng)] + " " +
                   std::to_string(take(shape_rng));
        } else if (shape == NameShape::Korean) {
            name = korean[pick_korean(shape_rng)] + " " + korean[pick_korean(shape_rng)] + " " +
                   std::to_string(take(shape_rng));
        }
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
        std::string description = std::string("Recorded for the library: ") + words.nouns[pick8(rng)];
        if (shape != NameShape::Mixed) {
            tags = "[]";
            description.clear();
        }
        std::vector<nb::DbValue> values = {
            name,
            file,
            "/home/user/Nimbrel/sfx-library/" + file,
            std::string(words.category),
            std::string(words.subcategories[pick4(rng)]),
            tags,
            description,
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
}

// A temporary library of its own, removed at the end unless kept.
struct Library {
    std::string dir;
    bool keep = false;
    nb::CoreHandle core = std::make_shared<nb::CoreState>();
    ~Library() {
        core.reset();
        std::error_code ec;
        if (!keep && !dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

inline std::unique_ptr<Library> build_library(int sounds, const std::string& name) {
    auto lib = std::make_unique<Library>();
    if (const char* keep = std::getenv("NIMBREL_BENCH_KEEP"); keep && *keep) {
        lib->keep = true;
        lib->dir = std::string(keep) + "/" + shape_folder(name) + "-" + std::to_string(sounds);
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) fail("could not create a temporary folder");
        lib->dir = pattern;
    }
    const std::string path = lib->dir + "/data/nimbrel.db";
    const bool seeded = std::filesystem::exists(path);
    auto db = nb::open_library_db(path);
    if (!db) fail(db.error());
    lib->core->db = std::move(db).value();
    if (!seeded) seed_sounds(lib->core->db, sounds, true, name_shape());
    return lib;
}

// One seeded library per count for the whole run (NIMBREL_BENCH_KEEP=<folder>
// keeps it there between runs, in "<name>-<count>", or "<shape>-<count>"
// for a shape other than the mixed one).
inline Library& seeded_library(int sounds, const std::string& name) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<Library>> libraries;
    std::lock_guard<std::mutex> lock(mutex);
    auto& lib = libraries[sounds];
    if (!lib) lib = build_library(sounds, name);
    return *lib;
}

inline bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Readies the memory a search of `lib` uses as the program's start does
// (platform::ready_memory_for_reading), once per process; the ms it took, or
// 0 when done before. NIMBREL_BENCH_UNREADY=1 (or NIMBREL_BENCH_GIVE_BACK=1)
// leaves it unready, for comparison.
inline double ready_memory_once(const Library& lib) {
    static bool done = false;
    if (done || env_set("NIMBREL_BENCH_GIVE_BACK") || env_set("NIMBREL_BENCH_UNREADY")) return 0;
    done = true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(lib.dir + "/data/nimbrel.db", ec);
    if (ec) return 0;
    const auto t = std::chrono::steady_clock::now();
    nb::platform::ready_memory_for_reading(size);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Processor time (user and system) in ms of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double process_cpu_ms(int who) {
    rusage use{};
    getrusage(who, &use);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

// The one-minute load average, to read beside wall times.
inline double load_average() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// What the search box holds after each keystroke of `word`: whole UTF-8
// characters only, as one keystroke types one character.
inline std::vector<std::string> keystrokes(const std::string& word) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < word.size()) {
        ++i;
        while (i < word.size() && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) ++i;
        out.push_back(word.substr(0, i));
    }
    return out;
}

}  // namespace bench

