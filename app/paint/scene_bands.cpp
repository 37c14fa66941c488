// The scenes drawn with colour meshes: aurora curtains, studio ribbons and
// spectrum bars.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/look/theme.h"
#include "app/paint/scenes.h"

namespace nb {

namespace {

constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

enum class Hue { A, B, C };

// One gradient stop of a table. When `transparent` is set, hue and alpha are ignored.
struct StopSpec {
    float position;
    bool transparent;
    Hue hue;
    float alpha;
};

SceneRgb hue_of(const SceneParams& p, Hue hue) {
    switch (hue) {
        case Hue::A: return p.color_a;
        case Hue::B: return p.color_b;
        case Hue::C: return p.color_c;
    }
    // Reached only for a value outside the enumerators; it keeps every path returning a colour.
    return p.color_a;
}

// A value that swings from `from` to `to` and back.
struct Swung {
    float from;
    float to;
    // Linear and unclamped: {-8, 7} gives −8 at e = 0, −0.5 at 0.5 and 7 at 1. `from` may be the
    // larger end, which makes the swing run the other way.
    float at(float e) const { return from + (to - from) * e; }
};

// Angles are in degrees and the offsets in percent of the rectangle's width or height. `centre` is
// a fraction of the width and places the left edge of a strip 0.58 of the width wide, so −0.1 puts
// the strip's middle at 0.19.
struct Curtain {
    std::vector<StopSpec> stops;
    Swung angle, x_offset, y_offset, width_scale;
    float centre;
    float colour_factor;
    float swing_factor;
};

const std::array<Curtain, 3>& curtains() {
    // Built on the first call and kept for the rest of the run, so the vectors are not allocated
    // again for each frame.
    static const std::array<Curtain, 3> kCurtains = {{
        {{{0.03f, true, Hue::A, 0}, {0.22f, false, Hue::A, 0.05f}, {0.48f, false, Hue::A, 0.5f},
          {0.68f, false, Hue::B, 0.16f}, {0.91f, true, Hue::A, 0}},
         {-8, 7}, {-8, 10}, {-3, 4}, {0.86f, 1.08f}, -0.1f, 0.62f, 1.0f},
        {{{0.06f, true, Hue::B, 0}, {0.28f, false, Hue::B, 0.08f}, {0.53f, false, Hue::B, 0.48f},
          {0.86f, true, Hue::B, 0}},
         {9, -6}, {4, -8}, {3, -4}, {1.06f, 0.9f}, 0.28f, 0.52f, 1.15f},
        {{{0.07f, true, Hue::C, 0}, {0.3f, false, Hue::C, 0.06f}, {0.54f, false, Hue::C, 0.46f},
          {0.88f, true, Hue::C, 0}},
         {-5, 9}, {-3, 7}, {5, -3}, {1.0f, 1.0f}, 0.62f, 0.44f, 1.35f},
    }};
    return kCurtains;
}

// Like a curtain but without a width scale. The strip is 0.8 of the width wide and `centre` again
// places its left edge before the turn: 0.24 puts its middle at 0.64.
struct Ribbon {
    std::vector<StopSpec> stops;
    Swung angle, x_offset, y_offset;
    float centre;
    float colour_factor;
    float swing_factor;
};

const std::array<Ribbon, 3>& ribbons() {
    static const std::array<Ribbon, 3> kRibbons = {{
        {{{0.18f, true, Hue::A, 0}, {0.4f, false, Hue::A, 0.06f}, {0.49f, false, Hue::A, 0.58f},
          {0.55f, false, Hue::B, 0.16f}, {0.75f, true, Hue::A, 0}},
         {18, 22}, {-4, 8}, {-3, 8}, -0.32f, 0.68f, 1.0f},
        {{{0.2f, true, Hue::B, 0}, {0.4f, false, Hue::B, 0.05f}, {0.5f, false, Hue::B, 0.5f}, {0.72f, true, Hue::B, 0}},
         {-24, -18}, {5, -7}, {5, -4}, 0.24f, 0.56f, 1.2f},
        {{{0.22f, true, Hue::C, 0}, {0.42f, false, Hue::C, 0.04f}, {0.5f, false, Hue::C, 0.46f},
          {0.72f, true, Hue::C, 0}},
         {29, 34}, {-3, 5}, {5, -5}, 0.62f, 0.46f, 1.4f},
    }};
    return kRibbons;
}

// The stops with their filtered colours, times `factor`, their ends extended.
void scene_stops(const std::vector<StopSpec>& specs, const SceneParams& p, float factor, float a, float b,
                 std::vector<SceneStop>& out) {
    // The caller's buffer is emptied but keeps its capacity, so one vector serves all strips of a
    // scene.
    out.clear();
    for (const StopSpec& s : specs) {
        const Color32 c = s.transparent ? Color32{} : apply_color_filter(p, hue_of(p, s.hue), s.alpha);
        out.push_back({s.position, c});
    }
    extend_gradient_ends(out, a, b);
    // Runs after the ends are extended, so the factor reaches every stop in the final list.
    for (SceneStop& s : out) s.color = fade_color_if(true, s.color, factor);
}

// A strip of stop pairs (two vertices per stop) joined by quads.
void strip_quads(SceneShapes& out, std::uint32_t pairs) {
    // Vertex numbers start at 0 in each mesh, not at the start of the shared array. Three pairs
    // give the quads 0, 1, 2, 3 and 2, 3, 4, 5; fewer than two pairs give none.
    for (std::uint32_t i = 1; i < pairs; ++i) out.add_quad(2 * (i - 1), 2 * (i - 1) + 1, 2 * i, 2 * i + 1);
}

constexpr int kSpectrumBars = 28;

}  // namespace

// Draws each curtain as a sheared vertical strip with the gradient running across it, one mesh per
// curtain. Later curtains are appended after earlier ones, so the table's order is the painting
// order.
void build_aurora(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    std::vector<SceneStop> stops;
    for (const Curtain& c : curtains()) {
        const float e = swing(t, c.swing_factor, params.period);
        scene_stops(c.stops, params, c.colour_factor * params.depth, params.softness * 0.72f, 0.58f * w, stops);
        const float yo = c.y_offset.at(e) * h / 100.0f;
        const float xo = c.x_offset.at(e) * w / 100.0f;
        const float scale = c.width_scale.at(e);
        const float shear = std::tan(c.angle.at(e) * kDegrees);
        // The strip begins a fifth of the height above the rectangle and is 1.45 heights long. The
        // vertical offsets of −4 % to 5 % therefore never bring its ends into view.
        const float top = rect.min_y - 0.2f * h + yo;
        const float bottom = top + 1.45f * h;
        // The shear is measured from the strip's top edge before the offset, so the top hardly
        // moves while the bottom swings: at 7° it shifts by about 0.18 of the height.
        const float top_shift = shear * yo;
        const float bottom_shift = shear * (yo + 1.45f * h);
        const std::uint32_t first_vertex = out.begin_mesh();
        // Taken before any quad is added, since end_mesh needs to know where this mesh's indices
        // begin.
        const auto first_index = static_cast<std::uint32_t>(out.indices.size());
        for (const SceneStop& s : stops) {
            // The bracket is zero at position 0.5, so the width scale stretches the strip about
            // its middle. For a width of 1000, position 0.22 and scale 0.86 it gives −162.4,
            // scaled to about −139.7.
            const float local = xo + scale * (0.58f * w * s.position - 0.29f * w);
            const float base = rect.min_x + c.centre * w + 0.29f * w + local;
            out.vertices.push_back({base + top_shift, top, s.color});
            out.vertices.push_back({base + bottom_shift, bottom, s.color});
        }
        // The count comes from the extended list, not from the table, so it matches the vertices
        // just pushed.
        strip_quads(out, static_cast<std::uint32_t>(stops.size()));
        out.end_mesh(first_vertex, first_index);
    }
}

// Draws each ribbon as a rotated rectangle: u runs across it and carries the gradient, v runs
// along it. Both are turned by theta about the ribbon's centre.
void build_studio(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    std::vector<SceneStop> stops;
    for (const Ribbon& r : ribbons()) {
        const float e = swing(t, r.swing_factor, params.period);
        scene_stops(r.stops, params, r.colour_factor * params.depth, params.softness, 0.8f * w, stops);
        const float cx = rect.min_x + r.centre * w + 0.4f * w;
        const float cy = rect.min_y + 0.5f * h;
        const float xo = r.x_offset.at(e) * w / 100.0f;
        const float yo = r.y_offset.at(e) * h / 100.0f;
        const float theta = r.angle.at(e) * kDegrees;
        const float cs = std::cos(theta), sn = std::sin(theta);
        const std::uint32_t first_vertex = out.begin_mesh();
        const auto first_index = static_cast<std::uint32_t>(out.indices.size());
        for (const SceneStop& s : stops) {
            // The offsets are added before the rotation, so a ribbon drifts along its own tilted
            // axes and not along the screen's.
            const float u = xo + 0.8f * w * s.position - 0.4f * w;
            for (const float v : {yo - 0.95f * h, yo + 0.95f * h}) {
                // A positive angle moves the lower end to the left here, the opposite of the shear
                // in build_aurora. The half length of 0.95 heights still reaches 0.79 upright at
                // 34°, beyond the 0.5 from the centre to the edge.
                out.vertices.push_back({cx + u * cs - v * sn, cy + u * sn + v * cs, s.color});
            }
        }
        strip_quads(out, static_cast<std::uint32_t>(stops.size()));
        out.end_mesh(first_vertex, first_index);
    }
}

// Draws 28 upright bars whose heights and brightness pulse with a delay from one bar to the next.
void build_spectrum(const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    const float w = rect.width(), h = rect.height();
    const float left = rect.min_x + 0.05f * w;
    const float span = 0.9f * w;
    const float gap = std::clamp(0.012f * w, 5.0f, 18.0f);
    const float bar_w = std::min((span - float(kSpectrumBars - 1) * gap) / float(kSpectrumBars), 18.0f);
    // Spreads the bars so that the last ends exactly at the span's end, even when the width is
    // capped. For a width of 1000 the bars are 18 wide and 32.67 apart, leaving gaps of 14.67
    // rather than the 12 first assumed.
    const float pitch = (span - bar_w) / float(kSpectrumBars - 1);
    const float cy = rect.min_y + 0.63f * h;
    const float full = 0.58f * h;
    for (int i = 0; i < kSpectrumBars; ++i) {
        const float x = left + float(i) * pitch;
        // The resting heights repeat every seven bars: 0.22, 0.29 and so on up to 0.64.
        const float base = float((i % 7) * 7 + 22) / 100.0f;
        float q = std::fmod((0.18f * float(i) + t) / (0.34f * params.period), 2.0f);
        // fmod keeps the sign of its first argument, so a negative time has to be lifted back into
        // 0..2.
        if (q < 0.0f) q += 2.0f;
        // Folds the cycle into a there-and-back run: q = 1.5 gives u = 0.5 on the way back.
        const float u = q < 1.0f ? q : 2.0f - q;
        float level = 0.0f, bright = 0.0f;
        // The pulse grows from 0.42 to full over the first half and eases down to 0.64 over the
        // second, so a bar peaks in the middle of each run, twice per cycle.
        if (u < 0.5f) {
            const float e = ease_in_out(2.0f * u);
            level = 0.42f + 0.58f * e;
            bright = 0.5f + 0.5f * e;
        } else {
            const float e = ease_in_out(2.0f * (u - 0.5f));
            level = 1.0f - 0.36f * e;
            bright = 1.0f - 0.28f * e;
        }
        const float half = 0.5f * level * base * full;
        // The middle row gets 0.88 of this alpha and the outer rows about a tenth, so the bars
        // fade towards both tips.
        const float a = bright * params.depth * 0.64f;
        const std::array<std::pair<float, Color32>, 3> rows = {{
            {cy - half, apply_color_filter(params, params.color_b, 0.12f * a)},
            {cy, apply_color_filter(params, params.color_a, 0.88f * a)},
            {cy + half, apply_color_filter(params, params.color_c, 0.1f * a)},
        }};
        // Each bar is its own mesh; its vertices are the bar's corners, so
        // it needs no clip of its own.
        const std::uint32_t first_vertex = out.begin_mesh();
        const auto first_index = static_cast<std::uint32_t>(out.indices.size());
        for (const auto& [y, colour] : rows) {
            out.vertices.push_back({x, y, colour});
            out.vertices.push_back({x + bar_w, y, colour});
        }
        // Three rows of two vertices make two stacked quads that share the middle row.
        strip_quads(out, 3);
        out.end_mesh(first_vertex, first_index);
    }
}

}  // namespace nb
