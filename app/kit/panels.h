#pragma once
// The large surfaces and the messages drawn on them: the panel surface
// behind the sidebar, the transport bar, the detail panel and the page (flat
// in the classic layout, glass in the floating one), the lighter glass panel
// of cards inside a page, the notice banner with its dismiss button, and the
// two empty states (the big one of the library page, the small tile of an
// empty list).
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/buttons.h"
#include "app/kit/ui.h"
#include "app/look/icons.h"

struct ImDrawList;

namespace nb {

struct PanelShadow {
    Rect rect;
    float radius = 0.0f;
    float offset_y = 0.0f;
    float blur = 0.0f;
    float spread = 0.0f;
    Color32 color;
};

struct PanelBox {
    Rect rect;
    float radius = 0.0f;
    Color32 fill;
    float border_width = 0.0f;  // inside the edge
    Color32 border;
};

struct PanelLine {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    float width = 1.0f;
    Color32 color;
};

// What a glass panel is made of, painted in this order.
struct GlassPanelShapes {
    PanelShadow shadow;
    PanelBox box;
    PanelLine highlight;  // along the top edge
};

GlassPanelShapes glass_panel_shapes(float roundness, const Rect& rect);
void paint_glass_panel(Ui& ui, float roundness, const Rect& rect);

// The surface of a large panel in `base` (the theme's panel fill of it):
// plain in the classic layout; shadow, fill, top sheen, border and top
// highlight in the floating one.
void paint_panel_surface(Ui& ui, const Rect& rect, float radius, Color32 base);

// A banner as wide as the layout's free width with the kind's icon, the
// wrapped text and a dismiss button; gives true in the frame the dismiss
// button was clicked (the caller removes the notice).
bool draw_notice_banner(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text);

// draw_notice_banner from `top` between `left` and `right`, wherever the
// layout stands; gives the banner's bottom and whether it was dismissed.
struct PlacedBanner {
    float bottom = 0.0f;
    bool dismissed = false;
};
PlacedBanner draw_notice_banner_at(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text, float left,
                                   float right, float top);

// The banner's height for a text of `text_height` (never below 36).
float notice_banner_height(float text_height);

// Where a banner at `box` has its dismiss button.
Rect notice_dismiss_rect(const Rect& box);

// The same banner over a page at `box` (its height from
// floating_notice_height), on a ground of its own and taking no room in the
// layout, so nothing moves when it appears; the page under it takes no clicks.
float floating_notice_height(Ui& ui, NoticeKind kind, std::string_view text, float width);
bool draw_floating_notice(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text, const Rect& box);

struct EmptyStateSpec {
    Icon icon = Icon::Info;
    std::string title;
    std::string message;
    std::optional<std::string> hint;  // a further small line, such as an error's text
    bool error = false;                // the red look instead of the accent
    std::optional<ButtonSpec> button;  // the call to action
};

// The big empty state centred in `area`; gives whether its button was clicked.
bool empty_state_panel(Ui& ui, const Rect& area, const EmptyStateSpec& desc);

// Where the big empty state puts its parts in `area`, for texts of the
// given heights (pure, for the tests): the tile, the top of each text and
// the button's top (when it has one).
struct EmptyStatePlacement {
    Rect tile;
    float title_top = 0.0f;
    float message_top = 0.0f;
    float hint_top = 0.0f;
    float button_top = 0.0f;
    float wrap_width = 0.0f;
};
EmptyStatePlacement place_empty_state(const Rect& area, float title_h, float message_h, std::optional<float> hint_h,
                                      bool has_button);

// The small empty state of a list: a 48 × 48 accent tile with the title and
// subtitle below it, centred on (cx, cy); gives the subtitle's rectangle.
// The tile's top lies kEmptyTileAbove above cy.
inline constexpr float kEmptyTileAbove = 50.0f;
inline constexpr float kSmallEmptyTile = 48.0f;
Rect empty_state_tile(Ui& ui, float cx, float cy, Icon icon, std::string_view title, std::string_view subtitle);

}  // namespace nb
