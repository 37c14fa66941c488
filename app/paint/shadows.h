#pragma once
// Soft shadows and the accent glow: a rounded rect whose edge is softened
// over a blur width, as a CSS box-shadow. Shadows are painted before the
// thing they belong to.
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {

// The shadow of `rect` (corner radius `radius`) moved down by `offset_y`,
// grown by `spread` and softened over `blur`; offsets are clamped to
// -128..127, blur and spread to 0..255. Nothing for a transparent colour.
void paint_shadow(ImDrawList* painter, const Rect& rect, float radius, float offset_y, float blur, float spread,
                  Color32 color);

// The same shadow for a rect the caller fills right after with an opaque
// colour, with the same rect and corner radius: the middle of the shadow,
// which that fill hides whole, is left out when it lies well inside it.
void paint_shadow_under_opaque(ImDrawList* painter, const Rect& rect, float radius, float offset_y, float blur,
                               float spread, Color32 color);

// An accent-coloured shadow (offset 6, blur 28) at strength × 0.55 × the
// theme's glow; nothing for a dark accent, no glow or no strength.
void paint_accent_glow(ImDrawList* painter, const Theme& theme, const Rect& rect, float radius, float strength);

}  // namespace nb
