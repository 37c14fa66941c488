// The scenes drawn with lines: waves, orbit and horizon.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/look/theme.h"
#include "app/paint/scenes.h"

namespace nb {

namespace {

constexpr float kLineDegrees = std::numbers::pi_v<float> / 180.0f;

// ---- Waves ----

struct Bezier {
    // p0 and p3 are the ends of the curve; p1 and p2 only pull it towards themselves.
    Point p0, p1, p2, p3;
};

enum class WaveColour { Sweep, B, C };

// Points are in a design box of 1200 × 500 units and may lie outside it; WaveFrame maps them to
// the screen. `alpha` multiplies the alpha that belongs to the colour choice.
struct Wave {
    std::array<Bezier, 2> segments;
    float width;
    float alpha;
    float period_factor;
    bool backwards;
    WaveColour colour;
};

// The second curve of each wave starts at the point where the first ends. Keep these equal, or the
// line and its dashes will jump at the joint.
constexpr std::array<Wave, 3> kWaves = {{
    {{{{{-80, 260}, {120, 40}, {300, 470}, {520, 235}}, {{520, 235}, {740, 0}, {900, 80}, {1280, 265}}}},
     1.6f, 1.0f, 1.0f, false, WaveColour::Sweep},
    {{{{{-80, 320}, {180, 110}, {320, 420}, {590, 260}}, {{590, 260}, {860, 100}, {980, 170}, {1280, 330}}}},
     1.1f, 0.68f, 1.22f, true, WaveColour::B},
    {{{{{-80, 195}, {170, 360}, {350, 70}, {620, 235}}, {{620, 235}, {890, 400}, {990, 365}, {1280, 180}}}},
     0.8f, 0.54f, 0.86f, false, WaveColour::C},
}};
// Both ends are included, so 81 samples make 80 pieces.
constexpr int kWaveSamples = 81;  // per segment
constexpr float kDashPeriod = 23.0f;
constexpr float kDashLength = 9.0f;
// The longest distance between two tests for dash or gap. Dash ends fall on tested points, so a
// larger step makes the dash lengths more uneven.
constexpr float kDashStep = 3.0f;
// Ten whole dash periods (10 × 23), so the dash pattern is the same at phase 0 and phase 1. Any
// other multiple of 23 keeps this; a value in between would make the dashes jump.
constexpr float kDashTravel = 230.0f;

// A cubic Bézier by its four weights, which add up to 1. At t = 0.5 they are 1/8, 3/8, 3/8 and
// 1/8, so the first curve of the first wave passes through (212.5, 253.125).
Point bezier_at(const Bezier& b, float t) {
    const float u = 1.0f - t;
    const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
    return {w0 * b.p0.x + w1 * b.p1.x + w2 * b.p2.x + w3 * b.p3.x, w0 * b.p0.y + w1 * b.p1.y + w2 * b.p2.y + w3 * b.p3.y};
}

// The mapping from design units to pixels: xl and xr are where design x = 0 and 1200 fall, yt is
// where y = 0 falls, and sx and sy are pixels per unit.
struct WaveFrame {
    float xl, xr, yt, sx, sy;
};

SceneRgb lerp_rgb(SceneRgb a, SceneRgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Strokes one dash: its colour follows where the dash starts, and it fades
// out towards both ends of the wave.
void paint_scene_line(const Wave& wave, const WaveFrame& f, const SceneParams& params, std::uint32_t first,
                      SceneShapes& out) {
    // A single point cannot be stroked. It is taken off the shared array, or it would become part
    // of the next line. This also makes a call with no open dash harmless.
    if (out.points.size() - first < 2) {
        out.points.resize(first);
        return;
    }
    const float x = out.points[first].x;
    SceneRgb rgb;
    float alpha = 0.0f;
    switch (wave.colour) {
        case WaveColour::Sweep: {
            // The sweep covers the whole curve, from design x −80 over 1360 units to 1280.
            const float xs = f.xl - 80.0f * f.sx;
            const float d = std::clamp((x - xs) / (1360.0f * f.sx), 0.0f, 1.0f);
            // The first half fades color_a in; the second blends to color_b while fading out. At d
            // = 0.75 the colour is an even mix at alpha 0.5.
            if (d < 0.5f) {
                rgb = params.color_a;
                alpha = 2.0f * d;
            } else {
                rgb = lerp_rgb(params.color_a, params.color_b, 2.0f * (d - 0.5f));
                alpha = 1.0f - 2.0f * (d - 0.5f);
            }
            break;
        }
        case WaveColour::B: rgb = params.color_b; alpha = 0.9f; break;
        case WaveColour::C: rgb = params.color_c; alpha = 0.75f; break;
    }
    const Color32 c = apply_color_filter(params, rgb, alpha);
    const float r = std::clamp((x - f.xl) / (f.xr - f.xl), 0.0f, 1.0f);
    // Fades over the outer 12 % at each side: r = 0.06 gives 0.5. Dashes beyond xl or xr are
    // clamped to the ends and get 0.
    const float g = r < 0.12f ? r / 0.12f : r > 0.88f ? (1.0f - r) / 0.12f : 1.0f;
    out.end_line(first, wave.width, fade_color_if(true, c, wave.alpha * params.depth * 0.82f * g));
}

// ---- Orbit ----

enum class RingColour { Quadrants, B, C, A };

// `size` and `cap` describe the diameter: the fraction of the width, but at most `cap` pixels. The
// Quadrants choice has fixed alphas of its own and ignores `alpha`.
struct Ring {
    float size;  // of the width
    float cap;
    float period_factor;
    bool backwards;
    RingColour colour;
    float alpha;  // of k
};

constexpr std::array<Ring, 4> kRings = {{
    {0.72f, 880.0f, 1.5f, false, RingColour::Quadrants, 0.0f},
    {0.55f, 670.0f, 1.2f, true, RingColour::B, 0.34f},
    {0.39f, 470.0f, 0.9f, false, RingColour::C, 0.3f},
    {0.24f, 290.0f, 0.72f, true, RingColour::A, 0.26f},
}};
constexpr int kRingSegments = 120;
// Times kRingSegments this must make 360, or the ring would not close.
constexpr float kRingStep = 3.0f;  // degrees per segment

// ---- Horizon ----

constexpr float kFloorEye = 480.0f;
constexpr float kFloorSlope = 1.1235f;
constexpr float kCrossSpacing = 42.0f;
constexpr float kFloorDepth = 400.0f;
constexpr float kLaneSpacing = 54.0f;
constexpr int kLanePoints = 20;

}  // namespace

// Samples each wave into a polyline, walks along it by length and cuts it into dashes, which are
// appended to the shared point array as separate lines.
void build_waves(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    WaveFrame f;
    f.xl = rect.min_x - 0.08f * w;
    f.xr = rect.max_x + 0.08f * w;
    f.yt = rect.min_y + 0.14f * h;
    const float yb = rect.min_y + 0.96f * h;
    f.sx = (f.xr - f.xl) / 1200.0f;
    f.sy = (yb - f.yt) / 500.0f;
    std::array<Point, 2 * kWaveSamples> samples;
    for (const Wave& wave : kWaves) {
        float p = sawtooth_phase(t, wave.period_factor, params.period);
        if (wave.backwards) p = 1.0f - p;
        // Over one phase the wave moves from 8 design units above its place to 12 below it.
        const float shift = f.sy * (20.0f * p - 8.0f);
        // A growing offset moves the dashes towards the start of the wave; a backwards wave has
        // its phase flipped and they run the other way.
        const float offset = kDashTravel * p;
        for (int s = 0; s < 2; ++s) {
            for (int k = 0; k < kWaveSamples; ++k) {
                const Point d = bezier_at(wave.segments[s], float(k) / float(kWaveSamples - 1));
                samples[s * kWaveSamples + k] = {f.xl + d.x * f.sx, f.yt + d.y * f.sy + shift};
            }
        }
        // Marks where the open dash begins in the shared array; points from here on are not yet
        // part of a finished line.
        auto first = static_cast<std::uint32_t>(out.points.size());
        float walked = 0.0f;
        for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
            const Point a = samples[i], b = samples[i + 1];
            const float len = std::hypot(b.x - a.x, b.y - a.y);
            // At least one step, because the joint of the two curves is sampled twice and that
            // piece has length zero; without the minimum, frac would be 0 / 0.
            const int n = std::max(static_cast<int>(std::ceil(len / kDashStep)), 1);
            for (int k = 0; k <= n; ++k) {
                const float frac = float(k) / float(n);
                float s = std::fmod(walked + len * frac + offset, kDashPeriod);
                if (s < 0.0f) s += kDashPeriod;
                // The first 9 of every 23 pixels of path length are dash and the other 14 are gap.
                if (s < kDashLength) {
                    const Point q{a.x + (b.x - a.x) * frac, a.y + (b.y - a.y) * frac};
                    // Pieces share their end points; a repeated point adds nothing to the stroke.
                    if (out.points.size() > first && out.points.back().x == q.x && out.points.back().y == q.y) continue;
                    out.points.push_back(q);
                } else if (out.points.size() > first) {
                    paint_scene_line(wave, f, params, first, out);
                    // Read again after the call, which may have removed a lone point from the
                    // array.
                    first = static_cast<std::uint32_t>(out.points.size());
                }
            }
            // Carries the path length into the next piece, so a dash runs on across sample points
            // and across the joint of the curves.
            walked += len;
        }
        // The loop closes a dash only on meeting a gap, so one still open at the end of the wave
        // is finished here.
        paint_scene_line(wave, f, params, first, out);
    }
}

// Draws four concentric rings that turn about an off-centre point, the second and fourth against
// the others.
void build_orbit(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    const float cx = rect.min_x + 0.6624f * w;
    const float cy = rect.min_y + 0.4184f * h;
    const float k = params.depth * 0.72f;
    for (const Ring& ring : kRings) {
        float p = sawtooth_phase(t, ring.period_factor, params.period);
        if (ring.backwards) p = 1.0f - p;
        // The diameter is capped first and then grows from 98 % to 102 % over the phase. The first
        // ring is 720 across at a width of 1000, and held to 880 at 1600.
        const float radius = 0.5f * std::min(ring.size * w, ring.cap) * (0.98f + 0.04f * p);
        const float rotation = 360.0f * p;
        auto point_at = [&](float angle) {
            // Subtracting 90 puts angle 0 at the top; as y grows downward, larger angles go
            // clockwise.
            const float phi = (rotation + angle - 90.0f) * kLineDegrees;
            return Point{cx + radius * std::cos(phi), cy + radius * std::sin(phi)};
        };
        auto colour_of = [&](int j) {
            switch (ring.colour) {
                case RingColour::Quadrants: {
                    // Half a segment is added to test its middle, which never lies on a boundary;
                    // the 45 makes the quarters centre on top, right, bottom and left. Segment 0
                    // gives 46.5 and falls in quarter 0, segment 45 gives 181.5 and falls in
                    // quarter 2.
                    const int quadrant = static_cast<int>(std::fmod(kRingStep * (j + 0.5f) + 45.0f, 360.0f) / 90.0f);
                    if (quadrant <= 1) return apply_color_filter(params, params.color_a, 0.42f * k);
                    if (quadrant == 2) return apply_color_filter(params, params.color_c, 0.2f * k);
                    return apply_color_filter(params, params.color_b, 0.06f * k);
                }
                case RingColour::B: return apply_color_filter(params, params.color_b, ring.alpha * k);
                case RingColour::C: return apply_color_filter(params, params.color_c, ring.alpha * k);
                case RingColour::A: return apply_color_filter(params, params.color_a, ring.alpha * k);
            }
            return Color32{};
        };
        // Neighbouring segments of one colour are stroked as one polyline.
        int j = 0;
        while (j < kRingSegments) {
            const Color32 colour = colour_of(j);
            const auto first = static_cast<std::uint32_t>(out.points.size());
            out.points.push_back(point_at(kRingStep * j));
            // The first test compares a segment with its own colour, so each pass takes at least
            // one segment and the outer loop ends. The last point is pushed again as the start of
            // the next arc, which leaves no gap between colours.
            while (j < kRingSegments && colour_of(j) == colour) {
                ++j;
                out.points.push_back(point_at(kRingStep * j));
            }
            out.end_line(first, 1.0f, colour);
        }
    }
}

// Draws a glow band as a mesh, then a floor of cross lines and lanes as single segments over it.
void build_horizon(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    const float g = params.depth * 0.9f;
    const float e = swing(t, 1.0f, params.period);

    // The glow band: columns of transparent, coloured, transparent.
    const float gx = (rect.min_x + rect.max_x) / 2.0f + 1.3f * w * (0.15f * e - 0.07f);
    const float gy = rect.min_y + 0.325f * h;
    // The band widens with the same e that moves it sideways, from 0.585 to 0.702 of the width to
    // each side.
    const float half_w = 0.65f * w * (0.9f + 0.18f * e);
    const float half_h = 0.125f * h;
    const std::array<SceneStop, 4> stops = {{{0.0f, Color32{}},
                                             {0.34f, apply_color_filter(params, params.color_a, 0.44f * g)},
                                             {0.6f, apply_color_filter(params, params.color_b, 0.5f * g)},
                                             {1.0f, Color32{}}}};
    const std::uint32_t first_vertex = out.begin_mesh();
    const auto first_index = static_cast<std::uint32_t>(out.indices.size());
    // Each stop makes a column of three vertices: clear, coloured, clear. As the first and last
    // stops are clear as well, the band fades out on all four sides.
    for (std::uint32_t i = 0; i < stops.size(); ++i) {
        const float x = gx - half_w + 2.0f * half_w * stops[i].position;
        out.vertices.push_back({x, gy - half_h, Color32{}});
        out.vertices.push_back({x, gy, stops[i].color});
        out.vertices.push_back({x, gy + half_h, Color32{}});
        if (i > 0) {
            // Columns are three vertices apart, so column i starts at 3i within the mesh; two
            // quads join it to the one before, above and below the middle row.
            const std::uint32_t a = 3 * (i - 1), b = 3 * i;
            out.add_quad(a, a + 1, b, b + 1);
            out.add_quad(a + 1, a + 2, b + 1, b + 2);
        }
    }
    out.end_mesh(first_vertex, first_index);

    // The floor in perspective.
    const float yh = rect.min_y + 0.34f * h;
    const float cx = rect.min_x + 0.5f * w;
    // The perspective factor is 1 at z = 0 and about 15.7 at z = 400. The divisor reaches zero
    // near z = 427, so kFloorDepth must stay below that.
    auto k_of = [](float z) { return kFloorEye / (kFloorEye - kFloorSlope * z); };
    // At z = 0 the two half heights cancel and y is exactly the horizon yh.
    auto y_of = [&](float z) { return yh + 0.5f * h + k_of(z) * (0.548f * z - 0.5f * h); };
    const float p = sawtooth_phase(t, 0.42f, params.period);
    // The lines advance by two spacings per phase, so the set looks the same when the phase wraps.
    // At p = 0.75 the first line is at 63 − 42 = 21.
    for (float z = std::fmod(2.0f * kCrossSpacing * p, kCrossSpacing); z < kFloorDepth; z += kCrossSpacing) {
        if (kFloorSlope * z >= 470.0f) continue;
        const float k = k_of(z);
        const float y = y_of(z);
        // The fade is linear in z and reaches zero at 0.86 of the height: at a height of 600, z =
        // 258 gives half.
        const float alpha = std::clamp(1.0f - z / (0.86f * h), 0.0f, 1.0f) * g * 0.54f;
        out.add_segment(cx - k * 0.8125f * w, y, cx + k * 0.8125f * w, y, 1.0f,
                        apply_color_filter(params, params.color_a, alpha));
    }
    const float reach = 0.65f * w;
    // Starts on a multiple of the spacing at or left of the edge, so one lane runs through the
    // centre at any width. For a width of 1000 the lanes go from −702 to 648.
    for (float x = std::floor(-reach / kLaneSpacing) * kLaneSpacing; x <= reach; x += kLaneSpacing) {
        Point previous{cx + 1.25f * x, yh};
        for (int i = 1; i < kLanePoints; ++i) {
            const float z = kFloorDepth * float(i) / float(kLanePoints - 1);
            // The factor 1.25 matches the cross lines: 1.25 × 0.65 is their half width of 0.8125.
            const Point next{cx + 1.25f * x * k_of(z), y_of(z)};
            // The fade goes by the height at which a piece starts, so each lane is cut into 19
            // segments with an alpha of their own.
            const float alpha = std::clamp(1.0f - std::fabs(previous.y - yh) / (0.86f * h), 0.0f, 1.0f) * g * 0.42f;
            out.add_segment(previous.x, previous.y, next.x, next.y, 1.0f,
                            apply_color_filter(params, params.color_b, alpha));
            previous = next;
        }
    }
}

}  // namespace nb
