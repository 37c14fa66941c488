/*
 * Tests the logic behind the settings page without drawing anything. The page state is what ties
 * it together: it keeps the section tops of the last frame, the scroll offset, the view height,
 * the chosen section, a waiting scroll target and the start times of the fade-ins. Scrolling
 * updates the chosen section from those tops, and choosing a section goes the other way by leaving
 * a target that is taken once the tops are known. The column layout and the icon's pop are plain
 * calculations from their inputs.
 */
#include "app/model/settings_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/model/app.h"
#include "app_fixture.h"

namespace nb {
namespace {

using Tops = std::vector<std::pair<std::string, float>>;

// Nine sections of uneven height, as a wide window lays them out.
Tops sample_tops() {
    // Pairs of section id and distance from the top of the content, in ascending order. Several
    // tests share these numbers, so changing one shifts the offsets they expect.
    return {{"looks", 24.0f},   {"appearance", 520.0f}, {"style", 1500.0f}, {"library", 2100.0f},
            {"layout", 2900.0f}, {"motion", 3200.0f},    {"scene", 4100.0f}, {"tools", 4900.0f},
            {"data", 5600.0f}};
}

TEST(SettingsScrollSpyTest, PicksTheLastSectionPastTheLineAndTheLastOneAtTheEnd) {
    // Content 6000 high in a 900-high view: the offset goes up to 5100, so the
    // top of "data" (5600) never reaches the line at offset + 120.
    struct Case {
        float offset;
        const char* active;
    };
    // A section becomes active when its top reaches offset + 120, the line itself included: 400 +
    // 120 = 520 selects "appearance", 399 does not. Close to the end the last section wins
    // whatever its top. With 5100 as the largest offset, 5076 leaves 24 pixels and still gives
    // "tools", while 5076.1 leaves less and gives "data".
    const std::vector<Case> cases = {
        {0.0f, "looks"},          {399.0f, "looks"},   {400.0f, "appearance"}, {401.0f, "appearance"},
        {1379.9f, "appearance"},  {1380.0f, "style"},  {3080.0f, "motion"},    {4779.0f, "scene"},
        {4780.0f, "tools"},       {5076.0f, "tools"},  {5076.1f, "data"},      {5100.0f, "data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_scroll_spy_candidate(sample_tops(), c.offset, 6000.0f, 900.0f), c.active) << c.offset;
    }
}

TEST(SettingsScrollSpyTest, APageThatDoesNotScrollHasNoEndZone) {
    const Tops tops = {{"looks", 24.0f}, {"appearance", 100.0f}};
    // The content is shorter than the view, so the largest offset is 0 and the page is at its top
    // and its end at once. The line alone decides: 100 is above 0 + 120, so the second section is
    // active.
    EXPECT_EQ(settings_scroll_spy_candidate(tops, 0.0f, 800.0f, 900.0f), "appearance");
    // With no tops measured yet the answer falls back to the first section instead of an empty id.
    EXPECT_EQ(settings_scroll_spy_candidate({}, 0.0f, 800.0f, 900.0f), "looks");
    // Tops of ids that are no section are never chosen.
    EXPECT_EQ(settings_scroll_spy_candidate({{"nowhere", 0.0f}}, 50.0f, 8000.0f, 900.0f), "looks");
}

TEST(SettingsScrollSpyTest, AtTheTopOnlyLooksIsChosen) {
    struct Case {
        float offset;
        // The section held before the spy runs; it matters because at offset 0 the spy may leave
        // it unchanged.
        const char* before;
        const char* after;
    };
    const std::vector<Case> cases = {
        {0.0f, "motion", "looks"},
        {0.0f, "looks", "looks"},
        {0.5f, "motion", "looks"},       // any scroll lets the spy decide
        {1380.0f, "looks", "style"},
        {5100.0f, "looks", "data"},
    };
    for (const auto& c : cases) {
        // A new state per case, so no waiting target or earlier choice carries over.
        SettingsPageState page;
        page.settings_section_tops = sample_tops();
        page.settings_viewport_height = 900.0f;
        page.settings_scroll_offset = c.offset;
        page.settings_section = c.before;
        run_settings_scroll_spy(page, 6000.0f);
        EXPECT_EQ(page.settings_section, c.after) << c.offset << " " << c.before;
    }
    // A short first section puts the second past the line at offset 0; the
    // spy still does not move away from what was chosen there.
    {
        SettingsPageState page;
        // Here the line picks "appearance", since 100 is less than 120. At offset 0 only "looks"
        // may replace the current section, so the candidate is ignored and "motion" stays.
        page.settings_section_tops = {{"looks", 24.0f}, {"appearance", 100.0f}};
        page.settings_viewport_height = 900.0f;
        page.settings_section = "motion";
        run_settings_scroll_spy(page, 6000.0f);
        EXPECT_EQ(page.settings_section, "motion");
    }
    // While a target waits the spy leaves the navigation's choice alone.
    SettingsPageState page;
    page.settings_section_tops = sample_tops();
    page.settings_viewport_height = 900.0f;
    page.settings_scroll_offset = 1380.0f;
    page.settings_section = "tools";
    // At 1380 the spy would pick "style". If it did so while the target is still waiting, the
    // highlight would jump away from the section that was just clicked.
    page.settings_scroll_to = "tools";
    run_settings_scroll_spy(page, 6000.0f);
    EXPECT_EQ(page.settings_section, "tools");
}

TEST(SettingsScrollTargetTest, KnownTopsScrollUnknownSectionsWaitOtherIdsAreDropped) {
    SettingsPageState page;
    page.settings_section_tops = sample_tops();
    page.settings_scroll_to = "motion";
    // A target stops 24 pixels short of the section's top, leaving a gap above its header: 3200 -
    // 24 = 3176. Taking it also clears it, so the page scrolls once and the user can move freely
    // afterwards.
    EXPECT_EQ(take_settings_scroll_target(page), std::optional<float>(3176.0f));
    EXPECT_FALSE(page.settings_scroll_to);

    page.settings_scroll_to = "looks";  // 24 - 24: the very top
    EXPECT_EQ(take_settings_scroll_target(page), std::optional<float>(0.0f));

    page.settings_section_tops = {{"looks", 10.0f}};  // 10 - 24 is never scrolled above the top
    page.settings_scroll_to = "looks";
    EXPECT_EQ(take_settings_scroll_target(page), std::optional<float>(0.0f));

    // First frame: no tops yet; the target waits for the next one.
    page.settings_section_tops.clear();
    page.settings_scroll_to = "tools";
    // An empty result has two meanings, told apart by settings_scroll_to: still set means try
    // again next frame, cleared means the id was given up.
    EXPECT_FALSE(take_settings_scroll_target(page));
    EXPECT_EQ(page.settings_scroll_to, std::optional<std::string>("tools"));
    page.settings_section_tops = sample_tops();
    EXPECT_EQ(take_settings_scroll_target(page), std::optional<float>(4876.0f));

    // An id that is no section will never get a top. Keeping it would make it wait for ever and
    // hold the scroll spy still as long as it did.
    page.settings_scroll_to = "nowhere";
    EXPECT_FALSE(take_settings_scroll_target(page));
    EXPECT_FALSE(page.settings_scroll_to);
}

TEST(SettingsColumnsTest, TheNavigationShowsFrom760PixelsOfContent) {
    struct Case {
        float width;
        bool navigation;
        float column_left, column_width, sections_left, sections_width;
    };
    // The content starts at 100. At 760 wide the column has a margin of 24 on both sides, 760 - 48
    // = 712, and the navigation takes 208 of it: sections begin at 24 + 208 = 232 and are 712 -
    // 208 = 504 wide. At 1176 the column is 932 wide with 122 on both sides. One pixel below 760
    // the navigation goes and the sections fill the column.
    const std::vector<Case> cases = {
        {1176.0f, true, 100.0f + 122.0f, 932.0f, 100.0f + 330.0f, 724.0f},
        {760.0f, true, 100.0f + 24.0f, 712.0f, 100.0f + 232.0f, 504.0f},
        {759.0f, false, 100.0f + 24.0f, 711.0f, 100.0f + 24.0f, 711.0f},
        {600.0f, false, 100.0f + 24.0f, 552.0f, 100.0f + 24.0f, 552.0f},
    };
    for (const auto& c : cases) {
        const SettingsColumns got = settings_columns(100.0f, c.width);
        EXPECT_EQ(got.navigation, c.navigation) << c.width;
        EXPECT_FLOAT_EQ(got.column_left, c.column_left) << c.width;
        EXPECT_FLOAT_EQ(got.column_width, c.column_width) << c.width;
        EXPECT_FLOAT_EQ(got.sections_left, c.sections_left) << c.width;
        EXPECT_FLOAT_EQ(got.sections_width, c.sections_width) << c.width;
    }
}

TEST(SettingsRevealTest, TheFirstDrawFadesEverySectionInTogether) {
    SettingsPageState page;  // viewport height 0: the page was never drawn
    bool wants = false;
    for (const auto& s : kSettingsSections) {
        // The top of 9000 is far below any view, yet the fade starts: with a view height of 0
        // there is nothing to measure against, so each section starts at this call's time, 10.0.
        EXPECT_EQ(settings_section_reveal(page, s.id, 9000.0f, 10.0, 1.0f, wants), 0.0f);
    }
    EXPECT_TRUE(wants);
    EXPECT_EQ(page.settings_reveal_started.size(), 9u);
    // 520 ms at normal speed; "fast" (0.68) 354 ms.
    wants = false;
    // 260 ms of 520 ms is half way. `wants` asks for another frame and is cleared by hand before a
    // check, so that a request left by an earlier call is not mistaken for a new one.
    EXPECT_NEAR(settings_section_reveal(page, "data", 9000.0f, 10.26, 1.0f, wants), 0.5f, 1e-4);
    EXPECT_TRUE(wants);
    wants = false;
    // Once the fade is complete no further frame is requested; otherwise the page would go on
    // redrawing while nothing moves.
    EXPECT_EQ(settings_section_reveal(page, "data", 9000.0f, 10.52, 1.0f, wants), 1.0f);
    EXPECT_FALSE(wants);
    // The speed value multiplies the duration: 520 x 0.68 = 353.6 ms, half of which is 176.8 ms,
    // hence the time of 10.1768.
    EXPECT_NEAR(settings_section_reveal(page, "data", 9000.0f, 10.1768, 0.68f, wants), 0.5f, 1e-4);
}

TEST(SettingsRevealTest, LaterSectionsStartAsTheyComeIntoViewAndOnlyOnce) {
    SettingsPageState page;
    page.settings_viewport_height = 900.0f;
    page.settings_section_tops = {{"looks", 24.0f}, {"motion", 900.0f}};
    bool wants = false;
    EXPECT_EQ(settings_section_reveal(page, "looks", 24.0f, 5.0, 1.0f, wants), 0.0f);
    // 900 is not above 0 + 900 - 40: below the view, not started and no frame asked.
    wants = false;
    EXPECT_EQ(settings_section_reveal(page, "motion", 900.0f, 5.0, 1.0f, wants), 0.0f);
    EXPECT_FALSE(wants);
    EXPECT_FALSE(page.settings_reveal_started.count("motion"));
    // Last frame's top decides, not this frame's.
    EXPECT_EQ(settings_section_reveal(page, "motion", 100.0f, 5.0, 1.0f, wants), 0.0f);
    EXPECT_FALSE(page.settings_reveal_started.count("motion"));
    page.settings_scroll_offset = 41.0f;  // 900 < 41 + 860
    EXPECT_EQ(settings_section_reveal(page, "motion", 900.0f, 6.0, 1.0f, wants), 0.0f);
    EXPECT_EQ(page.settings_reveal_started.at("motion"), 6.0);
    // Scrolling away and back keeps the first start.
    page.settings_scroll_offset = 0.0f;
    // At offset 0 the section is outside the view again, but a recorded start is not checked
    // against the view any more. One second has passed since 6.0, longer than the fade, so it is
    // fully shown.
    EXPECT_EQ(settings_section_reveal(page, "motion", 900.0f, 7.0, 1.0f, wants), 1.0f);
    page.settings_scroll_offset = 41.0f;
    EXPECT_EQ(settings_section_reveal(page, "motion", 900.0f, 7.0, 1.0f, wants), 1.0f);
    EXPECT_EQ(page.settings_reveal_started.at("motion"), 6.0);
}

TEST(SettingsRevealTest, WithMotionOffEverythingShowsAtOnceAndNothingStarts) {
    SettingsPageState page;
    bool wants = false;
    // A speed of 0 means no motion: the section is complete at once, with no frame requested.
    EXPECT_EQ(settings_section_reveal(page, "looks", 24.0f, 3.0, 0.0f, wants), 1.0f);
    EXPECT_FALSE(wants);
    // No start may be noted while motion is off. One noted at 3.0 would be over by 4.0, and the
    // fade expected below would not be seen.
    EXPECT_TRUE(page.settings_reveal_started.empty());
    // Motion switched on later: the sections in view start then.
    page.settings_viewport_height = 900.0f;
    EXPECT_EQ(settings_section_reveal(page, "looks", 24.0f, 4.0, 1.0f, wants), 0.0f);
    EXPECT_TRUE(wants);
    EXPECT_EQ(page.settings_reveal_started.at("looks"), 4.0);
}

TEST(SettingsRevealTest, TheIconTilePopsFromFortyPercentWithAnOvershoot) {
    EXPECT_FLOAT_EQ(settings_header_pop_scale(0.0f), 0.4f);
    // The scale holds at its starting 0.4 through the first tenth of the progress, so the tile
    // starts to grow slightly after its section begins to fade in.
    EXPECT_FLOAT_EQ(settings_header_pop_scale(0.1f), 0.4f);
    EXPECT_FLOAT_EQ(settings_header_pop_scale(1.0f), 1.0f);
    float peak = 0.0f;
    // Samples the curve in steps of 0.01 to find its highest point. It has to pass full size to
    // read as a pop, but by less than 7 percent.
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, settings_header_pop_scale(i / 100.0f));
    EXPECT_GT(peak, 1.0f);
    EXPECT_LT(peak, 1.07f);
}

TEST(SettingsPageStateTest, DefaultsComeWheneverTheSectionIsEmpty) {
    SettingsPageState page;
    ensure_settings_page_defaults(page);
    EXPECT_EQ(page.settings_section, "looks");
    EXPECT_EQ(page.archive_import_mode, "merge");
    page.archive_import_mode = "replace";
    ensure_settings_page_defaults(page);
    // An empty settings_section is the sign that the page needs its defaults. As long as it is
    // filled, the user's "replace" is kept; once it is cleared, the import mode goes back to
    // "merge" along with it.
    EXPECT_EQ(page.archive_import_mode, "replace");
    page.settings_section.clear();
    ensure_settings_page_defaults(page);
    EXPECT_EQ(page.archive_import_mode, "merge");
}

TEST(SettingsPageStateTest, OpeningAtASectionShowsTheScreenAndScrollsThere) {
    test::AppFixture f;
    open_settings_at(*f.app, "tools");
    EXPECT_EQ(f.app->view, View::of(ViewKind::Settings));
    EXPECT_EQ(f.app->settings_page.settings_section, "tools");
    // Opening a section only leaves the target in the state. It is turned into an offset later, by
    // take_settings_scroll_target, once the section's top has been measured.
    EXPECT_EQ(f.app->settings_page.settings_scroll_to, std::optional<std::string>("tools"));
}

TEST(SettingsSectionsTest, NineSectionsWithTheirDescriptions) {
    ASSERT_EQ(kSettingsSections.size(), 9u);
    EXPECT_EQ(kSettingsSections.front().id, "looks");
    EXPECT_EQ(kSettingsSections.back().title, "Import & backup");
    // Indexes count from 0, so "scene" is the seventh section. The lookup is case-sensitive, and
    // an id that does not match gives an empty result instead of an index.
    EXPECT_EQ(settings_section_index("scene"), std::optional<std::size_t>(6));
    EXPECT_FALSE(settings_section_index("Scene"));
    EXPECT_EQ(settings_section_description("style"), "Panels, corners, glass, glow and spacing.");
    // An unknown id still gets a readable description, so a caller need not check the id first.
    EXPECT_EQ(settings_section_description("elsewhere"), "Move audio in and out of Nimbrel.");
}

}  // namespace
}  // namespace nb
