#pragma once
// The six animated scenes of the backdrop. Each is a pure function of the
// window rectangle, the scene time and the parameters: the same inputs give
// the same shapes, and nothing is remembered between frames.
#include <string_view>
#include <vector>

#include "app/model/app_parts.h"
#include "app/paint/scene_params.h"
#include "app/paint/scene_shapes.h"

namespace nb {

enum class SceneStyle { Studio, Waves, Orbit, Aurora, Horizon, Spectrum };

// "waves", "orbit", "aurora", "horizon", "spectrum"; anything else is the studio.
SceneStyle scene_style(std::string_view setting);

// Adds the scene's shapes for time `t` (seconds) over `rect` to `out`.
void build_scene(SceneStyle style, const Rect& rect, float t, const SceneParams& params, SceneShapes& out);

void build_waves(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);
void build_orbit(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);
void build_aurora(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);
void build_horizon(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);
void build_spectrum(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);
void build_studio(const Rect& rect, float t, const SceneParams& params, SceneShapes& out);

// ---- Shared by the scenes ----

// (t / (factor × period)) mod 1, never negative.
float sawtooth_phase(float t, float factor, float period);
// Eases 0 → 1 → 0 over 2 × factor × period seconds.
float swing(float t, float factor, float period);

struct SceneStop {
    float position = 0.0f;
    Color32 color;
};

// Moves the first stop down and the last up by min(a / b, 0.2) each.
void extend_gradient_ends(std::vector<SceneStop>& stops, float a, float b);

}  // namespace nb
