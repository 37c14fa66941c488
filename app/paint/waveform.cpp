/*
 * Draws one waveform into an ImGui draw list. paint_waveform turns the rectangle and progress into
 * a Frame, normalises the peaks, and hands both to the painter of the chosen style, or to the
 * placeholder when there are no peaks. Bars, mirror and dots share a column layout that keeps the
 * loudest peak of each column, while the line style walks the peaks one by one and the smooth
 * style interpolates between them. Flat and textured rectangles go through Quads, which reserves
 * draw list space up front and returns the rest when destroyed, so its lifetime matters. Scratch
 * vectors are thread-local and keep their capacity between calls.
 */
#include "app/paint/waveform.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/look/theme.h"
#include "app/paint/shapes.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

// Shape of the drawing, as fractions of the rectangle.
constexpr float kBarHeight = 0.92f;       // of the height
constexpr float kMirrorHeight = 0.88f;    // of the half height
constexpr float kDotHeight = 0.92f;       // of the half height
constexpr float kLineHeight = 0.86f;      // of the half height
constexpr float kSmoothHeight = 0.9f;     // of the half height
// These minimums keep a quiet passage visible as a thin band instead of letting its shapes shrink
// to nothing.
constexpr float kMinBarHeight = 1.5f;     // px
constexpr float kMinMirrorHalf = 1.0f;    // px
constexpr float kMinSmoothHalf = 0.75f;   // px
constexpr float kDotGap = 1.5f;           // px between dots of a column
constexpr float kMinDot = 1.5f;           // px
constexpr float kLineWidth = 1.5f;        // px
constexpr float kSmoothSpan = 0.006f;     // of the width, each side of a smoothed point
constexpr float kPeakFloor = 0.04f;
constexpr float kPeakPower = 0.68f;
// Lower limit of the divisor in normalize_peaks: it prevents a division by zero for silence and
// keeps near-silence from being stretched to full height. A loudest peak of 0.002 is drawn at
// (0.002 / 0.01)^0.68, about 0.33.
constexpr float kQuietestLoudest = 0.01f;

// Strengths: the unplayed part is dimmer, the lower half of a wave darker.
constexpr float kUnplayedFade = 0.85f;
constexpr float kSmoothUnplayedFade = 0.9f;
constexpr float kMirrorLowerPlayed = 0.55f;
constexpr float kMirrorLowerUnplayed = 0.40f;
constexpr float kLowerDots = 0.6f;
constexpr float kDotTipFade = 0.55f;
constexpr float kLowerLine = 0.45f;
constexpr float kLowerSmooth = 0.55f;
// Written to all four channels, which in premultiplied colour is white at about 85 % (217 / 255).
constexpr std::uint8_t kPlayheadAlpha = 217;
constexpr float kPlaceholderLine = 0.5f;
constexpr float kPlaceholderTicks = 0.35f;
constexpr float kPlaceholderPlayed = 0.9f;
constexpr float kTickPitch = 6.0f;
constexpr float kTickHalf = 2.0f;

constexpr int kSmoothMinColumns = 8;
// Caps the cost of a wide waveform: from 1200 px on, the strip stays at 802 vertices and 2400
// indices.
constexpr int kSmoothMaxColumns = 400;
constexpr float kSmoothColumnWidth = 3.0f;

// The dot sprite: a disc of radius kDotDiscTexels centred in a square of
// kDotTexels, so its soft edge never touches the border.
constexpr int kDotTexels = 32;
constexpr float kDotDiscTexels = 15.0f;

Color32 fade(Color32 c, float f) { return fade_color_if(true, c, f); }

enum class Style { Bars, Mirror, Dots, Line, Smooth };

// The match is exact and case-sensitive. "bars" has no test of its own and takes the final return
// like any unknown text.
Style style_of(std::string_view text) {
    if (text == "smooth") return Style::Smooth;
    if (text == "line") return Style::Line;
    if (text == "dots") return Style::Dots;
    if (text == "mirror") return Style::Mirror;
    return Style::Bars;
}

// Writes quads straight into the painter: the waveform's bars, dots and
// meshes would otherwise cost a path and an outline each.
class Quads {
public:
    // A quad takes six indices and four vertices. Until this object is gone nothing else may
    // reserve space in the painter, since a second reservation moves the write pointers past the
    // space held here. A count of 0 holds nothing and leaves the painter free for its own shapes.
    Quads(ImDrawList* painter, std::size_t count) : painter_(painter) {
        painter_->PrimReserve(int(count * 6), int(count * 4));
        reserved_ = count;
    }
    ~Quads() {
        // Hand back what was reserved and not written.
        const std::size_t unused = reserved_ - used_;
        // The space is taken off the end of the buffers and off the current draw command, so this
        // has to run before the command changes.
        if (unused > 0) painter_->PrimUnreserve(int(unused * 6), int(unused * 4));
    }
    // A rectangle cut to `clip`, with the texture window (u0, v0)..(u1, v1)
    // cut along with it.
    void add(float x0, float y0, float x1, float y1, const Rect& clip, Color32 color, ImVec2 uv0, ImVec2 uv1) {
        // A quad beyond the reserved count is dropped rather than written past the reservation.
        if (used_ == reserved_ || color.a == 0) return;
        const float cx0 = std::max(x0, clip.min_x), cy0 = std::max(y0, clip.min_y);
        const float cx1 = std::min(x1, clip.max_x), cy1 = std::min(y1, clip.max_y);
        // Written as a negation so that NaN coordinates are rejected too. Past this test x1 > x0
        // and y1 > y0 hold, so the divisions below cannot be by zero.
        if (!(cx1 > cx0 && cy1 > cy0)) return;
        // Maps a cut edge back into the texture window: a quad from 0 to 10 cut at 4 ends at u =
        // 0.4 of a 0..1 window, so the image is cropped, not squeezed.
        auto u = [&](float x) { return uv0.x + (uv1.x - uv0.x) * (x - x0) / (x1 - x0); };
        auto v = [&](float y) { return uv0.y + (uv1.y - uv0.y) * (y - y0) / (y1 - y0); };
        painter_->PrimRectUV(ImVec2(cx0, cy0), ImVec2(cx1, cy1), ImVec2(u(cx0), v(cy0)), ImVec2(u(cx1), v(cy1)),
                             color.word());
        ++used_;
    }
    // Both corners sample the white pixel of the font atlas, so this gives plain colour only while
    // the atlas is the bound texture.
    void add_flat(float x0, float y0, float x1, float y1, const Rect& clip, Color32 color) {
        const ImVec2 white = painter_->_Data->TexUvWhitePixel;
        add(x0, y0, x1, y1, clip, color, white, white);
    }

private:
    ImDrawList* painter_;
    std::size_t reserved_ = 0;
    std::size_t used_ = 0;
};

// A filled rect cut to the waveform's rectangle, rounded when the corner is
// larger than the anti-aliased edge would show anyway.
void bar(ImDrawList* painter, Quads& quads, float x0, float y0, float x1, float y1, float radius, const Rect& clip,
         Color32 color) {
    // paint_bars uses this same limit to decide whether to reserve quads. If the two differ, flat
    // bars meet an empty reservation and are not drawn.
    if (radius <= 1.0f) {
        quads.add_flat(x0, y0, x1, y1, clip, color);
        return;
    }
    const float cx0 = std::max(x0, clip.min_x), cy0 = std::max(y0, clip.min_y);
    const float cx1 = std::min(x1, clip.max_x), cy1 = std::min(y1, clip.max_y);
    if (cx1 > cx0 && cy1 > cy0 && color.a != 0)
        painter->AddRectFilled(ImVec2(cx0, cy0), ImVec2(cx1, cy1), color.word(), radius);
}

// Geometry computed once by paint_waveform: the edges, the size, half the height, the y of the
// centre line, the played fraction `p` and the played width in pixels `pw`.
struct Frame {
    float x0, y0, x1, y1, w, h, half, mid, p, pw;
};

// The column layout shared by bars, mirror and dots.
struct Columns {
    float pitch = 0.0f;
    int count = 1;
    // Peaks that fall on one column; below 1 when there are more columns than peaks.
    float per_column = 0.0f;
};

// Only whole pitches count, and what is left over stays empty at the right. With 100 px, bars of 2
// and gaps of 1 there are 33 columns, and 500 peaks give about 15.15 per column. A pitch of zero
// or less falls back to one column instead of dividing by it.
Columns columns_for(const Frame& f, const WaveformView& view, std::size_t n) {
    Columns c;
    c.pitch = view.bar_width + view.gap;
    c.count = c.pitch > 0.0f ? std::max(1, int(std::floor(f.w / c.pitch))) : 1;
    c.per_column = float(n) / float(c.count);
    return c;
}

// Takes the loudest peak of the column, so a short spike is not averaged away. With 10 peaks on 4
// columns (2.5 each), column 1 covers peaks 2 to 4. The `a + 1` gives a column at least one peak
// when peaks are scarce, so neighbours then repeat the same one.
float column_value(const std::vector<float>& values, const Columns& c, int column) {
    const std::size_t n = values.size();
    const std::size_t a = std::min(n, std::size_t(std::floor(c.per_column * float(column))));
    const std::size_t b = std::min(n, std::max(std::size_t(std::floor(c.per_column * float(column + 1))), a + 1));
    float best = 0.0f;
    for (std::size_t i = a; i < b; ++i) best = std::max(best, values[i]);
    return best;
}

// `base` is kept beside `color` because the mirror's lower half and the dots apply strengths of
// their own; starting from `color` would fade the unplayed part twice.
struct ColumnPaint {
    float left;
    Color32 base;   // before the unplayed fade
    Color32 color;  // as drawn
    bool played;
};

ColumnPaint column_paint(const Frame& f, const WaveformView& view, const Columns& c, int column) {
    ColumnPaint out;
    out.left = f.x0 + float(column) * c.pitch;
    // A column changes colour as a whole once the played width reaches its centre: with a pitch of
    // 3 and a width of 2, column 10 turns at 31 px.
    const float centre = float(column) * c.pitch + view.bar_width / 2.0f;
    const float position = float(column) * c.pitch / f.w;
    out.played = f.pw >= centre;
    out.base = out.played ? played_color_at(view, position) : unplayed_color_at(view, position);
    out.color = out.played ? out.base : fade(out.base, kUnplayedFade);
    return out;
}

void paint_bars(ImDrawList* painter, const Frame& f, const Rect& rect, const WaveformView& view,
                const std::vector<float>& values, bool mirror) {
    const Columns c = columns_for(f, view, values.size());
    const float radius = corner_radius(view.bar_width / 2.0f);
    // Rounded bars go through the painter's own paths, so nothing is reserved for them.
    Quads quads(painter, radius <= 1.0f ? std::size_t(c.count) * (mirror ? 2 : 1) : 0);
    for (int k = 0; k < c.count; ++k) {
        const float value = column_value(values, c, k);
        const ColumnPaint cp = column_paint(f, view, c, k);
        const float right = cp.left + view.bar_width;
        if (!mirror) {
            // In a 40 px high rectangle a full value gives a 36.8 px bar, starting 1.6 px below
            // the top.
            const float height = std::max(kMinBarHeight, value * f.h * kBarHeight);
            const float top = f.y0 + (f.h - height) / 2.0f;
            bar(painter, quads, cp.left, top, right, top + height, radius, rect, cp.color);
        } else {
            const float a = std::max(kMinMirrorHalf, value * f.half * kMirrorHeight);
            bar(painter, quads, cp.left, f.mid - a, right, f.mid, radius, rect, cp.color);
            // Faded from `base`: an unplayed lower half gets 0.40, not 0.85 times 0.40.
            const Color32 lower = fade(cp.base, cp.played ? kMirrorLowerPlayed : kMirrorLowerUnplayed);
            bar(painter, quads, cp.left, f.mid, right, f.mid + a, radius, rect, lower);
        }
    }
}

void paint_dots(ImDrawList* painter, const Frame& f, const Rect& rect, const WaveformView& view,
                const std::vector<float>& values) {
    const Columns c = columns_for(f, view, values.size());
    const float d = std::max(view.bar_width, kMinDot);
    const float q = d + kDotGap;
    const float radius = d / 2.0f;
    // Dots per column first, so the quads are reserved once.
    std::size_t total = 0;
    // The lambda hands out a thread-local vector, so repeated frames reuse its memory; the assign
    // below resets it to the current column count.
    std::vector<int>& per = *[] {
        static thread_local std::vector<int> scratch;
        return &scratch;
    }();
    per.assign(std::size_t(c.count), 1);
    for (int k = 0; k < c.count; ++k) {
        const float value = column_value(values, c, k);
        // Dots on one side of the centre line, at least one. With d = 2 (q = 3.5), a value of 0.5
        // and a half height of 20, 9.2 / 3.5 rounds to 3. The total counts both sides.
        per[std::size_t(k)] = std::max(1, int(std::round(std::max(value * f.half * kDotHeight, d / 2.0f) / q)));
        total += std::size_t(per[std::size_t(k)]) * 2;
    }
    auto dot = [&](Quads& quads, float x, float y, Color32 color) {
        if (view.dot_texture != 0) {
            // The disc fills only 15 of the sprite's 16 texels from centre to border, so the quad
            // is enlarged by 32 / 30 to show the disc at the wanted radius.
            const float e = radius * float(kDotTexels) / (2.0f * kDotDiscTexels);
            quads.add(x - e, y - e, x + e, y + e, rect, color, ImVec2(0, 0), ImVec2(1, 1));
        } else if (color.a != 0 && x - radius >= rect.min_x && x + radius <= rect.max_x && y - radius >= rect.min_y &&
                   y + radius <= rect.max_y) {
            // A polygon is not cut at the edge as a sprite quad is, so a dot that would cross it
            // is left out whole.
            painter->AddCircleFilled(ImVec2(x, y), radius, color.word(), 8);
        }
    };
    auto draw = [&](Quads& quads) {
        for (int k = 0; k < c.count; ++k) {
            const ColumnPaint cp = column_paint(f, view, c, k);
            const int n = per[std::size_t(k)];
            const float x = cp.left + view.bar_width / 2.0f;
            for (int l = 0; l < n; ++l) {
                // 0.75 is half of kDotGap, which makes the first offset d / 2: the innermost upper
                // and lower dots meet at the centre line. For d = 2 the offsets are 1, 4.5 and 8.
                // Change the two numbers together.
                const float o = q * float(l) + q / 2.0f - 0.75f;
                // Dots get fainter towards the tip: with n = 3 the strengths are 1, 0.86 and 0.73
                // before the unplayed fade.
                const float g = (1.0f - kDotTipFade * float(l) / float(n + 1)) * (cp.played ? 1.0f : kUnplayedFade);
                dot(quads, x, f.mid - o, fade(cp.base, g));
                dot(quads, x, f.mid + o, fade(cp.base, g * kLowerDots));
            }
        }
    };
    if (view.dot_texture != 0) {
        painter->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(view.dot_texture)));
        {
            // The inner scope destroys the quads before PopTextureID, so unused space is returned
            // to the draw command it was reserved in.
            Quads quads(painter, total);
            draw(quads);
        }
        painter->PopTextureID();
    } else {
        // Polygon dots are drawn by the painter itself, so the reservation is empty and only
        // satisfies the lambda's signature.
        Quads none(painter, 0);
        draw(none);
    }
}

// One pass of the line style: the upper and lower polylines up to `until`
// (the last segment cut there).
void paint_line_pass(ImDrawList* painter, const Frame& f, const std::vector<float>& values, float until, Color32 upper,
                     Color32 lower) {
    const std::size_t n = values.size();
    static thread_local std::vector<ImVec2> up, down;
    up.clear();
    down.clear();
    // A single peak sits in the middle, which avoids dividing by n - 1 = 0.
    auto x_of = [&](std::size_t i) { return n < 2 ? f.x0 + f.w / 2.0f : f.x0 + f.w * float(i) / float(n - 1); };
    for (std::size_t i = 0; i < n; ++i) {
        const float x = x_of(i);
        const float a = f.half * values[i] * kLineHeight;
        if (x > until) {
            if (i > 0) {
                const float px = x_of(i - 1);
                // The last segment is interpolated so that it ends exactly at `until`: between
                // points at x 10 and 20 with heights 5 and 10, a cut at 14 gives t = 0.4 and a
                // height of 7.
                const float t = (until - px) / (x - px);
                const float pa = f.half * values[i - 1] * kLineHeight;
                const float ca = pa + (a - pa) * t;
                up.push_back(ImVec2(until, f.mid - ca));
                down.push_back(ImVec2(until, f.mid + ca));
            }
            break;
        }
        up.push_back(ImVec2(x, f.mid - a));
        down.push_back(ImVec2(x, f.mid + a));
    }
    // A polyline needs two points, so a single peak draws nothing in this style.
    if (up.size() < 2) return;
    if (upper.a) painter->AddPolyline(up.data(), int(up.size()), upper.word(), ImDrawFlags_None, kLineWidth);
    if (lower.a) painter->AddPolyline(down.data(), int(down.size()), lower.word(), ImDrawFlags_None, kLineWidth);
}

// The unplayed line is drawn over the full width first and the played one on top, cut at the
// played width. This style uses the two plain colours and ignores the end colours.
void paint_line(ImDrawList* painter, const Frame& f, const WaveformView& view, const std::vector<float>& values) {
    const Color32 unplayed = view.colors.unplayed;
    paint_line_pass(painter, f, values, f.x1, fade(unplayed, kUnplayedFade), fade(unplayed, kUnplayedFade * kLowerLine));
    if (f.p > 0.0f) {
        const Color32 played = view.colors.played;
        paint_line_pass(painter, f, values, f.x0 + f.pw, played, fade(played, kLowerLine));
    }
}

// Builds one strip of triangles around the centre line, with an upper and a lower vertex at each
// position. Needs at least one value, since n - 1 would wrap around; paint_waveform returns before
// this for empty peaks.
void paint_smooth(ImDrawList* painter, const Frame& f, const WaveformView& view, const std::vector<float>& values) {
    const int columns = std::clamp(int(std::floor(f.w / kSmoothColumnWidth)), kSmoothMinColumns, kSmoothMaxColumns);
    const std::size_t n = values.size();
    auto value_at = [&](float t) {
        const float pos = t * float(n - 1);
        // With 5 values, t = 0.3 lands at 1.2, a fifth of the way from value 1 to value 2. The
        // limits keep t = 1 on the last value.
        const std::size_t i = std::min(n - 1, std::size_t(std::max(0.0f, std::floor(pos))));
        const std::size_t j = std::min(i + 1, n - 1);
        const float frac = pos - float(i);
        return values[i] + (values[j] - values[i]) * frac;
    };
    const int positions = columns + 1;
    painter->PrimReserve(columns * 6, positions * 2);
    // The write pointers and the base index are read after PrimReserve because the reservation may
    // move the buffers and restart the indices.
    ImDrawVert* vtx = painter->_VtxWritePtr;
    ImDrawIdx* idx = painter->_IdxWritePtr;
    const ImDrawIdx base = ImDrawIdx(painter->_VtxCurrentIdx);
    const ImVec2 white = painter->_Data->TexUvWhitePixel;
    for (int i = 0; i < positions; ++i) {
        const float t = float(i) / float(columns);
        // A 1-2-1 average, divided by 4 below: neighbours of 0.2 around a 1.0 give 0.6. At both
        // ends the sample position is held inside the waveform.
        const float around = value_at(std::max(t - kSmoothSpan, 0.0f)) + 2.0f * value_at(t) +
                             value_at(std::min(t + kSmoothSpan, 1.0f));
        const float a = std::max(kMinSmoothHalf, around / 4.0f * f.half * kSmoothHeight);
        // Without the test of `f.p` the position t = 0 would count as played at zero progress.
        const Color32 c = f.p > 0.0f && t <= f.p ? played_color_at(view, t)
                                                 : fade(unplayed_color_at(view, t), kSmoothUnplayedFade);
        const float x = f.x0 + t * f.w;
        vtx[2 * i] = ImDrawVert{ImVec2(x, f.mid - a), white, c.word()};
        vtx[2 * i + 1] = ImDrawVert{ImVec2(x, f.mid + a), white, fade(c, kLowerSmooth).word()};
        if (i >= 1) {
            // `k` is this position's upper vertex and k + 1 its lower one; k - 2 and k - 1 are the
            // previous pair. The two triangles share the edge from k - 1 to k.
            const ImDrawIdx k = ImDrawIdx(base + 2 * i);
            const std::array<ImDrawIdx, 6> tri = {ImDrawIdx(k - 2), ImDrawIdx(k - 1), k, ImDrawIdx(k - 1), k,
                                                  ImDrawIdx(k + 1)};
            std::copy(tri.begin(), tri.end(), idx);
            idx += 6;
        }
    }
    painter->_VtxWritePtr += positions * 2;
    painter->_IdxWritePtr = idx;
    // The vertices were written by hand, so the index has to be moved on as well, or the next
    // shape would point at vertices of this strip.
    painter->_VtxCurrentIdx += unsigned(positions * 2);
}

void paint_placeholder(ImDrawList* painter, const Frame& f, const Rect& rect, const WaveformView& view) {
    // Matches the loop below: 100 px gives 17 ticks, from 0 to 96. The two extra quads are the
    // centre line and its played part.
    const std::size_t ticks = std::size_t(std::ceil(f.w / kTickPitch));
    Quads quads(painter, ticks + 2);
    quads.add_flat(f.x0, f.mid - 0.5f, f.x1, f.mid + 0.5f, rect, fade(view.colors.unplayed, kPlaceholderLine));
    const Color32 tick = fade(view.colors.unplayed, kPlaceholderTicks);
    for (float x = 0.0f; x < f.w; x += kTickPitch)
        quads.add_flat(f.x0 + x, f.mid - kTickHalf, f.x0 + x + 1.0f, f.mid + kTickHalf, rect, tick);
    if (f.p > 0.0f)
        quads.add_flat(f.x0, f.mid - 0.5f, f.x0 + f.pw, f.mid + 0.5f, rect, fade(view.colors.played, kPlaceholderPlayed));
}

}  // namespace

Color32 unplayed_color_at(const WaveformView& view, float x) {
    if (!view.colors.unplayed_end) return view.colors.unplayed;
    return lerp_color(view.colors.unplayed, *view.colors.unplayed_end, std::clamp(x, 0.0f, 1.0f));
}

Color32 played_color_at(const WaveformView& view, float x) {
    if (!view.colors.played_end) return view.colors.played;
    return lerp_color(view.colors.played, *view.colors.played_end, std::clamp(x, 0.0f, 1.0f));
}

void normalize_peaks(std::span<const float> peaks, std::vector<float>& out) {
    float loudest = kQuietestLoudest;
    for (float v : peaks) loudest = std::max(loudest, v);
    out.resize(peaks.size());
    // Peaks of 0.5, 0.125 and 0 become 1, about 0.39 and 0.04. Negative input counts as 0, because
    // a fractional power of a negative number is NaN.
    for (std::size_t i = 0; i < peaks.size(); ++i)
        out[i] = std::max(kPeakFloor, std::pow(std::max(peaks[i], 0.0f) / loudest, kPeakPower));
}

void paint_waveform(ImDrawList* painter, const Rect& rect, const WaveformView& view) {
    if (!painter) return;
    Frame f;
    f.x0 = rect.min_x;
    f.y0 = rect.min_y;
    f.x1 = rect.max_x;
    f.y1 = rect.max_y;
    f.w = f.x1 - f.x0;
    f.h = f.y1 - f.y0;
    // Also turns away NaN sizes; the painters divide by the width.
    if (!(f.w > 0.0f) || !(f.h > 0.0f)) return;
    f.half = f.h / 2.0f;
    f.mid = f.y0 + f.half;
    // std::clamp passes NaN through, so it is replaced by 0 first.
    f.p = std::clamp(std::isnan(view.progress) ? 0.0f : view.progress, 0.0f, 1.0f);
    f.pw = f.w * f.p;

    if (view.peaks.empty()) {
        paint_placeholder(painter, f, rect, view);
        return;
    }
    static thread_local std::vector<float> values;
    normalize_peaks(view.peaks, values);
    switch (style_of(view.style)) {
        case Style::Smooth: paint_smooth(painter, f, view, values); break;
        case Style::Line:
            // A stroke's ends and edges cannot be cut by hand: the painter clips them.
            painter->PushClipRect(ImVec2(f.x0, f.y0), ImVec2(f.x1, f.y1), true);
            paint_line(painter, f, view, values);
            painter->PopClipRect();
            break;
        case Style::Dots: paint_dots(painter, f, rect, view, values); break;
        case Style::Mirror: paint_bars(painter, f, rect, view, values, true); break;
        case Style::Bars: paint_bars(painter, f, rect, view, values, false); break;
    }
    if (f.p > 0.0f && view.playhead) {
        // Held one pixel inside the right edge: at full progress in 200 px the playhead covers 199
        // to 200 instead of being cut away.
        const float x = f.x0 + std::min(f.pw, f.w - 1.0f);
        Quads quads(painter, 1);
        quads.add_flat(x, f.y0, x + 1.0f, f.y1, rect, Color32{kPlayheadAlpha, kPlayheadAlpha, kPlayheadAlpha, kPlayheadAlpha});
    }
}

std::uint32_t waveform_dot_texture(gui::GuiContext& ctx) {
    static std::uint32_t texture = 0;
    // Without an uploader this returns 0, which makes paint_dots use polygons, and a later call
    // tries again. Once made, the same handle is returned whatever context is passed.
    if (texture != 0 || !ctx.texture_uploader.create || !ctx.texture_uploader.update) return texture;
    std::vector<std::uint8_t> pixels(std::size_t(kDotTexels * kDotTexels) * 4);
    const float centre = float(kDotTexels) / 2.0f;
    for (int y = 0; y < kDotTexels; ++y) {
        for (int x = 0; x < kDotTexels; ++x) {
            // Coverage of the texel by the disc, from the distance of its centre to the edge.
            const float d = std::hypot(float(x) + 0.5f - centre, float(y) + 0.5f - centre);
            // A ramp one texel wide around the rim: full up to a distance of 14.5, half at 15,
            // nothing from 15.5 on.
            const float cover = std::clamp(kDotDiscTexels - d + 0.5f, 0.0f, 1.0f);
            const auto a = std::uint8_t(std::lround(cover * 255.0f));
            std::uint8_t* p = &pixels[(std::size_t(y) * kDotTexels + std::size_t(x)) * 4];
            p[0] = p[1] = p[2] = p[3] = a;  // premultiplied white
        }
    }
    texture = ctx.texture_uploader.create(kDotTexels, kDotTexels);
    ctx.texture_uploader.update(texture, 0, 0, kDotTexels, kDotTexels, pixels.data());
    return texture;
}

}  // namespace nb
