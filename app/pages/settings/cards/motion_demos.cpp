/*
 * Paints three sample tiles that show the chosen hover effect and press scale live. Each tile's
 * hover progress is blended into position, shadow, fill and border, using the effect named in the
 * settings and the strengths held by the theme. A click changes nothing; only the hovered and held
 * states are used.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/text.h"
#include "app/layout/area_window.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/cards/motion_cards.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/particles.h"
#include "app/paint/shadows.h"

namespace nb {

namespace {

constexpr float kTileHeight = 62.0f;
constexpr float kPreviewHeight = 112.0f;
constexpr std::array<float, 6> kTileBars = {9.0f, 16.0f, 24.0f, 14.0f, 20.0f, 11.0f};

ImVec2 v2(float x, float y) { return ImVec2(x, y); }
Color32 white(float a) { return color_with_alpha(kWhite, a); }

}  // namespace

void show_motion_preview_card(App& app, Ui& ui) {
    const Theme& theme = ui.theme;
    const float width = available_width();
    const Rect area = allocate(ui, width, kPreviewHeight);
    // Takes off 12 px margins on both sides and two 8 px gaps: a width of 400 gives 360 / 3 = 120
    // px a tile.
    const float tw = (width - 24.0f - 16.0f) / 3.0f;
    const std::string& hover_effect = app.settings.card_hover_effect;
    ImDrawList* p = ui.painter();
    for (int i = 0; i < 3; ++i) {
        const float x = area.min_x + 12.0f + float(i) * (tw + 8.0f);
        const Rect tile = rect_from(x, area.min_y + 12.0f, x + tw, area.min_y + 12.0f + kTileHeight);
        const WidgetId id = gui::widget_id(scoped_id("motion-tile"), std::int64_t(i));
        // Tested against the unmoved, unscaled tile, so shrinking on press or shifting on hover
        // can't pull it from under the pointer.
        const Response response = interact(ui, id, tile, Sense::Click);
        const float v = std::clamp(animate(ui, id, "h", response.hovered, 0.16f), 0.0f, 1.0f);
        const float lift = hover_effect == "lift" ? theme.card_lift * v : 0.0f;
        const float press = response.held ? theme.press_scale : 1.0f;
        Rect drawn = scale_rect(tile, press);
        // The lift is added to y after the scaling, so press doesn't shrink it; a negative
        // card_lift moves the tile up.
        drawn.min_y += lift;
        drawn.max_y += lift;
        // Both shadows scale their alpha with v and so fade out with the hover. "border" and
        // "none" get no shadow.
        if (hover_effect == "glow") {
            paint_shadow(p, drawn, 12.0f, 8.0f, 30.0f, 0.0f,
                         scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.16f * v)));
        } else if (hover_effect == "lift") {
            paint_shadow(p, drawn, 12.0f, 4.0f, 12.0f, 0.0f, color_with_alpha(kBlack, std::clamp(0.26f * v, 0.0f, 1.0f)));
        }
        // Only the hovered end of the border depends on the effect. Without "border" it still
        // brightens slightly, from 0.062 to 0.115 white.
        const Color32 high = hover_effect == "border"
                                 ? scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.34f))
                                 : white(0.115f);
        p->AddRectFilled(v2(drawn.min_x, drawn.min_y), v2(drawn.max_x, drawn.max_y),
                         lerp_color(theme.surface2, theme.surface3, v).word(), 12.0f);
        p->AddRect(v2(drawn.min_x + 0.5f, drawn.min_y + 0.5f), v2(drawn.max_x - 0.5f, drawn.max_y - 0.5f),
                   lerp_color(white(0.062f), high, v).word(), 12.0f, 0, 1.0f);
        const float cx = center_x(drawn), cy = center_y(drawn);
        for (std::size_t j = 0; j < kTileBars.size(); ++j) {
            // Six 3 px bars at 6 px steps are 5 × 6 + 3 = 33 px wide, so starting 16.5 px left of
            // the middle centres them.
            const float bx = cx - 16.5f + 6.0f * float(j);
            p->AddRectFilled(v2(bx, cy - kTileBars[j] / 2.0f), v2(bx + 3.0f, cy + kTileBars[j] / 2.0f), theme.text4.word(),
                             2.0f);
        }
    }
    // The huge wrap width keeps the hint on one line.
    paint_text_layout(ui.gui, p,
                      layout_wrapped_text(ui.gui.fonts, "Hover a tile to feel the current settings.", proportional(11.5f),
                                          theme.text4, 100000.0f),
                      area.min_x + 12.0f, area.min_y + 12.0f + kTileHeight + 10.0f);
}

}  // namespace nb
