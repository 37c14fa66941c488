// The window's model meeting a library another process put in place of the
// one it showed, with the ids it shows given to sounds and collections of
// the new library: whatever still shows the old library (the details panel,
// a dialog, the card menu, the sidebar's collections) changes none of the
// new library's, however often the user tries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/model/confirm_dialog.h"
#include "app/model/detail.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "app_fixture.h"
#include "core/archive/merge.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/tools.h"
#include "core/transport.h"
#include "support/replaced_library.h"
#include "support/test_support.h"

using namespace nb;
using nb::test::AppFixture;

namespace {

namespace fs = std::filesystem;

constexpr double kTheirSeconds = 2.0;

Json sound_row(AppFixture& f, std::int64_t id) {
    std::lock_guard<std::mutex> lock(f.core->db_mutex);
    auto sound = fetch_sound_json(f.core->db, id);
    EXPECT_TRUE(sound && *sound) << "sound " << id << " is gone";
    return sound && *sound ? **sound : Json::object();
}

std::int64_t count_of(AppFixture& f, const std::string& sql) {
    std::lock_guard<std::mutex> lock(f.core->db_mutex);
    auto stmt = f.core->db.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->column_int64(0);
}

// The window's library: two sounds and a collection "Explosions", listed.
struct Mine {
    std::vector<std::int64_t> ids;
    std::int64_t collection = 0;
};

Mine list_mine(AppFixture& f) {
    Mine mine;
    mine.ids = {f.add_sound("Mine one"), f.add_sound("Mine two")};
    auto made = handle_api_request(f.core, "POST", "/api/collections", {}, Json{{"name", "Explosions"}});
    EXPECT_EQ(made.status, 200) << json_dump(made.body);
    mine.collection = made.body.value("id", std::int64_t{0});
    reload_sounds(*f.app);
    send_collections_reload(*f.app);
    send_categories_reload(*f.app);
    f.settle();
    EXPECT_EQ(f.app->sounds.size(), 2u);
    EXPECT_EQ(f.app->collections.size(), 1u);
    return mine;
}

// Another program puts a library in place whose sounds take the ids the
// window shows (each with a real file of kTheirSeconds) and whose
// collection "Music" takes the id of "Explosions".
void replace_with_theirs(AppFixture& f, const Mine& mine) {
    std::vector<nb::test::TheirSound> theirs;
    for (std::int64_t id : mine.ids) {
        const std::string file = "theirs-" + std::to_string(id) + ".mp3";
        nb::test::make_tone(f.dir.file(file), kTheirSeconds);
        theirs.push_back({id, file, nb::test::read_file(f.dir.file(file)), "Theirs " + std::to_string(id), kTheirSeconds});
    }
    const auto archive = nb::test::archive_taking_ids(
        f.dir.file("archive"), theirs,
        "INSERT INTO collections (id, name) VALUES (" + std::to_string(mine.collection) + ", 'Music')");
    auto replaced = nb::test::replace_by_second_program(f.core->paths, archive);
    ASSERT_TRUE(replaced) << replaced.error();
}

// Every sound of the new library is as it came: its name, its mark, its
// audio, and in no collection.
void expect_theirs_untouched(AppFixture& f, const Mine& mine) {
    for (std::int64_t id : mine.ids) {
        SCOPED_TRACE("sound " + std::to_string(id));
        const Json row = sound_row(f, id);
        EXPECT_EQ(row.value("name", ""), "Theirs " + std::to_string(id));
        EXPECT_EQ(row.value("category", ""), "Foley");
        EXPECT_EQ(row.value("description", Json()), Json(nullptr));
        EXPECT_FALSE(row.value("is_favorite", false));
        EXPECT_DOUBLE_EQ(row.value("duration", 0.0), kTheirSeconds);
        const std::string path = row.value("filepath", "");
        EXPECT_NEAR(probe_duration(f.core->paths.tools_dir, path, true), kTheirSeconds, 0.1) << path;
    }
    EXPECT_EQ(count_of(f, "SELECT COUNT(*) FROM sounds"), static_cast<std::int64_t>(mine.ids.size()));
    EXPECT_EQ(count_of(f, "SELECT COUNT(*) FROM collection_sounds"), 0);
}

// The list read the user makes: a search typed.
void search_typed(AppFixture& f) {
    f.app->search = "Theirs";
    reload_sounds(*f.app);
    f.settle();
    ASSERT_EQ(f.app->sounds.size(), 2u);
    EXPECT_EQ(f.app->sounds[0].name.rfind("Theirs", 0), 0u);
}

// What the user does from the details panel.
enum class PanelAction { Delete, Save, Trim };

const char* action_name(PanelAction action) {
    switch (action) {
        case PanelAction::Delete: return "Delete";
        case PanelAction::Save: return "Save";
        case PanelAction::Trim: return "trim";
    }
    return "";
}

// Presses the panel's "Delete this sound" and confirms, saves a new name, or
// trims a range and confirms, and applies what comes back.
void act_from_panel(AppFixture& f, PanelAction action) {
    App& app = *f.app;
    switch (action) {
        case PanelAction::Delete:
            ask_delete_sound(app, app.detail->sound);
            apply_dialog_decision(app, DialogDecision::Confirm);
            break;
        case PanelAction::Save:
            app.detail->edit_name = "Renamed in the old panel";
            mark_detail_edited(*app.detail);
            send_detail_save(app);
            break;
        case PanelAction::Trim:
            set_trim_start(*app.detail, 0.25);
            set_trim_end(*app.detail, 1.0);
            app.dialog = trim_confirm_dialog(*app.detail);
            apply_dialog_decision(app, DialogDecision::Confirm);
            break;
    }
    f.settle();
}

// The user was told that the library was replaced (with what became of the
// panel's edits or trim, where it held any).
testing::AssertionResult told_replaced(const App& app) {
    if (!app.toast) return testing::AssertionFailure() << "nothing was told";
    const std::string& told = app.toast->text;
    if (told.rfind("The library was replaced", 0) != 0) return testing::AssertionFailure() << told;
    return testing::AssertionSuccess();
}

}  // namespace

// The details panel's save or trim was refused because another program
// changed its sound after the panel showed it; another program then puts a
// library in place whose sounds take the ids shown. Whether a search shows
// the new library or not, the panel's Delete, Save and trim, each tried as
// often as the texts invite, change none of the new library's sounds: the
// panel closes and says the library was replaced.
TEST(ReplacedLibrary, APanelRefusedAsChangedElsewhereChangesNoneOfTheLibraryPutInPlace) {
    struct Case {
        const char* name;
        bool trim;    // the trim was refused, else the save
        bool search;  // a search shows the new library before the panel is used
    };
    const Case cases[] = {
        {"a refused save, then a search", false, true},
        {"a refused save, no search", false, false},
        {"a refused trim, then a search", true, true},
        {"a refused trim, no search", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        const Mine mine = list_mine(f);
        const std::int64_t id = app.sounds[0].id;
        app.detail = new_detail_state(app.sounds[0], 0.0);
        auto made = create_core_state(f.core->paths);
        ASSERT_TRUE(made) << made.error();
        const CoreHandle elsewhere = std::move(made).value();  // another window on the library
        if (c.trim) {
            // Another program's trim left other audio than the panel's.
            {
                std::lock_guard<std::mutex> lock(elsewhere->db_mutex);
                ASSERT_TRUE(elsewhere->db.exec("UPDATE sounds SET duration = 1.25, file_size = 800 WHERE id = " +
                                               std::to_string(id)));
            }
            act_from_panel(f, PanelAction::Trim);
            ASSERT_TRUE(app.detail);
            ASSERT_TRUE(app.detail->trim_error);
            EXPECT_NE(app.detail->trim_error->find("changed elsewhere"), std::string::npos) << *app.detail->trim_error;
        } else {
            const ApiResponse saved = handle_api_request(elsewhere, "PATCH", "/api/sounds/" + std::to_string(id), {},
                                                         Json{{"name", "Named elsewhere"}});
            ASSERT_EQ(saved.status, 200) << json_dump(saved.body);
            act_from_panel(f, PanelAction::Save);
            ASSERT_TRUE(app.detail);
            ASSERT_TRUE(app.detail->save_error);
            EXPECT_NE(app.detail->save_error->find("changed elsewhere"), std::string::npos) << *app.detail->save_error;
            EXPECT_EQ(app.sounds[0].name, "Named elsewhere") << "the card shows the sound as it is now";
        }
        const DetailState refused = *app.detail;

        ASSERT_NO_FATAL_FAILURE(replace_with_theirs(f, mine));
        if (c.search) {
            ASSERT_NO_FATAL_FAILURE(search_typed(f));
            EXPECT_FALSE(app.detail) << "the panel still shows a sound of the library replaced";
            EXPECT_TRUE(told_replaced(app));
        }
        // Each tried again and again, from the panel as it stood after the
        // refusal where it closed.
        for (PanelAction action : {PanelAction::Delete, PanelAction::Save, PanelAction::Trim}) {
            for (int again = 0; again < 3; ++again) {
                SCOPED_TRACE(std::string(action_name(action)) + " " + std::to_string(again + 1));
                if (!app.detail) app.detail = refused;
                app.toast.reset();
                act_from_panel(f, action);
                EXPECT_FALSE(app.detail) << "the panel still shows a sound of the library replaced";
                EXPECT_TRUE(told_replaced(app));
            }
        }
        expect_theirs_untouched(f, mine);
    }
}

// The details panel is open on a sound, with the user's edits or a trim
// range, when another program replaces the library. The panel's change,
// refused, or after a list read that asked nothing of it, closes the panel
// and says what became of the edits; made again from the panel as it was, it
// changes none of the new library's sounds.
TEST(ReplacedLibrary, TheDetailsPanelOfTheReplacedLibraryChangesNoneOfTheNewOne) {
    struct Case {
        const char* name;
        bool trim;     // else the edits are saved
        bool refused;  // the change meets the replacement first, else a search does
        const char* told;
    };
    const Case cases[] = {
        {"a save refused", false, true, kEditsNotSavedText},
        {"a trim refused", true, true, kTrimNotMadeText},
        {"a save after a search", false, false, kEditsNotSavedText},
        {"a trim after a search", true, false, kShownLibraryReplacedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        const Mine mine = list_mine(f);
        app.detail = new_detail_state(app.sounds[0], 0.0);
        if (c.trim) {
            set_trim_start(*app.detail, 0.5);
            set_trim_end(*app.detail, 1.0);
        } else {
            app.detail->edit_name = "Renamed in the old panel";
            app.detail->edit_tags = {"old"};
            mark_detail_edited(*app.detail);
        }
        const DetailState panel = *app.detail;
        const auto change = [&] {
            if (c.trim) {
                app.dialog = trim_confirm_dialog(*app.detail);
                apply_dialog_decision(app, DialogDecision::Confirm);
            } else {
                send_detail_save(app);
            }
            f.settle();
        };
        ASSERT_NO_FATAL_FAILURE(replace_with_theirs(f, mine));

        if (c.refused) {
            change();
        } else {
            ASSERT_NO_FATAL_FAILURE(search_typed(f));
        }
        EXPECT_FALSE(app.detail) << "the panel still shows a sound of the library replaced";
        EXPECT_FALSE(app.dialog);
        std::string told = c.told;
        if (auto at = told.find("{name}"); at != std::string::npos) told.replace(at, 6, panel.sound.name);
        EXPECT_EQ(app.toast ? app.toast->text : "(nothing told)", told);
        // The window shows the library in place.
        EXPECT_EQ(app.sounds.size(), 2u);
        for (const ui::Sound& sound : app.sounds) EXPECT_EQ(sound.name.rfind("Theirs", 0), 0u) << sound.name;
        EXPECT_EQ(app.collections.size(), 1u);
        for (const ui::Collection& collection : app.collections) EXPECT_EQ(collection.name, "Music");

        // Made again from the panel as it stood, as often as the user tries.
        for (int again = 0; again < 2; ++again) {
            app.detail = panel;
            change();
        }
        expect_theirs_untouched(f, mine);
    }
}

// A delete dialog and a card menu opened on a sound before a list read (a
// search) showed the library another program put in place close with it;
// confirmed after it all the same, they change none of the new library's
// sounds or collections.
TEST(ReplacedLibrary, ADialogOrMenuOpenedBeforeAListReadChangesNoneOfTheNewLibrary) {
    struct Case {
        const char* name;
        bool menu;  // else a delete dialog
        void (*act)(App&, const ui::Sound&, std::int64_t collection);
    };
    const Case cases[] = {
        {"the delete dialog confirmed", false,
         [](App& app, const ui::Sound&, std::int64_t) { apply_dialog_decision(app, DialogDecision::Confirm); }},
        {"the menu's Delete confirmed", true,
         [](App& app, const ui::Sound& sound, std::int64_t) {
             ask_delete_sound(app, sound);
             apply_dialog_decision(app, DialogDecision::Confirm);
         }},
        {"the menu's favourite", true,
         [](App& app, const ui::Sound& sound, std::int64_t) { toggle_favorite(app, sound); }},
        {"the menu's Add to collection", true,
         [](App& app, const ui::Sound& sound, std::int64_t collection) { add_to_collection(app, sound, collection); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        App& app = *f.app;
        const Mine mine = list_mine(f);
        const ui::Sound shown = app.sounds[1];
        if (c.menu) {
            app.context_menu = ContextMenu{shown, 10.0f, 10.0f, 0.0};
        } else {
            ask_delete_sound(app, shown);
        }
        const std::optional<ConfirmDialog> dialog = app.dialog;
        ASSERT_NO_FATAL_FAILURE(replace_with_theirs(f, mine));
        ASSERT_NO_FATAL_FAILURE(search_typed(f));
        EXPECT_FALSE(app.context_menu) << "the menu still shows a sound of the library replaced";
        EXPECT_FALSE(app.dialog) << "the dialog still asks about a sound of the library replaced";

        for (int again = 0; again < 2; ++again) {
            app.dialog = dialog;
            c.act(app, shown, mine.collection);
            f.settle();
        }
        expect_theirs_untouched(f, mine);
    }
}

// After a search showed the library another program put in place, and
// before the sidebar read its collections again, a sound of the new list is
// added to a collection the sidebar still shows from the old library: no
// collection of the new library takes it, and the user is told.
TEST(ReplacedLibrary, ACollectionTheSidebarStillShowsFromTheOldLibraryTakesNoSound) {
    AppFixture f;
    App& app = *f.app;
    const Mine mine = list_mine(f);
    ASSERT_NO_FATAL_FAILURE(replace_with_theirs(f, mine));
    app.search = "Theirs";
    reload_sounds(app);
    // Only the list's reply: what it sends is left unanswered for now.
    while (app.sounds_loading) {
        std::vector<ApiReply> replies = f.receive(1);
        ASSERT_EQ(replies.size(), 1u);
        handle_api_response(app, std::move(replies[0]));
    }
    ASSERT_EQ(app.sounds.size(), 2u);
    ASSERT_EQ(app.collections.size(), 1u);
    ASSERT_EQ(app.collections[0].name, "Explosions");

    add_to_collection(app, app.sounds[0], app.collections[0].id);
    f.settle();
    EXPECT_EQ(count_of(f, "SELECT COUNT(*) FROM collection_sounds"), 0);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, kLibraryReplacedSinceReadText);
    ASSERT_EQ(app.collections.size(), 1u);
    EXPECT_EQ(app.collections[0].name, "Music");

    // The sidebar read again, the same click adds the sound it names.
    add_to_collection(app, app.sounds[0], app.collections[0].id);
    f.settle();
    EXPECT_EQ(count_of(f, "SELECT COUNT(*) FROM collection_sounds"), 1);
}
