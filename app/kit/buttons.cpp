/*
 * Sizes, registers and paints a button in one pass per frame. pill_button reserves the rectangle,
 * registers it for clicks and hands the response to paint_pill_button, which callers with their
 * own layout use directly. Hover and press are eased values kept under the response's id, and they
 * drive size, position and colours together. Width and painting both take their numbers from
 * measure, so the content fits the space that was reserved for it.
 */
#include "app/kit/buttons.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/look/theme.h"

namespace nb {

namespace {

using gui::FontFamily;
using kit::white;

constexpr float kHeight = 32.0f;
constexpr float kSmallHeight = 28.0f;
// Padding for both sides together, not for each: with kExtraWidth a normal button has (22 + 2) / 2
// = 12 px at either end.
constexpr float kPad = 22.0f;
constexpr float kSmallPad = 18.0f;
constexpr float kIconSize = 14.0f;
constexpr float kSmallIconSize = 13.0f;
constexpr float kIconGap = 6.0f;
// Equals kTrailGap + kTrailSize (6 + 11); change the three together or the trailing icon no longer
// sits in its reserved room.
constexpr float kTrailRoom = 17.0f;
constexpr float kTrailGap = 6.0f;
constexpr float kTrailSize = 11.0f;
constexpr float kTrailFade = 0.6f;
constexpr float kExtraWidth = 2.0f;
constexpr float kLabelSize = 12.5f;
constexpr float kSmallLabelSize = 12.0f;
constexpr float kSpinnerSize = 14.0f;

constexpr float kDisabledFade = 0.38f;
constexpr float kRadius = 10.0f;
constexpr float kSheenMinInset = 4.0f;

constexpr Rgb kRedTextHover{0xFF, 0x90, 0x89};

constexpr std::uint8_t kShadowAlpha = 0x38;
constexpr float kGlowBase = 0.55f;
constexpr float kGlowHover = 0.45f;
constexpr float kPressOverlay = 0.12f;
constexpr float kHoverOverlay = 0.1f;
constexpr float kPrimarySheen = 0.28f;
constexpr float kSheen = 0.06f;
constexpr float kSheenHover = 0.05f;

TextFont label_font(const ButtonSpec& desc) {
    return TextFont{desc.kind == ButtonKind::Primary ? FontFamily::Semibold : FontFamily::Medium,
                    desc.small ? kSmallLabelSize : kLabelSize};
}

struct Measures {
    float lw = 0.0f, lead = 0.0f, trail = 0.0f, icon = 0.0f;
};

// The lead includes the gap only when a label follows, so an icon alone takes 14 px and an icon
// before text takes 20. A busy button without an icon reserves the same slot for its spinner, and
// so grows wider when it turns busy unless min_width covers the difference.
Measures measure(Ui& ui, const ButtonSpec& desc) {
    Measures m;
    m.icon = desc.small ? kSmallIconSize : kIconSize;
    m.lw = desc.label.empty() ? 0.0f : kit::text_width(ui, desc.label, label_font(desc));
    m.lead = (desc.icon || desc.busy) ? m.icon + (m.lw > 0 ? kIconGap : 0.0f) : 0.0f;
    m.trail = desc.trailing_icon ? kTrailRoom : 0.0f;
    return m;
}

}  // namespace

// A normal button with an icon and a label 40 px wide comes to 22 + 40 + 20 + 0 + 2 = 84. A NaN
// min_width counts as none.
float pill_button_width(Ui& ui, const ButtonSpec& desc) {
    const Measures m = measure(ui, desc);
    const float width = (desc.small ? kSmallPad : kPad) + m.lw + m.lead + m.trail + kExtraWidth;
    return std::isnan(desc.min_width) ? width : std::max(width, desc.min_width);
}

float pill_button_height(const ButtonSpec& desc) { return desc.small ? kSmallHeight : kHeight; }

Response pill_button(Ui& ui, const ButtonSpec& desc) {
    const Rect r = allocate(ui, pill_button_width(ui, desc), pill_button_height(desc));
    // Two buttons with the same label and icon in one id scope get the same id, and with it the
    // same hover and press animation; give them separate scopes.
    std::string name = desc.label;
    if (desc.icon) name += std::string("##") + std::string(icon_name(*desc.icon));
    const Response resp = interact(ui, scoped_id(name + "##pill"), r, Sense::Click);
    return paint_pill_button(ui, desc, r, resp);
}

Response paint_pill_button(Ui& ui, const ButtonSpec& desc, const Rect& rect, Response response) {
    const Theme& t = ui.theme;
    const bool interactive = desc.enabled && !desc.busy;
    // The target is off while the button is disabled or busy, so one that turns busy under the
    // pointer eases back to its resting look.
    const float h = std::clamp(animate(ui, response.id, "h", interactive && response.hovered), 0.0f, 1.0f);
    const float p = std::clamp(animate(ui, response.id, "p", interactive && response.held), 0.0f, 1.0f);
    if (interactive && response.hovered) set_cursor(ui, gui::CursorShape::Arrow);

    // Scale runs from 1 at rest to press_scale when fully pressed: with 0.96, a half press gives 1
    // - 0.04 * 0.5 = 0.98. The hover lift fades out as the press grows.
    const float w = 1.0f - (1.0f - t.press_scale) * p;
    const float lift = (1.0f - p) * t.control_lift * h;
    // Only the painted shape moves and shrinks. The click area stays at rect, so a press near the
    // edge does not lose the pointer as the button contracts.
    const Rect d = rect_around(center_x(rect), center_y(rect) + lift, rect.width() * w, rect.height() * w);
    // Busy wins over disabled here: the button keeps full strength so its spinner stays clear.
    const float e = (desc.enabled || desc.busy) ? 1.0f : kDisabledFade;
    const float clamped = std::clamp(t.roundness * kRadius, 0.0f, kMaxCornerRadius);
    float r = std::min(clamped, d.height() / 2);
    if (std::isnan(r)) r = clamped;
    r = std::round(r);

    // Primary leaves fill and border unset and Quiet leaves border unset; the painting below reads
    // them just for the kinds that set them. A new kind needs a fill here.
    Color32 fill, border, content;
    switch (desc.kind) {
        case ButtonKind::Secondary:
            // Hover is blended first and press over it, so a full press ends at 0.036 whatever the
            // hover, dimmer than the 0.048 at rest.
            fill = lerp_color(lerp_color(white(0.048f), white(0.078f), h), white(0.036f), p);
            border = lerp_color(white(0.062f), white(0.115f), h);
            content = lerp_color(t.text2, t.text, h);
            break;
        case ButtonKind::Primary: content = content_on_accent(t); break;
        case ButtonKind::Danger:
            fill = lerp_color(kit::contrasted(ui, color_with_alpha(kDangerRed, 0.10f)),
                              kit::contrasted(ui, color_with_alpha(kDangerRed, 0.17f)), h);
            border = lerp_color(kit::contrasted(ui, color_with_alpha(kDangerRed, 0.22f)),
                                kit::contrasted(ui, color_with_alpha(kDangerRed, 0.34f)), h);
            content = lerp_color(kit::contrasted(ui, opaque(kDangerText)), kit::contrasted(ui, opaque(kRedTextHover)), h);
            break;
        case ButtonKind::Quiet:
            fill = white(0.058f * h);
            content = lerp_color(t.text2, t.text, h);
            break;
    }

    float sheen = 0.0f;
    if (desc.kind == ButtonKind::Primary) {
        // Painted from back to front: shadow, glow, accent body, then the press or hover tint.
        paint_shadow(ui.painter(), d, r, 1.0f, 2.0f, 0.0f, Color32{0, 0, 0, kShadowAlpha});
        paint_accent_glow(ui.painter(), ui.theme, d, r, (kGlowBase + kGlowHover * h) * e);
        paint_accent_fill(ui.painter(), ui.theme, d, r, e);
        // Press replaces the hover tint instead of adding to it. A full press gives 0.12 * 255 =
        // 30.6, rounded to an alpha of 31.
        if (p > 0) {
            const auto a = std::uint8_t(std::lround(std::min(kPressOverlay * p, 1.0f) * 255.0f));
            kit::fill_rect(ui, d, r, Color32{0, 0, 0, a});
        } else if (h > 0) {
            kit::fill_rect(ui, d, r, white(kHoverOverlay * h));
        }
        sheen = kPrimarySheen;
    } else {
        kit::fill_rect(ui, d, r, kit::faded(fill, e));
        if (desc.kind == ButtonKind::Secondary || desc.kind == ButtonKind::Danger)
            kit::stroke_rect_inside(ui, d, r, kit::faded(border, e));
        sheen = kSheen + kSheenHover * h;
    }
    // Keeps the highlight on the straight part of the top edge, clear of the rounded corners: a
    // radius of 10 insets it by 10, a square corner by 4.
    const float inset = std::max(r, kSheenMinInset);
    kit::line(ui, d.min_x + inset, d.min_y + 1, d.max_x - inset, d.min_y + 1, kit::faded(white(sheen), e));

    const Measures m = measure(ui, desc);
    // Centres lead, label and trail as one block, so extra width from min_width is split evenly.
    // The content keeps its size during a press while the body shrinks around it.
    float x = center_x(d) - (m.lw + m.lead + m.trail) / 2;
    const float cy = center_y(d);
    const Color32 ink = kit::faded(content, e);
    if (desc.busy || desc.icon) {
        if (desc.busy) paint_accent_spinner(ui.gui, ui.painter(), ui.theme, x + m.icon / 2, cy, kSpinnerSize);
        else kit::paint_icon_at(ui, rect_from(x, cy - m.icon / 2, x + m.icon, cy + m.icon / 2), *desc.icon, m.icon, ink);
        x += m.icon + kIconGap;
    }
    if (m.lw > 0) {
        kit::paint_text_line(ui, x, cy, desc.label, label_font(desc), ink, m.lw + 1.0f);
        x += m.lw;
    }
    if (desc.trailing_icon) {
        const float left = x + kTrailGap;
        // The fade multiplies the one already in ink: on a disabled button the icon ends near 0.38
        // * 0.6 = 0.23 strength.
        kit::paint_icon_at(ui, rect_from(left, cy - kTrailSize / 2, left + kTrailSize, cy + kTrailSize / 2),
                           *desc.trailing_icon, kTrailSize, kit::faded(ink, kTrailFade));
    }
    if (desc.tooltip) attach_tooltip(ui, response, *desc.tooltip);
    // pill_button registers disabled and busy buttons for clicks too, so the clicks must be
    // removed here before the caller sees the response.
    if (!interactive) response.drop_clicks();
    return response;
}

}  // namespace nb
