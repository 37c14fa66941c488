// The thin layers between the window system and the GUI toolkit: the
// frame-input step, the repaint scheduler, animated amounts and click versus drag.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <thread>

#include "platform/gui/animation.h"
#include "platform/gui/frame_input.h"
#include "platform/gui/pointer.h"
#include "platform/gui/repaint.h"

namespace nb::gui {
namespace {

using E = InputEvent;

TEST(FrameInputTest, ASecondChangeOfOneButtonOrKeyWaitsForTheNextFrame) {
    const Modifiers none;
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::size_t fit;
    };
    const std::vector<Case> cases = {
        {"press and release of a key", {E::key_event(Key::K, true, none), E::key_event(Key::K, false, none)}, 1},
        {"two different keys", {E::key_event(Key::K, true, none), E::key_event(Key::J, true, none)}, 2},
        {"move then press", {E::pointer_moved(1, 1), E::pointer_button(1, 1, PointerButton::Primary, true)}, 2},
        {"press then move", {E::pointer_button(1, 1, PointerButton::Primary, true), E::pointer_moved(5, 5)}, 1},
        {"press and release of a button",
         {E::pointer_button(1, 1, PointerButton::Primary, true), E::pointer_button(1, 1, PointerButton::Primary, false)},
         1},
        {"two buttons", {E::pointer_button(1, 1, PointerButton::Primary, true),
                         E::pointer_button(1, 1, PointerButton::Secondary, true)}, 2},
        {"text never conflicts", {E::text_event("a"), E::text_event("b")}, 2},
        {"everything after the conflict waits too",
         {E::key_event(Key::K, true, none), E::key_event(Key::K, false, none), E::text_event("x")}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(events_for_one_frame(c.events), c.fit) << c.name;
}

TEST(FrameInputTest, AppliesEventsToTheToolkitFrameByFrame) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no files behind
    ImGuiIO& io = ImGui::GetIO();
    FrameInput input;
    FrameInput::install_key_map(io);
    Modifiers cmd;
    cmd.command = true;
    auto applied = input.apply({E::key_event(Key::K, true, cmd), E::key_event(Key::K, false, cmd)}, io, Modifiers{});
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_TRUE(io.KeysDown[static_cast<int>(Key::K)]);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(input.has_waiting());
    applied = input.apply({E::pointer_moved(3, 4)}, io, Modifiers{});
    ASSERT_EQ(applied.size(), 2u);  // the waiting release first, then the move
    EXPECT_EQ(applied[0], E::key_event(Key::K, false, cmd));
    EXPECT_FALSE(io.KeysDown[static_cast<int>(Key::K)]);
    EXPECT_EQ(io.MousePos.x, 3.0f);
    EXPECT_FALSE(input.has_waiting());
    applied = input.apply({}, io, Modifiers{});
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(io.KeyCtrl) << "modifiers return to what is held";
    ImGui::DestroyContext();
}

TEST(RepaintSchedulerTest, KeepsTheEarliestDeadlineAndWakesOnlyFromOtherThreads) {
    std::atomic<int> wakes{0};
    RepaintScheduler scheduler([&] { wakes.fetch_add(1); });
    EXPECT_FALSE(scheduler.deadline());
    scheduler.request_after(10.0);
    const auto later = *scheduler.deadline();
    scheduler.request_after(0.05);
    const auto sooner = *scheduler.deadline();
    EXPECT_LT(sooner, later);
    scheduler.request_after(5.0);
    EXPECT_EQ(*scheduler.deadline(), sooner) << "a later request does not push it back";
    EXPECT_EQ(wakes.load(), 0) << "the loop's own thread needs no wake-up";
    EXPECT_FALSE(scheduler.take_due(RepaintScheduler::Clock::now()));
    EXPECT_TRUE(scheduler.take_due(sooner));
    EXPECT_FALSE(scheduler.deadline());

    std::thread([&] { scheduler.request_now(); }).join();
    EXPECT_EQ(wakes.load(), 1);
    std::thread([&] { scheduler.request_after(60.0); }).join();
    EXPECT_EQ(wakes.load(), 1) << "no wake-up for a deadline later than the one waiting";
}

TEST(AnimationStoreTest, MovesLinearlyTowardItsTarget) {
    AnimationStore store;
    bool moving = true;
    EXPECT_FLOAT_EQ(store.animate_bool(1, "h", false, 0.2f, 0.0, &moving), 0.0f);
    EXPECT_FALSE(moving) << "first sight starts at the target";
    EXPECT_FLOAT_EQ(store.animate_bool(1, "h", true, 0.2f, 0.05, &moving), 0.25f);
    EXPECT_TRUE(moving);
    EXPECT_FLOAT_EQ(store.animate_bool(1, "p", true, 0.2f, 0.05), 1.0f) << "another sub-id is another amount";
    EXPECT_FLOAT_EQ(store.animate_bool(1, "h", true, 0.2f, 0.15, &moving), 0.75f);
    EXPECT_FLOAT_EQ(store.animate_bool(1, "h", true, 0.2f, 0.5, &moving), 1.0f);
    EXPECT_FALSE(moving);
    EXPECT_FLOAT_EQ(store.animate_bool(1, "h", false, 0.0f, 0.5001, &moving), 0.0f) << "no time jumps to the end";
    EXPECT_FLOAT_EQ(store.animate_bool(2, "h", true, 0.2f, 0.6), 1.0f);
}

TEST(PointerTrackerTest, ClickVersusDrag) {
    struct Step {
        std::vector<InputEvent> events;
        double at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool clicked;
        bool dragged;
    };
    const auto press = [](float x, float y) { return E::pointer_button(x, y, PointerButton::Primary, true); };
    const auto release = [](float x, float y) { return E::pointer_button(x, y, PointerButton::Primary, false); };
    const std::vector<Case> cases = {
        {"still", {{{press(10, 10)}, 0.0}, {{release(10, 10)}, 0.1}}, true, false},
        {"small wobble", {{{press(10, 10)}, 0.0}, {{E::pointer_moved(14, 13)}, 0.05}, {{release(14, 13)}, 0.1}}, true, false},
        {"moved away", {{{press(10, 10)}, 0.0}, {{E::pointer_moved(20, 10)}, 0.05}, {{release(20, 10)}, 0.1}}, false, true},
        {"held too long", {{{press(10, 10)}, 0.0}, {{}, 0.9}, {{release(10, 10)}, 1.0}}, false, true},
        // The release comes in the frame after the press, which took long to draw.
        {"one slow frame", {{{press(10, 10)}, 0.0}, {{release(10, 10)}, 2.0}}, true, false},
        {"held through a slow frame", {{{press(10, 10)}, 0.0}, {{}, 0.5}, {{release(10, 10)}, 2.5}}, true, false},
    };
    for (const auto& c : cases) {
        PointerTracker tracker;
        bool clicked = false, dragged = false;
        for (const auto& s : c.steps) {
            tracker.update(s.events, s.at);
            clicked |= tracker.clicked(PointerButton::Primary);
            dragged |= tracker.button(PointerButton::Primary).drag_started;
        }
        EXPECT_EQ(clicked, c.clicked) << c.name;
        EXPECT_EQ(dragged, c.dragged) << c.name;
    }
}

}  // namespace
}  // namespace nb::gui
