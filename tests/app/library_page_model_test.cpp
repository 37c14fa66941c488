// The library page without a window: its keyboard, decided from the App and
// the frame's presses (each action recorded instead of run), and its texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/library_texts.h"
#include "app/model/shortcuts.h"

namespace nb {
namespace {

using gui::Key;

// Feeds key presses to handle_shortcuts on an App filled with made-up sounds, then compares the
// App's state and the list of recorded calls with what the keys should have done. press() builds a
// fresh set of actions and passes one key as a frame of its own. The actions append a line to
// calls instead of doing the work, so one vector shows which were asked for, for which sound and
// in what order. Sound i has the id 100 + i, which is why a selection of 3 shows up as "detail
// 103". The LibraryTexts tests further down use the same struct just to get an App, and compare
// titles, labels and messages word for word.
struct Keyboard {
    App app{make_backend(nullptr, [] {})};
    std::vector<std::string> calls;
    bool text_focus = false;

    Keyboard(std::size_t sounds, unsigned columns = 4) {
        for (std::size_t i = 0; i < sounds; ++i) {
            ui::Sound s;
            // Ids start at 100 so that they differ from the indexes: an action given the index in
            // place of the sound would be seen in calls.
            s.id = std::int64_t(100 + i);
            s.name = "s" + std::to_string(i);
            app.sounds.push_back(s);
        }
        app.grid_columns = columns;
    }
    // The lambdas capture this, so the returned actions must not outlive the Keyboard or be used
    // after it has moved elsewhere.
    ShortcutActions actions() {
        ShortcutActions a;
        a.open_detail = [this](App&, const ui::Sound& s) { calls.push_back("detail " + std::to_string(s.id)); };
        a.close_detail = [this](App& app) {
            calls.push_back("close detail");
            // Unlike the other recorders this one changes the App too. Without the reset, the next
            // Escape would find the detail still open and would not get as far as the search.
            app.detail.reset();
        };
        a.play_from_list = [this](App&, const ui::Sound& s) { calls.push_back("play " + std::to_string(s.id)); };
        a.toggle_playback = [this](App&) { calls.push_back("toggle"); };
        a.play_adjacent = [this](App&, int step) { calls.push_back("adjacent " + std::to_string(step)); };
        a.toggle_favorite = [this](App&, const ui::Sound& s) { calls.push_back("fav " + std::to_string(s.id)); };
        a.reload_sounds = [this](App&) { calls.push_back("reload"); };
        return a;
    }
    // One key is one frame here. A test that needs two keys in the same frame has to call
    // handle_shortcuts itself, as the dialog test does. text_focus is read at each press, so a
    // test can set it at any time.
    void press(Key key, gui::Modifiers mods = {}) { handle_shortcuts(app, {KeyPress{key, mods}}, text_focus, actions()); }
    std::optional<std::size_t> selection() const { return app.selection; }
};

// Both flags are set, so the tests that use this do not tell which of the two the handler looks
// at.
gui::Modifiers command() {
    gui::Modifiers m;
    m.command = true;
    m.ctrl = true;
    return m;
}

gui::Modifiers shift() {
    gui::Modifiers m;
    m.shift = true;
    return m;
}

// Up and Down move by a row of columns, Left and Right by one. A move past either end lands on the
// end itself and does not stay where it was.
TEST(Shortcuts, ArrowsMoveByRowsInTheGridAndClampAtTheEnds) {
    struct Case {
        std::size_t from;
        Key key;
        unsigned columns;
        std::size_t to;
    };
    // With ten sounds in four columns, Down from 2 gives 6, while Down from 6 would give 10 and is
    // held at 9, the last index. Up from 1 would fall below zero and gives 0. A column count of 0
    // counts as one, so Down from 3 gives 4.
    const std::vector<Case> cases = {
        {2, Key::ArrowDown, 4, 6}, {6, Key::ArrowDown, 4, 9}, {1, Key::ArrowUp, 4, 0}, {5, Key::ArrowUp, 4, 1},
        {5, Key::ArrowRight, 4, 6}, {9, Key::ArrowRight, 4, 9}, {0, Key::ArrowLeft, 4, 0}, {3, Key::ArrowDown, 0, 4},
    };
    for (const Case& c : cases) {
        Keyboard k(10, c.columns);
        k.app.selection = c.from;
        k.press(c.key);
        EXPECT_EQ(k.selection(), c.to) << c.from << " key " << int(c.key) << " columns " << c.columns;
        // Asked for even where the selection could not move, as with Right on 9 and Left on 0.
        EXPECT_TRUE(k.app.scroll_to_selection);
    }
}

TEST(Shortcuts, ListModeMovesByOneAndShiftDoesNotBlock) {
    Keyboard k(10, 4);
    // The columns stay at 4, but a list has one sound per row, so Down goes from 2 to 3.
    k.app.settings.view_mode = "list";
    k.app.selection = 2;
    k.press(Key::ArrowDown);
    EXPECT_EQ(k.selection(), 3u);
    // Right also steps by one in a list, and a held Shift does not turn the arrow into another
    // key.
    k.press(Key::ArrowRight, shift());
    EXPECT_EQ(k.selection(), 4u);
    k.app.settings.view_mode = "";  // anything but "list" is the grid
    k.press(Key::ArrowDown, shift());
    // Back in the grid the step is a row again: 4 + 4 = 8.
    EXPECT_EQ(k.selection(), 8u);
}

// Home and End move an existing selection and do not create one. An arrow does create one, at
// index 0 whatever its direction, which is why Up is the arrow pressed here.
TEST(Shortcuts, FirstArrowSelectsTheFirstSoundAndHomeEndNeedASelection) {
    Keyboard k(10);
    k.press(Key::End);
    k.press(Key::Home);
    EXPECT_FALSE(k.selection());
    k.press(Key::ArrowUp);
    EXPECT_EQ(k.selection(), 0u);
    k.press(Key::End);
    EXPECT_EQ(k.selection(), 9u);
    k.press(Key::Home);
    EXPECT_EQ(k.selection(), 0u);
}

// open_detail merely records, so app.detail stays unset and the keys after Enter meet the same
// state as Enter did. The brackets pass a step of -1 or 1 and no sound.
TEST(Shortcuts, EnterSpaceAndFActOnTheSelectedSound) {
    Keyboard k(10);
    k.app.selection = 3;
    k.press(Key::Enter);
    k.press(Key::Space);
    k.press(Key::F);
    k.press(Key::OpenBracket);
    k.press(Key::CloseBracket);
    EXPECT_EQ(k.calls, (std::vector<std::string>{"detail 103", "play 103", "fav 103", "adjacent -1", "adjacent 1"}));
}

TEST(Shortcuts, SpaceWithoutSelectionTogglesTheCurrentTrackAndFFallsBackToIt) {
    Keyboard k(10);
    k.press(Key::Space);
    k.press(Key::F);
    // With neither a selection nor a current track both keys have nothing to act on.
    EXPECT_TRUE(k.calls.empty());
    // From here on Space toggles the current track and F takes it as its sound. It is the eighth
    // in the list, so its id is 107.
    k.app.current = k.app.sounds[7];
    k.press(Key::Space);
    k.press(Key::F);
    EXPECT_EQ(k.calls, (std::vector<std::string>{"toggle", "fav 107"}));
}

TEST(Shortcuts, AStaleSelectionIsIgnoredAndFFallsBackOnlyToAListedTrack) {
    Keyboard k(3);
    // Index 5 is past the end of three sounds, as happens when a list shrinks under a selection.
    k.app.selection = 5;
    ui::Sound unlisted;
    unlisted.id = 999;
    // The current track is not among app.sounds, so F must not use it either, although it is set.
    k.app.current = unlisted;
    k.press(Key::Enter);
    k.press(Key::Space);  // a stale selection: nothing, not the toggle
    k.press(Key::F);
    EXPECT_TRUE(k.calls.empty());
    // Same stale selection, but the current track is now in the list, so F falls back to it.
    k.app.current = k.app.sounds[1];
    k.press(Key::F);
    EXPECT_EQ(k.calls, (std::vector<std::string>{"fav 101"}));
    k.press(Key::ArrowDown);
    // An arrow brings a stale selection back into range: the last index of three sounds is 2.
    EXPECT_EQ(k.selection(), 2u);
}

TEST(Shortcuts, AnEmptyListStillChangesTracksAndFocusesTheSearch) {
    Keyboard k(0);
    // With no sounds even an arrow must leave the selection unset, since index 0 would point at
    // nothing.
    for (Key key : {Key::ArrowDown, Key::ArrowLeft, Key::Home, Key::End, Key::Enter, Key::F}) k.press(key);
    EXPECT_FALSE(k.selection());
    EXPECT_TRUE(k.calls.empty());
    k.press(Key::OpenBracket);
    k.press(Key::Slash);
    // The bracket needs no listed sound. Slash adds no call; its effect is the focus_search flag
    // checked next.
    EXPECT_EQ(k.calls, (std::vector<std::string>{"adjacent -1"}));
    EXPECT_TRUE(k.app.focus_search);
}

TEST(Shortcuts, ADialogOrMenuBlocksEverythingButCtrlKAndEscape) {
    Keyboard k(10);
    k.app.selection = 1;
    k.app.dialog = ConfirmDialog{};
    // A sound is selected, so each of these keys would do something if the dialog were not there.
    for (Key key : {Key::ArrowDown, Key::Enter, Key::Space, Key::F, Key::OpenBracket, Key::Slash}) k.press(key);
    EXPECT_TRUE(k.calls.empty());
    EXPECT_EQ(k.selection(), 1u);
    EXPECT_FALSE(k.app.focus_search);
    k.press(Key::F, command());  // Ctrl+F is nothing
    EXPECT_FALSE(k.app.focus_search);
    k.press(Key::K, command());
    EXPECT_TRUE(k.app.focus_search);

    // Escape and the key after it in the same frame: the keys stay blocked
    // for the frame in which the dialog closed.
    handle_shortcuts(k.app, {KeyPress{Key::Escape, {}}, KeyPress{Key::ArrowDown, {}}}, false, k.actions());
    EXPECT_FALSE(k.app.dialog);
    EXPECT_EQ(k.selection(), 1u);
    // A new frame without the dialog: the arrow works again and goes down a row, 1 + 4 = 5.
    k.press(Key::ArrowDown);
    EXPECT_EQ(k.selection(), 5u);
}

TEST(Shortcuts, TypingInATextFieldGoesToTheText) {
    Keyboard k(10);
    k.app.selection = 1;
    k.text_focus = true;
    // A sound is selected here too, so the keys are held back by the text focus and not for want
    // of something to act on.
    for (Key key : {Key::ArrowDown, Key::Space, Key::F, Key::Slash, Key::Enter}) k.press(key);
    EXPECT_TRUE(k.calls.empty());
    EXPECT_EQ(k.selection(), 1u);
    EXPECT_FALSE(k.app.focus_search);
}

// Each Escape closes one layer: the context menu, then the import menu, then the detail, then the
// search text. All are set up at once, so a press that closed two layers, or took them in another
// order, would fail a check in between.
TEST(Shortcuts, EscapeClosesOnlyWhatLiesOnTop) {
    Keyboard k(10);
    // The search is cleared by Escape while a text field has the focus, so the fourth press
    // depends on this.
    k.text_focus = true;
    k.app.search = "door";
    k.app.detail = DetailState{};
    k.app.import_menu_open = true;
    k.app.import_links_mode = true;
    k.app.import_links_text = "https://youtu.be/x";
    k.app.context_menu = ContextMenu{};
    k.app.dialog = ConfirmDialog{};
    k.app.dialog->busy = true;  // a busy dialog stays; Escape falls through

    k.press(Key::Escape);
    EXPECT_TRUE(k.app.dialog);
    EXPECT_FALSE(k.app.context_menu);
    EXPECT_TRUE(k.app.import_menu_open);
    k.press(Key::Escape);
    EXPECT_FALSE(k.app.import_menu_open);
    // Closing the import menu also leaves its links mode and drops the typed text, so that it
    // opens afresh.
    EXPECT_FALSE(k.app.import_links_mode);
    EXPECT_EQ(k.app.import_links_text, "");
    EXPECT_TRUE(k.app.detail);
    k.press(Key::Escape);
    EXPECT_FALSE(k.app.detail);
    EXPECT_EQ(k.app.search, "door");
    k.press(Key::Escape);
    // Emptying the search changes what the list should show, hence the "reload" in the calls
    // below.
    EXPECT_EQ(k.app.search, "");
    k.press(Key::Escape);  // nothing left to close
    EXPECT_EQ(k.calls, (std::vector<std::string>{"close detail", "reload"}));
    EXPECT_TRUE(k.app.dialog);

    // Once it is no longer busy, the same dialog closes on Escape.
    k.app.dialog->busy = false;
    k.press(Key::Escape);
    EXPECT_FALSE(k.app.dialog);
}

// The counterpart of the fourth press above: the search text stays and nothing is reloaded when no
// text field has the focus.
TEST(Shortcuts, EscapeLeavesASearchAloneWithoutTextFocus) {
    Keyboard k(10);
    k.app.search = "door";
    k.press(Key::Escape);
    EXPECT_EQ(k.app.search, "door");
    EXPECT_TRUE(k.calls.empty());
}

// Keys that move through the list or focus the search do nothing on these pages, Ctrl+K included.
// Enter and Space still act on the selection made before the page changed: index 2 is sound 102.
TEST(Shortcuts, SettingsAndConverterPagesKeepOnlyTrackKeysAndAPreviousSelection) {
    for (ViewKind kind : {ViewKind::Settings, ViewKind::Converter}) {
        Keyboard k(10);
        k.app.view = View::of(kind);
        k.app.selection = 2;
        for (Key key : {Key::ArrowDown, Key::Home, Key::End, Key::Slash}) k.press(key);
        k.press(Key::K, command());
        EXPECT_EQ(k.selection(), 2u);
        EXPECT_FALSE(k.app.focus_search);
        EXPECT_FALSE(k.app.scroll_to_selection);
        k.press(Key::Enter);
        k.press(Key::Space);
        k.press(Key::CloseBracket);
        EXPECT_EQ(k.calls, (std::vector<std::string>{"detail 102", "play 102", "adjacent 1"}));
    }
}

gui::InputEvent key_event(Key key, bool pressed, gui::Modifiers mods = {}) {
    gui::InputEvent e;
    e.kind = gui::InputEvent::Kind::Key;
    e.key = key;
    e.pressed = pressed;
    e.modifiers = mods;
    return e;
}

TEST(Shortcuts, PressesComeFromKeyDownEventsInOrder) {
    gui::Modifiers mods;
    mods.command = true;
    auto repeat = key_event(Key::ArrowDown, true);
    // A held key sends further key-down events marked as repeats. They count as presses, so
    // holding an arrow keeps moving.
    repeat.repeat = true;
    gui::InputEvent text;
    text.kind = gui::InputEvent::Kind::Text;
    text.text = "k";
    // Five events give two presses. The default event, the release of K and the text event are
    // dropped, so typing "k" is not taken for pressing K twice.
    const auto presses = key_presses({gui::InputEvent{}, key_event(Key::K, true, mods), key_event(Key::K, false, mods),
                                      repeat, text});
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].key, Key::K);
    EXPECT_TRUE(presses[0].modifiers.command);
    EXPECT_EQ(presses[1].key, Key::ArrowDown);
}


TEST(LibraryTexts, TitleFollowsCategoryThenView) {
    Keyboard k(0);
    App& app = k.app;
    EXPECT_EQ(library_title(app), "All Sounds");
    app.view = View::of(ViewKind::Recent);
    EXPECT_EQ(library_title(app), "Recents");
    app.view = View::of(ViewKind::Favorites);
    EXPECT_EQ(library_title(app), "Favorites");
    ui::Collection c;
    c.id = 4;
    c.name = "Whooshes";
    app.collections.push_back(c);
    app.view = View::collection(4);
    EXPECT_EQ(library_title(app), "Whooshes");
    // No collection has the id 5, so the title falls back to a general word.
    app.view = View::collection(5);
    EXPECT_EQ(library_title(app), "Collection");
    // A category wins over the view, here even over a collection.
    app.category = "Foley";
    EXPECT_EQ(library_title(app), "Foley");
}

// The first number is what is shown and the second the total. When they are equal one number is
// enough, and 1 takes the singular.
TEST(LibraryTexts, CountsAndMenuLabels) {
    EXPECT_EQ(sound_count_text(120, 450), "120 of 450 sounds");
    EXPECT_EQ(sound_count_text(1, 1), "1 sound");
    EXPECT_EQ(sound_count_text(0, 0), "0 sounds");
    EXPECT_EQ(sound_count_text(450, 450), "450 sounds");

    // The date orders have their own labels in the recents view, where they go by when a sound was
    // played.
    const auto recent = sort_options(View::of(ViewKind::Recent));
    const auto all = sort_options(View::of(ViewKind::All));
    EXPECT_EQ(option_label(recent, "date_desc"), "Recently played");
    EXPECT_EQ(option_label(recent, "date_asc"), "Least recent");
    EXPECT_EQ(option_label(all, "date_asc"), "Oldest");
    EXPECT_EQ(option_label(all, "name_desc"), "Name Z\u2013A");
    // An unknown key gives "Newest" in the recents view too, not the label that view has for
    // date_desc.
    EXPECT_EQ(option_label(recent, "bogus"), "Newest");
    EXPECT_EQ(option_label(all, ""), "Newest");
    EXPECT_EQ(option_label(duration_options(), "1_5s"), "1\u20135s");
    EXPECT_EQ(option_label(duration_options(), "nope"), "Any length");
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back().key, "most_played");
}

// The first two calls differ by one in the first argument, so 1100 itself belongs to the narrower
// band. The other two show that the second and third arguments can narrow the box further: 1400
// alone would allow more than 200.
TEST(LibraryTexts, SearchBoxWidthByBand) {
    EXPECT_EQ(search_box_width(1101, 0, 1000), 260.0f);
    EXPECT_EQ(search_box_width(1100, 0, 1000), 220.0f);
    EXPECT_EQ(search_box_width(1400, 100, 500), 200.0f);
    EXPECT_EQ(search_box_width(600, 100, 300), 120.0f);
}

// The search is asked about first, then the duration, then the view or category. The search is
// trimmed: " door " is quoted without its blanks, and blanks alone count as no search, so the
// second row is about its duration although the view is Favorites.
TEST(LibraryTexts, EmptyStatesInOrderOfTheirConditions) {
    struct Case {
        ViewKind view;
        std::string search;
        std::string duration;
        EmptyKind kind;
        std::string message;
        // These two have defaults so that rows about neither can leave them out. An empty title
        // means it is not compared.
        std::string category = {};
        std::string title = {};
    };
    const std::vector<Case> cases = {
        {ViewKind::All, " door ", "all", EmptyKind::Search,
         "Nothing matches \u201cdoor\u201d. Try a broader search or clear the filters."},
        {ViewKind::Favorites, "   ", "1_5s", EmptyKind::Duration,
         "No sounds match this duration. Try another range or reset the filter."},
        {ViewKind::Favorites, "  ", "all", EmptyKind::Favorites,
         "Favorite the sounds you reach for most and they will appear here."},
        {ViewKind::Recent, "", "all", EmptyKind::Recent, "Sounds you play will appear here in listening order."},
        {ViewKind::Collection, "", "all", EmptyKind::Collection,
         "Use a sound\u2019s action menu to add it to this collection."},
        {ViewKind::All, "", "all", EmptyKind::Library,
         "Import audio files or a link to start building your sound library.", "", "Your library is empty"},
        // An empty category of a library that has sounds.
        {ViewKind::All, "", "all", EmptyKind::Category,
         "Import audio files or a link to start building your sound library.", "Transitions",
         "No sounds in Transitions yet"},
        {ViewKind::All, "door", "all", EmptyKind::Search,
         "Nothing matches \u201cdoor\u201d. Try a broader search or clear the filters.", "Transitions",
         "No matching sounds"},
    };
    for (const Case& c : cases) {
        // No sounds are added, so the App is in the state in which the page needs this text.
        Keyboard k(0);
        k.app.view = View::of(c.view);
        k.app.search = c.search;
        k.app.duration_filter = c.duration;
        k.app.category = c.category;
        const EmptyStateText e = empty_state_text(k.app);
        EXPECT_EQ(e.kind, c.kind) << c.search;
        EXPECT_EQ(e.message, c.message);
        if (!c.title.empty()) EXPECT_EQ(e.title, c.title);
    }
}

TEST(LibraryTexts, ImportSummaryWords) {
    auto result = [](std::string name, std::string category, std::string status) {
        ui::FileImportResult r;
        r.display_name = std::move(name);
        r.category = std::move(category);
        r.status = std::move(status);
        return r;
    };
    // Imported sounds are counted per category. Foley comes first both by count and by first
    // appearance.
    auto three = import_summary_text({result("a", "Foley", "imported"), result("b", "Ambience", "imported"),
                                      result("c", "Foley", "imported")});
    EXPECT_EQ(three.title, "Imported 3 sounds \u2014 2 Foley, 1 Ambience");
    EXPECT_EQ(three.details, "");
    // Imported but uncategorized sounds are named in the details so that they can be found. The
    // failed file counts there and not in the title: two imported, one failed.
    auto mixed = import_summary_text({result("a", "Uncategorized", "imported"),
                                      result("b", "Uncategorized", "imported"), result("x", "", "error")});
    EXPECT_EQ(mixed.title, "Imported 2 sounds \u2014 2 Uncategorized");
    EXPECT_EQ(mixed.details,
              "2 couldn\u2019t be auto-categorized (a, b) \u2014 assign a category manually \u00b7 1 file failed");
    // With nothing imported and nothing failed, the title speaks of the duplicates, and
    // imported_any stays false.
    auto skipped = import_summary_text({result("a", "", "skipped"), result("b", "", "skipped")});
    EXPECT_EQ(skipped.title, "2 sounds are already in Nimbrel");
    EXPECT_EQ(skipped.details, "2 duplicates were skipped");
    EXPECT_FALSE(skipped.imported_any);
    auto one = import_summary_text({result("a", "", "skipped")});
    EXPECT_EQ(one.title, "1 sound is already in Nimbrel");
    EXPECT_EQ(one.details, "1 duplicate was skipped");
    EXPECT_EQ(import_summary_text({result("a", "", "error")}).title, "Import failed");
}

TEST(LibraryTexts, ImportProgressHeader) {
    auto job = [](std::string status, double progress) {
        ui::ImportJob j;
        j.status = std::move(status);
        j.progress = progress;
        return j;
    };
    // A failed job counts as a whole one in the bar but not as complete in the counter: the
    // fraction is (1 + 1 + 0.4) / 3 = 0.8, while the text says one of three.
    auto p = import_progress_text({job("downloading", 40), job("done", 100), job("error", 0)});
    EXPECT_EQ(p.title, "Importing 1 sound");
    EXPECT_EQ(p.counter, "1 of 3 complete \u00b7 1 failed");
    EXPECT_NEAR(p.fraction, (1 + 1 + 0.4) / 3, 1e-6);
    // The failed job stopped at 5 percent, yet nothing is running, so the batch is finished.
    auto all_done = import_progress_text({job("done", 100), job("error", 5)});
    EXPECT_EQ(all_done.title, "Import finished");
    EXPECT_EQ(all_done.running, 0u);
    // With no job done or failed there is nothing to count and the counter stays empty.
    EXPECT_EQ(import_progress_text({job("pending", 0), job("analyzing", 250)}).counter, "");
}

// A batch in which nothing came in says so above its errors.
TEST(LibraryTexts, ImportProgressHeaderOfAFailedBatch) {
    auto job = [](std::string status) {
        ui::ImportJob j;
        j.status = std::move(status);
        return j;
    };
    struct Case {
        std::vector<ui::ImportJob> jobs;
        std::string title, counter;
    };
    // The failed title needs every job to have failed: one done job makes it "finished", and one
    // pending job keeps it "importing". While none is complete, the counter leaves out the
    // complete part and gives the failures out of the whole batch.
    const std::vector<Case> cases = {
        {{job("error")}, "Import failed", "1 of 1 failed"},
        {{job("error"), job("error")}, "Import failed", "2 of 2 failed"},
        {{job("done"), job("error")}, "Import finished", "1 of 2 complete \u00b7 1 failed"},
        {{job("error"), job("pending")}, "Importing 1 sound", "1 of 2 failed"},
    };
    for (const auto& c : cases) {
        const auto p = import_progress_text(c.jobs);
        EXPECT_EQ(p.title, c.title) << c.counter;
        EXPECT_EQ(p.counter, c.counter) << c.title;
    }
}

}  // namespace
}  // namespace nb
