// What the warming after start readies: the first keystrokes whose matches
// are the most of the library's sounds, whatever script its words are in.
#include "core/router/warming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/core_state.h"
#include "core/library.h"
#include "core/safety.h"
#include "support/test_support.h"

namespace nb {
namespace {

// Words and how often a name carries each, drawn independently: "über" and
// "unter" are told apart by the search box but not by the index, which
// drops the marks. Every sound is in the category "Foley".
const std::vector<std::pair<std::string, double>> kWordShares = {
    {"빗소리", 0.5}, {"Über", 0.3}, {"ドア", 0.22}, {"Rain", 0.15}, {"Дождь", 0.1},
    {"unter", 0.1}, {"wind", 0.08}, {"雨音", 0.05}, {"xylo", 0.02},
};

// `sounds` sounds with ids `id_step` apart, named from kWordShares and
// stored decomposed, as imports store names.
void seed(Database& db, int sounds, std::int64_t id_step) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    ASSERT_TRUE(db.exec("BEGIN").ok());
    auto insert = db.prepare(
        "INSERT INTO sounds (id, name, filename, filepath, category, waveform_data) VALUES (?, ?, ?, ?, 'Foley', '[0]')");
    ASSERT_TRUE(insert.ok()) << insert.error();
    for (int i = 1; i <= sounds; ++i) {
        std::string name;
        for (const auto& [word, share] : kWordShares) {
            if (draw(rng) < share) name += (name.empty() ? "" : " ") + word;
        }
        if (name.empty()) name = "-";
        const std::string file = "s" + std::to_string(i) + ".mp3";
        ASSERT_TRUE(insert->bind_all({std::int64_t{i} * id_step, nfkd(name), file, "/lib/" + file}).ok());
        ASSERT_TRUE(insert->run().ok()) << db.error_text();
        insert->reset();
    }
    *insert = Statement();
    ASSERT_TRUE(db.exec("COMMIT").ok());
}

void open_seeded(CoreState& core, const test::TempDir& dir, int sounds, std::int64_t id_step) {
    auto db = open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db.ok()) << db.error();
    core.db = std::move(db).value();
    ASSERT_NO_FATAL_FAILURE(seed(core.db, sounds, id_step));
}

TEST(FirstKeystroke, IsTheFirstCharacterAsTypedComposedAndInLowerCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"Rain", "r"},
        {nfkd("Über"), "ü"},
        {nfkd("빗소리"), "빗"},  // a syllable stored as its three jamo
        {nfkd("ドア"), "ド"},    // a kana and its voicing mark
        {"Дождь", "д"},
        {"ｒａｉｎ", "ｒ"},
        {"雨音", "雨"},
        {"किताब", "क"},  // a consonant, and its vowel sign typed after it
        {"42", "4"},
        {"", ""},
    };
    for (const auto& [word, key] : cases) EXPECT_EQ(first_keystroke(word), key) << word;
}

// Whether every sound is read or a sample spread over the ids, the library's
// broadest first keystrokes come first, those the index cannot tell apart
// ("ü" and "u") side by side.
TEST(BroadestFirstKeystrokes, AreTheLibrarysOwnInAnyScript) {
    struct Case {
        const char* label;
        int sounds;
        std::int64_t id_step;
    };
    const Case cases[] = {
        {"fewer sounds than the sample", 400, 1},
        {"sampled, ids in a row", 2000, 1},
        {"sampled, ids far apart", 2000, 997},
    };
    const std::vector<std::string> expected = {"f", "빗", "ü", "u", "ド", "r"};
    for (const Case& c : cases) {
        test::TempDir dir;
        CoreState core;
        ASSERT_NO_FATAL_FAILURE(open_seeded(core, dir, c.sounds, c.id_step));
        auto keys = broadest_first_keystrokes(core.db, 512, expected.size());
        ASSERT_TRUE(keys.ok()) << c.label << ": " << keys.error();
        EXPECT_EQ(*keys, expected) << c.label;
    }
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_seeded(core, dir, 0, 1));
    auto none = broadest_first_keystrokes(core.db, 512, 6);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->empty()) << "an empty library has no keystroke to warm";
}

}  // namespace
}  // namespace nb
