// The library's waveforms, card entrances and the measures of the grid and
// the list, read back from the vertices, poses and rectangles they give.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/pages/library/card_art.h"
#include "app/pages/library/card_entrance.h"
#include "app/pages/library/card_paint.h"
#include "app/pages/library/sound_card.h"
#include "app/pages/library/sound_grid.h"
#include "app/pages/library/sound_list.h"
#include "app/pages/library/sound_views.h"
#include "app/paint/waveform.h"
#include "platform/gui/gui_context.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

using WaveformTest = test::PainterTest;

// Pure green and pure red keep one channel at zero however much they are dimmed, so a test can
// tell played from unplayed vertices by looking at which channel is zero.
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kRed{255, 0, 0, 255};

// Gives n repeatable peaks between 0.1 and 1.0. The first is 0.1, as sin(0) is 0, and the step of
// 0.37 makes neighbours differ, so a column that took the wrong peak would show in its height.
std::vector<float> sample_peaks(std::size_t n) {
    std::vector<float> peaks(n);
    for (std::size_t i = 0; i < n; ++i) peaks[i] = 0.1f + 0.9f * std::fabs(std::sin(float(i) * 0.37f));
    return peaks;
}

WaveformView view_of(std::string_view style, const std::vector<float>& peaks, float progress) {
    WaveformView v;
    v.colors.unplayed = kRed;
    v.colors.played = kGreen;
    v.style = style;
    v.peaks = peaks;
    v.progress = progress;
    // Width and gap make a pitch of 3.5 pixels from one bar to the next. The colour test below
    // allows the same 3.5 as slack around the played edge.
    v.bar_width = 2.0f;
    v.gap = 1.5f;
    v.dot_texture = 1;  // the sprite path, as in the window
    return v;
}

// The vertices of one paint call and the box around them. The bounds start inverted, so the first
// vertex sets all four; with no vertices they stay inverted, which is why a test should check for
// an empty list before it trusts them.
struct Drawn {
    std::vector<ImDrawVert> vertices;
    float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f, max_y = -1e9f;
};

// Draw lists only grow within a test, so the caller notes VtxBuffer.Size before painting and
// passes it as from. What is collected here is then the output of the calls made since.
Drawn drawn_since(const ImDrawList* painter, int from) {
    Drawn d;
    for (int i = from; i < painter->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = painter->VtxBuffer[i];
        d.vertices.push_back(v);
        d.min_x = std::min(d.min_x, v.pos.x), d.min_y = std::min(d.min_y, v.pos.y);
        d.max_x = std::max(d.max_x, v.pos.x), d.max_y = std::max(d.max_y, v.pos.y);
    }
    return d;
}

Color32 color_of(const ImDrawVert& v) { return Color32::from_word(v.col); }

TEST_F(WaveformTest, EveryStyleDrawsInsideItsRectWithThePlayedPartInThePlayedColour) {
    // Placed away from the origin, so that a style which forgot to add the rectangle's corner
    // would fall outside. The played edge is 100 + 200 × 0.4 = 180.
    const Rect rect{100, 50, 300, 110};
    const auto peaks = sample_peaks(200);
    const float played_edge = rect.min_x + rect.width() * 0.4f;
    for (std::string_view style : {"bars", "mirror", "dots", "line", "smooth"}) {
        SCOPED_TRACE(std::string(style));
        const int from = painter->VtxBuffer.Size;
        paint_waveform(painter, rect, view_of(style, peaks, 0.4f));
        const Drawn d = drawn_since(painter, from);
        ASSERT_FALSE(d.vertices.empty());
        if (style != "line") {  // the line's strokes are clipped by the painter instead
            EXPECT_GE(d.min_x, rect.min_x);
            EXPECT_LE(d.max_x, rect.max_x);
            EXPECT_GE(d.min_y, rect.min_y);
            EXPECT_LE(d.max_y, rect.max_y);
        } else {
            // The strokes may pass the edges, so the clip rectangle is checked in their place:
            // some command that draws something must be clipped to exactly the left and right of
            // the rectangle.
            EXPECT_TRUE(std::any_of(painter->CmdBuffer.begin(), painter->CmdBuffer.end(), [&](const ImDrawCmd& cmd) {
                return cmd.ClipRect.x == rect.min_x && cmd.ClipRect.z == rect.max_x && cmd.ElemCount > 0;
            }));
        }
        // Green shades only left of the played edge; the unplayed part in
        // red shades, at 0.85 (0.9 for "smooth") for its upper strokes.
        int played = 0, unplayed = 0;
        for (const ImDrawVert& v : d.vertices) {
            const Color32 c = color_of(v);
            // Vertices with both channels set or both zero count as neither part. The two counters
            // are checked after the loop, since the position checks alone would pass if no vertex
            // had the colour.
            if (c.g > 0 && c.r == 0) {
                ++played;
                // A bar that straddles the edge may reach one pitch beyond it, so green is
                // accepted up to 183.5 and, except for "line", red from 176.5.
                EXPECT_LE(v.pos.x, played_edge + 3.5f) << "x " << v.pos.x;
            } else if (c.r > 0 && c.g == 0) {
                ++unplayed;
                if (style != "line") EXPECT_GE(v.pos.x, played_edge - 3.5f) << "x " << v.pos.x;
            }
        }
        EXPECT_GT(played, 0);
        EXPECT_GT(unplayed, 0);
        // Rounded from 229.5 and 216.75. The alpha carries the same value as the red channel
        // because the colours are premultiplied.
        const std::uint8_t upper = style == "smooth" ? 230 : 217;  // 255 × 0.9, 255 × 0.85
        EXPECT_TRUE(std::any_of(d.vertices.begin(), d.vertices.end(),
                                [&](const ImDrawVert& v) { return color_of(v) == Color32{upper, 0, 0, upper}; }));
    }
}

TEST_F(WaveformTest, EdgeCases) {
    const auto peaks = sample_peaks(200);
    // Nothing for a rect without area.
    int from = painter->VtxBuffer.Size;
    // First a rectangle without width, then one without height; neither may add a vertex.
    paint_waveform(painter, Rect{10, 10, 10, 50}, view_of("bars", peaks, 0.0f));
    paint_waveform(painter, Rect{10, 10, 50, 10}, view_of("bars", peaks, 0.0f));
    EXPECT_EQ(painter->VtxBuffer.Size, from);

    // Silent peaks stand at the floor: bars 1.5 high when 0.04 × 0.92 × h is less.
    const std::vector<float> silent{0, 0, 0};
    from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 30, 20}, view_of("bars", silent, 0.0f));
    Drawn d = drawn_since(painter, from);
    EXPECT_FLOAT_EQ(d.max_y - d.min_y, 1.5f);

    // A rect narrower than one pitch draws one bar holding the loudest peak.
    const std::vector<float> rising{0.1f, 0.2f, 1.0f};
    from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 3, 100}, view_of("bars", rising, 0.0f));
    d = drawn_since(painter, from);
    EXPECT_EQ(d.vertices.size(), 4u);
    EXPECT_NEAR(d.max_y - d.min_y, 92.0f, 0.01f);

    // Progress past the end plays everything and puts the playhead at x1 − 1.
    WaveformView v = view_of("bars", peaks, 1.5f);
    v.playhead = true;
    from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 60, 20}, v);
    d = drawn_since(painter, from);
    // The playhead is drawn last, and the last corner of an ImGui rectangle is the bottom left
    // one. Its x is therefore the playhead's left edge, 60 − 1 = 59, and its colour is white at
    // 0.85.
    const ImDrawVert* last = &d.vertices.back();
    EXPECT_EQ(color_of(*last), (Color32{217, 217, 217, 217}));
    EXPECT_FLOAT_EQ(last->pos.x, 59.0f);
    // Stops before the last four vertices, which belong to the playhead. The bars before it must
    // all be in the full played colour, as progress 1.5 counts as 1.
    for (std::size_t i = 0; i + 4 < d.vertices.size(); ++i) EXPECT_EQ(color_of(d.vertices[i]), kGreen);

    // An unknown style draws the bars.
    const int bars_from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 60, 20}, view_of("bars", peaks, 0.3f));
    const Drawn bars = drawn_since(painter, bars_from);
    // An empty name, a known name in the wrong case and an unknown word: style names are compared
    // with regard to case. Equal vertex counts are asserted first, because the loop indexes both
    // lists together.
    for (std::string_view style : {"", "Bars", "waves"}) {
        from = painter->VtxBuffer.Size;
        paint_waveform(painter, Rect{0, 0, 60, 20}, view_of(style, peaks, 0.3f));
        d = drawn_since(painter, from);
        ASSERT_EQ(d.vertices.size(), bars.vertices.size()) << style;
        for (std::size_t i = 0; i < d.vertices.size(); ++i) EXPECT_EQ(d.vertices[i].col, bars.vertices[i].col);
    }
}

TEST_F(WaveformTest, SmoothMeshColumnsAreCappedAndBarsRepeatWhenColumnsOutnumberPeaks) {
    const auto peaks = sample_peaks(200);
    struct Case {
        float width;
        int vertices;
    };
    // The counts equal 2 × (n + 1) for n = 8, 100 and 400. Between widths 300 and 3000 the mesh
    // grows four times, not ten, and the 12 pixel one is finer than the width in proportion would
    // give.
    for (const Case c : {Case{12, 18}, Case{300, 202}, Case{3000, 802}}) {
        const int from = painter->VtxBuffer.Size;
        paint_waveform(painter, Rect{0, 0, c.width, 40}, view_of("smooth", peaks, 0.0f));
        EXPECT_EQ(painter->VtxBuffer.Size - from, c.vertices) << c.width;
    }
    // 400 columns over 200 peaks: column c takes peak floor(c / 2), so bars come in equal pairs.
    WaveformView v = view_of("bars", peaks, 0.0f);
    // A pitch of 1 turns 400 pixels into 400 bars, twice the number of peaks. Four vertices a bar
    // make the 1600 asserted below, and vertex c × 4 is the first corner of bar c, which lies on
    // its top edge.
    v.bar_width = 1.0f;
    v.gap = 0.0f;
    const int from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 400, 100}, v);
    const Drawn d = drawn_since(painter, from);
    ASSERT_EQ(d.vertices.size(), 1600u);
    for (std::size_t c = 0; c < 400; c += 2) {
        EXPECT_FLOAT_EQ(d.vertices[c * 4].pos.y, d.vertices[(c + 1) * 4].pos.y) << c;
    }
}

TEST_F(WaveformTest, PlaceholderWithoutPeaks) {
    const std::vector<float> none;
    WaveformView v = view_of("bars", none, 0.5f);
    // Asked for on purpose, to show that it is left out while there are no peaks.
    v.playhead = true;
    const int from = painter->VtxBuffer.Size;
    paint_waveform(painter, Rect{0, 0, 60, 20}, v);
    const Drawn d = drawn_since(painter, from);
    // The centre line, ten ticks, the played line; no playhead.
    ASSERT_EQ(d.vertices.size(), 12u * 4u);
    // Each quad takes four vertices, so index 0 is the centre line and index 4 the first tick.
    // Their reds are 255 × 0.5 and 255 × 0.35, rounded to 128 and 89, and the played line is green
    // at 0.9.
    EXPECT_EQ(color_of(d.vertices[0]), (Color32{128, 0, 0, 128}));
    EXPECT_EQ(color_of(d.vertices[4]), (Color32{89, 0, 0, 89}));
    EXPECT_EQ(color_of(d.vertices.back()), (Color32{0, 230, 0, 230}));
    EXPECT_FLOAT_EQ(d.max_x, 60.0f);
    // Counting back three from the end gives the second corner of the last quad, its top right.
    // Half of the width of 60 is 30.
    EXPECT_FLOAT_EQ(d.vertices[d.vertices.size() - 3].pos.x, 30.0f);  // the played line's right edge
}

TEST(WaveformColours, FollowTheSetting) {
    App app(make_backend(nullptr, {}));
    app.theme = build_theme(app.settings);
    // A fixed bright accent without a gradient makes the expected colours independent of the
    // default settings.
    app.theme.accent_rgb = Rgb{0x0A, 0x84, 0xFF};
    app.theme.accent_gradient = false;
    struct Case {
        std::string setting;
        bool panel;
        Color32 unplayed;
        bool unplayed_end;
        Color32 played;
    };
    const Color32 white = opaque(kWhite);
    // Where the unplayed part is already coloured (rainbow, accent, category), the played part is
    // white; with "auto" the unplayed part is grey, lighter on a panel, and the accent shows what
    // has played. For the second end colour only its presence is checked.
    for (const Case& c : std::vector<Case>{
             {"auto", true, Color32{0x96, 0x96, 0x96, 0x96}, false, app.theme.accent},
             {"auto", false, Color32{0x42, 0x42, 0x42, 0x42}, false, app.theme.accent},
             {"rainbow", false, color_with_alpha(Rgb{0x5E, 0xEA, 0xFF}, 0.75f), true, white},
             {"accent", false, scale_brightness(app.theme.contrast, color_with_alpha(app.theme.accent_rgb, 0.6f)), false,
              white},
             {"category", false, Color32{0xC7, 0x5C, 0x12, 0xCC}, false, white},
         }) {
        app.settings.waveform_color = c.setting;
        const WaveformColors colors = waveform_colors(app, "Foley", c.panel);
        EXPECT_EQ(colors.unplayed, c.unplayed) << c.setting;
        EXPECT_EQ(colors.unplayed_end.has_value(), c.unplayed_end) << c.setting;
        EXPECT_EQ(colors.played, c.played) << c.setting;
    }
    // A dark accent plays in white; an unknown category in text3 × 0.8.
    app.theme.accent_rgb = Rgb{0x20, 0x20, 0x20};
    app.settings.waveform_color = "auto";
    EXPECT_EQ(waveform_colors(app, "Foley", false).played, white);
    app.settings.waveform_color = "category";
    const Color32 t3 = app.theme.text3;
    // Rounds to the nearest whole number by adding a half and cutting off, so 255 becomes 204. The
    // alpha is scaled along with the colour channels.
    auto f = [](std::uint8_t x) { return std::uint8_t(std::trunc(float(x) * 0.8f + 0.5f)); };
    EXPECT_EQ(waveform_colors(app, "Nothing like it", false).unplayed, (Color32{f(t3.r), f(t3.g), f(t3.b), f(t3.a)}));
}

// The delay is the stagger in seconds times a stagger index, which need not be the card's own
// index. For "pop" it is the card index up to 12, so cards 13 and 40 wait equally long. For
// "cascade" it is row plus column, so card 11 in row 2, column 3 waits 5 steps. Names that match
// no style, such as "Pop" with a capital, get 0.022 and 440. Durations are in milliseconds.
TEST(CardEntrance, TimingOfEachStyle) {
    struct Case {
        std::string style;
        std::uint32_t row, column, index;
        double delay;     // stagger × index
        float duration;
    };
    for (const Case& c : std::vector<Case>{
             {"pop", 3, 1, 13, 12 * 0.026, 460},
             {"pop", 10, 0, 40, 12 * 0.026, 460},
             {"pop", 0, 2, 2, 2 * 0.026, 460},
             {"cascade", 2, 3, 11, 5 * 0.034, 560},
             {"cascade", 9, 3, 39, 12 * 0.034, 560},
             {"flip", 0, 1, 1, 0.032, 520},
             {"drop", 0, 1, 1, 0.03, 720},
             {"Pop", 0, 1, 1, 0.022, 440},
             {"", 0, 3, 3, 3 * 0.022, 440},
         }) {
        const EntranceTiming t = card_entrance_timing(c.style, c.row, c.column, c.index);
        EXPECT_NEAR(t.stagger * t.stagger_index, c.delay, 1e-9) << c.style << " " << c.index;
        EXPECT_EQ(t.duration, c.duration) << c.style;
    }
}

// The pose values are alpha, x offset, y offset and scale, in that order, and an empty pose is the
// card at rest. The last argument of the transform, 10, is the rise for styles without a name of
// their own; "flip", "drop" and "cascade" start from fixed offsets instead.
TEST(CardEntrance, PosesOfEachStyle) {
    struct Case {
        std::string style;
        float t;
        EntrancePose pose;
    };
    // For "other" at 0.3 the eased progress is 1 − 0.7³ = 0.657, which leaves 10 × 0.343 = 3.43 of
    // the rise. Alpha runs over the first 0.6 of the time, so it is halfway: 1 − 0.5³ = 0.875. A
    // time of 2 is past the end and gives the pose at rest.
    for (const Case& c : std::vector<Case>{
             {"pop", 0.0f, {0.0f, 0.0f, 0.0f, 0.9f}},
             {"flip", 0.0f, {0.0f, 0.0f, 6.0f, 0.6f}},
             {"drop", 0.0f, {0.0f, 0.0f, -45.0f, 1.0f}},
             {"cascade", 0.0f, {0.0f, -14.0f, 14.0f, 0.97f}},
             {"other", 0.0f, {0.0f, 0.0f, 10.0f, 0.985f}},
             {"pop", 1.0f, {}},
             {"drop", 2.0f, {}},
             {"other", 0.3f, {0.875f, 0.0f, 3.43f, 0.985f + 0.015f * 0.657f}},
         }) {
        const EntrancePose p = card_entrance_transform(c.style, c.t, 10.0f);
        EXPECT_NEAR(p.alpha, c.pose.alpha, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.offset_x, c.pose.offset_x, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.offset_y, c.pose.offset_y, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.scale, c.pose.scale, 1e-3) << c.style << " " << c.t;
    }
    // "pop" overshoots to about 1.009 near the middle; alpha is full from 0.6 on.
    EXPECT_NEAR(card_entrance_transform("pop", 0.5f, 10.0f).scale, 1.009f, 0.001f);
    EXPECT_FLOAT_EQ(card_entrance_transform("flip", 0.6f, 10.0f).alpha, 1.0f);
}

// An App whose clock stands exactly at the start of the entrance, so a card's delay can be read
// directly as its start time minus 10. The context records whether a call asked for another frame.
struct PoseFixture {
    PoseFixture() {
        app.theme = build_theme(app.settings);
        app.clock = 10.0;
        app.entrance_start = 10.0;
    }
    // A deadline is present once something has asked for a repaint. Checks that expect none use a
    // context of their own, so that earlier calls cannot have set it.
    bool repaint_asked() const { return ctx.repaint->deadline().has_value(); }
    App app{make_backend(nullptr, {})};
    gui::GuiContext ctx;
};

TEST(CardEntrance, CardsEnterStaggeredFromTheEntranceStart) {
    PoseFixture f;
    // In a 4-column grid the card at index 13 waits 12 staggers: until then it is hidden.
    EXPECT_EQ(card_entrance_pose(f.app, f.ctx, 1, 13, 4, 10.0f).alpha, 0.0f);
    EXPECT_TRUE(f.repaint_asked());
    // The map holds the time at which the card begins to move, delay included: 10 + 0.312. Later
    // calls for the same id are timed from this value.
    EXPECT_DOUBLE_EQ(f.app.entered_cards.at(1), 10.0 + 12 * 0.026);
    // In the list (one column) the stagger is 0.6 of the style's.
    card_entrance_pose(f.app, f.ctx, 2, 3, 1, 4.0f);
    // Card 3 in a single column waits 3 × 0.026 × 0.6 = 0.0468 seconds.
    EXPECT_NEAR(f.app.entered_cards.at(2), 10.0 + 3 * 0.026 * 0.6, 1e-9);
    // Finished cards rest and ask for nothing.
    f.app.clock = 11.0;
    gui::GuiContext quiet;
    EXPECT_EQ(card_entrance_pose(f.app, quiet, 1, 13, 4, 10.0f), EntrancePose{});
    EXPECT_FALSE(quiet.repaint->deadline().has_value());
    // A card first drawn 0.12 s or more after the start is shown at rest at once.
    EXPECT_EQ(card_entrance_pose(f.app, quiet, 3, 0, 4, 10.0f), EntrancePose{});
    // Minus infinity stands for an entrance that finished long ago, so the card stays at rest
    // however the clock moves.
    EXPECT_EQ(f.app.entered_cards.at(3), -std::numeric_limits<double>::infinity());
    // "slow" motion stretches the duration, not the stagger.
    f.app.theme.motion_speed = 1.5f;
    // The clock goes back to the start so that card 4 is seen in time to be animated; index 0 has
    // no delay.
    f.app.clock = 10.0;
    card_entrance_pose(f.app, quiet, 4, 0, 4, 10.0f);
    EXPECT_DOUBLE_EQ(f.app.entered_cards.at(4), 10.0);
    // At speed 1.5 the 460 ms become 690 ms, so after 460 ms the card must still be on its way.
    // Without the stretch it would be at rest here.
    f.app.clock = 10.0 + 0.46;
    EXPECT_NE(card_entrance_pose(f.app, quiet, 4, 0, 4, 10.0f), EntrancePose{});
}

TEST(CardEntrance, PendingViewsHideCardsAndMotionOffShowsThem) {
    PoseFixture f;
    f.app.entrance_pending = true;
    EXPECT_EQ(card_entrance_pose(f.app, f.ctx, 1, 0, 4, 10.0f).alpha, 0.0f);
    // While the entrance is pending no start time is stored, so the cards can still be timed from
    // the real start. The repaint request below keeps frames coming until then.
    EXPECT_TRUE(f.app.entered_cards.empty());
    EXPECT_TRUE(f.repaint_asked());
    // Variant 0 turns the card stagger off and variant 1 stops all motion. Either one wins over a
    // pending entrance, which would otherwise leave the cards hidden; a fresh fixture keeps the
    // two apart.
    for (int variant = 0; variant < 2; ++variant) {
        PoseFixture g;
        g.app.entrance_pending = true;
        if (variant == 0) g.app.settings.card_stagger = false;
        else g.app.theme.motion_speed = 0.0f;
        EXPECT_EQ(card_entrance_pose(g.app, g.ctx, 1, 0, 4, 10.0f), EntrancePose{});
        EXPECT_FALSE(g.repaint_asked());
    }
}

TEST(LibraryMeasures, GridMetricsForBodyWidths) {
    AppSettings settings;
    const Theme theme = build_theme(settings);  // card size 190, density 1
    struct Case {
        float body;
        std::size_t count;
        unsigned columns;
        float card_width;
        std::size_t rows;
    };
    // A body of 1100 leaves 1060 after 40 for the sides. Five cards of 190 with four gaps of 14
    // need 1006 and fit, six would need 1210; the spare width is shared, giving 200.8 a card.
    // There is at least one column, even when it is narrower than the card size, as with a body of
    // 100, and no sounds means no rows while the columns stay.
    for (const Case& c : std::vector<Case>{{1100, 20, 5, (1060 - 4 * 14) / 5.0f, 4},
                                           {300, 3, 1, 260, 3},
                                           {100, 1, 1, 60, 1},
                                           {1100, 0, 5, (1060 - 4 * 14) / 5.0f, 0}}) {
        const GridMetrics m = grid_metrics(theme, settings, c.body, c.count);
        EXPECT_EQ(m.columns, c.columns) << c.body;
        EXPECT_FLOAT_EQ(m.card_width, c.card_width) << c.body;
        EXPECT_EQ(m.rows, c.rows) << c.body;
        // Cards are 154 high with gaps of 14 between rows, so four rows give 616 + 42 + 26 = 684.
        // The condition keeps the gap count from wrapping below zero when there are no rows, where
        // 26 remains.
        EXPECT_FLOAT_EQ(m.content_height, float(c.rows) * 154 + float(c.rows ? c.rows - 1 : 0) * 14 + 20 + 6);
    }
    // Without badges and tags a card is 18 lower, 136 in place of 154.
    settings.show_category_badges = false;
    settings.show_tags_on_cards = false;
    EXPECT_EQ(grid_metrics(theme, settings, 1100, 1).card_height, 136.0f);
    const GridMetrics m = grid_metrics(theme, settings, 1100, 40);
    // The second argument is the index of a sound, not of a row: with five columns sound 12 is in
    // row 2. Each row takes 136 + 14 = 150, and the grid starts 6 down.
    EXPECT_FLOAT_EQ(grid_row_top(m, 12), 150.0f * 2 + 6);
}

TEST(LibraryMeasures, ListRowColumns) {
    // The left parts are placed from the left edge and the others back from the right edge, 18 in
    // from each side here, so 982 is the right limit. The name takes what is left between them.
    const Rect row{0, 100, 1000, 152};
    const ListRowLayout wide = list_row_layout(row, true, true);
    EXPECT_EQ(wide.grip.min_x, 18);
    EXPECT_EQ(wide.play.min_x, 50);
    EXPECT_EQ(wide.play.max_x, 84);
    EXPECT_EQ(wide.name.min_x, 96);
    EXPECT_EQ(wide.name.max_x, 982 - 252);
    ASSERT_TRUE(wide.waveform);
    EXPECT_EQ(wide.waveform->min_x, 982 - 240);
    // The waveform runs from 742 to 860. The name ends at 730, which leaves a gap of 12 before it.
    EXPECT_EQ(wide.waveform->width(), 118);
    EXPECT_EQ(wide.duration.max_x, 982 - 66);
    EXPECT_EQ(wide.actions.max_x, 982);
    // Vertical positions are taken from the middle of the row, (100 + 152) / 2 = 126.
    EXPECT_EQ(wide.actions.min_y, 126 - 13);
    // With both flags off the sides are 16, so the right limit is 984. No waveform is laid out and
    // the name reaches to 122 from that limit in place of 252.
    const ListRowLayout narrow = list_row_layout(row, false, false);
    EXPECT_FALSE(narrow.waveform);
    EXPECT_EQ(narrow.grip.min_x, 16);
    EXPECT_EQ(narrow.name.max_x, 984 - 122);
    Theme theme;
    theme.density = 0.7f;
    // The height does not simply follow the density: in proportion to the 62 at 1.2, a density of
    // 0.7 would give about 36, but the row stays at 40.
    EXPECT_EQ(list_row_height(theme), 40.0f);
    theme.density = 1.2f;
    EXPECT_EQ(list_row_height(theme), 62.0f);
}

using CardArtTest = test::PainterTest;

TEST_F(CardArtTest, AnImageAtRestIsPaintedOnceAndAgainWhenWhatItShowsChanges) {
    gui::GuiContext ctx;
    int painted = 0;
    // The first function stands in for creating a texture and hands out id 9; the second receives
    // the pixels of an image, so counting its calls counts the images painted.
    ctx.texture_uploader = {[](int, int) { return 9u; },
                            [&](std::uint32_t, int, int, int, int, const std::uint8_t*) { ++painted; }};
    const CardColors colors = *card_colors(1.0f, Rgb{0x5E, 0x5C, 0xE6}, "category", "Foley", 1, true);
    // The colour of the card below the panel is part of the finished image. That is why another
    // card colour needs a new image, and why one that is not opaque cannot be used at all.
    const Color32 under{0x1C, 0x1D, 0x24, 0xFF};
    const Rect art{106.0f, 26.0f, 344.4f, 120.0f};
    struct Case {
        const char* name;
        Rect art;
        float radius;
        Color32 tint;
        Color32 under;
        int paintings;  // new images painted for it
    };
    // Whole-pixel moves keep the position within the pixel, so the edges are smoothed alike and
    // the image can be reused, as when scrolling. A move of 0.25 changes the smoothing and needs
    // an image of its own.
    const Rect moved_whole{art.min_x + 1, art.min_y + 40, art.max_x + 1, art.max_y + 40};
    const Rect moved_part{art.min_x + 0.25f, art.min_y, art.max_x + 0.25f, art.max_y};
    const Rect wider{art.min_x, art.min_y, art.max_x + 12, art.max_y};
    // The order matters, as the cases share one context and each count depends on what was painted
    // before. "The first one again" expects 0 because its image is still kept after four others
    // were made.
    const std::vector<Case> cases = {
        {"first sight", art, 10.0f, colors.tint, under, 1},
        {"the same again", art, 10.0f, colors.tint, under, 0},
        {"moved by whole pixels", moved_whole, 10.0f, colors.tint, under, 0},
        {"moved by a part of a pixel", moved_part, 10.0f, colors.tint, under, 1},
        {"rounder", art, 12.0f, colors.tint, under, 1},
        {"another tint", art, 10.0f, card_paint::scaled(colors.tint, 1.3f), under, 1},
        {"another card colour", art, 10.0f, colors.tint, Color32{0x22, 0x23, 0x2B, 0xFF}, 1},
        {"the first one again", art, 10.0f, colors.tint, under, 0},
        {"wider", wider, 10.0f, colors.tint, under, 1},
    };
    for (const Case& c : cases) {
        const int before = painted;
        const int vertices = painter->VtxBuffer.Size;
        ASSERT_TRUE(paint_card_art_at_rest(ctx, painter, c.art, c.radius, c.tint, colors, c.under)) << c.name;
        EXPECT_EQ(painted - before, c.paintings) << c.name;
        // One quad of the page's texture, on whole pixels around the panel.
        ASSERT_EQ(painter->VtxBuffer.Size - vertices, 4) << c.name;
        // The first corner shows where the quad lies: for art at 106, 26 it is at 105, 25, one
        // pixel out from the rounded-down corner. At 106.25 it is at 105 as well, since the
        // fraction is inside the image.
        const ImDrawVert& top_left = painter->VtxBuffer[vertices];
        EXPECT_EQ(top_left.pos.x, std::floor(c.art.min_x) - 1.0f) << c.name;
        EXPECT_EQ(top_left.pos.y, std::floor(c.art.min_y) - 1.0f) << c.name;
        // ImGui may leave an empty command at the end after a change of texture, so the loop steps
        // back to the last command that draws something.
        const ImDrawCmd* last = &painter->CmdBuffer.back();
        while (last->ElemCount == 0 && last != painter->CmdBuffer.begin()) --last;
        EXPECT_EQ(last->GetTexID(), ImTextureID(std::intptr_t(9))) << c.name;
    }
    // A card that is not opaque, or no way to make textures: the caller paints the shapes.
    EXPECT_FALSE(paint_card_art_at_rest(ctx, painter, art, 10.0f, colors.tint, colors, Color32{20, 20, 20, 200}));
    // A context without an uploader, so the function has no way to make a texture and returns
    // false.
    gui::GuiContext headless;
    EXPECT_FALSE(paint_card_art_at_rest(headless, painter, art, 10.0f, colors.tint, colors, under));
}

TEST(CardArtInGrid, CardsAtRestShowTheirPanelsFromImagesUnlessEverySoundHasColoursOfItsOwn) {
    struct Case {
        const char* art;
        bool images;
    };
    for (const Case& c : {Case{"category", true}, Case{"accent", true}, Case{"spectrum", false}, Case{"mono", false}}) {
        // Every case gets its own ImGui and GUI contexts, so no image or font from one case can
        // lower the count of the next.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file during the test.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 800);
        io.DeltaTime = 1.0f / 60.0f;
        gui::GuiContext ctx;
        install_fonts(ctx, "sf-pro");
        int painted = 0;
        ctx.texture_uploader = {[](int, int) { return 3u; },
                                [&](std::uint32_t, int, int, int, int, const std::uint8_t*) { ++painted; }};
        App app{make_backend(nullptr, {})};
        app.settings.view_mode = "grid";
        app.settings.card_art = c.art;
        app.theme = build_theme(app.settings);
        app.theme.motion_speed = 0.0f;  // cards stand at rest at once
        // Each sound has its own id and name, but there are just two categories, taken in turn.
        // With art by category or accent, many cards can therefore share an image.
        for (int i = 0; i < 24; ++i) {
            ui::Sound s;
            s.id = i + 1;
            s.name = "Sound " + std::to_string(i + 1);
            s.category = i % 2 ? "Foley" : "Ambience";
            s.duration = 2.0;
            s.waveform_data = sample_peaks(60);
            app.sounds.push_back(s);
        }
        app.sounds_loading = false;
        int settled = 0;  // images painted before the last two frames
        for (int frame = 0; frame < 5; ++frame) {
            // Taken before the fourth frame, so it covers frames 0 to 2. Frames 3 and 4 draw the
            // same view again and must add nothing to it.
            if (frame == 3) settled = painted;
            // The font atlas has to be built before NewFrame, and fetching its pixels below makes
            // sure that it is, as no renderer does it here.
            if (ctx.fonts.needs_rebuild(1.0f)) ctx.fonts.rebuild(*io.Fonts, 1.0f);
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            ++ctx.frame;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            // The page window fills the display and draws no background or decoration of its own.
            ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            Ui ui{ctx, app.theme};
            draw_sound_views(app, ui, Rect{0.0f, 0.0f, 1200.0f, 800.0f});
            ImGui::End();
            ImGui::Render();
        }
        const int columns = int(app.grid_columns);
        EXPECT_GT(columns, 1) << c.art;
        if (c.images) {
            // One panel a column and colour, however many rows show it, and
            // none again once the view has settled.
            EXPECT_GT(settled, 0) << c.art;
            // Two colours times two card widths times the columns, the width changing once when
            // the scroll bar appears. With five columns that allows 20 images, fewer than the 24
            // sounds.
            EXPECT_LE(settled, 2 * 2 * columns) << c.art;  // the first frame has no scroll bar yet
            EXPECT_EQ(painted, settled) << c.art;
        } else {
            // Where each sound has colours of its own an image could not be shared, so the panels
            // are drawn as shapes and the uploader is never called.
            EXPECT_EQ(painted, 0) << c.art;
        }
        ImGui::DestroyContext();
    }
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

using CardResponseTest = test::PainterTest;

// The id goes into the name and path as well, so a test that finds the wrong sound's file can tell
// which one it was.
ui::Sound sound_with_id(std::int64_t id) {
    ui::Sound s;
    s.id = id;
    s.name = "sound " + std::to_string(id);
    s.filepath = "/library/sound-" + std::to_string(id) + ".mp3";
    return s;
}

// A hovered card with the pointer at x, y and nothing pressed; the tests switch on the one event
// they need. The card spans 100 to 300 and 100 to 254, so its centre is 200, 177.
Response response_at(float x, float y) {
    Response r;
    r.rect = gui::Area{100, 100, 300, 254};
    r.contains_pointer = r.hovered = true;
    r.has_pointer = true;
    r.pointer_x = x;
    r.pointer_y = y;
    return r;
}

TEST_F(CardResponseTest, ClicksSelectOpenOrMarkAndNeverOverAButton) {
    App app(make_backend(nullptr, {}));
    const ui::Sound a = sound_with_id(7), b = sound_with_id(9);
    // The same click is used for every call below; what differs is the sound, its index and the
    // last argument, which says whether the pointer is over a button.
    Response click = response_at(150, 150);
    click.clicked = true;
    handle_card_response(app, click, a, 3, true);  // on the heart: the card does nothing
    EXPECT_FALSE(app.selection);
    EXPECT_FALSE(app.detail);

    handle_card_response(app, click, a, 3, false);
    // The selection holds the position in the list, 3, while the detail panel holds the sound,
    // with id 7.
    EXPECT_EQ(app.selection, std::optional<std::size_t>(3));
    ASSERT_TRUE(app.detail);
    EXPECT_EQ(app.detail->sound.id, 7);

    // Shift marks and unmarks without opening another panel; the selection follows.
    ImGui::GetIO().KeyShift = true;
    handle_card_response(app, click, b, 5, false);
    // Marks are kept by sound id, 9, and not by index 5.
    EXPECT_EQ(app.marked_sounds, (std::unordered_set<std::int64_t>{9}));
    EXPECT_EQ(app.detail->sound.id, 7);
    EXPECT_EQ(app.selection, std::optional<std::size_t>(5));
    handle_card_response(app, click, b, 5, false);
    EXPECT_TRUE(app.marked_sounds.empty());
    ImGui::GetIO().KeyShift = false;

    // Keyboard activation counts as a click.
    Response activated = response_at(150, 150);
    // Here clicked stays false, so the panel can only change to sound 9 because of the activation.
    activated.activated = true;
    handle_card_response(app, activated, b, 5, false);
    EXPECT_EQ(app.detail->sound.id, 9);
}

TEST_F(CardResponseTest, DragsAskForTheFileAndRightClicksOpenTheMenu) {
    App app(make_backend(nullptr, {}));
    const ui::Sound a = sound_with_id(7);
    Response drag = response_at(150, 150);
    drag.drag_started = true;
    // A drag that begins over a button leaves the request empty; the same drag on the card itself
    // asks for the sound's file, and it does not select the card.
    handle_card_response(app, drag, a, 0, true);
    EXPECT_FALSE(app.drag_out.requested);
    handle_card_response(app, drag, a, 0, false);
    EXPECT_EQ(app.drag_out.requested, std::optional<std::string>(a.filepath));
    EXPECT_FALSE(app.selection);

    // A right click opens the menu at the pointer, over a button too, or at
    // the item's centre when the pointer is unknown.
    Response right = response_at(120, 130);
    right.secondary_clicked = true;
    // The opening time is taken from frame_time, so it is set to a value that can be recognised in
    // the menu.
    app.frame_time = 4.0;
    handle_card_response(app, right, a, 0, true);
    ASSERT_TRUE(app.context_menu);
    EXPECT_EQ(app.context_menu->sound.id, 7);
    EXPECT_EQ(app.context_menu->x, 120.0f);
    EXPECT_EQ(app.context_menu->opened_at, 4.0);
    // The old coordinates 120, 130 are still in the response and must be ignored. The menu for
    // sound 8 replaces the one for sound 7, at (100 + 300) / 2 = 200 and (100 + 254) / 2 = 177.
    right.has_pointer = false;
    handle_card_response(app, right, sound_with_id(8), 1, false);
    EXPECT_EQ(app.context_menu->sound.id, 8);
    EXPECT_EQ(app.context_menu->x, 200.0f);
    EXPECT_EQ(app.context_menu->y, 177.0f);
}

TEST_F(CardResponseTest, HoverPreviewWaitsOnTheHoveredSoundAndStopsWhenLeft) {
    App app(make_backend(nullptr, {}));
    // The wait is timed from frame_time, which is stored as started_at on the first hovered call.
    // Calls for the same sound must not move it, or the wait would start again with each frame.
    app.frame_time = 2.0;
    Response over = response_at(150, 150);
    handle_card_response(app, over, sound_with_id(7), 0, false);
    EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Waiting);
    EXPECT_EQ(app.hover_preview.sound_id, 7);
    EXPECT_EQ(app.hover_preview.started_at, 2.0);
    // Staying on it keeps the start; another card starts over.
    app.frame_time = 2.3;
    handle_card_response(app, over, sound_with_id(7), 0, false);
    EXPECT_EQ(app.hover_preview.started_at, 2.0);
    // Only the card whose sound is waiting may end the wait. Other cards report no hover at the
    // same time, and if they could reset the state, the preview of sound 7 would be cancelled by
    // its neighbours.
    Response away = response_at(150, 150);
    away.contains_pointer = away.hovered = false;
    handle_card_response(app, away, sound_with_id(9), 1, false);  // another sound's card, not hovered
    EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Waiting);
    handle_card_response(app, away, sound_with_id(7), 0, false);
    EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Idle);
}

}  // namespace
}  // namespace nb
