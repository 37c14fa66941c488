/*
 * Runs the sidebar's functions against a library served by the test fixture. sidebar_rows turns
 * the App's state into rows with keys such as "view:All" or "category:Foley"; clicking a row, or
 * creating a collection, changes that state and may send requests. The App's lists follow once the
 * replies are applied, so the tests act, check the immediate state, apply the expected number of
 * replies and then check the lists.
 */
#include "app/panels/sidebar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_fixture.h"
#include "app/look/theme.h"
#include "app/model/dispatcher.h"

namespace nb {
namespace {

// A real library with three sounds in two categories and one collection;
// the App has received its start replies.
struct SidebarLibrary {
    // Must stand before app: members are initialised in the order of declaration, and app refers
    // into this one.
    test::AppFixture f;
    App& app = *f.app;
    SidebarLibrary() {
        app.hooks.build_theme = build_theme;
        app.theme = build_theme(app.settings);
        f.add_sound("door", "Foley");
        f.add_sound("steps", "Foley");
        f.add_sound("wind", "Ambience");
        send_api_request(app.backend, RequestTag::of(RequestKind::CreateCollection), "POST", "/api/collections", {},
                         json_parse(R"({"name": "Favourites 2", "color": "#ff0000"})").value());
        f.apply(2);  // the creation and the collection list it asks for
        // Sent last, when the sounds and the collection already exist; the four replies are
        // applied before any test body runs.
        send_start_requests(app);
        f.apply(4);
    }
    // Joins key and count, as in "category:Foley=2", so that one vector comparison covers order,
    // keys and counts.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const SidebarRow& r : sidebar_rows(app)) out.push_back(r.key + "=" + std::to_string(r.count));
        return out;
    }
    SidebarRow row(const std::string& key) const {
        for (const SidebarRow& r : sidebar_rows(app)) {
            if (r.key == key) return r;
        }
        // Not an ASSERT, which would need a function returning void. The test is marked as failed
        // and goes on with a default row.
        ADD_FAILURE() << "no row " << key;
        return {};
    }
};

TEST(SidebarTest, ListsTheViewsTheCategoriesWithTheirCountsAndTheCollections) {
    SidebarLibrary lib;
    // The views first, then every category the library reports in its
    // order, then the collections.
    std::vector<std::string> expected = {"view:All=3", "view:Favorites=0", "view:Recent=0", "view:Converter=0"};
    // Taken from the App's own list, so this part would also match if that list were empty; the
    // two searches below pin Foley to 2 and Ambience to 1.
    for (const ui::CategoryInfo& c : lib.app.categories) {
        expected.push_back("category:" + c.name + "=" + std::to_string(c.count));
    }
    expected.push_back("collection:1=0");
    EXPECT_EQ(lib.keys(), expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "category:Foley=2"), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), "category:Ambience=1"), expected.end());
    const std::vector<SidebarRow> rows = sidebar_rows(lib.app);
    EXPECT_EQ(rows[0].label, "All Sounds");
    EXPECT_EQ(rows[2].label, "Recents");
    EXPECT_EQ(rows.back().label, "Favourites 2");
    EXPECT_EQ(rows.back().icon.dot, scale_brightness(lib.app.theme.contrast, opaque(Rgb{255, 0, 0})));
    EXPECT_EQ(lib.row("category:Foley").icon.dot,
              scale_brightness(lib.app.theme.contrast, opaque(*parse_hex_color(*category_color_hex("Foley")))))
        << "Foley has its own colour";
    // Closed sections list nothing.
    lib.app.categories_expanded = false;
    lib.app.collections_expanded = false;
    EXPECT_EQ(sidebar_rows(lib.app).size(), 4u);
}

TEST(SidebarTest, ClickingACategoryShowsItsSoundsOnly) {
    SidebarLibrary lib;
    App& app = lib.app;
    // Starting in a collection makes the click change the view as well as the category.
    app.view = View::collection(1);
    click_sidebar_row(app, lib.row("category:Foley"));
    EXPECT_EQ(app.view, View::of(ViewKind::All)) << "a category click leaves the collection";
    EXPECT_EQ(app.category, "Foley");
    EXPECT_EQ(sidebar_active_key(app), "category:Foley");
    EXPECT_EQ(lib.f.apply(1), std::vector<RequestKind>{RequestKind::SoundList});
    ASSERT_EQ(app.sounds.size(), 2u);
    for (const ui::Sound& s : app.sounds) EXPECT_EQ(s.category, "Foley");
    // A view row always clears the filter, even for the view shown.
    click_sidebar_row(app, lib.row("view:All"));
    EXPECT_EQ(app.category, "");
    EXPECT_EQ(lib.f.apply(1), std::vector<RequestKind>{RequestKind::SoundList});
    EXPECT_EQ(app.sounds.size(), 3u);
}

TEST(SidebarTest, ActiveRowKeys) {
    SidebarLibrary lib;
    App& app = lib.app;
    struct Case {
        View view;
        const char* category;
        const char* key;
    };
    // A category wins over the view, as in the first case. Otherwise the key comes from the view
    // alone: collection 12 does not exist here, and Settings has no row in the list.
    for (const Case& c : {Case{View::of(ViewKind::Favorites), "Foley", "category:Foley"},
                          Case{View::collection(12), "", "collection:12"},
                          Case{View::of(ViewKind::Settings), "", "view:Settings"},
                          Case{View::of(ViewKind::Recent), "", "view:Recent"}}) {
        app.view = c.view;
        app.category = c.category;
        EXPECT_EQ(sidebar_active_key(app), c.key);
    }
}

TEST(SidebarTest, ANewCollectionIsMadeFromATrimmedName) {
    SidebarLibrary lib;
    App& app = lib.app;
    EXPECT_FALSE(create_collection(app, "   "));
    EXPECT_TRUE(lib.f.quiet()) << "a blank name sends nothing";
    EXPECT_TRUE(create_collection(app, "  Whooshes \t"));
    EXPECT_EQ(lib.f.apply(2), (std::vector<RequestKind>{RequestKind::CreateCollection, RequestKind::CollectionList}));
    ASSERT_EQ(app.collections.size(), 2u);
    // Found by its trimmed name, so the test relies on neither the id nor the place the new
    // collection gets.
    const auto made = std::find_if(app.collections.begin(), app.collections.end(),
                                   [](const ui::Collection& c) { return c.name == "Whooshes"; });
    ASSERT_NE(made, app.collections.end());
    EXPECT_EQ(lib.row("collection:" + std::to_string(made->id)).label, "Whooshes");
}

}  // namespace
}  // namespace nb
