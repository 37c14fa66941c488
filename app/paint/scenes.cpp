/*
 * Maps a setting text to a scene style, sends drawing to that style's builder, and supplies the
 * timing and gradient helpers scenes share.
 */
#include "app/paint/scenes.h"

#include <algorithm>
#include <cmath>

#include "app/look/theme.h"

namespace nb {

SceneStyle scene_style(std::string_view setting) {
    if (setting == "waves") return SceneStyle::Waves;
    if (setting == "orbit") return SceneStyle::Orbit;
    if (setting == "aurora") return SceneStyle::Aurora;
    if (setting == "horizon") return SceneStyle::Horizon;
    if (setting == "spectrum") return SceneStyle::Spectrum;
    return SceneStyle::Studio;
}

void build_scene(SceneStyle style, const Rect& rect, float t, const SceneParams& params, SceneShapes& out) {
    switch (style) {
        case SceneStyle::Waves: build_waves(rect, t, params, out); return;
        case SceneStyle::Orbit: build_orbit(rect, t, params, out); return;
        case SceneStyle::Aurora: build_aurora(rect, t, params, out); return;
        case SceneStyle::Horizon: build_horizon(rect, t, params, out); return;
        case SceneStyle::Spectrum: build_spectrum(rect, t, params, out); return;
        case SceneStyle::Studio: build_studio(rect, t, params, out); return;
    }
}

float sawtooth_phase(float t, float factor, float period) {
    const float p = std::fmod(t / (factor * period), 1.0f);
    // fmod keeps the sign of its first argument: t = -7 with factor 1 and period 28 gives -0.25,
    // which becomes 0.75.
    return p < 0.0f ? p + 1.0f : p;
}

float swing(float t, float factor, float period) {
    float q = std::fmod(t / (factor * period), 2.0f);
    if (q < 0.0f) q += 2.0f;
    // Folds 0..2 into a rise and a fall, so q = 1.5 gives 0.5 on the way back.
    const float u = q < 1.0f ? q : 2.0f - q;
    return ease_in_out(u);
}

void extend_gradient_ends(std::vector<SceneStop>& stops, float a, float b) {
    if (stops.empty()) return;
    const float by = std::min(a / b, 0.2f);
    // With a single stop, front and back are the same element and the two moves cancel out.
    stops.front().position -= by;
    stops.back().position += by;
}

}  // namespace nb
