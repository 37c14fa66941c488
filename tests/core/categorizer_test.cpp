// The rule categoriser for titles and file names, and re-categorising a
// stored sound.
#include "core/categorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/library_identity.h"
#include "support/test_support.h"

using nb::Json;
using nb::MediaAnalysis;
using nb::MediaItem;

namespace {

const std::string kDash = " \u2014 ";  // space, em dash, space

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---- Category and subcategory -----------------------------------------------

struct RuleCase {
    std::string title;
    std::string category;
    std::string subcategory;
};

TEST(CategorizeMediaItem, RealWorldTitlesFindTheFirstMatchingRule) {
    const RuleCase cases[] = {
        {"Thunder Sound Effect HD", "Ambience", "Weather"},
        {"Door Creak SFX (free)", "Realistic", "Doors"},
        {"Epic Whoosh Transition", "Transitions", "Whoosh"},
        {"Whoosh Hit Transition", "Transitions", "Whoosh"},
        {"Stinger Sting", "Transitions", "Stinger"},
        {"Big Hit!", "Transitions", "Hit"},
        // "\bhit\b" needs a word end after "hit".
        {"Hitting the wall", "Cinematic", "Epic"},
        {"Thunder and Rain", "Ambience", "Weather"},
        // Rain is tried long before the vehicles.
        {"Rain on a Car Roof", "Ambience", "Weather"},
        {"Windows XP Error Sound", "UI / Digital", "Error"},
        {"Wind Chimes", "Ambience", "Weather"},
        {"Calm Sea at Night", "Ambience", "Nature"},
        {"Ocean Waves Relaxing", "Ambience", "Nature"},
        {"Gunshot Sound Effects - Free Download", "Realistic", "Weapons"},
        {"Crowd Cheering and Applause | Stadium Ambience 4K", "Ambience", "Crowd"},
        {"Mouse Click Sound Effect", "UI / Digital", "Click"},
        {"Clicking Sound", "Cinematic", "Epic"},
        {"UI Beep Notification", "UI / Digital", "Notification"},
        {"Car Engine Start", "Realistic", "Vehicles"},
        {"Dog Barking", "Realistic", "Animals"},
        {"Evil Laugh", "Vocals", "Laughter"},
        {"Girl Screaming", "Vocals", "Shout"},
        {"Soft Whisper ASMR", "Vocals", "Whisper"},
        {"Glass Explosion", "Realistic", "Weapons"},
        {"Footsteps on Gravel", "Foley", "Footsteps"},
        {"Factory Machine Noise", "Ambience", "Industrial"},
        // The ambience rule comes before the industrial one.
        {"Factory Ambience", "Ambience", "Nature"},
        {"Drum Roll", "Musical", "Drum Fill"},
        {"Cartoon Running Sound Effect", "Cinematic", "Epic"},
        {"", "Cinematic", "Epic"},
        // Alternatives without a leading boundary match inside words.
        {"Dripping Tap", "Realistic", "Water"},
        {"Bobcat", "Realistic", "Animals"},
        {"Screenshot", "Realistic", "Weapons"},
        // A leading boundary keeps other words out.
        {"Manslaughter", "Cinematic", "Epic"},
        // Letter case is ignored, also Unicode's (the Kelvin sign folds to k).
        {"HUGE BOOM", "Cinematic", "Boom"},
        {"Dog BAR\u212A", "Realistic", "Animals"},
        // Word boundaries are ASCII: an accented letter is no word character,
        // the underscore and digits are.
        {"\u00E9boom", "Cinematic", "Boom"},
        {"_boom", "Cinematic", "Epic"},
        {"9boom", "Cinematic", "Epic"},
    };
    for (const auto& c : cases) {
        const MediaAnalysis got = nb::categorize_media_item(MediaItem{c.title, "", {}});
        EXPECT_EQ(got.category, c.category) << "title: " << c.title;
        EXPECT_EQ(got.subcategory, c.subcategory) << "title: " << c.title;
    }
}

TEST(CategorizeMediaItem, DescriptionAndTagsTakePartInTheRules) {
    struct Case {
        MediaItem item;
        std::string category;
        std::string subcategory;
    };
    const Case cases[] = {
        {{"My recording", "captured in a quiet forest", {}}, "Ambience", "Nature"},
        {{"Clip 7", "", {"asmr", "whoosh"}}, "Transitions", "Whoosh"},
        // Title, description and tags are joined with spaces, so a word at
        // the end of one field ends there.
        {{"Big hit", "x", {}}, "Transitions", "Hit"},
        {{"Clip", "hit", {"loud"}}, "Transitions", "Hit"},
        // Rule order decides across fields, not field order.
        {{"Laugh track", "", {"boom"}}, "Cinematic", "Boom"},
    };
    for (const auto& c : cases) {
        const MediaAnalysis got = nb::categorize_media_item(c.item);
        EXPECT_EQ(got.category, c.category) << "title: " << c.item.title;
        EXPECT_EQ(got.subcategory, c.subcategory) << "title: " << c.item.title;
    }
}

TEST(CategorizeMediaItem, EveryRuleIsReachableInItsPlace) {
    // One sample text per rule: each must be caught by exactly its own rule,
    // which shows both the pattern and the deciding order.
    const char* samples[] = {
        "whoosh", "swoosh", "riser", "sting", "sweep", "transition", "boom", "drone",
        "tension", "reveal", "trailer", "cinematic", "impact", "hit", "rain", "thunder",
        "wind", "storm", "forest", "waves", "bird", "nature", "streets", "crowd",
        "ambient", "machine", "footstep", "fabric", "foley", "click", "alert", "glitch",
        "beep", "error", "ui", "button", "jingle", "drum", "cymbal", "motor",
        "reload", "door", "splash", "flame", "growl", "explode", "yell", "whisper",
        "laugh", "gasp", "clap", "vocal",
    };
    const auto& rules = nb::keyword_rules();
    ASSERT_EQ(rules.size(), std::size(samples));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const MediaAnalysis got = nb::categorize_media_item(MediaItem{samples[i], "", {}});
        EXPECT_EQ(got.category, rules[i].category) << "rule " << i + 1 << ": " << samples[i];
        EXPECT_EQ(got.subcategory, rules[i].subcategory) << "rule " << i + 1 << ": " << samples[i];
    }
}

// ---- Stem, tags and description -----------------------------------------------

struct AnalysisCase {
    MediaItem item;
    std::string stem;
    std::vector<std::string> tags;
    std::string description;
};

TEST(CategorizeMediaItem, BuildsStemTagsAndDescription) {
    const AnalysisCase cases[] = {
        {{"Epic Whoosh Transition", "", {}},
         "whoosh-transition",
         {"whoosh", "transition"},
         "Whoosh Transition" + kDash + "Transitions / Whoosh sound."},
        {{"Thunder Sound Effect HD", "", {}},
         "thunder-sound",
         {"thunder", "sound"},
         "Thunder Sound" + kDash + "Ambience / Weather sound."},
        {{"Door Creak SFX (free)", "", {}},
         "door-creak",
         {"door", "creak"},
         "Door Creak" + kDash + "Realistic / Doors sound."},
        {{"Big BOOM!! (Official Video) [HD]", "", {}},
         "big-boom",
         {"big", "boom"},
         "Big BOOM" + kDash + "Cinematic / Boom sound."},
        // A lone dash collapses into the separators and falls off the end.
        {{"Gunshot Sound Effects - Free Download", "", {}},
         "gunshot-sound",
         {"gunshot", "sound"},
         "Gunshot Sound -" + kDash + "Realistic / Weapons sound."},
        {{"", "", {}}, "untitled-sound", {}, kDash + "Cinematic / Epic sound."},
        {{"Free SFX Download HD (2024)", "", {}},
         "untitled-sound",
         {},
         kDash + "Cinematic / Epic sound."},
        // Non-ASCII letters leave the stem; words of two units are no tags.
        {{"Caf\u00E9 Ambience No 5", "", {}},
         "caf-ambience-no-5",
         {"caf", "ambience"},
         "Caf Ambience No 5" + kDash + "Ambience / Nature sound."},
        // Given tags: lower-cased and trimmed, 2 to 19 units, no stopwords,
        // whole-tag stopwords of two words, no repeats of title words.
        {{"Epic Whoosh Transition", "",
          {"SFX", " Boom ", "a", repeat("x", 20), repeat("y", 19), "WHOOSH", "sound effect",
           "ok"}},
         "whoosh-transition",
         {"whoosh", "transition", "boom", repeat("y", 19), "ok"},
         "Whoosh Transition" + kDash + "Transitions / Whoosh sound."},
        // Lengths are UTF-16 units: nine emoji are 18 units, ten are 20.
        {{"Pop", "", {repeat("\U0001F600", 9), repeat("\U0001F601", 10), "\u00C9CLAIR"}},
         "pop",
         {"pop", repeat("\U0001F600", 9), "\u00E9clair"},
         "Pop" + kDash + "Cinematic / Epic sound."},
        // Only the first six tags stay.
        {{"alpha bravo charlie delta echo foxtrot golf hotel", "", {"india"}},
         "alpha-bravo-charlie-delta-echo-foxtrot-golf-hotel",
         {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"},
         "alpha bravo charlie delta echo foxtrot golf hotel" + kDash + "Cinematic / Epic sound."},
    };
    for (const auto& c : cases) {
        const MediaAnalysis got = nb::categorize_media_item(c.item);
        EXPECT_EQ(got.file_stem, c.stem) << "title: " << c.item.title;
        EXPECT_EQ(got.tags, c.tags) << "title: " << c.item.title;
        EXPECT_EQ(got.description, c.description) << "title: " << c.item.title;
    }
}

TEST(CategorizeMediaItem, StemIsCutAtSixtyUnits) {
    struct Case {
        std::string title;
        std::string stem;
    };
    const Case cases[] = {
        {repeat("a", 100), repeat("a", 60)},
        // The cut may leave a final dash.
        {repeat("a", 59) + " bb", repeat("a", 59) + "-"},
        {repeat("a", 58) + " bcd", repeat("a", 58) + "-b"},
        {"  many   spaces -- and --- dashes  ", "many-spaces-and-dashes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::categorize_media_item(MediaItem{c.title, "", {}}).file_stem, c.stem)
            << "title: " << c.title;
    }
}

TEST(CleanMediaTitle, DropsBracketsStopwordsAndForeignCharacters) {
    struct Case {
        std::string title;
        std::string cleaned;
    };
    const Case cases[] = {
        {"Big BOOM!! (Official Video) [HD]", "Big BOOM"},
        // Stopwords are compared before punctuation goes.
        {"Free! Boom", "Free Boom"},
        {"FREE Boom NEW", "Boom"},
        // Two-word stopwords never equal one title word.
        {"High Quality boom", "High Quality boom"},
        // An unclosed bracket stays until the character filter drops it.
        {"Boom (unclosed", "Boom unclosed"},
        // The brackets need not be of one kind.
        {"[a) b", "b"},
        {"x {y> z <w}", "x z"},
        {"Caf\u00E9 Ambience", "Caf Ambience"},
        {"Rain\u3000Storm\u00A0Night", "Rain Storm Night"},
        // A dropped character between spaces leaves a double space.
        {"Boom \u2013 Hit", "Boom  Hit"},
        {"  ", ""},
        {"well-known 1080p", "well-known"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::clean_media_title(c.title), c.cleaned) << "title: " << c.title;
    }
}

TEST(TitleStopwords, HoldTheThirtyFourWords) {
    const auto& words = nb::title_stopwords();
    EXPECT_EQ(words.size(), 34u);
    for (auto word : words) {
        // Every stopword disappears from a title, however it is written.
        std::string upper(word);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (word.find(' ') == std::string_view::npos) {
            EXPECT_EQ(nb::clean_media_title("keep " + upper), "keep") << word;
        }
        // And every one, two-word ones included, is refused as a given tag.
        EXPECT_EQ(nb::categorize_media_item(MediaItem{"", "", {upper}}).tags,
                  std::vector<std::string>{})
            << word;
    }
}

TEST(CategorizeFileName, ReadsTheNameWithoutItsLastExtension) {
    struct Case {
        std::string file;
        std::string stem;
        std::string category;
        std::string subcategory;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"Door_Slam-02.wav", "door-slam-02", "Realistic", "Doors", {"door", "slam"}},
        {"door_slam-02.mp3", "door-slam-02", "Realistic", "Doors", {"door", "slam"}},
        // Only the last extension goes.
        {"rain.loop.mp3", "rainloop", "Ambience", "Weather", {"rainloop"}},
        {"whoosh", "whoosh", "Transitions", "Whoosh", {"whoosh"}},
        {".mp3", "untitled-sound", "Cinematic", "Epic", {}},
        // Letters of every script stay, composed and lower-cased; a link's
        // title keeps ASCII only (see CleanMediaTitle).
        {"폭발 소리_0.mp3", "폭발-소리-0", "Cinematic", "Epic", {}},
        {"Ga\u0301la ÅNGSTRÖM.wav", "gála-ångström", "Cinematic", "Epic", {"gála", "ångström"}},
        {"", "untitled-sound", "Cinematic", "Epic", {}},
    };
    for (const auto& c : cases) {
        const MediaAnalysis got = nb::categorize_file_name(c.file);
        EXPECT_EQ(got.file_stem, c.stem) << "file: " << c.file;
        EXPECT_EQ(got.category, c.category) << "file: " << c.file;
        EXPECT_EQ(got.subcategory, c.subcategory) << "file: " << c.file;
        EXPECT_EQ(got.tags, c.tags) << "file: " << c.file;
    }
}

// ---- Re-categorising a stored sound -----------------------------------------------

class RecategorizeSound : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<nb::CoreState>();
        auto db = nb::open_library_db(dir.file("data/nimbrel.db"));
        ASSERT_TRUE(db) << db.error();
        core->db = std::move(*db);
        // As the program does when it opens its library.
        nb::remember_library_read(*core);
    }

    std::int64_t insert(const std::string& filename, const nb::DbValue& youtube_title,
                        const nb::DbValue& description, const std::string& tags) {
        auto stmt = core->db.prepare(
            "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, "
            "description, youtube_title, updated_at) "
            "VALUES ('Original Name', ?, ?, 'Foley', 'Props', ?, ?, ?, '2000-01-01 00:00:00')");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all({filename, "/lib/" + filename, tags, description, youtube_title}));
        EXPECT_TRUE(stmt->run());
        return core->db.last_insert_rowid();
    }

    std::vector<std::int64_t> fts_ids(const std::string& query) {
        std::vector<std::int64_t> ids;
        auto stmt = core->db.prepare("SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ? ORDER BY rowid");
        EXPECT_TRUE(stmt) << stmt.error();
        if (!stmt) return ids;
        EXPECT_TRUE(stmt->bind(1, query));
        while (true) {
            auto row = stmt->step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) break;
            ids.push_back(stmt->column_int64(0));
        }
        return ids;
    }

    nb::test::TempDir dir;
    nb::CoreHandle core;
};

TEST_F(RecategorizeSound, OverwritesTheRowAndTheFullTextIndex) {
    struct Case {
        std::string filename;
        nb::DbValue youtube_title;
        nb::DbValue description;
        std::string tags;
        std::string name;
        std::string category;
        std::string subcategory;
        Json tags_out;
        std::string description_out;
    };
    const Case cases[] = {
        // Without a source title the file name decides.
        {"Door_Slam-02.mp3", nb::DbNull{}, nb::DbNull{}, "[\"oldtag\"]", "door slam 02",
         "Realistic", "Doors", Json::array({"door", "slam"}),
         "Door Slam 02" + kDash + "Realistic / Doors sound."},
        // An empty source title counts as none.
        {"Boom_Final.mp3", std::string(), std::string("oldword"), "[]", "boom final",
         "Cinematic", "Boom", Json::array({"boom", "final"}),
         "Boom Final" + kDash + "Cinematic / Boom sound."},
        // A source title brings the stored description and the text tags;
        // other tag elements are skipped.
        {"a1.mp3", std::string("Thunder Sound Effect HD"), std::string("Heavy storm"),
         "[\"nature\", 12345, null, \"Rain\"]", "thunder sound", "Ambience", "Weather",
         Json::array({"thunder", "sound", "nature", "rain"}),
         "Thunder Sound" + kDash + "Ambience / Weather sound."},
        // Tags that are no JSON array give no tags.
        {"a2.mp3", std::string("(Official) [HD]"), nb::DbNull{}, "oops", "untitled sound",
         "Cinematic", "Epic", Json::array(), kDash + "Cinematic / Epic sound."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        const std::int64_t id = insert(c.filename, c.youtube_title, c.description, c.tags);

        auto reply = nb::recategorize_sound(core, id);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, 200);
        const Json& body = reply->body;
        EXPECT_EQ(body["id"], id);
        EXPECT_EQ(body["name"], c.name);
        EXPECT_EQ(body["category"], c.category);
        EXPECT_EQ(body["subcategory"], c.subcategory);
        EXPECT_EQ(body["tags"], c.tags_out);
        EXPECT_EQ(body["description"], c.description_out);
        EXPECT_NE(body["updated_at"], "2000-01-01 00:00:00");
        EXPECT_EQ(body["filename"], c.filename);

        // The stored tags are compact JSON text.
        auto stmt = core->db.prepare("SELECT tags FROM sounds WHERE id = ?");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind(1, id));
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(stmt->column_text(0), nb::json_dump(c.tags_out));

        // The full-text index follows the new values and forgets the old ones.
        auto holds_id = [&](const std::string& query) {
            const auto ids = fts_ids(query);
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        EXPECT_TRUE(holds_id("name:\"" + c.name + "\""));
        EXPECT_TRUE(holds_id("category:\"" + c.category + "\""));
        EXPECT_TRUE(holds_id("description:\"" + c.subcategory + " sound\""));
        EXPECT_EQ(fts_ids("name:\"Original Name\""), std::vector<std::int64_t>{});
        EXPECT_EQ(fts_ids("category:Foley"), std::vector<std::int64_t>{});
    }
    EXPECT_EQ(fts_ids("oldtag"), std::vector<std::int64_t>{});
    EXPECT_EQ(fts_ids("oldword"), std::vector<std::int64_t>{});
}

TEST_F(RecategorizeSound, UnknownIdAnswersNotFound) {
    insert("boom.mp3", nb::DbNull{}, nb::DbNull{}, "[]");
    for (std::int64_t id : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{999}}) {
        auto reply = nb::recategorize_sound(core, id);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, 404) << id;
        EXPECT_EQ(reply->body, Json({{"error", "Sound not found"}})) << id;
    }
}

TEST_F(RecategorizeSound, DatabaseFailureIsTheRouteError) {
    auto memory = nb::Database::open_memory();
    ASSERT_TRUE(memory);
    core->db = std::move(*memory);  // no schema: every statement fails
    nb::remember_library_read(*core);  // the one this program read
    auto reply = nb::recategorize_sound(core, 1);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("no such table: sounds"), std::string::npos) << reply.error();
}

}  // namespace
