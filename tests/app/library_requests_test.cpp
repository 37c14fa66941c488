// The interface's library requests: the list query of each view, the filter
// test, favourites against a real library, the import poll order and the MP3
// path walk.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/model/app.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "core/router/match_sets.h"
#include "core/router/search.h"
#include "app_fixture.h"

using namespace nb;
using nb::test::AppFixture;

// Sends the interface's library requests through an AppFixture, whose backend reaches a core with
// a database, and checks what the App holds afterwards. reload_sounds raises app.generation and
// sends a list tagged with it; f.apply(n) handles the next n replies, while f.receive(n) hands
// them over untouched for a test to inspect and pass to handle_api_response. The tests on
// overlapping lists hold the database mutex or the gate's turn, so that the order of events is
// fixed before the workers go on. Others check plain functions of the App, such as the query
// pairs, the filter test and the MP3 walk.
TEST(LibraryRequests, ListQueryOfEachView) {
    struct Case {
        const char* name;
        std::string search, category, sort, duration;
        View view;
        QueryPairs expected;
    };
    // Sort and limit are in every query. An empty search, an empty category and the duration "all"
    // add no pair, and the view adds at most one. A search of blanks is sent as it stands,
    // although filters_active counts it as none.
    const std::vector<Case> cases = {
        {"plain", "", "", "date_desc", "all", View::of(ViewKind::All), {{"sort", "date_desc"}, {"limit", "5000"}}},
        {"collection with search and duration", "rain", "", "date_desc", "5_15s", View::collection(12),
         {{"search", "rain"}, {"sort", "date_desc"}, {"duration", "5_15s"}, {"collection", "12"}, {"limit", "5000"}}},
        {"negative collection id", "", "", "name_asc", "all", View::collection(-4),
         {{"sort", "name_asc"}, {"collection", "-4"}, {"limit", "5000"}}},
        {"search sent untrimmed", "  ", "Foley", "most_played", "all", View::of(ViewKind::Favorites),
         {{"search", "  "}, {"category", "Foley"}, {"sort", "most_played"}, {"favorites", "true"}, {"limit", "5000"}}},
        {"recent", "", "", "date_asc", "over_60s", View::of(ViewKind::Recent),
         {{"sort", "date_asc"}, {"duration", "over_60s"}, {"recent", "true"}, {"limit", "5000"}}},
        {"converter adds no view pair", "", "", "date_desc", "all", View::of(ViewKind::Converter),
         {{"sort", "date_desc"}, {"limit", "5000"}}},
        {"settings adds no view pair", "", "", "date_desc", "all", View::of(ViewKind::Settings),
         {{"sort", "date_desc"}, {"limit", "5000"}}},
    };
    for (const auto& c : cases) {
        // A fixture for each case, so nothing set by one row reaches the next.
        AppFixture f;
        App& app = *f.app;
        app.search = c.search;
        app.category = c.category;
        app.sort = c.sort;
        app.duration_filter = c.duration;
        app.view = c.view;
        EXPECT_EQ(sound_list_query(app), c.expected) << c.name;
    }
}

TEST(LibraryRequests, FiltersActive) {
    struct Case {
        std::string search, duration;
        bool active;
    };
    // The search is trimmed of Unicode blanks too, here an ideographic space, a tab, a no-break
    // space and a next-line character. The duration is compared exactly, so "All" is not "all" and
    // counts as a filter.
    const std::vector<Case> cases = {
        {"", "all", false},
        {"  ", "all", false},
        {"\u3000\t\u00a0\u0085", "all", false},
        {"rain", "all", true},
        {"", "under_1s", true},
        {"", "All", true},
    };
    for (const auto& c : cases) {
        AppFixture f;
        f.app->search = c.search;
        f.app->duration_filter = c.duration;
        f.app->category = "Foley";  // a category alone is no filter
        EXPECT_EQ(filters_active(*f.app), c.active) << "search '" << c.search << "' duration " << c.duration;
    }
}

TEST(LibraryRequests, ListLimitHoldsAgainstALargeLibrary) {
    AppFixture f;
    {
        // The lock ends with this block. The list needs the same mutex, so holding it any longer
        // would leave f.apply below waiting for a reply that cannot come.
        std::lock_guard<std::mutex> lock(f.core->db_mutex);
        // The recursion goes on while i < 5003, so it yields 1 to 5003: three rows more than the
        // list's limit.
        ASSERT_TRUE(f.core->db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
                                    "INSERT INTO sounds (name, filename, filepath, category) "
                                    "SELECT 's' || i, 's' || i || '.mp3', '/lib/s' || i || '.mp3', 'Foley' FROM n")
                        .ok());
    }
    reload_sounds(*f.app);
    f.apply(1);
    EXPECT_EQ(f.app->sounds.size(), 5000u);
    // The total counts what matches and not what was sent, so the page can still tell that there
    // is more.
    EXPECT_EQ(f.app->total, 5003);
    EXPECT_FALSE(f.app->sounds_loading);
}

TEST(LibraryRequests, ReloadClearsTheErrorAndOnlyTheLastReplyCounts) {
    AppFixture f;
    App& app = *f.app;
    f.add_sound("Door");
    app.library_error = "old failure";
    reload_sounds(app);
    // The old error goes when the request is sent, before any reply has come.
    EXPECT_FALSE(app.library_error.has_value());
    EXPECT_TRUE(app.sounds_loading);
    f.add_sound("Rain");
    reload_sounds(app);
    EXPECT_EQ(app.generation, 2u);
    f.apply(2);  // in whatever order the workers finished
    // Rain was added before the second request, so that reply is sure to hold both sounds. The
    // first may have been read with Door alone and must not replace it.
    EXPECT_EQ(app.sounds.size(), 2u);
    EXPECT_FALSE(app.sounds_loading);
}

TEST(LibraryRequests, ListRepliesArriveWithTheirSoundsDecoded) {
    AppFixture f;
    const auto a = f.add_sound("rain");
    const auto b = f.add_sound("thunder");
    reload_sounds(*f.app);
    // Taken without being applied, so the reply can be looked at before the App consumes it.
    auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    ApiReply& reply = replies[0];
    ASSERT_EQ(reply.response.status, 200);
    ASSERT_TRUE(reply.decoded.sounds.has_value());
    ASSERT_EQ(reply.decoded.sounds->size(), 2u);
    // The sound added last comes first.
    EXPECT_EQ((*reply.decoded.sounds)[0].id, b);
    EXPECT_EQ((*reply.decoded.sounds)[1].id, a);
    // The records travel decoded; the body keeps the rest.
    EXPECT_FALSE(reply.response.body.contains("sounds"));
    EXPECT_EQ(reply.response.body.at("total"), 2u);
    // The reply is moved from here on; the checks below look at the App alone.
    handle_api_response(*f.app, std::move(reply));
    ASSERT_EQ(f.app->sounds.size(), 2u);
    EXPECT_EQ(f.app->sounds[0].name, "thunder");
    EXPECT_EQ(f.app->total, 2);
}

// Sends a list and waits until it is inside the core, held up there by the
// database mutex, which `db` holds.
void send_list_held_in_the_core(AppFixture& f, const std::unique_lock<std::mutex>& db) {
    // A fatal assertion in a helper ends just the helper, not the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(db.owns_lock());
    reload_sounds(*f.app);
    const SoundListGate& gate = *f.app->backend.sound_lists;
    // A limit on the wait, so that a list which does not get there fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // gate.running gives the generation of the list at work in the core. Once it equals the App's
    // own, the list just sent has got that far and can go no further without the mutex.
    while (gate.running.load() != f.app->generation) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the list never reached the core";
        std::this_thread::yield();
    }
}

TEST(LibraryRequests, OlderListsWaitingBehindANewerOneAreAnsweredWithoutRunning) {
    AppFixture f;
    f.add_sound("rain");
    // Locked before the list is sent, or it could be finished before the newer ones are asked for.
    std::unique_lock<std::mutex> db(f.core->db_mutex);
    ASSERT_NO_FATAL_FAILURE(send_list_held_in_the_core(f, db));
    const std::uint64_t first = f.app->generation;
    // With the first list held up, these three wait behind it. Two of them are out of date before
    // their turn comes.
    for (int i = 0; i < 3; ++i) reload_sounds(*f.app);
    db.unlock();

    std::map<std::uint64_t, std::uint16_t> status;
    std::map<std::uint64_t, ApiReply> by_generation;
    for (auto& reply : f.receive(4)) {
        status[reply.tag.generation] = reply.response.status;
        by_generation.emplace(reply.tag.generation, std::move(reply));
    }
    // The two in the middle get 409. The first had already reached the core, and with a single
    // sound to read it still completes with 200; the next test has enough rows for such a list to
    // be stopped.
    EXPECT_EQ(status, (std::map<std::uint64_t, std::uint16_t>{
                          {first, 200}, {first + 1, 409}, {first + 2, 409}, {first + 3, 200}}));
    // The map hands the replies over by generation, the refused ones before the newest.
    for (auto& [generation, reply] : by_generation) handle_api_response(*f.app, std::move(reply));
    // A 409 means a newer list is on its way, so it must not be shown as an error.
    EXPECT_FALSE(f.app->library_error.has_value());
    EXPECT_FALSE(f.app->sounds_loading);
    EXPECT_EQ(f.app->sounds.size(), 1u);
}

TEST(LibraryRequests, AListStillReadingWhenANewerOneIsAskedForStops) {
    AppFixture f;
    // Enough sounds that reading the list takes many steps of the database.
    ASSERT_TRUE(f.core->db
                    .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                          "INSERT INTO sounds (name, filename, filepath, category, waveform_data) "
                          "SELECT 'rain ' || i, 'r' || i || '.mp3', '/lib/r' || i || '.mp3', 'Foley', '[0]' FROM n")
                    .ok());
    // Every name starts with "rain", so both "r" and "ra" match all 3000 and the first list has a
    // long read ahead of it.
    f.app->search = "r";
    std::unique_lock<std::mutex> db(f.core->db_mutex);
    ASSERT_NO_FATAL_FAILURE(send_list_held_in_the_core(f, db));
    const std::uint64_t first = f.app->generation;
    f.app->search = "ra";
    reload_sounds(*f.app);  // the first list is running: it stops once it reads
    db.unlock();

    std::map<std::uint64_t, ApiReply> by_generation;
    for (auto& reply : f.receive(2)) by_generation.emplace(reply.tag.generation, std::move(reply));
    ASSERT_EQ(by_generation.size(), 2u);
    // This list was inside the core when it was overtaken, so 409 here means a read that was
    // broken off, not one that was skipped.
    EXPECT_EQ(by_generation.at(first).response.status, 409);
    EXPECT_EQ(by_generation.at(first + 1).response.status, 200);
    for (auto& [generation, reply] : by_generation) handle_api_response(*f.app, std::move(reply));
    EXPECT_FALSE(f.app->library_error.has_value());
    EXPECT_FALSE(f.app->sounds_loading);
    EXPECT_EQ(f.app->total, 3000);
}

TEST(LibraryRequests, StartUpsListWarmsTheSearchOnceAndTheNextListStillComesAfterIt) {
    AppFixture f;
    f.add_sound("rain");
    f.add_sound("thunder");
    SoundListGate& gate = *f.app->backend.sound_lists;
    {
        // Holding the turn keeps the list from running, so the flag can be seen set before the
        // list uses it up. The block must end before replies are awaited.
        std::lock_guard<std::mutex> turn(gate.turn);  // the list waits for its turn
        send_first_list(*f.app);
        EXPECT_TRUE(gate.warm_after_next.load());
    }
    f.app->search = "th";
    reload_sounds(*f.app);  // typed at once: waits for the warming, then runs
    std::map<std::uint64_t, ApiReply> by_generation;
    for (auto& reply : f.receive(2)) by_generation.emplace(reply.tag.generation, std::move(reply));
    ASSERT_EQ(by_generation.size(), 2u);
    for (auto& [generation, reply] : by_generation) {
        // Whether the first list ran before the second was asked for depends on timing, so either
        // status is right. What the App ends up with must be the same.
        ASSERT_TRUE(reply.response.status == 200 || reply.response.status == 409) << generation;
        handle_api_response(*f.app, std::move(reply));
    }
    // The replies do not wait for the warming, so having both of them does not mean it is over.
    ASSERT_TRUE(f.requests->wait_idle(60.0));  // the warming included
    // The flag is used up, so later lists do not warm the search again.
    EXPECT_FALSE(gate.warm_after_next.load());
    EXPECT_FALSE(f.app->sounds_loading);
    ASSERT_EQ(f.app->sounds.size(), 1u);
    EXPECT_EQ(f.app->sounds[0].name, "thunder");
}

// A write that changes a sound's text drops the matches kept for the
// searches typed so far; once it is answered they are gathered again, so
// that the next first letter typed is as fast as before it.
TEST(LibraryRequests, AWriteIsFollowedByGatheringAgainTheMatchesItDropped) {
    AppFixture f;
    App& app = *f.app;
    f.add_sound("rain");
    f.add_sound("river");
    const std::int64_t door = f.add_sound("door");
    app.search = "r";
    reload_sounds(app);
    f.apply(1);
    // "door" has an r, but not at the start of a word, and is not among the matches. Renaming it
    // to "roar" is what brings it in.
    ASSERT_EQ(app.sounds.size(), 2u);
    // Looks up the kept matches for "r" under the database's present stamp, with the mutex held.
    // Null means that no read could begin, that there was no stamp or that no matches are kept for
    // it. The shared pointer keeps the set alive after the lock is gone.
    const auto kept_r = [&]() -> std::shared_ptr<const MatchSet> {
        std::lock_guard<std::mutex> lock(f.core->db_mutex);
        SteadyRead reading(f.core->db);
        auto stamp = f.core->db.data_stamp();
        if (!reading.began() || !stamp) return nullptr;
        return find_match_set(f.core->match_sets, *stamp, search_match_query("r"));
    };
    ASSERT_TRUE(kept_r()) << "the list keeps its matches";

    Json rename = Json::object();
    rename["name"] = "roar";
    send_api_request(app.backend, RequestTag::for_sound(RequestKind::SaveSound, door), "PATCH",
                     "/api/sounds/" + std::to_string(door), {}, std::move(rename));
    EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::SaveSound});
    // The write is answered before the gathering is done, so looking at once could find nothing
    // yet.
    ASSERT_TRUE(f.requests->wait_idle(60.0));  // the gathering included
    const auto kept = kept_r();
    ASSERT_TRUE(kept) << "gathered again after the write";
    // rain, river and roar. A count of 2 would be the set from before the rename.
    EXPECT_EQ(kept->count, 3) << "from the library as it is after the write";
}

TEST(LibraryRequests, FavouriteToggledThroughTheCoreAndCategoriesReloaded) {
    AppFixture f;
    App& app = *f.app;
    f.add_sound("Door");
    f.add_sound("Rain", "Ambience", true);
    reload_sounds(app);
    f.apply(1);
    ASSERT_EQ(app.sounds.size(), 2u);

    // Two rounds take each sound there and back: Door goes on and then off, Rain off and then on.
    for (int round = 0; round < 2; ++round) {
        // Loops over a copy, because handling the replies changes app.sounds while the loop is
        // under way.
        for (const auto& sound : std::vector<ui::Sound>(app.sounds)) {
            bool before = sound.is_favorite;
            toggle_favorite(app, sound);
            // Nothing changes until the saved sound comes back.
            EXPECT_EQ(app.sounds[sound.id == app.sounds[0].id ? 0 : 1].is_favorite, before);
            auto kinds = f.apply(2);  // the save, then the categories it asks for
            EXPECT_EQ(kinds, (std::vector<RequestKind>{RequestKind::SaveSound, RequestKind::CategoryList}));
            // Found again by id, since the replies may have replaced or moved the entries.
            auto it = std::find_if(app.sounds.begin(), app.sounds.end(),
                                   [&](const ui::Sound& s) { return s.id == sound.id; });
            ASSERT_NE(it, app.sounds.end());
            EXPECT_EQ(it->is_favorite, !before) << sound.name << " round " << round;
        }
    }
    EXPECT_FALSE(app.categories.empty());
}

TEST(LibraryRequests, Mp3Paths) {
    // The ending counts in any letter case, and it must be the last one with its dot: "c.mp3.wav"
    // and "mp3" are passed over, while ".mp3" with nothing before the dot is taken. Letters
    // outside ASCII in the path do no harm.
    const std::vector<std::string> paths = {"A.MP3", "c.mp3.wav", "b.Mp3", "mp3", ".mp3", "d.wav", "/x/\u00c9T\u00c9.MP3"};
    std::vector<std::string> taken;
    // next_mp3_path moves this on past what it has looked at, so each call carries on from the
    // last one. An empty result ends the walk.
    std::size_t position = 0;
    while (auto path = next_mp3_path(paths, position)) taken.push_back(*path);
    EXPECT_EQ(taken, (std::vector<std::string>{"A.MP3", "b.Mp3", ".mp3", "/x/\u00c9T\u00c9.MP3"}));
}

TEST(LibraryRequests, RestartCardEntrance) {
    AppFixture f;
    App& app = *f.app;
    app.clock = 2.5;
    // Cards that have already come in. Clearing them lets each card enter anew.
    app.entered_cards = {{1, 0.1}, {2, 0.2}};
    // The start lies 0.03 after the clock, 2.5 + 0.03, and the same value is returned and stored
    // as the start of both the entrance and the transition.
    EXPECT_DOUBLE_EQ(restart_card_entrance(app), 2.53);
    EXPECT_TRUE(app.entered_cards.empty());
    EXPECT_DOUBLE_EQ(app.entrance_start, 2.53);
    EXPECT_DOUBLE_EQ(app.transition_start, 2.53);
}
