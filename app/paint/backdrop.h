#pragma once
// The window's backdrop: the palette gradient (or the flat first surface)
// and, with the animated background on, the washes, the scene of the chosen
// style, a fine texture and the vignette, all in the palette's colours.
#include <cstdint>
#include <string_view>

#include "app/model/app.h"
#include "app/paint/scene_params.h"
#include "app/paint/scene_shapes.h"
#include "app/paint/scenes.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// While the scene animates it is repainted this often, never every frame.
inline constexpr double kSceneRepaint = 0.05;

// The scene is soft by design: while it moves it is drawn at this fraction
// of the window's resolution, under the rest of the window kept as it was.
inline constexpr float kMovingSceneResolution = 0.5f;

// Whether the scene's clock runs: the animated background is on and the
// window has focus (or may animate in the background).
bool scene_clock_runs(const AppSettings& settings, bool focused);

// Moves the scene clock by the raw frame gap (at most 0.1 s) while it runs,
// and asks for the next scene frame while the scene shows it moving (a
// scene frozen by motion off asks for none); that frame need draw nothing
// but the backdrop. Gives whether it moved.
bool advance_scene_clock(App& app, gui::GuiContext& ctx, double frame_gap, bool focused);

enum class SceneTexture { None, Grid, Scanlines, Grain };

// "scanlines", "grain", "grid"; anything else has no texture.
SceneTexture scene_texture(std::string_view setting);

// The animated part of the backdrop over `rect` at scene time `t`: washes,
// scene and texture lines, as shapes. The grain is not a shape: it is
// painted from its tiled texture.
void build_ambient_shapes(const AppSettings& settings, const Rect& rect, float t, SceneShapes& out);

// The vignette, painted over everything else of the backdrop: five rings
// darkening towards the corners, the centre left untouched.
void build_vignette(const SceneParams& params, const Rect& rect, SceneShapes& out);

// Paints the shapes with the painter, clipped to `clip`.
void paint_scene_shapes(ImDrawList* painter, const SceneShapes& shapes, const Rect& clip);

// The part of the backdrop that moves with the scene and what lies under
// it: the palette gradient or flat surface, the washes and the scene. Asks
// for the backdrop's own layer while the scene moves.
void paint_moving_backdrop(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window);

// The part that lies over the scene and stands still: the grain, the
// vignette and the accent tint.
void paint_still_backdrop(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window);

// The whole backdrop of the frame: the still part goes where the window
// keeps it (GuiContext::backdrop_still) when it does, else after the rest.
void paint_ambient_scene(App& app, gui::GuiContext& ctx, ImDrawList* painter, const Rect& window);

// ---- The grain ----

// The grain's pattern repeats every 5 points both ways; one tile of the
// texture holds this many points of it.
inline constexpr float kGrainTile = 200.0f;

// One tile of the grain as premultiplied white coverage at `pixels_per_point`
// (a square of kGrainTile × pixels_per_point pixels, rounded up).
struct GrainTile {
    int size = 0;
    std::vector<std::uint8_t> pixels;  // RGBA
};
GrainTile grain_tile(float pixels_per_point);

}  // namespace nb
