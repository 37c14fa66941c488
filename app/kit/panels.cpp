/*
 * Draws the app's large surfaces, its notices and its empty states through the kit's shape helpers
 * and the window's draw list. Texts are wrapped first, because their heights decide the boxes, and
 * only then are the grounds, icons and texts painted over one another in that order. Geometry is
 * kept in functions that need no Ui, so a banner's height and the place of its button follow from
 * numbers alone. Inline, placed and floating notices meet in one layout function and one paint
 * function. Nothing is remembered between frames: a click is reported in the return value, and the
 * caller acts on it.
 */
#include "app/kit/panels.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/paint/shapes.h"
#include "base/os_error.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kNoticeTextSize = 12.5f;
// One and a half times the text size: 12.5 * 1.5 = 18.75.
constexpr float kNoticeLineHeight = 18.75f;
// Icon column (22), text gap (15), dismiss gap (9) and the dismiss button (30).
constexpr float kNoticeTextInset = 76.0f;
constexpr Rgb kGreen{0x30, 0xD1, 0x58};
constexpr Rgb kGreenText{0x6F, 0xE3, 0x8D};
constexpr Rgb kAmber{0xFF, 0xB3, 0x40};
constexpr float kEmptyTile = 60.0f;
// What a button adds below the last text: the 10 gap, the 3.5 that place_empty_state puts before
// the button, and the button's height of 32. Changing any of these without the others puts the
// block off centre.
constexpr float kEmptyButtonReserve = 45.5f;
constexpr float kEmptyButtonHeight = 32.0f;
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

struct NoticeLook {
    Rgb tint;
    Color32 text;
    float border_alpha;
    float fill_alpha;
    Icon icon;
};

// The text colours of the three fixed looks are already scaled for contrast here, while the tint
// is returned raw because the painter first gives it an alpha and then scales it. Info follows the
// theme's accent, and a value outside the enum gets the same look.
NoticeLook notice_look(const Theme& theme, NoticeKind kind) {
    const float c = theme.contrast;
    switch (kind) {
        case NoticeKind::Info: return {theme.accent_rgb, theme.text2, 0.34f, 0.13f, Icon::Info};
        case NoticeKind::Success: return {kGreen, scale_brightness(c, opaque(kGreenText)), 0.24f, 0.08f, Icon::Check};
        case NoticeKind::Warning: return {kAmber, scale_brightness(c, opaque(kAmber)), 0.26f, 0.08f, Icon::Alert};
        case NoticeKind::Error: return {kDangerRed, scale_brightness(c, opaque(kDangerText)), 0.26f, 0.08f, Icon::Alert};
    }
    return {theme.accent_rgb, theme.text2, 0.34f, 0.13f, Icon::Info};
}

// Paints the layout centred on cx with its top at `top`, each row centred
// too (a wrapped title reads as one block); gives its height.
float paint_centred(Ui& ui, const TextLayout& layout, float cx, float top) {
    paint_text_layout(ui.gui, ui.painter(), layout, cx - layout.width * 0.5f, top, RowAlign::Centre);
    return layout.height;
}

// Measures the text unwrapped and starts it half its width left of cx: a text 80 wide at cx 200
// starts at 160.
Rect centre_line(Ui& ui, float cx, float cy, std::string_view text, TextFont font, Color32 color) {
    const float w = text_width(ui.gui.fonts, text, font);
    return paint_text_line(ui.gui, ui.painter(), cx - w * 0.5f, cy, text, font, color, kUnbounded);
}

// Keeps 42 free beside the block and 56 inside it, with the block capped at 400. An area 342 wide
// gives 244, and from 442 on the result stays at 344. Both the text layout and the placement take
// the width from here, so they can't disagree.
float empty_state_wrap_width(const Rect& area) { return std::min(area.width() - 42.0f, 400.0f) - 56.0f; }

}  // namespace

// Computes the shapes without painting, so the numbers can be had without a Ui. The radius grows
// with roundness, 16 at 1.0, and stops at 60.
GlassPanelShapes glass_panel_shapes(float roundness, const Rect& rect) {
    const float r = std::clamp(roundness * 16.0f, 0.0f, 60.0f);
    const float rr = corner_radius(r);
    GlassPanelShapes shapes;
    shapes.shadow = PanelShadow{rect, rr, 6.0f, 22.0f, 0.0f, Color32{0, 0, 0, 0x38}};
    shapes.box = PanelBox{rect, rr, kit::white(0.04f), 1.0f, kit::white(0.075f)};
    // The highlight starts where the corner's curve ends, and at least 8 in for nearly square
    // corners: radius 16 gives 16, radius 4 gives 8.
    const float inset = std::max(r, 8.0f);
    shapes.highlight = PanelLine{rect.min_x + inset, rect.min_y + 1.0f, rect.max_x - inset, rect.min_y + 1.0f, 1.0f,
                                 kit::white(0.065f)};
    return shapes;
}

// The order matters: the shadow lies under the box, and the border and the highlight are drawn
// over the fill, which would otherwise cover them.
void paint_glass_panel(Ui& ui, float roundness, const Rect& rect) {
    ImDrawList* painter = ui.painter();
    const GlassPanelShapes s = glass_panel_shapes(roundness, rect);
    paint_shadow(painter, s.shadow.rect, s.shadow.radius, s.shadow.offset_y, s.shadow.blur, s.shadow.spread,
                 s.shadow.color);
    kit::fill_rect(ui, s.box.rect, s.box.radius, s.box.fill);
    kit::stroke_rect_inside(ui, s.box.rect, s.box.radius, s.box.border);
    kit::line(ui, s.highlight.x0, s.highlight.y0, s.highlight.x1, s.highlight.y1, s.highlight.color, s.highlight.width);
}

void paint_panel_surface(Ui& ui, const Rect& rect, float radius, Color32 base) {
    ImDrawList* painter = ui.painter();
    const Theme& theme = ui.theme;
    const Color32 surface = panel_fill(theme, base);
    // The classic layout needs only the flat fill; everything after this belongs to the floating
    // one.
    if (!theme.floating) {
        kit::fill_rect(ui, rect, radius, surface);
        return;
    }
    paint_shadow(painter, rect, radius, 10.0f, 34.0f, 0.0f, Color32{0, 0, 0, 0x57});
    kit::fill_rect(ui, rect, radius, surface);
    // The sheen covers the top 35 % of the panel but never more than 160: a panel 400 high gets
    // 140, one 600 high gets 160. It fades to transparent, so its lower edge doesn't show.
    const Rect sheen{rect.min_x, rect.min_y, rect.max_x, rect.min_y + std::min(0.35f * rect.height(), 160.0f)};
    paint_gradient_rect(painter, sheen, radius, 180.0f, kit::white(0.025f), kTransparent);
    kit::stroke_rect_inside(ui, rect, radius, kit::white(0.075f));
    const float inset = std::max(radius, 6.0f);
    kit::line(ui, rect.min_x + inset, rect.min_y + 0.5f, rect.max_x - inset, rect.min_y + 0.5f, kit::white(0.1f));
}

// The text has 9 above and 9 below, and counts as at least 18 high so that the icon and the
// dismiss button fit. A text height of 18.75 gives 36.75, and an empty one gives 36.
float notice_banner_height(float text_height) { return std::max(text_height, 18.0f) + 18.0f; }

// A 26 square centred 17 from the right edge and 18 below the top, so it spans from 30 to 4 before
// the right edge. Measuring from the top keeps it beside the first line when the banner grows.
Rect notice_dismiss_rect(const Rect& box) { return rect_around(box.max_x - 17, box.min_y + 18, 26, 26); }

namespace {

// Every banner and floating notice is laid out here, so this is where the
// system's error numbers leave what a user reads (see os_error.h).
TextLayout notice_text_layout(Ui& ui, NoticeKind kind, std::string_view text, float width) {
    // The colour is part of the layout, which is why even measuring needs the kind. In a banner
    // 400 wide the text wraps at 324; painted from 35 it ends by 359, short of the button at 370.
    return layout_wrapped_text(ui.gui.fonts, without_os_error_codes(text), proportional(kNoticeTextSize), notice_look(ui.theme, kind).text,
                               width - kNoticeTextInset, kNoticeLineHeight);
}

// Expects a layout made by notice_text_layout for the width of `box`; another width would let the
// text run under the button or wrap too early. Gives true in the frame the dismiss button is
// clicked or activated.
bool paint_notice_banner(Ui& ui, WidgetId id, NoticeKind kind, const TextLayout& layout, bool has_text,
                         const Rect& box, bool over_content) {
    const Theme& theme = ui.theme;
    const NoticeLook look = notice_look(theme, kind);
    ImDrawList* painter = ui.painter();
    const float radius = std::clamp(theme.roundness * 12.0f, 0.0f, 60.0f);
    if (over_content) {
        // Its tint is see-through: over a page it needs a ground of its own,
        // and the page under it takes no clicks.
        paint_shadow(painter, box, radius, 6.0f, 20.0f, 0.0f, Color32{0, 0, 0, 0x38});
        kit::fill_rect(ui, box, radius, theme.surface2);
        (void)interact(ui, id, box, Sense::Click);
    }
    // The tint gets its alpha before the contrast scaling, for the fill and the border alike.
    kit::fill_rect(ui, box, radius, scale_brightness(theme.contrast, color_with_alpha(look.tint, look.fill_alpha)));
    kit::stroke_rect_inside(ui, box, radius, scale_brightness(theme.contrast, color_with_alpha(look.tint, look.border_alpha)));
    paint_icon(ui.gui, painter, Rect{box.min_x + 11, box.min_y + 10, box.min_x + 26, box.min_y + 25}, look.icon, 14.0f,
               look.text);
    // The left inset of 35 and the top inset of 9 belong to kNoticeTextInset and
    // notice_banner_height; change them together.
    if (has_text) paint_text_layout(ui.gui, painter, layout, box.min_x + 35, box.min_y + 9);
    IconButtonSpec dismiss;
    dismiss.icon = Icon::Close;
    dismiss.tooltip = "Dismiss notification";
    // An explicit size wins over the 14 that `small` would give.
    dismiss.size = 12.0f;
    dismiss.small = true;
    dismiss.active = false;
    // The id is derived from the banner's own, so several banners can stand in one frame. The
    // button comes after the floating banner's click area, so that it lies above that area and
    // gets its own clicks.
    return icon_button_at(ui, dismiss, notice_dismiss_rect(box), gui::widget_id(id, "dismiss")).clicked_or_activated();
}

}  // namespace

// The text is wrapped before room is taken, since allocate needs the finished height; the same
// layout is then painted.
bool draw_notice_banner(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text) {
    const float w = available_width();
    const TextLayout layout = notice_text_layout(ui, kind, text, w);
    const Rect box = allocate(ui, w, notice_banner_height(layout.height));
    return paint_notice_banner(ui, id, kind, layout, !text.empty(), box, false);
}

// Wraps the text just as draw_floating_notice does, so `width` must be the width of the box later
// passed there, or the height won't fit the text.
float floating_notice_height(Ui& ui, NoticeKind kind, std::string_view text, float width) {
    return notice_banner_height(notice_text_layout(ui, kind, text, width).height);
}

bool draw_floating_notice(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text, const Rect& box) {
    const TextLayout layout = notice_text_layout(ui, kind, text, box.width());
    return paint_notice_banner(ui, id, kind, layout, !text.empty(), box, true);
}

PlacedBanner draw_notice_banner_at(Ui& ui, WidgetId id, NoticeKind kind, std::string_view text, float left,
                                   float right, float top) {
    // The banner takes the layout's free width: the window's work area is
    // narrowed to the place for the time of the banner.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both right edges are saved because they belong to the window and the rest of the page is
    // laid out by them. Only the right side needs narrowing; the left comes from the cursor.
    const float saved_max = window->WorkRect.Max.x;
    const float saved_region = window->ContentRegionRect.Max.x;
    window->WorkRect.Max.x = right;
    window->ContentRegionRect.Max.x = right;
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    // The group makes the banner one item, so the item rectangle read after EndGroup gives its
    // bottom.
    ImGui::BeginGroup();
    PlacedBanner placed;
    placed.dismissed = draw_notice_banner(ui, id, kind, text);
    ImGui::EndGroup();
    placed.bottom = ImGui::GetItemRectMax().y;
    // Must run on every way out, or later items would be laid out in the narrowed width. The
    // cursor isn't put back: the layout goes on below the banner.
    window->WorkRect.Max.x = saved_max;
    window->ContentRegionRect.Max.x = saved_region;
    return placed;
}

// Stacks tile, title, message, hint and button, and centres the whole stack on the area's middle.
// With the middle at 200, a title of 20, a message of 40 and neither hint nor button, the content
// is 144: the tile starts at 128, the title at 202 and the message at 232, ending at 272.
EmptyStatePlacement place_empty_state(const Rect& area, float title_h, float message_h, std::optional<float> hint_h,
                                      bool has_button) {
    EmptyStatePlacement p;
    const float cx = center_x(area), cy = center_y(area);
    p.wrap_width = empty_state_wrap_width(area);
    // 74 is the tile's 60 and the 14 below it; the 10 is the gap between title and message. These
    // must match the steps taken by `y` further down.
    float content = title_h + message_h + 74.0f + 10.0f;
    if (hint_h) content += *hint_h + 10.0f;
    const float top = cy - (content + (has_button ? kEmptyButtonReserve : 0.0f)) * 0.5f;
    p.tile = Rect{cx - kEmptyTile / 2, top, cx + kEmptyTile / 2, top + kEmptyTile};
    float y = top + kEmptyTile + 14.0f;
    p.title_top = y;
    y += title_h + 10.0f;
    p.message_top = y;
    y += message_h + 10.0f;
    // Without a hint hint_top stays 0, so it may be read only when a hint was given.
    if (hint_h) {
        p.hint_top = y;
        y += *hint_h + 10.0f;
    }
    // Filled in even without a button, though no room is reserved for one then. In the example
    // above, a button moves the tile up to 105.25 and itself spans 262.75 to 294.75.
    p.button_top = y + 3.5f;
    return p;
}

// Lays out all texts at the shared wrap width, hands their heights to place_empty_state and paints
// at the places it returns.
bool empty_state_panel(Ui& ui, const Rect& area, const EmptyStateSpec& desc) {
    const Theme& theme = ui.theme;
    gui::FontStore& fonts = ui.gui.fonts;
    const float ww = empty_state_wrap_width(area);
    const TextLayout title = layout_wrapped_text(fonts, desc.title, semibold(16.0f), theme.text, ww);
    const TextLayout message = layout_wrapped_text(fonts, desc.message, proportional(12.5f), theme.text3, ww, 19.375f);
    std::optional<TextLayout> hint;
    if (desc.hint) hint = layout_wrapped_text(fonts, *desc.hint, proportional(11.5f), theme.text4, ww);
    const EmptyStatePlacement at = place_empty_state(
        area, title.height, message.height, hint ? std::optional<float>(hint->height) : std::nullopt, desc.button.has_value());

    ImDrawList* painter = ui.painter();
    const float radius = std::clamp(theme.roundness * 18.0f, 0.0f, 60.0f);
    Color32 icon_color = theme.text;
    if (desc.error) {
        kit::fill_rect(ui, at.tile, radius, scale_brightness(theme.contrast, color_with_alpha(kDangerRed, 0.09f)));
        kit::stroke_rect_inside(ui, at.tile, radius, scale_brightness(theme.contrast, color_with_alpha(kDangerRed, 0.26f)));
        icon_color = scale_brightness(theme.contrast, opaque(kDangerText));
    } else {
        paint_accent_glow(painter, theme, at.tile, radius, 0.8f);
        // A dark accent isn't used as the tile's tint; a faint white fill takes its place.
        if (!is_dark_rgb(theme.accent_rgb)) {
            paint_gradient_rect(painter, at.tile, radius, 135.0f,
                                scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.22f)),
                                scale_brightness(theme.contrast, color_with_alpha(theme.partner_rgb, 0.12f)));
        } else {
            kit::fill_rect(ui, at.tile, radius, kit::white(0.05f));
        }
        kit::stroke_rect_inside(ui, at.tile, radius, kit::white(0.1f));
    }
    paint_icon(ui.gui, painter, at.tile, desc.icon, 26.0f, icon_color);

    const float cx = center_x(area);
    paint_centred(ui, title, cx, at.title_top);
    paint_centred(ui, message, cx, at.message_top);
    if (hint) paint_centred(ui, *hint, cx, at.hint_top);
    // Without a button there is nothing to click, and the panel is complete at this point.
    if (!desc.button) return false;
    const float bw = pill_button_width(ui, *desc.button);
    const Rect button = rect_from(cx - bw / 2, at.button_top, cx + bw / 2, at.button_top + kEmptyButtonHeight);
    // The interaction comes before the painting because the button's look depends on the response.
    const Response response = interact(ui, scoped_id("empty-state-button"), button, Sense::Click);
    // Reports the button's centre under a fixed name in each frame it is drawn, so its position
    // stays current when the area changes.
    gui::set_script_target("empty-state-button", center_x(button), center_y(button));
    return paint_pill_button(ui, *desc.button, button, response).clicked_or_activated();
}

// Everything hangs on cy: with cy at 200 the tile spans 150 to 198, the title is placed at 221 and
// the subtitle at 244. Both texts are single lines and don't wrap.
Rect empty_state_tile(Ui& ui, float cx, float cy, Icon icon, std::string_view title, std::string_view subtitle) {
    const Theme& theme = ui.theme;
    ImDrawList* painter = ui.painter();
    const Rect tile = rect_from(cx - kSmallEmptyTile / 2, cy - kEmptyTileAbove, cx + kSmallEmptyTile / 2,
                                cy - kEmptyTileAbove + kSmallEmptyTile);
    // The cap of 24 is half the tile's side, where the tile becomes a circle; a roundness of 2
    // would otherwise ask for 28.
    const float radius = std::min(std::clamp(theme.roundness * 14.0f, 0.0f, 60.0f), 24.0f);
    paint_accent_glow(painter, theme, tile, radius, 0.5f);
    if (!is_dark_rgb(theme.accent_rgb)) {
        // The gradient ends in the theme's partner colour only when the accent is a gradient, else
        // in the accent itself.
        const Color32 end = fade_color_if(true, theme.accent_gradient ? theme.partner : theme.accent, 0.1f);
        paint_gradient_rect(painter, tile, radius, 135.0f,
                            scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.2f)), end);
    } else {
        paint_gradient_rect(painter, tile, radius, 135.0f, kit::white(0.09f), kit::white(0.03f));
    }
    kit::stroke_rect_inside(ui, tile, radius, kit::white(0.09f));
    paint_icon(ui.gui, painter, tile, icon, 20.0f, theme.text2);
    centre_line(ui, cx, cy + 21.0f, title, semibold(13.5f), theme.text2);
    return centre_line(ui, cx, cy + 44.0f, subtitle, proportional(11.5f), theme.text4);
}

}  // namespace nb
