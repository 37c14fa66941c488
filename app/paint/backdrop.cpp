/*
 * Paints the window's background in two halves, one that moves with the scene clock and one that
 * stands still. advance_scene_clock adds the frame gap to app.scene_clock and
 * paint_moving_backdrop reads it as the scene time, so a frame shows the new time when the clock
 * is advanced before the paint. Geometry is first gathered in a SceneShapes list, where each mesh
 * counts its indices from its own first vertex, and paint_scene_shapes then hands it to ImGui. The
 * grain bypasses that list and is drawn as repeated images of a texture kept between frames.
 */
#include "app/paint/backdrop.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/look/gradients.h"
#include "app/look/mesh.h"
#include "app/look/theme.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr double kMaxSceneStep = 0.1;

// The washes: an angle, the colour's alpha and where it has faded out.
struct Wash {
    float angle;
    float alpha;
    float fade_at;
};
constexpr Wash kWashA{118.0f, 0.13f, 0.42f};
constexpr Wash kWashB{305.0f, 0.1f, 0.48f};
constexpr Wash kWashTop{180.0f, 0.015f, 0.38f};
constexpr SceneRgb kSceneWhite{255.0f, 255.0f, 255.0f};

constexpr float kScanlineStep = 5.0f;
// Dots stand 5 points apart in a row and odd rows are shifted by 2.5, so the pattern repeats every
// two rows. kGrainTile must stay a multiple of 5 or neighbouring tiles would not join up.
constexpr float kGrainRow = 2.5f;
constexpr float kGrainStep = 5.0f;
constexpr float kGridStep = 72.0f;
// A line has one colour over its whole length, so a vertical grid line is cut into this many
// pieces to follow the fade.
constexpr int kGridPieces = 24;

// Ring sizes as fractions of an ellipse through the window's corners. The first ring has alpha 0
// and nothing is drawn inside it.
constexpr std::array<float, 5> kVignetteRings = {0.48f, 0.6f, 0.75f, 0.9f, 1.0f};
constexpr std::uint32_t kVignetteVertices = 64;
constexpr float kVignetteDarkest = 0.54f;

constexpr float kTintAngle = 160.0f;
constexpr float kTintFadeAt = 0.42f;

// Appends one wash as a mesh of its own. The indices are copied unshifted because they count from
// this mesh's first vertex; begin_mesh has to come before the vertices are added and end_mesh
// after the indices.
void add_gradient_mesh(SceneShapes& out, const Rect& rect, float angle, Color32 from, float fade_at) {
    if (from.a == 0) return;
    const std::array<GradientStop, 2> stops = {{{0.0f, from}, {fade_at, Color32{}}}};
    const GradientMesh mesh = linear_gradient_mesh(rect, angle, stops);
    const std::uint32_t first_vertex = out.begin_mesh();
    const auto first_index = static_cast<std::uint32_t>(out.indices.size());
    out.vertices.insert(out.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    out.indices.insert(out.indices.end(), mesh.indices.begin(), mesh.indices.end());
    out.end_mesh(first_vertex, first_index);
}

void add_washes(const SceneParams& p, const Rect& rect, SceneShapes& out) {
    const float x = p.depth * 0.45f;
    add_gradient_mesh(out, rect, kWashA.angle, apply_color_filter(p, p.color_a, kWashA.alpha * x), kWashA.fade_at);
    add_gradient_mesh(out, rect, kWashB.angle, apply_color_filter(p, p.color_b, kWashB.alpha * x), kWashB.fade_at);
    add_gradient_mesh(out, rect, kWashTop.angle, apply_color_filter(p, kSceneWhite, kWashTop.alpha * x),
                      kWashTop.fade_at);
}

// The grid fades in below the top and out towards the bottom.
float grid_fade(float r) {
    // For example r = 0.16 gives 0.12 / 0.24 = 0.5 and r = 0.9 gives 0.4. A rect without height
    // makes r NaN, which fails all the comparisons and ends at std::max's first argument, 0, so no
    // line is drawn.
    if (r < 0.04f) return 0.0f;
    if (r < 0.28f) return (r - 0.04f) / 0.24f;
    if (r < 0.75f) return 1.0f;
    return std::max(0.0f, (1.0f - r) * 4.0f);
}

// Adds nothing for None or Grain. The half point centres a 1-point line between whole points, so
// at a scale of 1, in a rect that starts on a whole point, it fills one row of pixels instead of
// half-lighting two.
void add_texture_lines(SceneTexture texture, const SceneParams& p, const Rect& rect, SceneShapes& out) {
    const float h = rect.height();
    if (texture == SceneTexture::Scanlines) {
        const Color32 c = apply_color_filter(p, kSceneWhite, p.depth * 0.0144f);
        for (float y = rect.min_y + 0.5f; y < rect.max_y; y += kScanlineStep) {
            out.add_segment(rect.min_x, y, rect.max_x, y, 1.0f, c);
        }
    } else if (texture == SceneTexture::Grid) {
        for (float y = rect.min_y; y < rect.max_y; y += kGridStep) {
            const float f = grid_fade((y - rect.min_y) / h);
            if (f == 0.0f) continue;
            out.add_segment(rect.min_x, y + 0.5f, rect.max_x, y + 0.5f, 1.0f,
                            apply_color_filter(p, kSceneWhite, p.depth * 0.16f * 0.035f * f));
        }
        const float piece = h / float(kGridPieces);
        for (float x = rect.min_x; x < rect.max_x; x += kGridStep) {
            for (int i = 0; i < kGridPieces; ++i) {
                const float y0 = rect.min_y + piece * float(i);
                // The fade is taken at the piece's middle: the first piece sits at 1/48 = 0.021,
                // under 0.04, and is skipped.
                const float f = grid_fade((y0 + piece / 2.0f - rect.min_y) / h);
                if (f == 0.0f) continue;
                out.add_segment(x + 0.5f, y0, x + 0.5f, y0 + piece, 1.0f,
                                apply_color_filter(p, kSceneWhite, p.depth * 0.16f * 0.026f * f));
            }
        }
    }
}

}  // namespace

void build_vignette(const SceneParams& p, const Rect& rect, SceneShapes& out) {
    const float cx = (rect.min_x + rect.max_x) / 2.0f;
    const float cy = (rect.min_y + rect.max_y) / 2.0f;
    // With √2 × half the side as its half-axes, the ellipse passes through the corners, so the
    // outermost ring covers the whole rect. What sticks out beyond the sides is cut by the clip in
    // paint_scene_shapes.
    const float rx = std::numbers::sqrt2_v<float> * rect.width() / 2.0f;
    const float ry = std::numbers::sqrt2_v<float> * rect.height() / 2.0f;
    const std::uint32_t first_vertex = out.begin_mesh();
    const auto first_index = static_cast<std::uint32_t>(out.indices.size());
    for (std::size_t ring = 0; ring < kVignetteRings.size(); ++ring) {
        const float s = kVignetteRings[ring];
        // Alpha grows linearly from 0 at the first ring to 0.54 at the last. At strength 1 the
        // ring at 0.75 gets 0.54 × 0.27 / 0.52 = 0.28, a byte of 71, and the last gets 137.
        const float alpha = kVignetteDarkest * (s - kVignetteRings[0]) / (1.0f - kVignetteRings[0]);
        const auto byte = static_cast<std::uint8_t>(std::floor(255.0f * p.strength * alpha));
        const Color32 black{0, 0, 0, byte};
        for (std::uint32_t k = 0; k < kVignetteVertices; ++k) {
            const float angle = 2.0f * std::numbers::pi_v<float> * float(k) / float(kVignetteVertices);
            out.vertices.push_back({cx + s * rx * std::cos(angle), cy + s * ry * std::sin(angle), black});
        }
        if (ring > 0) {
            // Joins this ring to the one before it, which the first ring lacks. The offsets count
            // from the start of this mesh, not of out.vertices.
            append_ring_quads(static_cast<std::uint32_t>((ring - 1) * kVignetteVertices),
                              static_cast<std::uint32_t>(ring * kVignetteVertices), kVignetteVertices, out.indices);
        }
    }
    out.end_mesh(first_vertex, first_index);
}

namespace {

// The grain texture of the run, made again when the pixel density changes.
struct GrainTexture {
    std::uint32_t id = 0;
    float pixels_per_point = 0.0f;
};

GrainTexture& grain_texture() {
    static GrainTexture texture;
    return texture;
}

// Needs both uploader callbacks and draws nothing without them, or when the filtered colour has no
// alpha.
void paint_grain(gui::GuiContext& ctx, ImDrawList* painter, const SceneParams& p, const Rect& rect) {
    const Color32 c = apply_color_filter(p, kSceneWhite, p.depth * 0.0176f);
    if (c.a == 0 || !ctx.texture_uploader.create || !ctx.texture_uploader.update) return;
    GrainTexture& texture = grain_texture();
    const float ppp = ctx.pixels_per_point();
    if (texture.id == 0 || texture.pixels_per_point != ppp) {
        // A new density (the zoom follows the text size) needs a tile of a new size.
        const GrainTile tile = grain_tile(ppp);
        texture.id = ctx.texture_uploader.create(tile.size, tile.size);
        ctx.texture_uploader.update(texture.id, 0, 0, tile.size, tile.size, tile.pixels.data());
        texture.pixels_per_point = ppp;
    }
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
    for (float y = rect.min_y; y < rect.max_y; y += kGrainTile) {
        const float y1 = std::min(y + kGrainTile, rect.max_y);
        for (float x = rect.min_x; x < rect.max_x; x += kGrainTile) {
            // A tile cut short at the rect's edge has its texture range cut by the same share, so
            // the dots keep their size: 500 points across take tiles of 200, 200 and 100, the last
            // with u up to 0.5.
            const float x1 = std::min(x + kGrainTile, rect.max_x);
            painter->AddImage(id, ImVec2(x, y), ImVec2(x1, y1), ImVec2(0.0f, 0.0f),
                              ImVec2((x1 - x) / kGrainTile, (y1 - y) / kGrainTile), c.word());
        }
    }
}

void paint_surface_tint(const Theme& theme, ImDrawList* painter, const Rect& window) {
    if (!(theme.tint_alpha > 0.0f) || !theme.animated_background) return;
    const std::array<GradientStop, 2> stops = {
        {{0.0f, scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, theme.tint_alpha))},
         {kTintFadeAt, Color32{}}}};
    paint_linear_gradient(painter, window, kTintAngle, stops);
}

}  // namespace

bool scene_clock_runs(const AppSettings& settings, bool focused) {
    return settings.animated_background && (focused || settings.bg_animate_in_background);
}

bool advance_scene_clock(App& app, gui::GuiContext& ctx, double frame_gap, bool focused) {
    if (!scene_clock_runs(app.settings, focused)) return false;
    // A negative gap counts as 0 and one of 2 s as 0.1, so a stall does not make the scene jump.
    // The clock advances, and the result is true, with motion off as well.
    app.scene_clock += static_cast<float>(std::min(std::max(frame_gap, 0.0), kMaxSceneStep));
    // Motion off shows the scene at its start whatever the clock says.
    if (app.theme.motion_speed != 0.0f) ctx.repaint->request_backdrop_after(kSceneRepaint);
    return true;
}

SceneTexture scene_texture(std::string_view setting) {
    if (setting == "scanlines") return SceneTexture::Scanlines;
    if (setting == "grain") return SceneTexture::Grain;
    if (setting == "grid") return SceneTexture::Grid;
    return SceneTexture::None;
}

// Appends to `out` without clearing it, so the caller has to clear it first. Meshes are painted in
// the order they are added, which puts the washes under the scene.
void build_ambient_shapes(const AppSettings& settings, const Rect& rect, float t, SceneShapes& out) {
    const SceneParams params = scene_params(settings);
    add_washes(params, rect, out);
    build_scene(scene_style(settings.bg_animation_style), rect, t, params, out);
    add_texture_lines(scene_texture(settings.bg_texture), params, rect, out);
}

void paint_scene_shapes(ImDrawList* painter, const SceneShapes& shapes, const Rect& clip) {
    // The cast below reads the points as ImVec2, so the two types must match in size.
    static_assert(sizeof(Point) == sizeof(ImVec2));
    painter->PushClipRect(ImVec2(clip.min_x, clip.min_y), ImVec2(clip.max_x, clip.max_y), true);
    // The lines of the scene and of the texture lie over the meshes.
    for (const SceneMesh& m : shapes.meshes) {
        add_mesh(painter, std::span(shapes.vertices).subspan(m.first_vertex, m.vertex_count),
                 std::span(shapes.indices).subspan(m.first_index, m.index_count));
    }
    for (const SceneLine& line : shapes.lines) {
        painter->AddPolyline(reinterpret_cast<const ImVec2*>(shapes.points.data() + line.first),
                             static_cast<int>(line.count), line.color.word(), ImDrawFlags_None, line.width);
    }
    painter->PopClipRect();
}

void paint_moving_backdrop(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window) {
    const AppSettings& s = app.settings;
    if (const auto gradient = parse_linear_gradient(s.theme_gradient)) {
        paint_linear_gradient(painter, window, gradient->angle, gradient->stops);
    } else {
        painter->AddRectFilled(ImVec2(window.min_x, window.min_y), ImVec2(window.max_x, window.max_y),
                               app.theme.surface0.word());
    }
    const bool moving = scene_clock_runs(s, ctx.focused) && app.theme.motion_speed != 0.0f;
    // app.backdrop_layer, when set, overrides the choice. This stands before the early return, so
    // the override holds with the animated background off too.
    if (app.backdrop_layer.value_or(moving)) ctx.backdrop_layer_scale = kMovingSceneResolution;
    if (!s.animated_background) return;
    // Kept from frame to frame so the lists keep their capacity.
    static SceneShapes shapes;
    shapes.clear();
    const float t = app.theme.motion_speed == 0.0f ? 0.0f : app.scene_clock;
    build_ambient_shapes(s, window, t, shapes);
    paint_scene_shapes(painter, shapes, window);
}

void paint_still_backdrop(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window) {
    const AppSettings& s = app.settings;
    if (s.animated_background) {
        const SceneParams params = scene_params(s);
        // The grain goes down before the vignette, so the vignette darkens it as well.
        if (scene_texture(s.bg_texture) == SceneTexture::Grain) {
            painter->PushClipRect(ImVec2(window.min_x, window.min_y), ImVec2(window.max_x, window.max_y), true);
            paint_grain(ctx, painter, params, window);
            painter->PopClipRect();
        }
        // Kept from frame to frame so the lists keep their capacity.
        static SceneShapes shapes;
        shapes.clear();
        build_vignette(params, window, shapes);
        paint_scene_shapes(painter, shapes, window);
    }
    paint_surface_tint(app.theme, painter, window);
}

void paint_ambient_scene(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window) {
    paint_moving_backdrop(app, ctx, painter, window);
    paint_still_backdrop(app, ctx, ctx.backdrop_still ? ctx.backdrop_still : painter, window);
}

GrainTile grain_tile(float pixels_per_point) {
    GrainTile tile;
    // `pixels_per_point` must be above 0, as the code below divides by it. At 1.5 the tile is 300
    // pixels across.
    tile.size = std::max(1, static_cast<int>(std::ceil(kGrainTile * pixels_per_point)));
    std::vector<float> coverage(std::size_t(tile.size) * tile.size, 0.0f);
    const float unit = 1.0f / pixels_per_point;  // points per pixel
    // Each dot is a 1 × 1 point square; a pixel takes the share of it that it covers.
    for (int row = 0; float(row) * kGrainRow < kGrainTile; ++row) {
        const float dy = float(row) * kGrainRow;
        const float offset = row % 2 == 0 ? 0.0f : kGrainRow;
        // The last dot of an odd row starts at 197.5 and ends at 198.5, so no dot crosses the
        // tile's edge and has to continue on the next tile.
        for (float dx = offset; dx < kGrainTile; dx += kGrainStep) {
            // The pixels the dot touches. At 1 pixel per point the dot at (2.5, 2.5) spans pixels
            // 2 and 3 both ways and covers half of each, so four pixels get 0.5 × 0.5 = 0.25,
            // stored as 64.
            const int px0 = static_cast<int>(std::floor(dx / unit));
            const int px1 = static_cast<int>(std::ceil((dx + 1.0f) / unit));
            const int py0 = static_cast<int>(std::floor(dy / unit));
            const int py1 = static_cast<int>(std::ceil((dy + 1.0f) / unit));
            for (int py = py0; py < py1 && py < tile.size; ++py) {
                const float oy = std::min((py + 1) * unit, dy + 1.0f) - std::max(py * unit, dy);
                for (int px = px0; px < px1 && px < tile.size; ++px) {
                    const float ox = std::min((px + 1) * unit, dx + 1.0f) - std::max(px * unit, dx);
                    if (ox > 0.0f && oy > 0.0f) coverage[std::size_t(py) * tile.size + px] += ox * oy / (unit * unit);
                }
            }
        }
    }
    tile.pixels.resize(coverage.size() * 4);
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        // The cap keeps a rounding error in the sums from taking a full pixel past 255 and
        // wrapping the byte.
        const auto v = static_cast<std::uint8_t>(std::lround(std::min(coverage[i], 1.0f) * 255.0f));
        // Premultiplied white has the same value in all four channels.
        std::fill_n(tile.pixels.begin() + std::ptrdiff_t(i * 4), 4, v);
    }
    return tile;
}

}  // namespace nb
