// The thin layers between the window system and the GUI toolkit: the
// frame-input step, the repaint scheduler, animated amounts, click versus drag
// what the renderer learns of its draw lists (flat triangles, repeated starts),
// which tiles of a half-resolution layer show pixels that moved
// and the images painted on the processor to be shown again.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/gui/animation.h"
#include "platform/gui/draw_history.h"
#include "platform/gui/draw_runs.h"
#include "platform/gui/frame_input.h"
#include "platform/gui/image_cache.h"
#include "platform/gui/pointer.h"
#include "platform/gui/repaint.h"
#include "platform/gui/shown_tiles.h"
#include "platform/gui/soft_raster.h"
#include "platform/gui/tile_hashes.h"
#include "window/painter_fixture.h"

namespace nb::gui {
namespace {

using E = InputEvent;

struct FitCase {
    const char* name;
    std::vector<InputEvent> events;
    std::size_t fit;  // how many of them one frame takes
};

TEST(FrameInputTest, ASecondChangeOfOneButtonOrKeyWaitsForTheNextFrame) {
    const Modifiers none;
    const std::vector<FitCase> cases = {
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

// The toolkit sees one modifier state and one keyboard focus per frame: keys
// under other modifiers, and typing after a click that may move the focus,
// wait for the next frame.
TEST(FrameInputTest, ModifierChangesAndTypingAfterAClickWaitForTheNextFrame) {
    const Modifiers none;
    Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    const std::vector<FitCase> cases = {
        {"a Ctrl let go right after Ctrl+A",
         {E::key_event(Key::ControlLeft, true, ctrl), E::key_event(Key::A, true, ctrl),
          E::key_event(Key::ControlLeft, false, none)},
         2},
        {"text typed before Ctrl goes down",
         {E::key_event(Key::X, true, none), E::text_event("x"), E::key_event(Key::ControlLeft, true, ctrl)}, 2},
        {"typing right after a click", {E::pointer_button(1, 1, PointerButton::Primary, false), E::text_event("a")}, 1},
        {"a key right after a click",
         {E::pointer_button(1, 1, PointerButton::Primary, true), E::key_event(Key::A, true, none)}, 1},
        {"typing before a click", {E::text_event("a"), E::pointer_button(1, 1, PointerButton::Primary, true)}, 2},
        {"Ctrl held through the A", {E::key_event(Key::ControlLeft, true, ctrl), E::key_event(Key::A, true, ctrl)}, 2},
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

TEST(RepaintSchedulerTest, TheBackdropsDeadlineIsApartAndAWholeFrameServesIt) {
    std::atomic<int> wakes{0};
    RepaintScheduler scheduler([&] { wakes.fetch_add(1); });
    scheduler.request_backdrop_after(0.05);
    const auto backdrop = *scheduler.deadline();
    scheduler.request_after(10.0);
    EXPECT_EQ(*scheduler.deadline(), backdrop) << "the loop wakes for the earlier of the two";
    EXPECT_FALSE(scheduler.take_due(backdrop)) << "the backdrop's deadline asks for no whole frame";
    EXPECT_TRUE(scheduler.take_backdrop_due(backdrop));
    EXPECT_FALSE(scheduler.take_backdrop_due(backdrop)) << "taken once";
    ASSERT_TRUE(scheduler.deadline());
    EXPECT_GT(*scheduler.deadline(), backdrop) << "the frame's deadline stays";

    // A whole frame draws the backdrop as well.
    scheduler.request_backdrop_after(0.05);
    scheduler.request_after(0.0);
    const auto now = RepaintScheduler::Clock::now() + std::chrono::seconds(1);
    EXPECT_TRUE(scheduler.take_due(now));
    EXPECT_FALSE(scheduler.take_backdrop_due(now));
    EXPECT_FALSE(scheduler.deadline());

    std::thread([&] { scheduler.request_backdrop_after(0.05); }).join();
    EXPECT_EQ(wakes.load(), 1) << "a worker's backdrop request wakes the loop";
    std::thread([&] { scheduler.request_after(60.0); }).join();
    EXPECT_EQ(wakes.load(), 1) << "no wake-up for a deadline later than the one waiting";
}

TEST(RepaintSchedulerTest, CountsOnlyTheLoopsOwnRequestsForAFrameAtOnce) {
    RepaintScheduler scheduler([] {});
    EXPECT_EQ(scheduler.loop_requests_now(), 0u);
    scheduler.request_now();
    scheduler.request_now();
    EXPECT_EQ(scheduler.loop_requests_now(), 2u);
    // A timer (a spinner's next turn), the backdrop, and a worker's reply
    // waking the loop are no frames the interface asked for at once.
    scheduler.request_after(1.0 / 30.0);
    scheduler.request_backdrop_after(0.05);
    std::thread([&] { scheduler.request_now(); }).join();
    EXPECT_EQ(scheduler.loop_requests_now(), 2u);
    // Another thread made the loop's: its requests count instead.
    std::thread([&] {
        scheduler.set_loop_thread(std::this_thread::get_id());
        scheduler.request_now();
    }).join();
    scheduler.request_now();
    EXPECT_EQ(scheduler.loop_requests_now(), 3u);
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

// Flat shapes and text in one draw command come out as runs in drawing
// order that cover every index once; text needs the texture.
using DrawRunsTest = nb::test::PainterTest;

TEST_F(DrawRunsTest, SplitsFlatShapesFromTextInDrawingOrder) {
    painter->AddRectFilled(ImVec2(10, 10), ImVec2(200, 100), IM_COL32(40, 50, 60, 255), 12.0f);
    painter->AddText(ImVec2(20, 20), IM_COL32_WHITE, "Whoosh");
    painter->AddCircleFilled(ImVec2(300, 300), 40.0f, IM_COL32(200, 10, 10, 128));
    painter->AddLine(ImVec2(0, 0), ImVec2(90, 40), IM_COL32_WHITE, 1.0f);  // baked thick-line texture
    ImGui::Render();
    const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];
    ASSERT_EQ(list.CmdBuffer.Size, 1);
    const ImDrawCmd& cmd = list.CmdBuffer[0];
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<DrawRun> runs;
    split_flat_runs(list.VtxBuffer.Data + cmd.VtxOffset, list.IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount, &white,
                    runs);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_TRUE(runs[0].flat);
    EXPECT_FALSE(runs[1].flat);  // the glyphs
    EXPECT_TRUE(runs[2].flat);
    EXPECT_FALSE(runs[3].flat);  // the line is drawn from the atlas
    std::uint32_t next = 0;
    for (const DrawRun& run : runs) {
        EXPECT_EQ(run.first, next);
        EXPECT_EQ(run.count % 3, 0u);
        next += run.count;
    }
    EXPECT_EQ(next, cmd.ElemCount);
    // A glyph run holds two triangles per visible letter.
    EXPECT_EQ(runs[1].count, 6u * 6u);

    // Without a white texel nothing is flat: one textured run.
    split_flat_runs(list.VtxBuffer.Data + cmd.VtxOffset, list.IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount,
                    nullptr, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].flat);
    EXPECT_EQ(runs[0].count, cmd.ElemCount);
}

TEST(DrawRunsCasesTest, ATriangleIsFlatOnlyWhenAllThreeCornersAreWhite) {
    const ImVec2 white(0.25f, 0.5f);
    const ImVec2 other(0.75f, 0.5f);
    auto vertex = [](ImVec2 uv) {
        ImDrawVert v{};
        v.uv = uv;
        return v;
    };
    const std::vector<ImDrawVert> vertices = {vertex(white), vertex(white), vertex(white), vertex(other)};
    struct Case {
        const char* name;
        std::vector<ImDrawIdx> indices;
        std::vector<std::pair<std::uint32_t, bool>> runs;  // count and flatness, in order
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one flat", {0, 1, 2}, {{3, true}}},
        {"one corner elsewhere", {0, 1, 3}, {{3, false}}},
        {"neighbours merge", {0, 1, 2, 2, 1, 0, 0, 3, 1, 3, 3, 3, 2, 0, 1}, {{6, true}, {6, false}, {3, true}}},
        {"a stray index past the last triangle", {0, 1, 2, 3}, {{3, true}}},
    };
    for (const auto& c : cases) {
        std::vector<DrawRun> runs{{7, 7, true}};  // left from an earlier command
        split_flat_runs(vertices.data(), c.indices.data(), std::uint32_t(c.indices.size()), &white, runs);
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        std::uint32_t first = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].first, first) << c.name << " run " << i;
            EXPECT_EQ(runs[i].count, c.runs[i].first) << c.name << " run " << i;
            EXPECT_EQ(runs[i].flat, c.runs[i].second) << c.name << " run " << i;
            first += runs[i].count;
        }
    }
}

// Frames of two draw lists: a full-window backdrop, a panel and a label, then
// a scrolled area with rows of flat rectangles.
struct SketchFrame {
    float row_offset = 0.0f;
    ImU32 panel_color = IM_COL32(30, 30, 40, 200);
    ImVec4 area_clip = ImVec4(100, 100, 600, 500);
    int rows = 4;
    bool callback = false;
};

class DrawHistoryTest : public nb::test::PainterTest {
protected:
    void draw(const SketchFrame& f) {
        // Made here: the toolkit's context only exists once the fixture is set up.
        if (!back_list) back_list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        if (!area_list) area_list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        ImDrawList& back = *back_list;
        ImDrawList& area = *area_list;
        for (ImDrawList* list : {&back, &area}) {
            list->_ResetForNewFrame();
            list->PushClipRectFullScreen();
            list->PushTextureID(ImGui::GetIO().Fonts->TexID);
        }
        back.AddRectFilled(ImVec2(0, 0), ImVec2(1000, 800), IM_COL32(10, 10, 12, 255));
        back.AddRectFilled(ImVec2(80, 80), ImVec2(620, 520), f.panel_color, 16.0f);
        back.AddText(ImVec2(90, 85), IM_COL32_WHITE, "All");
        if (f.callback) back.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
        area.PushClipRect(ImVec2(f.area_clip.x, f.area_clip.y), ImVec2(f.area_clip.z, f.area_clip.w));
        for (int i = 0; i < f.rows; ++i) {
            const float y = 100.0f + 60.0f * float(i) - f.row_offset;
            area.AddRectFilled(ImVec2(110, y), ImVec2(590, y + 50), IM_COL32(50, 50, 60, 255));
        }
        area.PopClipRect();
        lists[0] = &back;
        lists[1] = &area;
        data = ImDrawData();
        data.CmdLists = lists;
        data.CmdListsCount = 2;
    }
    static std::uint64_t triangles_of(const ImDrawList& list) {
        std::uint64_t n = 0;
        for (const ImDrawCmd& cmd : list.CmdBuffer) n += cmd.ElemCount / 3;
        return n;
    }
    std::unique_ptr<ImDrawList> back_list;
    std::unique_ptr<ImDrawList> area_list;
    ImDrawList* lists[2] = {};
    ImDrawData data;
};

TEST_F(DrawHistoryTest, FindsHowFarAFrameRepeatsTheOneBefore) {
    DrawHistory history;
    draw(SketchFrame{});
    EXPECT_EQ(history.compare(data).triangles, 0u);  // nothing remembered yet
    history.remember(data);
    const std::uint64_t back_triangles = triangles_of(*back_list);
    const std::uint64_t all = back_triangles + triangles_of(*area_list);
    const std::uint64_t backdrop = 2;  // the first rectangle
    const std::uint64_t row = 2;       // a row rectangle, without anti-aliasing: square corners

    struct Case {
        const char* name;
        SketchFrame frame;
        std::uint64_t repeated;
        bool whole;
    };
    SketchFrame scrolled;
    scrolled.row_offset = 7.0f;
    SketchFrame recoloured;
    recoloured.panel_color = IM_COL32(30, 30, 40, 201);
    SketchFrame clipped;
    clipped.area_clip.w = 480.0f;
    SketchFrame longer;
    longer.rows = 5;
    SketchFrame shorter;
    shorter.rows = 3;
    SketchFrame called;
    called.callback = true;
    const std::vector<Case> cases = {
        {"the same frame", SketchFrame{}, all, true},
        {"the rows scrolled", scrolled, back_triangles, false},
        {"the panel's colour", recoloured, backdrop, false},
        {"the area's clip", clipped, back_triangles, false},
        {"one row more", longer, all, false},
        {"one row less", shorter, all - row, false},
        {"a draw callback", called, back_triangles, false},
    };
    for (const auto& c : cases) {
        draw(c.frame);
        const RepeatedPrefix repeated = history.compare(data);
        EXPECT_EQ(repeated.triangles, c.repeated) << c.name;
        EXPECT_EQ(repeated.whole, c.whole) << c.name;
    }

    // Remembering moves the reference on.
    draw(scrolled);
    history.remember(data);
    EXPECT_EQ(history.compare(data).triangles, all);
    EXPECT_TRUE(history.compare(data).whole);
    history.forget();
    EXPECT_EQ(history.compare(data).triangles, 0u);
    EXPECT_FALSE(history.compare(data).whole);
}

TEST_F(DrawHistoryTest, CountsTheAreaOfTheRepeatedTrianglesWithinTheirClip) {
    DrawHistory history;
    SketchFrame f;
    f.rows = 1;
    draw(f);
    history.remember(data);
    const RepeatedPrefix same = history.compare(data);
    // Backdrop, panel (its anti-aliased edge adds a little), label glyphs and a row.
    EXPECT_GT(same.area, 1000.0 * 800.0 + 540.0 * 440.0);
    EXPECT_LT(same.area, 1000.0 * 800.0 + 540.0 * 440.0 + 480.0 * 50.0 + 6000.0);

    // A row clipped away covers nothing.
    SketchFrame hidden = f;
    hidden.area_clip = ImVec4(100, 400, 600, 500);
    draw(hidden);
    history.remember(data);
    const RepeatedPrefix repeated = history.compare(data);
    EXPECT_NEAR(repeated.area, same.area - 480.0 * 50.0, 1.0);
}

// Two small squares over a fill; the cases move, reorder and clip them.
struct TileSketch {
    ImVec2 first{100, 100};
    bool swapped = false;
    ImVec4 clip{0, 0, 1000, 800};
};

class TileHashesTest : public nb::test::PainterTest {
protected:
    TileHashes hash(const TileSketch& s, int width = 1000, int height = 800) {
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        list.AddRectFilled(ImVec2(0, 0), ImVec2(1000, 800), IM_COL32(10, 10, 12, 255));
        list.PushClipRect(ImVec2(s.clip.x, s.clip.y), ImVec2(s.clip.z, s.clip.w));
        auto first = [&] { list.AddRectFilled(s.first, ImVec2(s.first.x + 40, s.first.y + 40), IM_COL32(200, 0, 0, 128)); };
        auto second = [&] { list.AddRectFilled(ImVec2(110, 110), ImVec2(150, 150), IM_COL32(0, 200, 0, 128)); };
        if (s.swapped) {
            second();
            first();
        } else {
            first();
            second();
        }
        list.PopClipRect();
        return hash_tiles(list, ImVec2(0, 0), ImVec2(1, 1), width, height, 32, 3.0f);
    }
    static bool covers(const std::vector<PixelRect>& rects, int x, int y) {
        return std::any_of(rects.begin(), rects.end(), [&](const PixelRect& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
    }
    static long area(const std::vector<PixelRect>& rects) {
        long a = 0;
        for (const PixelRect& r : rects) a += long(r.width) * r.height;
        return a;
    }
    // The rectangles the renderer composes for a scene drawn as `now` after `before`.
    static std::vector<PixelRect> changed_tiles(const TileHashes& before, const TileHashes& now, int width, int height) {
        return merge_tiles(differing_tiles(before, now), now.tile, now.columns, now.rows, width, height);
    }
};

TEST_F(TileHashesTest, OnlyTheTilesWhoseDrawingChangedDiffer) {
    const TileHashes before = hash(TileSketch{});
    struct Case {
        const char* name;
        TileSketch sketch;
        std::vector<std::pair<int, int>> changed;  // points that must be in a changed tile
        long most_area;
    };
    const std::vector<Case> cases = {
        {"the same drawing", TileSketch{}, {}, 0},
        {"a square moved", TileSketch{ImVec2(300, 400)}, {{100, 100}, {139, 139}, {300, 400}, {339, 439}}, 2 * 96 * 96},
        {"two squares in the other order", TileSketch{ImVec2(100, 100), true}, {{120, 120}}, 96 * 96},
        {"the squares clipped", TileSketch{ImVec2(100, 100), false, ImVec4(0, 0, 1000, 130)}, {{120, 140}}, 96 * 96},
    };
    for (const Case& c : cases) {
        const auto changed = changed_tiles(before, hash(c.sketch), 1000, 800);
        EXPECT_LE(area(changed), c.most_area) << c.name;
        for (const auto& [x, y] : c.changed) EXPECT_TRUE(covers(changed, x, y)) << c.name << " at " << x << "," << y;
        EXPECT_FALSE(covers(changed, 600, 600)) << c.name;
    }
    // Another window size compares nothing: all of it has changed.
    const auto resized = changed_tiles(before, hash(TileSketch{}, 900, 800), 900, 800);
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(area(resized), 900L * 800L);
}

// A window of 128 × 64 pixels in tiles of 32 (four by two, row by row from
// the top) over a layer of half its resolution, all of one grey at first.
class ShownTilesTest : public ::testing::Test {
protected:
    static constexpr int kW = 128, kH = 64, kTile = 32, kLayerW = 64, kLayerH = 32, kLevels = 2;
    struct Change {
        int x, y;  // texel, rows from the bottom
        int by;    // levels, to every channel but alpha
    };
    ShownTilesTest() : texels(std::size_t(kLayerW) * kLayerH * 4, 100) {}
    LayerPixels layer() const { return {texels.data(), kLayerW, kLayerH}; }
    void change(const Change& c) {
        for (int i = 0; i < 3; ++i) texels[(std::size_t(c.y) * kLayerW + std::size_t(c.x)) * 4 + i] += c.by;
    }
    void brighten(int by) {
        for (int y = 0; y < kLayerH; ++y)
            for (int x = 0; x < kLayerW; ++x) change({x, y, by});
    }
    // The tiles, of all eight flagged, left to compose.
    std::vector<int> to_compose() {
        std::vector<std::uint8_t> flags(8, 1);
        shown.keep_differing(layer(), kLevels, flags);
        std::vector<int> out;
        for (int i = 0; i < 8; ++i)
            if (flags[i]) out.push_back(i);
        return out;
    }

    std::vector<std::uint8_t> texels;
    ShownTiles shown;
};

TEST_F(ShownTilesTest, ATileIsComposedOnlyWhereItsFilteredPixelsMovedByMoreThanTheLevels) {
    struct Case {
        const char* name;
        std::vector<Change> changes;
        std::vector<int> composed;
    };
    const std::vector<Case> cases = {
        {"nothing moved", {}, {}},
        {"one texel by two levels", {{40, 20, 2}}, {}},
        {"one texel by three levels", {{40, 20, 3}}, {2}},
        {"one texel darker by three", {{40, 20, -3}}, {2}},
        // Texel 16 lies in the second column's pixels, yet the first
        // column's last pixels are filtered from it too.
        {"a texel the neighbour's edge reads", {{16, 24, 5}}, {0, 1}},
        {"a texel of the lower row", {{60, 2, 9}}, {3 + 4}},
    };
    for (const Case& c : cases) {
        std::fill(texels.begin(), texels.end(), std::uint8_t(100));
        shown.take_all(layer(), kW, kH, kTile);
        ASSERT_TRUE(shown.tracks(kLayerW, kLayerH, kW, kH, kTile));
        for (const Change& change_one : c.changes) this->change(change_one);
        EXPECT_EQ(to_compose(), c.composed) << c.name;
    }
    EXPECT_FALSE(shown.tracks(kLayerW, kLayerH, kW + 1, kH, kTile)) << "another window size";
    EXPECT_FALSE(shown.tracks(kLayerW / 2, kLayerH / 2, kW, kH, kTile)) << "another layer size";
}

// Steps too small to compose add up: a tile is compared with what it
// shows, so the picture never drifts further than the levels from the layer.
TEST_F(ShownTilesTest, SmallStepsAddUpUntilTheTileIsComposed) {
    shown.take_all(layer(), kW, kH, kTile);
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    brighten(2);
    EXPECT_EQ(to_compose(), std::vector<int>{}) << "two levels from what is shown";
    brighten(1);
    EXPECT_EQ(to_compose(), all) << "three levels from what is shown, one from the frame before";
    brighten(1);
    EXPECT_EQ(to_compose(), std::vector<int>{}) << "composed one step ago";
}

ImDrawVert corner(float x, float y, ImU32 col) { return ImDrawVert{ImVec2(x, y), ImVec2(0, 0), col}; }

TEST(SoftRasterTest, TrianglesSharingAnEdgeCoverEachPixelCentreOnce) {
    // A square of 4 × 4 pixels cut along its diagonal, its sides on pixel
    // centres: the left and bottom sides' centres are in, the top and right
    // ones out, and the diagonal's centres are drawn once.
    const ImU32 half = IM_COL32(100, 50, 0, 128);
    const ImDrawVert v[] = {corner(1.5f, 1.5f, half), corner(5.5f, 1.5f, half), corner(5.5f, 5.5f, half),
                            corner(1.5f, 5.5f, half)};
    struct Case {
        const char* name;
        std::vector<ImDrawIdx> indices;
    };
    const std::vector<Case> cases = {
        {"clockwise", {0, 1, 2, 0, 2, 3}},
        {"counter-clockwise", {0, 2, 1, 0, 3, 2}},
        {"the other diagonal", {0, 1, 3, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        RgbaImage image{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = 255;  // opaque black
        rasterize_flat_triangles(v, c.indices.data(), std::uint32_t(c.indices.size()), 0, 0, image);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 1 && x <= 4 && y >= 2 && y <= 5;
                const std::uint8_t* p = &image.pixels[std::size_t(y * 8 + x) * 4];
                // Blended once over black: the colour itself; twice would add half of it again.
                EXPECT_EQ(p[0], inside ? 100 : 0) << c.name << " at " << x << "," << y;
                EXPECT_EQ(p[1], inside ? 50 : 0) << c.name << " at " << x << "," << y;
                EXPECT_EQ(p[3], 255) << c.name;
            }
        }
    }
}

TEST(SoftRasterTest, InterpolatesPremultipliedColoursAndDropsAlphaZeroCorners) {
    // A fringe-like strip: opaque white on the left fading to a transparent
    // corner that still carries a colour, which counts as no colour at all.
    const ImDrawVert v[] = {corner(0, 0, IM_COL32(255, 255, 255, 255)), corner(4, 0, IM_COL32(255, 0, 0, 0)),
                            corner(4, 1, IM_COL32(255, 0, 0, 0)), corner(0, 1, IM_COL32(255, 255, 255, 255))};
    const ImDrawIdx idx[] = {0, 1, 2, 0, 2, 3};
    RgbaImage image{4, 1, std::vector<std::uint8_t>(16, 0)};
    rasterize_flat_triangles(v, idx, 6, 0, 0, image);
    const int expected[] = {223, 159, 96, 32};  // (1 - (x + 0.5) / 4) × 255
    for (int x = 0; x < 4; ++x) {
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(image.pixels[std::size_t(x * 4 + ch)], expected[x], 1) << x;
    }
    // An origin moves the drawing; pixels outside the image are skipped.
    RgbaImage moved{4, 1, std::vector<std::uint8_t>(16, 0)};
    rasterize_flat_triangles(v, idx, 6, 2, 0, moved);
    EXPECT_NEAR(moved.pixels[0], 96, 1);
    EXPECT_NEAR(moved.pixels[4], 32, 1);
    EXPECT_EQ(moved.pixels[8], 0);
}

using SoftRasterListTest = nb::test::PainterTest;

TEST_F(SoftRasterListTest, DrawsOnlyListsOfFlatShapesUnderOneClip) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    struct Case {
        const char* name;
        void (*paint)(ImDrawList*);
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"a rounded rect", [](ImDrawList* p) { p->AddRectFilled(ImVec2(2, 2), ImVec2(14, 10), IM_COL32_WHITE, 3.0f); }, true},
        {"text samples the atlas", [](ImDrawList* p) { p->AddText(ImVec2(2, 2), IM_COL32_WHITE, "Ab"); }, false},
        {"a clip of its own",
         [](ImDrawList* p) {
             p->PushClipRect(ImVec2(0, 0), ImVec2(8, 8));
             p->AddRectFilled(ImVec2(2, 2), ImVec2(14, 10), IM_COL32_WHITE);
             p->PopClipRect();
         },
         false},
    };
    for (const Case& c : cases) {
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        c.paint(&list);
        RgbaImage image{16, 12, std::vector<std::uint8_t>(16 * 12 * 4, 0)};
        EXPECT_EQ(rasterize_flat_draw_list(list, white, 0, 0, image), c.drawn) << c.name;
        const bool painted = std::any_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t b) { return b != 0; });
        EXPECT_EQ(painted, c.drawn) << c.name;
    }
}

// A texture uploader that records what it is asked.
struct FakeTextures {
    int created = 0;
    std::vector<std::pair<int, int>> writes;  // x, y of each update
    TextureUploader uploader() {
        return {[this](int, int) { return std::uint32_t(++created); },
                [this](std::uint32_t, int x, int y, int, int, const std::uint8_t*) { writes.emplace_back(x, y); }};
    }
};

RgbaImage blank(std::uint32_t w, std::uint32_t h) { return RgbaImage{w, h, std::vector<std::uint8_t>(w * h * 4, 7)}; }

TEST(ImageCacheTest, KeepsTheMostRecentlyUsedImagesWithinOnePage) {
    FakeTextures textures;
    // Slots of 24 × 16 texels (rounded up to eights) and a border: a page of 64 × 48 holds 2 × 2.
    ImageCache cache(textures.uploader(), 64, 48);
    EXPECT_FALSE(cache.find("a"));
    const auto a = cache.store("a", blank(20, 10));
    ASSERT_TRUE(a);
    EXPECT_EQ(textures.created, 1);
    EXPECT_EQ(cache.capacity(), 4u);
    EXPECT_FLOAT_EQ(a->u0, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(a->v1, 11.0f / 48.0f);
    for (const char* k : {"b", "c", "d"}) ASSERT_TRUE(cache.store(k, blank(20, 10)));
    EXPECT_TRUE(cache.find("a"));  // "b" is now the oldest
    ASSERT_TRUE(cache.store("e", blank(19, 9)));
    EXPECT_FALSE(cache.find("b"));
    for (const char* k : {"a", "c", "d", "e"}) EXPECT_TRUE(cache.find(k)) << k;
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_EQ(textures.created, 1);  // one page, reused
    EXPECT_EQ(textures.writes.back(), textures.writes[1]);  // "e" took "b"'s slot

    // A larger image makes larger slots and starts again; one larger than the page is refused.
    ASSERT_TRUE(cache.store("f", blank(40, 10)));
    EXPECT_EQ(cache.capacity(), 2u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find("a"));
    EXPECT_FALSE(cache.store("g", blank(65, 4)));
    // New images are rationed frame by frame.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache.may_paint(5, 3));
    EXPECT_FALSE(cache.may_paint(5, 3));
    EXPECT_TRUE(cache.may_paint(6, 3));
    // Without an uploader nothing is kept.
    ImageCache none(TextureUploader{}, 64, 48);
    EXPECT_FALSE(none.store("a", blank(4, 4)));
}

}  // namespace
}  // namespace nb::gui
