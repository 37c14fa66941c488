// The widgets' shared behaviour without a window: hovering, click versus
// drag, double and secondary clicks, keyboard focus and activation, tooltips
// and the popups' closing, driven by events and item rectangles.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/gui/interaction.h"

namespace nb::gui {
namespace {

using E = InputEvent;

// Clips nothing in these tests, since every item and pointer position lies inside it.
constexpr Area kScreen{0, 0, 1000, 1000};
const E press(float x, float y, PointerButton b = PointerButton::Primary) { return E::pointer_button(x, y, b, true); }
const E release(float x, float y, PointerButton b = PointerButton::Primary) { return E::pointer_button(x, y, b, false); }
// Sends only the press of the key. No test here needs its release.
const E key(Key k, bool shift = false) {
    Modifiers m;
    m.shift = shift;
    return E::key_event(k, true, m);
}

// One window's worth of frames: each frame applies its events and registers
// the items the test draws in it.
struct Frames {
    // The tracker turns raw events into pointer state, and the interaction reads that state
    // together with the same events. Both must live across frames, because presses, hovers and
    // focus carry over from one frame to the next.
    PointerTracker tracker;
    Interaction input;
    double t = 0.0;

    // Runs one frame `dt` after the last; `draw` registers the items.
    void frame(const std::vector<InputEvent>& events, const std::function<void()>& draw = [] {}, double dt = 0.05) {
        // Time is in seconds and moves only here, so delays and double clicks are tested without
        // sleeping.
        t += dt;
        // The tracker has to be updated first, as begin_frame reads it. Items may be registered
        // only between begin_frame and end_frame.
        tracker.update(events, t);
        input.begin_frame(tracker, events, t);
        draw();
        input.end_frame();
    }
    Response item(WidgetId id, Area rect, Sense sense = Sense::Click) { return input.interact(id, rect, kScreen, sense); }
};

// The point (50, 20) lies in the first area and (250, 20) in the second. The gap from 110 to 200
// leaves (150, 20) on neither.
constexpr Area kButton{10, 10, 110, 42};
constexpr Area kOther{200, 10, 300, 42};

// Accumulates what an item reported over several frames.
struct Seen {
    // Each flag adds 0 or 1 per frame, so a count of 1 proves that something was reported, and
    // also that it was not repeated in a later frame.
    int clicked = 0, double_clicked = 0, secondary = 0, activated = 0, drag_started = 0, dragged = 0, drag_stopped = 0,
        pressed = 0;
    void add(const Response& r) {
        clicked += r.clicked;
        double_clicked += r.double_clicked;
        secondary += r.secondary_clicked;
        activated += r.activated;
        drag_started += r.drag_started;
        dragged += r.dragged;
        drag_stopped += r.drag_stopped;
        pressed += r.pressed;
    }
};

TEST(InteractionTest, ClickVersusDragPerSense) {
    struct Case {
        const char* name;
        Sense sense;
        std::vector<std::vector<InputEvent>> frames;
        int clicked, drag_started, drag_stopped;
    };
    // The wobble goes 3 across and 2 down, about 3.6 units, and stays a click. The drags go 40
    // units. In the third case the pointer returns to within 2 units of the press and still does
    // not click, so the longest movement matters and not the final distance. That item senses only
    // clicks, so no drag is reported either.
    const std::vector<Case> cases = {
        {"still click", Sense::Click, {{E::pointer_moved(50, 20)}, {press(50, 20)}, {release(50, 20)}}, 1, 0, 0},
        {"a wobble under the threshold is still a click", Sense::ClickAndDrag,
         {{E::pointer_moved(50, 20)}, {press(50, 20)}, {E::pointer_moved(53, 22)}, {release(53, 22)}}, 1, 0, 0},
        {"release after a drag is never a click", Sense::Click,
         {{E::pointer_moved(50, 20)}, {press(50, 20)}, {E::pointer_moved(90, 20)}, {E::pointer_moved(52, 20)},
          {release(52, 20)}},
         0, 0, 0},
        {"a draggable item reports the drag", Sense::ClickAndDrag,
         {{E::pointer_moved(50, 20)}, {press(50, 20)}, {E::pointer_moved(90, 20)}, {E::pointer_moved(400, 300)},
          {release(400, 300)}},
         0, 1, 1},
        {"press outside, release inside", Sense::Click,
         {{E::pointer_moved(150, 20)}, {press(150, 20)}, {E::pointer_moved(50, 20)}, {release(50, 20)}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Frames f;
        Seen seen;
        // The item is registered in each frame, as a real window would do, and its response is
        // gathered there.
        for (const auto& events : c.frames) f.frame(events, [&] { seen.add(f.item(1, kButton, c.sense)); });
        EXPECT_EQ(seen.clicked, c.clicked) << c.name;
        EXPECT_EQ(seen.drag_started, c.drag_started) << c.name;
        EXPECT_EQ(seen.drag_stopped, c.drag_stopped) << c.name;
    }
}

TEST(InteractionTest, TheItemPaintedLastTakesThePointer) {
    Frames f;
    const Area under{0, 0, 400, 60};  // a title area with a button painted over it
    Response area, button;
    auto draw = [&] {
        area = f.item(1, under, Sense::ClickAndDrag);
        button = f.item(2, kButton);
    };
    f.frame({E::pointer_moved(50, 20)}, draw);
    // The area is asked about before the button is registered, so in one frame it cannot know what
    // will cover it. The empty second frame gives the settled answer.
    f.frame({}, draw);
    EXPECT_TRUE(button.hovered);
    EXPECT_FALSE(area.hovered) << "covered by the button";
    EXPECT_TRUE(area.contains_pointer);
    Seen a, b;
    for (auto events : {std::vector<E>{press(50, 20)}, std::vector<E>{release(50, 20)}}) {
        f.frame(events, [&] {
            draw();
            a.add(area);
            b.add(button);
        });
    }
    EXPECT_EQ(b.clicked, 1);
    // The counts cannot be negative, so a sum of zero means the covered area saw neither a press
    // nor a click.
    EXPECT_EQ(a.clicked + a.pressed, 0);
    f.frame({E::pointer_moved(300, 20)}, draw);
    f.frame({}, draw);
    EXPECT_TRUE(area.hovered) << "beside the button the area is on top";

    // Another layer (a popup's window) is ordered by the window system, not by
    // the order of registration: rows registered later beneath it do not cover it.
    Response popup_row, page_row;
    auto layered = [&] {
        // Both rows have the same rectangle, and the page row is registered last. By order alone
        // it would win, so only the last argument, 2 against 1, can decide for the popup.
        popup_row = f.input.interact(3, Area{0, 0, 200, 30}, kScreen, Sense::Click, true, 2);
        page_row = f.input.interact(4, Area{0, 0, 200, 30}, kScreen, Sense::Click, false, 1);
    };
    f.frame({E::pointer_moved(50, 20)}, layered);
    f.frame({}, layered);
    EXPECT_TRUE(popup_row.hovered);
    EXPECT_FALSE(page_row.hovered);
}

TEST(InteractionTest, WhileOneItemIsHeldNoOtherIsHovered) {
    Frames f;
    Response a, b;
    auto draw = [&] {
        a = f.item(1, kButton, Sense::ClickAndDrag);
        b = f.item(2, kOther);
    };
    f.frame({E::pointer_moved(50, 20)}, draw);
    f.frame({press(50, 20)}, draw);
    // The pointer is now inside the second item, but the press began on the first, which keeps the
    // pointer until the release.
    f.frame({E::pointer_moved(250, 20)}, draw);
    EXPECT_TRUE(a.dragged);
    EXPECT_TRUE(a.held);
    EXPECT_FALSE(b.hovered);
    Seen other;
    f.frame({release(250, 20)}, [&] {
        draw();
        other.add(b);
    });
    EXPECT_EQ(other.clicked, 0) << "a drag that ends on another item clicks nothing";
    // Once the button is up, the item under the pointer can be hovered again without any new
    // movement.
    f.frame({}, draw);
    EXPECT_TRUE(b.hovered);
}

TEST(InteractionTest, DoubleAndSecondaryClicks) {
    struct Case {
        const char* name;
        double gap;  // seconds between the two clicks
        float dx;    // how far the second click is from the first
        int doubles;
    };
    // The gap runs from the first release to the second press. A second click 20 units away still
    // lands on the same item, which is 200 wide, so both clicks count and only their pairing as a
    // double changes.
    const std::vector<Case> cases = {
        {"quick and close", 0.1, 0, 1},
        {"too slow", 0.6, 0, 0},
        {"too far apart", 0.1, 20, 0},
    };
    for (const auto& c : cases) {
        Frames f;
        Seen seen;
        auto draw = [&] { seen.add(f.item(1, Area{0, 0, 200, 50})); };
        f.frame({press(50, 20)}, draw);
        f.frame({release(50, 20)}, draw, 0.02);
        // The gap is passed as this frame's time step, so it has gone by when the second press
        // arrives.
        f.frame({press(50 + c.dx, 20)}, draw, c.gap);
        f.frame({release(50 + c.dx, 20)}, draw, 0.02);
        EXPECT_EQ(seen.clicked, 2) << c.name;
        EXPECT_EQ(seen.double_clicked, c.doubles) << c.name;
    }
    // A third quick click starts a new pair rather than making a second double.
    Frames f;
    Seen seen;
    auto draw = [&] { seen.add(f.item(1, Area{0, 0, 200, 50})); };
    // All presses fall 0.04 seconds apart. The second completes a double click, and the third
    // would make another if the pair were not used up.
    for (int i = 0; i < 3; ++i) {
        f.frame({press(50, 20)}, draw, 0.02);
        f.frame({release(50, 20)}, draw, 0.02);
    }
    EXPECT_EQ(seen.double_clicked, 1);

    // A new set of frames, so that the clicks above cannot pair with these.
    Frames g;
    Seen menu;
    auto draw_menu = [&] { menu.add(g.item(1, kButton)); };
    g.frame({E::pointer_moved(50, 20)}, draw_menu);
    g.frame({press(50, 20, PointerButton::Secondary)}, draw_menu);
    g.frame({release(50, 20, PointerButton::Secondary)}, draw_menu);
    EXPECT_EQ(menu.secondary, 1);
    EXPECT_EQ(menu.clicked, 0) << "the secondary button is not a click";
}

TEST(InteractionTest, TabMovesTheFocusAndEnterOrSpaceActivates) {
    Frames f;
    std::map<WidgetId, Seen> seen;
    auto draw = [&] {
        // The three items sit side by side at 100, 200 and 300, each 80 wide, and are registered
        // in the order in which Tab should visit them.
        for (WidgetId id : {1, 2, 3}) seen[id].add(f.item(id, Area{float(id) * 100, 0, float(id) * 100 + 80, 30}));
        f.item(9, Area{0, 500, 100, 530}, Sense::Hover);  // not focusable
    };
    f.frame({}, draw);
    // Zero stands for no focus, so no real item may use it as its id.
    EXPECT_EQ(f.input.focus(), 0u);
    f.frame({key(Key::Tab)}, draw);
    EXPECT_EQ(f.input.focus(), 1u);
    f.frame({key(Key::Enter)}, draw);
    EXPECT_EQ(seen[1].activated, 1);
    f.frame({key(Key::Tab)}, draw);
    f.frame({key(Key::Space)}, draw);
    EXPECT_EQ(seen[2].activated, 1);
    EXPECT_EQ(seen[1].activated, 1);
    f.frame({key(Key::Tab, true)}, draw);
    // The focus was on 2, so the first Shift+Tab goes to 1 and this one wraps round to 3.
    f.frame({key(Key::Tab, true)}, draw);
    EXPECT_EQ(f.input.focus(), 3u) << "Shift+Tab wraps backwards";
    f.frame({key(Key::Escape)}, draw);
    EXPECT_EQ(f.input.focus(), 0u);
    f.frame({key(Key::Tab)}, draw);
    // No item lies at (700, 700).
    f.frame({press(700, 700)}, draw);
    EXPECT_EQ(f.input.focus(), 0u) << "a press elsewhere takes the focus away";
    f.frame({key(Key::Enter)}, draw);
    // The two are the earlier Enter on item 1 and Space on item 2. The Enter just sent finds no
    // focus and activates nothing.
    EXPECT_EQ(seen[1].activated + seen[2].activated + seen[3].activated, 2);

    // A text editor (an item that does not sense clicks) keeps Tab for itself.
    auto with_editor = [&] {
        draw();
        f.item(7, Area{0, 600, 300, 634}, Sense::Hover);
    };
    // The focus is asked for directly, since Tab does not stop at items that only sense hovering.
    f.input.request_focus(7);
    f.frame({}, with_editor);
    f.frame({key(Key::Tab)}, with_editor);
    EXPECT_EQ(f.input.focus(), 7u);
}

TEST(InteractionTest, TooltipShowsAfterTheRestingDelay) {
    Frames f;
    // Holds a positive number while the delay is still running, and nothing when the item is not
    // hovered.
    std::optional<double> wait;
    auto draw = [&] { wait = f.input.want_tooltip(f.item(1, kButton), "Play"); };
    f.frame({E::pointer_moved(50, 20)}, draw);
    f.frame({}, draw);  // the first frame of the hover registered the item
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, 0.0);
    EXPECT_FALSE(f.input.tooltip());
    // The pointer came to rest at 0.05 seconds and the clock now reads 0.30, which is too early.
    // The next frame brings it to 0.65, by which time the tooltip must be there.
    f.frame({}, draw, 0.2);
    EXPECT_FALSE(f.input.tooltip());
    f.frame({}, draw, 0.35);
    ASSERT_TRUE(f.input.tooltip());
    EXPECT_EQ(f.input.tooltip()->text, "Play");
    f.frame({E::pointer_moved(250, 20)}, draw);
    EXPECT_FALSE(wait) << "not hovered: no tooltip";
    EXPECT_FALSE(f.input.tooltip());
}

TEST(InteractionTest, PopupsCloseOnPressesOutsideThemAndOnEscape) {
    // The submenu begins at the menu's right edge, so (300, 100) is inside the submenu but outside
    // the menu. The point (50, 20) is on the first anchor and outside both popups.
    const Area anchor{10, 10, 110, 42}, menu{10, 46, 200, 200}, submenu{200, 60, 380, 160};
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        bool menu_open, submenu_open;
    };
    // A press on the anchor spares only the popup that belongs to it, so the submenu closes. A
    // press in the submenu must spare its parent as well, although it falls outside the parent's
    // rectangle.
    const std::vector<Case> cases = {
        {"press inside", {press(50, 100)}, true, true},
        {"press on the anchor (it toggles the popup itself)", {press(50, 20)}, true, false},
        {"press in the submenu keeps its parent", {press(300, 100)}, true, true},
        {"press outside both", {press(600, 600)}, false, false},
        {"secondary press outside", {press(600, 600, PointerButton::Secondary)}, false, false},
        {"Escape closes the newest only", {key(Key::Escape)}, true, false},
    };
    for (const auto& c : cases) {
        Frames f;
        f.input.open_popup(1, anchor);
        // Opened second and anchored to a row inside the menu, which makes it the child of the
        // first.
        f.input.open_popup(2, Area{20, 100, 190, 120});
        auto draw = [&] {
            f.input.keep_popup(1, menu);
            f.input.keep_popup(2, submenu);
        };
        // Gives both popups their rectangles before the events come, so that the next frame can
        // tell inside from outside.
        f.frame({}, draw);
        f.frame(c.events, draw);
        EXPECT_EQ(f.input.popup_open(1), c.menu_open) << c.name;
        EXPECT_EQ(f.input.popup_open(2), c.submenu_open) << c.name;
    }
    Frames f;
    f.input.open_popup(1, anchor);
    f.frame({}, [&] { f.input.keep_popup(1, menu); });
    // Popups have to be kept in every frame. One frame without the call is enough to close this
    // one.
    f.frame({}, [] {});
    EXPECT_FALSE(f.input.popup_open(1)) << "a popup that is not drawn closes";
}

TEST(InteractionTest, IdsOfChildrenDiffer) {
    const WidgetId parent = widget_id("dropdown");
    EXPECT_NE(widget_id(parent, "popup"), widget_id(parent, "h"));
    EXPECT_NE(widget_id(parent, 0), widget_id(parent, 1));
    // The same parent and key must give the same id each time, because focus, presses and open
    // popups are matched by id from frame to frame.
    EXPECT_EQ(widget_id(parent, 2), widget_id(widget_id("dropdown"), 2));
    // The parent is part of the id, so two dropdowns can both name a child "popup" without sharing
    // its state.
    EXPECT_NE(widget_id(parent, "popup"), widget_id(widget_id("other"), "popup"));
}

}  // namespace
}  // namespace nb::gui
