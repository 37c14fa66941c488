#pragma once
// The ambient scene's palette and parameters, derived from the settings each
// frame, and the colour filter every scene colour passes through.
#include <string_view>

#include "app/model/look.h"
#include "app/model/settings.h"

namespace nb {

// An RGB colour with components 0..255 as floats.
struct SceneRgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

struct SceneParams {
    SceneRgb color_a;
    SceneRgb color_b;
    SceneRgb color_c;
    float strength = 0.0f;
    float softness = 0.0f;
    float depth = 1.0f;
    float saturation = 1.0f;
    float hue_shift = 0.0f;  // degrees
    float period = 28.0f;    // seconds
};

struct ScenePalette {
    SceneRgb a;
    SceneRgb b;
    SceneRgb c;
};

// The palette whose colours the gradient text names (the default palette
// when it names none of them).
ScenePalette scene_palette(std::string_view theme_gradient);

SceneParams scene_params(const AppSettings& settings);

// The colour at alpha `alpha` × strength, saturated and hue-rotated by the
// parameters, premultiplied.
Color32 apply_color_filter(const SceneParams& params, SceneRgb rgb, float alpha);

}  // namespace nb
