// The widgets' own decisions that need no window: where a slider's pointer
// lands on its steps, what a double click on the title area asks for, how a
// section title is spaced, what a menu row's icon text names, and where the
// layout starts the line after a place it gave.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "app/kit/menus.h"
#include "app/kit/navigation.h"
#include "app/kit/toggles.h"
#include "app/kit/ui.h"
#include "window/ui_frame_fixture.h"

namespace nb {
namespace {

TEST(SliderTest, ThePointerLandsOnTheStepsWithinTheRange) {
    // A 240-wide track starting at x 100: the knob travels 6..234 of it.
    constexpr float kLeft = 100.0f, kWidth = 240.0f;
    const float travel = kWidth - 12.0f;
    struct Case {
        const char* name;
        float pointer_fraction;  // of the travel; outside 0..1 is beyond an end
        float min, max, step;
        float value;
    };
    const std::vector<Case> cases = {
        {"37 % on 0..10 by 0.5", 0.37f, 0, 10, 0.5f, 3.5f},
        {"no step keeps the exact value", 0.25f, 0, 10, 0, 2.5f},
        {"left of the track clamps to min", -0.5f, 0, 10, 0.5f, 0.0f},
        {"right of the track clamps to max", 1.7f, 0, 10, 0.5f, 10.0f},
        {"the nearest step when it does not divide the range", 1.0f, 0, 10, 3, 9.0f},
        {"a step rounded past the end is clamped", 1.0f, 0, 10, 4, 10.0f},
        {"halves round away from zero", 0.25f, -10, 10, 10, -10.0f},
        {"min = max reports min", 0.8f, 4, 4, 0, 4.0f},
    };
    for (const auto& c : cases) {
        const float x = kLeft + 6.0f + c.pointer_fraction * travel;
        EXPECT_FLOAT_EQ(slider_value_at(x, kLeft, kWidth, c.min, c.max, c.step), c.value) << c.name;
    }
    EXPECT_FLOAT_EQ(slider_value_at(500.0f, kLeft, 10.0f, 0, 1, 0), 0.0f) << "a track too short to travel";
    EXPECT_FLOAT_EQ(slider_knob_x(4.0f, kLeft, kWidth, 4, 4), kLeft + 6.0f) << "min = max rests at the left";
    EXPECT_FLOAT_EQ(slider_knob_x(15.0f, kLeft, kWidth, 0, 10), kLeft + 6.0f + travel);
}

TEST(TitleAreaTest, ADoubleClickMaximisesUnlessTheWindowIsKnownToBeMaximised) {
    EXPECT_TRUE(should_maximize(false));
    EXPECT_TRUE(should_maximize(std::nullopt));
    EXPECT_FALSE(should_maximize(true));
}

TEST(SectionHeaderTest, TitlesAreCapitalsWithHairSpaces) {
    const std::string hair = "\xE2\x80\x8A";
    EXPECT_EQ(spaced_caps("Tags"), "T" + hair + "A" + hair + "G" + hair + "S");
    EXPECT_EQ(spaced_caps("ab  "), "A" + hair + "B") << "trailing white space goes";
    EXPECT_EQ(spaced_caps("é1"), "é" + hair + "1") << "other scripts pass unchanged";
    EXPECT_EQ(spaced_caps(""), "");
}

TEST(MenuIconTest, IconTextsNameAnIconOrAColourDot) {
    const auto red = menu_icon_from_text("dot:#ff0000");
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->dot);
    EXPECT_EQ(red->dot_color, (Rgb{0xff, 0, 0}));
    const auto named = menu_icon_from_text("dot:crimson");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->dot);
    EXPECT_FALSE(named->dot_color) << "drawn in the muted text colour";
    EXPECT_EQ(menu_icon_from_text("heart:solid")->icon, Icon::Heart);
    EXPECT_EQ(menu_icon_from_text("folder")->icon, Icon::Folder);
    EXPECT_FALSE(menu_icon_from_text("no-such-icon"));
}

using LayoutTest = test::UiFrameTest;

// A scrolled page lies partly above the top of the screen. Heights with parts
// of a pixel (a subtitle's 16.675 px line) must take the same room there as on
// screen, or the page's height would change with how far it is scrolled.
TEST_F(LayoutTest, PlacesWithPartsOfAPixelTakeTheSameRoomAboveTheScreenAsOnIt) {
    const std::vector<float> heights = {88.675f, 58.675f, 16.675f, 54.0f, 33.35f, 0.5f, 18.6875f};
    struct Laid {
        std::vector<float> tops;  // each place's top, from the first one's
        float next = 0.0f;        // where the line after them starts
        float bottom = 0.0f;      // the bottom of a group around them
    };
    auto lay_out = [&](float top) {
        Laid laid;
        frame([&](Ui& ui) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
            ImGui::SetCursorScreenPos(ImVec2(20.0f, top));
            ImGui::BeginGroup();
            for (float h : heights) laid.tops.push_back(allocate(ui, 100.0f, h).min_y - top);
            ImGui::EndGroup();
            laid.bottom = ImGui::GetItemRectMax().y - top;
            laid.next = ImGui::GetCursorScreenPos().y - top;
            ImGui::PopStyleVar();
        });
        return laid;
    };
    const Laid on_screen = lay_out(40.0f);
    // Each line starts at the whole pixel above where the heights put it.
    EXPECT_EQ(on_screen.tops, (std::vector<float>{0, 88, 146, 162, 216, 249, 249}));
    EXPECT_EQ(on_screen.bottom, 267.0f);
    EXPECT_EQ(on_screen.next, 267.0f);
    for (const float top : {-6000.0f, -150.0f}) {
        SCOPED_TRACE(top);
        const Laid scrolled = lay_out(top);
        EXPECT_EQ(scrolled.tops, on_screen.tops);
        EXPECT_EQ(scrolled.bottom, on_screen.bottom);
        EXPECT_EQ(scrolled.next, on_screen.next);
    }
}

}  // namespace
}  // namespace nb
