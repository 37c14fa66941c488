// The reply dispatcher with replies built by hand: the list generation guard,
// the list, settings, save, delete and trim replies, and the readers.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/model/confirm_dialog.h"
#include "app/model/detail.h"
#include "app/model/records.h"
#include "base/os_error.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "app_fixture.h"
#include "core/archive/merge.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "support/library_files.h"
#include "support/replaced_library.h"

using namespace nb;
using nb::test::AppFixture;
using nb::test::change_of_listed;
using nb::test::kListedLibrary;
using nb::test::reply_of;
using nb::test::sound_json;
using nb::test::sound_list_reply;

namespace {

// The ids come out in list order, so comparing them with a vector checks the order as well as
// which sounds are listed.
std::vector<std::int64_t> listed_ids(const App& app) {
    std::vector<std::int64_t> ids;
    for (const auto& s : app.sounds) ids.push_back(s.id);
    return ids;
}

}  // namespace

// Each list request carries the generation it was sent under, and a reply counts only while its
// generation equals app.generation. Both arrival orders must end alike: the list of generation 8
// stands, and the one of generation 7 leaves no trace.
TEST(Dispatcher, OnlyTheLatestListRequestChangesTheList) {
    struct Case {
        const char* name;
        bool newer_first;
    };
    for (const Case& c : {Case{"older arrives last", true}, Case{"older arrives first", false}}) {
        AppFixture f;
        App& app = *f.app;
        // Each reload raises the generation by one, so two of them take 6 to 8. The replies built
        // below are then numbered 7 for the first request and 8 for the second.
        app.generation = 6;
        reload_sounds(app);
        reload_sounds(app);
        ASSERT_EQ(app.generation, 8u);
        f.receive(2);  // the real replies of the empty library are not used here

        // The two lists differ in ids and in length, three sounds against one, so the checks on
        // the list and on the total would both show the older reply slipping through.
        ApiReply older = sound_list_reply(7, {1, 2, 3});
        ApiReply newer = sound_list_reply(8, {4});
        if (c.newer_first) {
            handle_api_response(app, newer);
            handle_api_response(app, older);
        } else {
            handle_api_response(app, older);
            EXPECT_TRUE(app.sounds_loading) << c.name;  // a stale reply does not end the loading
            EXPECT_TRUE(app.sounds.empty()) << c.name;
            handle_api_response(app, newer);
        }
        // Loading ends with the reply of the current generation. In the case where the older reply
        // comes last, this also shows that it neither starts the loading again nor replaces the
        // list.
        EXPECT_FALSE(app.sounds_loading) << c.name;
        EXPECT_EQ(listed_ids(app), std::vector<std::int64_t>{4}) << c.name;
        EXPECT_EQ(app.total, 1) << c.name;
    }
}

// A failed list request leaves the sounds already shown and their total alone and only reports an
// error. A reply with status 200 replaces the list, even when its body is partly or wholly
// unusable.
TEST(Dispatcher, SoundListReplies) {
    // In the cases without an error text, library_error is not compared at all; ids and total are
    // compared in every case.
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::vector<std::int64_t> ids;  // the list afterwards
        std::int64_t total;
        std::optional<std::string> error;
    };
    // One well-formed sound, put into several bodies as JSON text. Beside it a malformed element
    // empties the whole list: sounds are not taken one by one, so the good one is dropped too and
    // the total falls to 0.
    const std::string one = nb::json_dump(sound_json(5, "Door"));
    const std::vector<Case> cases = {
        {"error text kept, list kept", 500, R"({"error": "Could not search the sound library"})", {9}, 1,
         "Could not search the sound library"},
        {"fallback error", 500, "{}", {9}, 1, "Request failed with status 500"},
        {"status 404 is a failure too", 404, R"({"sounds": []})", {9}, 1, "Request failed with status 404"},
        {"total from the reply", 200, "{\"sounds\": [" + one + "], \"total\": 40}", {5}, 40, std::nullopt},
        {"no total: number listed", 200, "{\"sounds\": [" + one + "]}", {5}, 1, std::nullopt},
        {"fractional total: number listed", 200, "{\"sounds\": [" + one + "], \"total\": 2.5}", {5}, 1,
         std::nullopt},
        {"one malformed element: empty list", 200, "{\"sounds\": [" + one + ", {\"id\": \"x\"}]}", {}, 0,
         std::nullopt},
        {"no sounds member", 200, R"({"total": 3})", {}, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.generation = 1;
        // Sound 9 is listed first, so that a kept list, which still holds 9, can be told from one
        // that was emptied or replaced.
        handle_api_response(app, sound_list_reply(1, {9}));
        ASSERT_EQ(listed_ids(app), std::vector<std::int64_t>{9});
        app.library_error = "old";
        // Where an error is expected the old text is cleared first, so the text found afterwards
        // can only have come from this reply.
        if (c.error) app.library_error.reset();

        // The reply uses the same generation as the list before it, 1, because handling a reply
        // does not raise the generation; only a new request does. It is therefore still current.
        handle_api_response(app, reply_of(RequestTag::sound_list(1), c.status, c.body));
        EXPECT_EQ(listed_ids(app), c.ids) << c.name;
        EXPECT_EQ(app.total, c.total) << c.name;
        if (c.error) {
            EXPECT_EQ(app.library_error, c.error) << c.name;
        }
        EXPECT_FALSE(app.sounds_loading) << c.name;
    }
}

// With highlight_new set, the next list marks the ids that were not in the list before it. Over an
// empty earlier list everything would count as new, so nothing is marked and the request to
// highlight stays set for a later list.
TEST(Dispatcher, NewSoundsAreHighlightedOnlyOverAKnownList) {
    // The field still_asking is what highlight_new must be after the second list. It stays true
    // only in the case with an empty list before; a list with nothing new in it uses the request
    // up all the same.
    struct Case {
        const char* name;
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
        bool rect;
        std::vector<std::int64_t> highlighted;
        int bursts;
        bool still_asking;
    };
    const std::vector<Case> cases = {
        {"empty library: nothing marked, mark kept", {}, {1, 2}, true, {}, 0, true},
        {"new ids marked, one burst", {1}, {1, 2, 3}, true, {2, 3}, 1, false},
        {"no layout yet: no burst", {1}, {1, 2}, false, {2}, 0, false},
        {"nothing new: no burst", {1, 2}, {1, 2}, true, {}, 0, false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        int bursts = 0;
        float bx = 0, by = 0;
        // The hook stands in for the drawing of the burst and records how often and where it was
        // asked for. The position is checked further down, and only when a burst came.
        app.hooks.celebrate_at = [&](App&, float x, float y, float scale) {
            ++bursts;
            bx = x;
            by = y;
            EXPECT_FLOAT_EQ(scale, 1.0f);
        };
        // Without a content rectangle there is no place for a burst, but the new ids must still be
        // marked. That is the case of one new sound and no burst.
        if (c.rect) app.content_rect = Rect{100, 50, 300, 400};
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, c.before));
        // Set after the first list was handled, so that list only makes its ids known. Setting it
        // earlier would let the first list act on the request.
        app.highlight_new = true;
        app.frame_time = 42.0;
        app.generation = 2;
        handle_api_response(app, sound_list_reply(2, c.after));

        // Gathered by walking the new list, so the marked ids come out in list order and can be
        // compared with a plain vector.
        std::vector<std::int64_t> marked;
        for (auto id : c.after)
            if (app.recently_added.contains(id)) marked.push_back(id);
        EXPECT_EQ(marked, c.highlighted) << c.name;
        // The value kept for a marked id is the frame time at which its list was handled, here 42.
        for (auto id : marked) EXPECT_DOUBLE_EQ(app.recently_added[id], 42.0) << c.name;
        EXPECT_EQ(bursts, c.bursts) << c.name;
        if (bursts) {
            // With the rectangle 100, 50, 300, 400 the burst belongs at x 200, halfway between 100
            // and 300, and at y 140, which is 90 below the top at 50.
            EXPECT_FLOAT_EQ(bx, 200.0f);
            EXPECT_FLOAT_EQ(by, 140.0f);
        }
        EXPECT_EQ(app.highlight_new, c.still_asking) << c.name;
        // The known ids and the play queue follow the new list in every case, whether or not
        // anything was marked.
        EXPECT_EQ(app.known_ids.size(), c.after.size()) << c.name;
        EXPECT_EQ(app.play_queue, c.after) << c.name;
    }
}

// The keyboard selection stays on its sound, not on its row number.
TEST(Dispatcher, TheSelectionFollowsItsSoundThroughANewList) {
    // Both selections are positions counted from 0, not ids. Position 1 in the list 1 to 5 is
    // sound 2; after 7 and 6 are put in front, sound 2 stands at position 3.
    struct Case {
        const char* name;
        std::optional<std::size_t> selection;  // in the list 1..5
        std::vector<std::int64_t> next;
        std::optional<std::size_t> after;
    };
    // The last case starts at position 5 of a five-sound list, which names no sound. Although the
    // next list does have a position 5, the selection must be cleared rather than land on a sound
    // the user never chose.
    const std::vector<Case> cases = {
        {"sounds added in front", 1, {7, 6, 1, 2, 3, 4, 5}, 3},
        {"the order turned round", 0, {5, 4, 3, 2, 1}, 4},
        {"a search without it", 2, {1, 2, 4}, std::nullopt},
        {"no selection", std::nullopt, {7, 1, 2, 3, 4, 5}, std::nullopt},
        {"a selection beyond the list", 5, {1, 2, 3, 4, 5, 6}, std::nullopt},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, {1, 2, 3, 4, 5}));
        // Set after the first list is in place, since the handler finds the selected sound by
        // looking up this position in the list it is about to replace.
        app.selection = c.selection;
        reload_sounds(app);
        // The reload has just raised the generation, so the reply takes its number from the app.
        // With a fixed 1 it would be stale and ignored.
        handle_api_response(app, sound_list_reply(app.generation, c.next));
        EXPECT_EQ(app.selection, c.after) << c.name;
    }
}

// A pending entrance waits for the list reply and then starts 0.03 s after the clock: 5.0 becomes
// 5.03 for both start times. Cards already entered are forgotten so that they enter again. An
// empty list starts it as well.
TEST(Dispatcher, ListReplyRestartsAPendingEntrance) {
    AppFixture f;
    App& app = *f.app;
    app.entrance_pending = true;
    app.clock = 5.0;
    app.entered_cards[3] = 1.0;
    app.generation = 1;
    handle_api_response(app, sound_list_reply(1, {}));
    EXPECT_FALSE(app.entrance_pending);
    EXPECT_TRUE(app.entered_cards.empty());
    EXPECT_DOUBLE_EQ(app.entrance_start, 5.03);
    EXPECT_DOUBLE_EQ(app.transition_start, 5.03);
}

// Settings are read key by key: a value of the wrong kind or an unknown key is passed over without
// spoiling the others. Whatever the reply holds, an error included, the settings count as loaded
// afterwards and the theme is built exactly once.
TEST(Dispatcher, SettingsLoadTakesWhatMatchesAndDefaultsTheRest) {
    struct Case {
        const char* name;
        std::uint16_t status;
        const char* body;
        // Changes the default settings into the ones expected. Left empty, it means that the plain
        // defaults are expected.
        std::function<void(AppSettings&)> expect;
    };
    const std::vector<Case> cases = {
        {"error body gives defaults", 500, R"({"error": "boom"})", {}},
        {"not an object gives defaults", 200, "[1, 2]", {}},
        {"wrong kinds keep defaults", 200,
         R"({"accentColor": 12, "celebrations": "no", "sidebarWidth": true, "cardSize": null, "density": "compact"})",
         [](AppSettings& s) { s.density = "compact"; }},
        {"right kinds taken", 200, R"({"celebrations": false, "sidebarWidth": 300, "unknownKey": 1})",
         [](AppSettings& s) {
             s.celebrations = false;
             s.sidebar_width = 300.0f;
         }},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        int themes = 0;
        // Counts the builds and returns an empty theme, so the test sees when a theme is asked for
        // without depending on how one is made.
        app.hooks.build_theme = [&](const AppSettings&) {
            ++themes;
            return Theme{};
        };
        app.settings.accent_color = "#000000";  // anything the reply must replace
        handle_api_response(app, reply_of(RequestTag::of(RequestKind::LoadSettings), c.status, c.body));
        // The comparison is with the whole settings value, so it also catches a key that was
        // changed when it should not have been.
        AppSettings expected = default_app_settings();
        if (c.expect) c.expect(expected);
        EXPECT_EQ(app.settings, expected) << c.name;
        EXPECT_TRUE(app.settings_loaded) << c.name;
        EXPECT_EQ(themes, 1) << c.name;
    }
}

// The notice travels as one more member of the settings reply. It goes to the toast and to the
// status line of the settings, and a value that is not text is ignored without stopping the
// settings from loading.
TEST(Dispatcher, AKeptAsideSettingsFileIsToldOnceOnBothNoticeLines) {
    const std::string told = "Your settings could not be read. The old file was kept as x.json.";
    struct Case {
        const char* name;
        Json body;
        bool notice;
    };
    const Case cases[] = {
        {"notice", Json{{"settingsNotice", told}}, true},
        {"plain settings", Json{{"celebrations", false}}, false},
        {"a notice that is no text", Json{{"settingsNotice", 5}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        // A time other than zero shows that the toast is stamped with the frame's time and not
        // left at a default.
        app.frame_time = 7.5;
        handle_api_response(app, reply_of(RequestTag::of(RequestKind::LoadSettings), 200, json_dump(c.body)));
        EXPECT_TRUE(app.settings_loaded);
        if (c.notice) {
            ASSERT_TRUE(app.toast.has_value());
            EXPECT_EQ(app.toast->text, told);
            EXPECT_DOUBLE_EQ(app.toast->shown_at, 7.5);
            ASSERT_TRUE(app.settings_status.has_value());
            EXPECT_EQ(app.settings_status->first, NoticeKind::Warning);
            EXPECT_EQ(app.settings_status->second, told);
        } else {
            EXPECT_FALSE(app.toast.has_value());
            EXPECT_FALSE(app.settings_status.has_value());
        }
    }
}

// The same kind of reply answers the panel's Save and a favourite toggle. Whether the panel is
// saving decides where a failure is told: on the panel if it is, in a toast if not. A success
// replaces the sound wherever it is shown.
TEST(Dispatcher, SaveSoundReplies) {
    // detail_saving is the panel's state before the reply; replaced says whether the list, the
    // current track and the panel must all show the sound from the reply.
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        bool detail_saving;
        bool replaced;
        std::optional<std::string> save_error;
        std::optional<std::string> toast;
    };
    const std::string saved = nb::json_dump(sound_json(2, "Door (edited)", true));
    const std::string refused = R"({"error": "The library file is read-only, so the change was not saved."})";
    // In the last case a complete sound arrives with status 500. The status decides, so it is
    // treated as a failed save and the name stays as it was.
    const std::vector<Case> cases = {
        {"saved", 200, saved, true, true, std::nullopt, std::nullopt},
        {"saved favourite toggle", 200, saved, false, true, std::nullopt, std::nullopt},
        {"refused favourite toggle says why in a toast", 409, refused, false, false, std::nullopt,
         "The library file is read-only, so the change was not saved."},
        {"failed favourite toggle without a reason", 500, "{}", false, false, std::nullopt,
         "Could not save the change"},
        {"failed save shows on the panel", 500, R"({"error": "disk full"})", true, false, "disk full", std::nullopt},
        {"fallback text", 404, "{}", true, false, "Could not save changes", std::nullopt},
        {"error status with a sound", 500, saved, true, false, "Could not save changes", std::nullopt},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, {1, 2, 3}));
        // Position 1 holds sound 2, the one the reply is about. The current track and the panel
        // are set to the same sound, so a handler that updated only the list would be caught.
        app.current = app.sounds[1];
        app.detail = new_detail_state(app.sounds[1], 0.0);
        app.detail->saving = c.detail_saving;

        handle_api_response(app, reply_of(change_of_listed(RequestKind::SaveSound, 2), c.status, c.body));
        EXPECT_EQ(app.sounds[1].name == "Door (edited)", c.replaced) << c.name;
        EXPECT_EQ(app.sounds[1].is_favorite, c.replaced) << c.name;
        EXPECT_EQ(app.current->name == "Door (edited)", c.replaced) << c.name;
        EXPECT_EQ(app.detail->sound.name == "Door (edited)", c.replaced) << c.name;
        EXPECT_EQ(app.detail->save_error, c.save_error) << c.name;
        EXPECT_FALSE(app.detail->saving) << c.name;
        // The panel reports a save only for a success it was itself waiting for. A favourite
        // toggle that succeeds updates the sound shown but must not claim that the panel's edits
        // were stored.
        EXPECT_EQ(app.detail->saved, c.replaced && c.detail_saving) << c.name;
        EXPECT_EQ(app.toast ? std::optional<std::string>(app.toast->text) : std::nullopt, c.toast) << c.name;
        // The categories are asked for again either way.
        auto replies = f.receive(1);
        // An exact count, so that a further request sent after a save would not go unnoticed
        // behind the categories.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].tag.kind, RequestKind::CategoryList) << c.name;
    }
}

// A successful delete takes the sound out of the list, the play queue and the total, and stops
// playback if it was the track playing. A failed one changes none of these and says why in a
// toast. The dialog closes in both cases.
TEST(Dispatcher, DeleteSoundReplies) {
    struct Case {
        const char* name;
        std::uint16_t status;
        const char* body;
        std::int64_t playing_id;
        std::vector<std::int64_t> ids;
        std::int64_t total;
        bool still_playing;
        std::optional<std::string> toast;
    };
    const std::vector<Case> cases = {
        {"deleted current track", 200, R"({"success": true})", 2, {1, 3}, 2, false, std::nullopt},
        {"deleted other sound", 200, R"({"success": true})", 3, {1, 3}, 2, true, std::nullopt},
        {"failure shows its error", 404, R"({"error": "Sound not found"})", 2, {1, 2, 3}, 3, true, "Sound not found"},
        {"failure without text", 500, "{}", 2, {1, 2, 3}, 3, true, "Could not delete the sound"},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        int stops = 0;
        // Playback is stopped through this hook, so the count tells a real stop from a mere
        // clearing of the current track. It must be 1 when the deleted sound was playing and 0
        // otherwise.
        app.hooks.stop_main = [&](App&) { ++stops; };
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, {1, 2, 3}));
        // Position 2 is sound 3, behind the sound to be deleted. When sound 2 goes, sound 3 moves
        // to position 1 and the selection has to move with it; after a failure it stays at 2.
        app.selection = 2;
        // The ids listed are 1, 2 and 3 in order, so an id less one is its position.
        app.current = app.sounds[static_cast<std::size_t>(c.playing_id - 1)];
        app.playing = true;
        app.position = 1.0;
        app.dialog = ConfirmDialog{};

        handle_api_response(app, reply_of(change_of_listed(RequestKind::DeleteSound, 2), c.status, c.body));
        EXPECT_EQ(listed_ids(app), c.ids) << c.name;
        EXPECT_EQ(app.play_queue, c.ids) << c.name;
        EXPECT_EQ(app.total, c.total) << c.name;
        EXPECT_EQ(app.current.has_value(), c.still_playing) << c.name;
        EXPECT_EQ(app.playing, c.still_playing) << c.name;
        EXPECT_EQ(stops, c.still_playing ? 0 : 1) << c.name;
        EXPECT_FALSE(app.dialog.has_value()) << c.name;
        // The selection stays on sound 3 wherever it now stands.
        ASSERT_TRUE(app.selection) << c.name;
        EXPECT_EQ(app.sounds[*app.selection].id, 3) << c.name;
        EXPECT_EQ(app.toast.has_value(), c.toast.has_value()) << c.name;
        if (app.toast && c.toast) EXPECT_EQ(app.toast->text, *c.toast) << c.name;
        // Categories and collections are asked for again after a failure too. The two replies may
        // come in either order, hence the comparison as a multiset.
        auto replies = f.receive(2);
        ASSERT_EQ(replies.size(), 2u);
        std::multiset<RequestKind> kinds{replies[0].tag.kind, replies[1].tag.kind};
        EXPECT_EQ(kinds, (std::multiset<RequestKind>{RequestKind::CategoryList, RequestKind::CollectionList}))
            << c.name;
    }
}

// A category, a collection or a place in one that the core refuses says why
// in a toast; done, it says nothing.
TEST(Dispatcher, RefusedQuickChangesSayWhy) {
    // The three kinds share one rule: the error text of the reply if it has one, otherwise a
    // fallback that names the action which failed.
    struct Case {
        const char* name;
        RequestKind kind;
        std::uint16_t status;
        const char* body;
        std::optional<std::string> toast;
    };
    const char* refused = R"({"error": "The library file is damaged, so the change was not saved."})";
    const std::string damaged = "The library file is damaged, so the change was not saved.";
    const std::vector<Case> cases = {
        {"new category", RequestKind::Recategorize, 200, R"({"category": "Foley"})", std::nullopt},
        {"refused category", RequestKind::Recategorize, 409, refused, damaged},
        {"category without a reason", RequestKind::Recategorize, 500, "{}", "Could not change the category"},
        {"new collection", RequestKind::CreateCollection, 200, R"({"id": 1})", std::nullopt},
        {"refused collection", RequestKind::CreateCollection, 409, refused, damaged},
        {"collection without a reason", RequestKind::CreateCollection, 500, "{}", "Could not create the collection"},
        {"place in a collection", RequestKind::AddToCollection, 200, R"({"success": true})", std::nullopt},
        {"refused place in a collection", RequestKind::AddToCollection, 409, refused, damaged},
        {"place without a reason", RequestKind::AddToCollection, 500, "{}",
         "Could not add the sound to the collection"},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        handle_api_response(app, reply_of(RequestTag::for_sound(c.kind, 2), c.status, c.body));
        EXPECT_EQ(app.toast ? std::optional<std::string>(app.toast->text) : std::nullopt, c.toast) << c.name;
    }
}

// A trim reply concerns the list, the track playing and the panel, and each only if it shows the
// trimmed sound. A failure can still bring news of the sound: when its body carries one, the
// length listed is updated although nothing was trimmed.
TEST(Dispatcher, TrimReplies) {
    // The trim is always of sound 2. current_id and detail_id choose which sound is playing and
    // which one the panel shows, so the cases can set them apart from the trimmed one.
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::int64_t current_id;
        std::int64_t detail_id;
        bool stopped;
        std::optional<std::string> trim_error;
    };
    // The sound is otherwise as the list shows it, with 0.75 s in place of its 2.0 s, so the
    // duration alone tells whether the reply's sound was taken.
    Json trimmed = sound_json(2, "Door");
    trimmed["duration"] = 0.75;
    const std::string ok = nb::json_dump(trimmed);
    // A refusal that came after the library listed the sound at the length
    // its file decodes to carries it so listed, whatever its status.
    Json relisted = Json{{"error", "startTime is at or past the end of the sound (0.75 s)"}, {"sound", trimmed}};
    // In the failure for another panel, the panel shows sound 1 while the trim was of sound 2. The
    // error must not appear there, since it would be read as being about sound 1.
    const std::vector<Case> cases = {
        {"trim of the current track stops it", 200, ok, 2, 2, true, std::nullopt},
        {"trim of another sound leaves playback", 200, ok, 1, 2, false, std::nullopt},
        {"failure on the open panel", 500, R"({"error": "ffmpeg failed"})", 2, 2, false, "ffmpeg failed"},
        {"failure, fallback", 400, "{}", 2, 2, false, "The trim could not be applied"},
        {"failure for another panel", 500, R"({"error": "x"})", 2, 1, false, std::nullopt},
        {"refused after the sound was listed anew", 400, nb::json_dump(relisted), 1, 2, false,
         "startTime is at or past the end of the sound (0.75 s)"},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, {1, 2}));
        app.current = app.sounds[static_cast<std::size_t>(c.current_id - 1)];
        app.playing = true;
        app.detail = new_detail_state(app.sounds[static_cast<std::size_t>(c.detail_id - 1)], 0.0);
        // A start other than zero, left over from choosing the range. After a successful trim it
        // must be back at 0, because the old range means nothing on the shorter audio.
        app.detail->trim_start = 0.5;
        app.dialog = ConfirmDialog{};

        handle_api_response(app, reply_of(change_of_listed(RequestKind::TrimSound, 2), c.status, c.body));
        EXPECT_FALSE(app.dialog.has_value()) << c.name;
        // Playback ends only for a trim that succeeded on the track playing. A failed trim, even
        // one that lists the sound anew, leaves the track in place.
        EXPECT_EQ(!app.current.has_value(), c.stopped) << c.name;
        EXPECT_EQ(app.detail->trim_error, c.trim_error) << c.name;
        bool ok_reply = c.status == 200;
        // A successful trim has the sound as its whole body, a refusal has it under a "sound"
        // member. Looking for that member finds the one refusal that must still change the listed
        // length.
        const bool listed_anew = ok_reply || c.body.find("\"sound\"") != std::string::npos;
        EXPECT_EQ(app.sounds[1].duration, listed_anew ? 0.75 : 2.0) << c.name;
        if (listed_anew && !ok_reply) EXPECT_DOUBLE_EQ(app.detail->sound.duration, 0.75) << c.name;
        if (ok_reply && c.detail_id == 2) {
            EXPECT_DOUBLE_EQ(app.detail->trim_start, 0.0) << c.name;
            // The range is opened to the whole of the new audio, from 0 to 0.75 s.
            EXPECT_DOUBLE_EQ(app.detail->trim_end, 0.75) << c.name;
        }
    }
}

// Both lists are replaced by whatever their reply decodes to. If that fails the list becomes
// empty, unlike the list of sounds, which a failed reply leaves standing.
TEST(Dispatcher, CategoriesAndCollectionsDecodeOrEmpty) {
    AppFixture f;
    App& app = *f.app;
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::CategoryList), 200,
                                      R"({"categories": [{"name": "Foley", "count": 2, "subcategories": []}],
                                          "totalCount": 7})"));
    ASSERT_EQ(app.categories.size(), 1u);
    EXPECT_EQ(app.library_total, 7);
    // Sent after a good reply, so the empty list and the total of 0 show that the old values, one
    // category and 7, were dropped and not kept.
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::CategoryList), 500,
                                      R"({"categories": [{"name": 3}], "totalCount": -1.5})"));
    EXPECT_TRUE(app.categories.empty());
    EXPECT_EQ(app.library_total, 0);

    handle_api_response(app, reply_of(RequestTag::of(RequestKind::CollectionList), 200,
                                      R"({"collections": [{"id": 1, "name": "Hits", "sound_count": 4}]})"));
    ASSERT_EQ(app.collections.size(), 1u);
    EXPECT_EQ(app.collections[0].sound_count, 4);
}

// The small readers tell a member that is missing or of the wrong kind from one that is merely
// empty, and give back the fallback or nothing instead of converting.
TEST(Dispatcher, ReadersOfReplyBodies) {
    auto r = [](std::uint16_t status, const char* body) {
        return reply_of(RequestTag::of(RequestKind::CountPlay), status, body);
    };
    // An empty text is still a text, so it is returned as it is. The fallback is for a missing or
    // non-text error, or a body that is not an object.
    EXPECT_EQ(reply_error_text(r(500, R"({"error": ""})"), "fb"), "");
    EXPECT_EQ(reply_error_text(r(500, R"({"error": 4})"), "fb"), "fb");
    EXPECT_EQ(reply_error_text(r(500, R"(["error"])"), "fb"), "fb");

    // Job ids are taken all or none: a single element that is not text makes the whole list
    // unusable, so no job is silently lost from a shorter one.
    EXPECT_EQ(parse_job_ids(r(200, R"({"jobIds": ["a", "b"]})")), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(parse_job_ids(r(200, R"({"jobIds": ["a", 1]})")).has_value());
    EXPECT_FALSE(parse_job_ids(r(200, R"({"jobIds": "a"})")).has_value());
    EXPECT_FALSE(parse_job_ids(r(200, R"({})")).has_value());

    // Only a whole number that fits a signed 64-bit integer is read. 2.0 is stored as a
    // floating-point number and "5" as text, and 18446744073709551615 is above the largest such
    // integer, so all three give the fallback.
    const Json body = *json_parse(R"({"a": 5, "b": 2.0, "c": "5", "d": 18446744073709551615, "e": -3})");
    EXPECT_EQ(member_int(body, "a", 0), 5);
    EXPECT_EQ(member_int(body, "b", 0), 0);
    EXPECT_EQ(member_int(body, "c", 0), 0);
    EXPECT_EQ(member_int(body, "d", 0), 0);
    EXPECT_EQ(member_int(body, "e", 0), -3);
    EXPECT_EQ(member_int(body, "missing", 9), 9);
}

// The texts a user reads carry no system error numbers; the replies do.
TEST(Dispatcher, WhatAUserReadsCarriesNoSystemErrorNumbers) {
    // A code is cut out together with the space before it, so no double space or stray space
    // before a semicolon remains. The brackets must hold a number, with a minus sign allowed, and
    // be closed; anything else stays as written.
    struct Case {
        std::string text;
        std::string read;
    };
    const Case cases[] = {
        {"Could not open /a/b.mp3: No such file or directory (os error 2)", "Could not open /a/b.mp3: No such file or directory"},
        {"Could not delete stuck.wav: Is a directory (os error 21); the rest (os error 13) too",
         "Could not delete stuck.wav: Is a directory; the rest too"},
        {"Failed (os error -5)", "Failed"},
        {"Kept as written: (os error ) (os error x) (os error 2", "Kept as written: (os error ) (os error x) (os error 2"},
        {"A name with (os error 7) inside", "A name with inside"},
        {"", ""},
    };
    // Each text is first given to the function itself and then sent through the replies that show
    // it, since every path to the screen has to apply it.
    for (const Case& c : cases) {
        EXPECT_EQ(without_os_error_codes(c.text), c.read) << c.text;
        const Json body = Json{{"error", c.text}};
        AppFixture f;
        App& app = *f.app;
        // A trim's failure in the panel, a deletion's in a toast, a job's on its row.
        app.generation = 1;
        handle_api_response(app, sound_list_reply(1, {1, 2}));
        // The panel is opened on sound 2, the sound of both replies below, as a trim error is
        // shown only on the panel of the trimmed sound.
        app.detail = new_detail_state(app.sounds[1], 0.0);
        handle_api_response(app, reply_of(change_of_listed(RequestKind::TrimSound, 2), 500, nb::json_dump(body)));
        EXPECT_EQ(app.detail->trim_error, c.read);
        handle_api_response(app, reply_of(change_of_listed(RequestKind::DeleteSound, 2), 500, nb::json_dump(body)));
        ASSERT_TRUE(app.toast.has_value());
        EXPECT_EQ(app.toast->text, c.read);
        // The job carries the text twice, as its message and as its error, because both are
        // decoded into texts the user can read.
        Json job{{"id", "j"}, {"url", "https://x"}, {"format", "mp3"}, {"status", "error"},
                 {"progress", 0}, {"message", c.text}, {"error", c.text}};
        auto decoded = ui::convert_job_from_json(job);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->message, c.read);
        EXPECT_EQ(decoded->error, c.read);
    }
}

// Settings saves and play counts run in the background, so their failure shows nothing and leads
// to no further request. A failed list of downloads is told on the converter page and must not
// show up as an error of the library.
TEST(Dispatcher, ConverterRepliesReachTheConverterPage) {
    AppFixture f;
    App& app = *f.app;
    // A failed settings save or play count stays silent.
    for (RequestKind kind : {RequestKind::SaveSettings, RequestKind::CountPlay}) {
        handle_api_response(app, reply_of(RequestTag::of(kind), 500, R"({"error": "x"})"));
    }
    EXPECT_FALSE(app.toast.has_value());
    EXPECT_FALSE(app.library_error.has_value());
    EXPECT_TRUE(f.quiet());
    // A converter reply lands in the converter's own state, not the library's.
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::DownloadList), 500, R"({"error": "x"})"));
    ASSERT_TRUE(app.converter.converter_notice.has_value());
    EXPECT_EQ(app.converter.converter_notice->second, "x");
    // The downloads count as loaded even though the request failed; the notice beside them tells
    // of the failure.
    EXPECT_TRUE(app.converter.downloads_loaded);
    EXPECT_FALSE(app.library_error.has_value());
}

// Text being edited and the chosen trim range follow different rules. Unsaved text survives news
// of the sound unless the panel's own save brought it; a range is reset in all cases once the
// audio's length has changed.
TEST(Dispatcher, SavedSoundMergesIntoTheOpenPanel) {
    struct Case {
        const char* name;
        bool saving;
        bool dirty;
        bool reloaded;
    };
    const std::vector<Case> cases = {
        {"own save reloads the buffers", true, true, true},
        {"clean panel follows the library", false, false, true},
        {"unsaved edits stay", false, true, false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        ui::Sound before = *ui::sound_from_json(sound_json(4, "Old"));
        // This sound is not taken from a list reply, so its library is set by hand. The reply
        // below is for a change of a listed sound and must find the panel's sound to be of the
        // same library.
        before.library = kListedLibrary;
        before.duration = 10.0;
        app.detail = new_detail_state(before, 1.0);
        app.detail->edit_name = "typed";
        // An end of 8 s fits the old 10 s of audio but lies beyond the 5 s that the reply brings.
        app.detail->trim_end = 8.0;
        app.detail->saving = c.saving;
        app.detail->dirty = c.dirty;

        Json saved = sound_json(4, "New");
        saved["duration"] = 5.0;
        handle_api_response(app, reply_of(change_of_listed(RequestKind::SaveSound, 4), 200, json_dump(saved)));
        const DetailState& d = *app.detail;
        EXPECT_EQ(d.sound.name, "New") << c.name;
        // In the case with unsaved edits the name of the sound itself becomes "New", but the text
        // field keeps "typed" and the panel stays dirty, so the user can still save it.
        EXPECT_EQ(d.edit_name, c.reloaded ? "New" : "typed") << c.name;
        EXPECT_EQ(d.dirty, !c.reloaded) << c.name;
        // The range was chosen on 10 s of audio the sound no longer has.
        EXPECT_DOUBLE_EQ(d.trim_end, 5.0) << c.name;
        EXPECT_TRUE(d.trim_error) << c.name;
        EXPECT_EQ(d.saved, c.saving) << c.name;
        EXPECT_FALSE(d.saving) << c.name;
        // Takes the reply to the request for categories that follows a save, so it is not left
        // waiting when the fixture goes.
        f.receive(1);
    }
}

// Another program put a library in place of the one the window shows, and
// gave the id of a sound shown to a sound of its own. The window's delete of
// the sound it shows is refused with words that say so, and the window then
// shows the library in place. The same delete, built while the old library
// was shown, is refused however often it is confirmed; only a delete from
// the library shown now deletes the sound it shows.
TEST(Dispatcher, AWindowShowingAReplacedLibraryIsRefusedAndShowsTheLibraryInPlace) {
    AppFixture f;
    App& app = *f.app;
    const std::int64_t id = f.add_sound("Mine");
    reload_sounds(app);
    f.apply(1);
    ASSERT_EQ(listed_ids(app), std::vector<std::int64_t>{id});
    // A copy taken while the old library was in place. It keeps that library's identity, and this
    // is what gets the later deletes refused although the id exists in the new library.
    const ui::Sound mine = app.sounds[0];

    // The archive holds a sound with this very id. Were the id free in the new library, a delete
    // would fail for want of a sound and would not show that the library is checked.
    const auto archive = nb::test::archive_taking_id(f.dir.file("archive"), id, "theirs.mp3", "their sound");
    auto replaced = nb::test::replace_by_second_program(f.core->paths, archive);
    ASSERT_TRUE(replaced) << replaced.error();
    // Reads the database directly and not through the window, under the mutex that guards it. The
    // first test covers a failed query, the second a sound that is not there.
    const auto theirs_stays = [&] {
        std::lock_guard<std::mutex> lock(f.core->db_mutex);
        auto sound = fetch_sound_json(f.core->db, id);
        ASSERT_TRUE(sound && *sound) << "the new library's sound of the id was deleted";
        EXPECT_EQ((*sound)->value("name", ""), "Theirs");
    };

    ask_delete_sound(app, mine);
    // Copied out of the dialog so that the same action can be run again after the dialog has
    // closed. It names the sound and the library as they were when the user was asked.
    const DialogAction deleting = app.dialog->action;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        run_dialog_action(app, deleting);
        // The refusal; the list, categories and collections of the library
        // in place (the first of them asks again for the other two).
        f.apply(attempt == 0 ? 6 : 4);
        EXPECT_TRUE(f.quiet());
        ASSERT_TRUE(app.toast);
        EXPECT_EQ(app.toast->text, kLibraryReplacedSinceReadText);
        ASSERT_EQ(app.sounds.size(), 1u);
        EXPECT_EQ(app.sounds[0].id, id);
        EXPECT_EQ(app.sounds[0].name, "Theirs");
        theirs_stays();
    }

    // This time the sound comes from the list just read, so the delete names the library now in
    // place and is carried out.
    ask_delete_sound(app, app.sounds[0]);
    apply_dialog_decision(app, DialogDecision::Confirm);
    // Three replies: the delete's own, then the categories and the collections that are asked for
    // after it.
    f.apply(3);
    EXPECT_TRUE(app.sounds.empty());
    std::lock_guard<std::mutex> lock(f.core->db_mutex);
    EXPECT_EQ(fetch_sound_json(f.core->db, id).value(), std::nullopt) << "the sound the window shows stays";
}

namespace {

// The panel's Save of a new name, its replies applied.
void save_name(AppFixture& f, const std::string& name) {
    f.app->detail->edit_name = name;
    mark_detail_edited(*f.app->detail);
    send_detail_save(*f.app);
    f.settle();
}

// The panel's trim of 0.25 s to 1 s, confirmed, its replies applied.
void trim_from_panel(AppFixture& f) {
    // The range is 0.75 s long, the duration the trim case expects to see on the card and the
    // panel.
    set_trim_start(*f.app->detail, 0.25);
    set_trim_end(*f.app->detail, 1.0);
    // The dialog is built after both ends are set, because what is confirmed is the range as it
    // stood when the dialog was made.
    f.app->dialog = trim_confirm_dialog(*f.app->detail);
    apply_dialog_decision(*f.app, DialogDecision::Confirm);
    f.settle();
}

// The change goes straight to the core and not through the window, so the window learns nothing of
// it and its panel goes on showing the old name.
void rename_elsewhere(AppFixture& f, std::int64_t id) {
    const ApiResponse r =
        handle_api_request(f.core, "PATCH", "/api/sounds/" + std::to_string(id), {}, Json{{"name", "Door shut"}});
    ASSERT_EQ(r.status, 200) << json_dump(r.body);
}

}  // namespace

// Every sound a reply brings into the window is of the library the reply was
// read from: a list's, and the sound of each reply to a change made from it,
// a refusal's included. So the card, the panel and the track playing follow
// the sound as it is now, and a change made from any of them names its
// library.
TEST(Dispatcher, EverySoundAReplyBringsIsOfTheLibraryTheReplyWasReadFrom) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything; the
        // fixture and the id are handed in.
        void (*act)(AppFixture&, std::int64_t id);  // from the panel open on the sound listed
        const char* shown_name;                     // what the card and the panel then show
        double shown_duration;
    };
    const Case cases[] = {
        {"the list", [](AppFixture&, std::int64_t) {}, "Door", 1.5},
        {"a save", [](AppFixture& f, std::int64_t) { save_name(f, "Door slam"); }, "Door slam", 1.5},
        {"a save refused as changed elsewhere",
         [](AppFixture& f, std::int64_t id) {
             // The rename comes first, so the save is made from a panel that still shows "Door".
             // Both change the name, which gets the save refused, and the card then shows the
             // other program's "Door shut".
             rename_elsewhere(f, id);
             save_name(f, "Door slam");
         },
         "Door shut", 1.5},
        {"the save again after that refusal",
         [](AppFixture& f, std::int64_t id) {
             rename_elsewhere(f, id);
             save_name(f, "Door slam");
             // Nothing is typed or marked again: the refusal left the text in the panel as
             // unsaved. Having been told of the change, the user's second save goes through.
             send_detail_save(*f.app);
             f.settle();
         },
         "Door slam", 1.5},
        {"a favourite", [](AppFixture& f, std::int64_t) { toggle_favorite(*f.app, f.app->sounds[0]); }, "Door", 1.5},
        {"a trim", [](AppFixture& f, std::int64_t) { trim_from_panel(f); }, "Door", 0.75},
        {"a trim refused as changed elsewhere",
         [](AppFixture& f, std::int64_t id) {
             {
                 // The lock has a block of its own so that it is released before the trim is sent.
                 // The core's mutex is not recursive, and the request needs the database too.
                 std::lock_guard<std::mutex> lock(f.core->db_mutex);
                 // The row now says 1.25 s while the panel still shows 1.5 s, so the trim is
                 // refused as chosen on other audio. The refusal brings the sound along, and the
                 // window shows 1.25 s.
                 ASSERT_TRUE(f.core->db.exec("UPDATE sounds SET duration = 1.25 WHERE id = " + std::to_string(id)));
             }
             trim_from_panel(f);
         },
         "Door", 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        const std::int64_t id = f.add_sound("Door");
        const std::string file = f.core->paths.library_dir + "/Door.mp3";
        nb::test::make_tone(file, 1.5);
        {
            // The row tells of the file made for it, as an import's does: a
            // trim checks the size it was chosen on against the file.
            std::lock_guard<std::mutex> lock(f.core->db_mutex);
            ASSERT_TRUE(f.core->db.exec("UPDATE sounds SET file_size = " +
                                        std::to_string(nb::test::read_file(file).size()) +
                                        " WHERE id = " + std::to_string(id)));
        }
        reload_sounds(app);
        f.settle();
        ASSERT_EQ(app.sounds.size(), 1u);
        app.detail = new_detail_state(app.sounds[0], 0.0);
        app.current = app.sounds[0];

        c.act(f, id);
        // Read after the action and straight from the library, so the sounds in the window are
        // compared with the library as it is now.
        const ui::LibraryRead library = f.library();
        ASSERT_EQ(app.sounds.size(), 1u);
        EXPECT_EQ(app.sounds[0].library, library);
        EXPECT_EQ(app.sounds[0].name, c.shown_name);
        EXPECT_NEAR(app.sounds[0].duration, c.shown_duration, 0.05);
        ASSERT_TRUE(app.detail);
        EXPECT_EQ(app.detail->sound.library, library);
        EXPECT_EQ(app.detail->sound.name, c.shown_name);
        EXPECT_NEAR(app.detail->sound.duration, c.shown_duration, 0.05);
        // A trim stops the track it cuts and clears the current one, so there may be no track left
        // to check.
        if (app.current) EXPECT_EQ(app.current->library, library);
    }
}

// A sound whose library the window cannot tell (its list did not say) is
// never changed: nothing is sent for it, whatever shows it closes, the user
// is told, and every list is read again. A list that names a library
// without an identity (null) is of a library the window can tell.
TEST(Dispatcher, NothingIsChangedOfASoundWhoseLibraryTheWindowCannotTell) {
    struct Case {
        const char* name;
        // Three states have to stay apart: no value leaves the member out, a JSON null says that
        // the library has no identity, and anything else is put in as it is.
        std::optional<Json> library;  // the list's, none: it says none
        bool sent;
    };
    const Case cases[] = {
        {"a list that names no library", std::nullopt, false},
        {"a list that names no text", Json(5), false},
        {"a list of a library without an identity", Json(nullptr), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        app.generation = 1;
        ApiReply list = sound_list_reply(1, {1, 2});
        // The member is removed first, since the reply as built already names a library. The case
        // then puts in its own value, or leaves the list without one.
        list.response.body.erase(kLibraryField);
        if (c.library) list.response.body[kLibraryField] = *c.library;
        handle_api_response(app, std::move(list));
        ASSERT_EQ(app.sounds.size(), 2u);
        app.detail = new_detail_state(app.sounds[0], 0.0);
        // The panel, the context menu and the current track all hold the sound, so the test can
        // see each of them closed when its library turns out to be unknown.
        app.context_menu = ContextMenu{app.sounds[0], 10.0f, 10.0f, 0.0};
        app.current = app.sounds[0];

        toggle_favorite(app, app.sounds[0]);
        // A change that is sent gives one reply. One that is held back gives three, from reading
        // the sounds, categories and collections again.
        const auto replies = f.receive(c.sent ? 1 : 3);
        std::multiset<RequestKind> kinds;
        for (const ApiReply& reply : replies) kinds.insert(reply.tag.kind);
        if (c.sent) {
            EXPECT_EQ(kinds, std::multiset<RequestKind>{RequestKind::SaveSound});
            // A null in the list becomes the default LibraryRead, which is a known value and not a
            // missing one. The request therefore goes out, and the core is the one to refuse it.
            EXPECT_EQ(replies[0].tag.library, ui::LibraryRead{});
            // This library has an identity: a change for one without is refused.
            EXPECT_EQ(replies[0].response.status, 409) << json_dump(replies[0].response.body);
            EXPECT_TRUE(app.detail);
            EXPECT_FALSE(app.toast);
        } else {
            EXPECT_EQ(kinds, (std::multiset<RequestKind>{RequestKind::SoundList, RequestKind::CategoryList,
                                                         RequestKind::CollectionList}));
            EXPECT_FALSE(app.detail);
            EXPECT_FALSE(app.context_menu);
            EXPECT_FALSE(app.current);
            ASSERT_TRUE(app.toast);
            EXPECT_EQ(app.toast->text, kLibraryUnknownText);
        }
        // Nothing further may be under way: a change held back must not be sent after the lists
        // were asked for, and a change that was sent goes out once.
        EXPECT_TRUE(f.quiet());
    }
}
