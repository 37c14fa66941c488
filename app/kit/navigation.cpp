/*
 * Paints and senses the window's drag area, icon buttons, sidebar rows, section headers and chips.
 * Most of them follow one path: a rect is allocated or passed in, interact gives the input on it,
 * animate eases amounts such as hover under the widget's id, and colours and sizes are mixed from
 * those amounts. Results go back to the caller as a response or a flag; only the drag area acts by
 * itself, by asking the GUI to move or maximize the window. Where a small button lies on a header
 * or chip, it has an id derived from the parent's, so its input and fades stay separate.
 */
#include "app/kit/navigation.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "app/kit/draw.h"
#include "app/look/theme.h"

namespace nb {

namespace {

using kit::white;

constexpr float kPi = 3.14159265358979f;

// Icon buttons.
constexpr float kNavIconSize = 15.0f;
constexpr float kNavSmallIconSize = 14.0f;
constexpr float kIconPressScale = 0.92f;
constexpr float kIconDisabledFade = 0.32f;
constexpr float kActiveFill = 0.16f;
constexpr float kActiveFillHover = 0.22f;
constexpr float kNavHoverFill = 0.07f;
constexpr float kIconRadius = 9.0f;

// Sidebar rows.
constexpr float kRowMinHeight = 28.0f;
constexpr float kNavRowHeight = 33.0f;
constexpr float kNavRowRadius = 10.0f;
constexpr float kPressedFill = 0.03f;
constexpr float kRowHoverFill = 0.05f;
constexpr float kActiveHoverFill = 0.02f;
constexpr float kRowIconX = 16.0f;
constexpr float kDotGlowRadius = 9.0f;
constexpr float kDotGlowGrow = 3.0f;
constexpr float kDotGlowFade = 0.22f;
constexpr float kDotGlowFadeGrow = 0.3f;
constexpr float kDotDiameter = 7.5f;
constexpr float kCollapsedDotDiameter = 9.0f;
constexpr float kDotGrow = 0.15f;
constexpr float kDotHighlight = 0.16f;
constexpr float kDotHighlightShift = 0.15f;
constexpr std::uint8_t kDotHighlightAlpha = 0x5a;
constexpr float kRowIconSize = 16.0f;
constexpr float kBadgeTextSize = 10.5f;
// Both sides together, 6 each: a number 14 wide gets a badge 26 wide.
constexpr float kBadgePad = 12.0f;
constexpr float kLabelX = 34.0f;
constexpr float kNavLabelRightRoom = 12.0f;
constexpr float kNavLabelSize = 12.5f;
constexpr float kBadgeRight = 7.0f;
constexpr float kBadgeHalfHeight = 9.0f;
constexpr float kBadgeRadius = 9.0f;
constexpr float kBadgeIdle = 0.055f;
constexpr float kBadgeHover = 0.03f;
constexpr float kBadgeActive = 0.22f;

// Section headers.
constexpr float kNavHeaderHeight = 26.0f;
constexpr float kCollapsedHeaderHeight = 14.0f;
constexpr float kCollapsedLineHalf = 9.0f;
constexpr float kLineAlpha = 0.062f;
constexpr float kChevronX = 11.5f;
constexpr float kNavChevronSize = 9.0f;
constexpr float kTitleX = 21.0f;
constexpr float kTitleSize = 10.0f;
constexpr float kAddSize = 18.0f;
constexpr float kAddInset = 16.0f;
constexpr float kAddFill = 0.07f;
constexpr float kAddRadius = 4.0f;
constexpr float kAddIconSize = 12.0f;
constexpr const char* kAddTooltip = "New collection";
constexpr const char* kHairSpace = "\xE2\x80\x8A";  // U+200A

// Chips.
constexpr float kChipTextSize = 11.5f;
// Has to equal kChipPad + kChipIconAdvance (9 + 16): chip_width sizes the chip with this value,
// while chip places the label with the other two.
constexpr float kChipLeadIcon = 25.0f;
constexpr float kChipLeadPlain = 9.0f;
// The close button spans 22 to 7 from the right edge (14.5 ± 7.5), so 27 leaves 5 between label
// and button.
constexpr float kChipTrailClose = 27.0f;
constexpr float kChipTrailPlain = 9.0f;
constexpr float kChipHeight = 24.0f;
constexpr float kChipRadius = 12.0f;
constexpr float kChipFill = 0.14f;
constexpr float kChipBorder = 0.32f;
constexpr float kChipPad = 9.0f;
constexpr float kChipIconSize = 11.0f;
constexpr float kChipIconAdvance = 16.0f;
constexpr float kCloseSize = 15.0f;
constexpr float kCloseInset = 14.5f;
constexpr float kCloseFill = 0.2f;
constexpr float kCloseRadius = 7.5f;
constexpr float kCloseIconSize = 10.0f;
constexpr float kCloseFade = 0.7f;
constexpr float kCloseFadeHover = 0.3f;

// Scales a base radius by the theme's roundness. Callers pass a cap tied to the shape, so a
// rounder theme can't push the corner past it. Roundness 0.5 on base 9 gives 4.5, which rounds to
// 5.
float radius_of(float roundness, float base, float cap) {
    return std::round(std::min(std::clamp(roundness * base, 0.0f, kMaxCornerRadius), cap));
}

// The accent as a colour for icons and text, replaced by the text colour when it is too dark to
// read.
Color32 accent_ink(const Ui& ui) { return kit::accent_is_dark(ui) ? ui.theme.text : ui.theme.accent; }

// Rotates the vertices added since `first` by `angle` radians about (cx, cy).
void rotate_since(ImDrawList* dl, int first, float cx, float cy, float angle) {
    // With y growing downwards a positive angle turns clockwise: at a quarter turn the offset (1,
    // 0) becomes (0, 1), so what pointed right points down.
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImVec2& p = dl->VtxBuffer[i].pos;
        const float x = p.x - cx, y = p.y - cy;
        p = ImVec2(cx + x * c - y * s, cy + x * s + y * c);
    }
}

}  // namespace

// An unknown state counts as not maximized, so both none and false ask for maximizing and only
// true asks for restoring.
bool should_maximize(std::optional<bool> maximized) { return !maximized.value_or(false); }

void window_drag_area(Ui& ui, const Rect& rect, WidgetId id) {
    const Response r = interact(ui, id, rect, Sense::ClickAndDrag);
    // Asked once, as the drag starts, not on each frame of it.
    if (r.drag_started) ui.gui.request_window_move();
    if (r.double_clicked) ui.gui.request_maximized(should_maximize(ui.gui.maximized));
}

// Takes its rect from the caller and allocates nothing, so the caller has to reserve the space. A
// disabled button still senses the pointer but neither lights up nor shrinks.
Response icon_button_at(Ui& ui, const IconButtonSpec& desc, const Rect& rect, WidgetId id) {
    const Theme& t = ui.theme;
    Response r = interact(ui, id, rect, Sense::Click);
    const float h = animate(ui, id, "h", r.hovered && desc.enabled);
    // Only the drawing shrinks while held; the sensed rect stays whole, so a press near the edge
    // doesn't slip off the button. A 30-wide button is drawn 27.6 wide.
    const Rect d = scale_rect(rect, desc.enabled && r.held ? kIconPressScale : 1.0f);
    const float e = desc.enabled ? 1.0f : kIconDisabledFade;
    Color32 fill, ink;
    // An unset active counts as off. An active button ignores desc.color and uses the accent ink.
    if (desc.active.value_or(false)) {
        fill = lerp_color(accent_tint(t.contrast, t.accent_rgb, kActiveFill),
                          accent_tint(t.contrast, t.accent_rgb, kActiveFillHover), h);
        ink = lerp_color(accent_ink(ui), t.text, h);
    } else {
        fill = white(kNavHoverFill * h);
        ink = desc.color ? *desc.color : lerp_color(t.text3, t.text, h);
    }
    kit::fill_rect(ui, d, radius_of(t.roundness, kIconRadius, d.height() / 2), kit::faded(fill, e));
    kit::paint_icon_at(ui, d, desc.icon, desc.size.value_or(desc.small ? kNavSmallIconSize : kNavIconSize),
                       kit::faded(ink, e));
    attach_tooltip(ui, r, desc.tooltip);
    // Comes last, so a disabled button keeps its hover and tooltip and loses only its clicks.
    if (!desc.enabled) r.drop_clicks();
    return r;
}

Response sidebar_item(Ui& ui, WidgetId id, const SidebarIcon& icon, std::string_view label, std::int64_t count,
                      bool active, bool collapsed) {
    const Theme& t = ui.theme;
    // Density 1 gives 33; density 0.8 gives 26.4, rounded to 26 and then raised to the minimum of
    // 28.
    const float height = std::max(kRowMinHeight, std::round(t.density * kNavRowHeight));
    const Rect r = allocate(ui, available_width(), height);
    const Response resp = interact(ui, id, r, Sense::Click);
    const float h = animate(ui, id, "h", resp.hovered);
    const float radius = std::min(std::clamp(t.roundness * kNavRowRadius, 0.0f, kMaxCornerRadius), height / 2);
    const float cy = center_y(r);

    // Holding replaces the hover fill instead of adding to it, so a fully hovered row drops from
    // 0.05 to 0.03 when pressed. An active row shows only a faint extra fill on hover.
    if (!active) kit::fill_rect(ui, r, radius, resp.held ? white(kPressedFill) : white(kRowHoverFill * h));
    else if (h > 0) kit::fill_rect(ui, r, radius, white(kActiveHoverFill * h));

    const float ix = collapsed ? center_x(r) : r.min_x + kRowIconX;
    if (!icon.icon) {
        // An active row shows its dot at full size and glow at once; other rows grow towards that
        // with hover.
        const float e = active ? 1.0f : h;
        paint_radial_glow(ui.painter(), ix, cy, kDotGlowGrow * e + kDotGlowRadius,
                               kit::faded(icon.dot, kDotGlowFadeGrow * e + kDotGlowFade));
        // The dot's diameter: 7.5 grows to 8.625 at e = 1, and the collapsed 9 to 10.35. The
        // highlight below is measured from it, so it scales along.
        const float j = (1.0f + kDotGrow * e) * (collapsed ? kCollapsedDotDiameter : kDotDiameter);
        ui.painter()->AddCircleFilled(ImVec2(ix, cy), j / 2, icon.dot.word());
        const Color32 shine{kDotHighlightAlpha, kDotHighlightAlpha, kDotHighlightAlpha, kDotHighlightAlpha};
        // Moved up and left by 0.15 of the diameter each way, about 0.21 in all; with its radius
        // of 0.16 it reaches 0.37 from the centre and so stays within the dot's 0.5.
        ui.painter()->AddCircleFilled(ImVec2(ix - kDotHighlightShift * j, cy - kDotHighlightShift * j),
                                      kDotHighlight * j, shine.word());
    } else {
        // The flag puts in the solid heart whatever icon was given, so it suits only a row whose
        // icon is the heart.
        const Icon shown = active && icon.solid_when_active ? Icon::HeartSolid : *icon.icon;
        kit::paint_icon_at(ui, rect_around(ix, cy, kRowIconSize, kRowIconSize), shown, kRowIconSize,
                           active ? accent_ink(ui) : lerp_color(t.text3, t.text2, h));
    }
    // A collapsed row has no room for text: the label moves to the tooltip and the count is not
    // shown.
    if (collapsed) {
        attach_tooltip(ui, resp, label);
        return resp;
    }
    const std::string number = std::to_string(count);
    // Zero and negative counts get no badge, and the width of 0 gives its room to the label.
    const float bw = count >= 1 ? kit::text_width(ui, number, semibold(kBadgeTextSize)) + kBadgePad : 0.0f;
    const float lx = r.min_x + kLabelX;
    // The label's room ends 12 plus the badge width from the right edge, while the badge starts at
    // 7 plus its width, so 5 stays free between them.
    kit::paint_text_line(ui, lx, cy, label, active ? semibold(kNavLabelSize) : medium(kNavLabelSize),
                         active ? t.text : lerp_color(t.text2, t.text, h), r.max_x - kNavLabelRightRoom - lx - bw);
    if (count >= 1) {
        const Rect badge = rect_from(r.max_x - kBadgeRight - bw, cy - kBadgeHalfHeight, r.max_x - kBadgeRight,
                                     cy + kBadgeHalfHeight);
        kit::fill_rect(ui, badge, radius_of(t.roundness, kBadgeRadius, kBadgeRadius),
                       active ? accent_tint(t.contrast, t.accent_rgb, kBadgeActive)
                              : white(kBadgeHover * h + kBadgeIdle));
        // Takes the padding off again to get the measured text width, which centres the number in
        // the badge. The extra unit of room below keeps rounding from cutting it.
        const float tw = bw - kBadgePad;
        kit::paint_text_line(ui, center_x(badge) - tw / 2, cy, number, semibold(kBadgeTextSize),
                             active ? t.text : lerp_color(t.text3, t.text2, h), tw + 1.0f);
    }
    return resp;
}

// Upper-cases the title and puts a hair space between characters, as letter spacing. An empty
// title gives an empty string.
std::string spaced_caps(std::string_view title) {
    std::string out;
    for (std::size_t i = 0; i < title.size();) {
        // Steps over UTF-8 continuation bytes, so a character of several bytes is copied whole and
        // never split by a hair space. Only single-byte characters are upper-cased; the others
        // keep their case.
        std::size_t next = i + 1;
        while (next < title.size() && (static_cast<unsigned char>(title[next]) & 0xC0) == 0x80) ++next;
        if (next == i + 1) out += char(std::toupper(static_cast<unsigned char>(title[i])));
        else out.append(title.substr(i, next - i));
        out += kHairSpace;
        i = next;
    }
    // Trailing white space goes, the last hair space with it.
    for (bool trimmed = true; trimmed;) {
        // Repeats because the two kinds alternate at the end: "Ab " has become A, hair, B, hair,
        // space, hair, and takes three rounds to get back to A, hair, B.
        trimmed = false;
        const std::size_t hair = std::char_traits<char>::length(kHairSpace);
        if (out.size() >= hair && out.compare(out.size() - hair, hair, kHairSpace) == 0) {
            out.resize(out.size() - hair);
            trimmed = true;
        } else if (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) {
            out.pop_back();
            trimmed = true;
        }
    }
    return out;
}

// One click area with a smaller add button on it. The result tells which of the two was used,
// never both.
SectionHeaderClicks collapsible_section_header(Ui& ui, WidgetId id, std::string_view title, bool open, bool collapsed,
                                               bool with_add) {
    const Theme& t = ui.theme;
    const Rect r = allocate(ui, available_width(), collapsed ? kCollapsedHeaderHeight : kNavHeaderHeight);
    const Response resp = interact(ui, id, r, Sense::Click);
    const float cy = center_y(r);
    SectionHeaderClicks out;
    // In the collapsed sidebar the header is just a short line that can still be clicked to
    // toggle; it returns before the add button, so add stays false.
    if (collapsed) {
        kit::line(ui, center_x(r) - kCollapsedLineHalf, cy, center_x(r) + kCollapsedLineHalf, cy, white(kLineAlpha));
        out.toggled = resp.clicked_or_activated();
        return out;
    }
    const float h = animate(ui, id, "h", resp.hovered);
    const Color32 ink = lerp_color(t.text4, t.text3, h);
    const float o = animate(ui, id, "open", open, kOpenTime);

    ImDrawList* dl = ui.painter();
    // Marks where the chevron's vertices begin. The rotation turns everything added after this
    // point, so it has to run before the title is painted.
    const int first = dl->VtxBuffer.Size;
    const float chevron_x = r.min_x + kChevronX;
    kit::paint_icon_at(ui, rect_around(chevron_x, cy, kNavChevronSize, kNavChevronSize), Icon::ChevronRight, kNavChevronSize, ink);
    // o runs from 0 (closed, pointing right) to 1 (open, a quarter turn, pointing down); halfway
    // through the fade the chevron stands at 45 degrees.
    rotate_since(dl, first, chevron_x, cy, o * kPi / 2);
    kit::paint_text_line(ui, r.min_x + kTitleX, cy, spaced_caps(title), bold(kTitleSize), ink,
                         r.max_x - r.min_x - kTitleX);

    if (with_add) {
        const WidgetId add_id = gui::widget_id(id, "add");
        const Rect add = rect_around(r.max_x - kAddInset, cy, kAddSize, kAddSize);
        const Response add_resp = interact(ui, add_id, add, Sense::Click);
        attach_tooltip(ui, add_resp, kAddTooltip);
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const Response& p = add_resp;
        // True with the pointer anywhere in the current window from the header's top downwards,
        // not just on the header, so the plus shows while the pointer is over the section's rows.
        // The flag keeps this true while another item is held down.
        const bool in_area = p.has_pointer && window->Rect().Contains(ImVec2(p.pointer_x, p.pointer_y)) &&
                             p.pointer_y >= r.min_y && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        const float vis = animate(ui, id, "addvis", in_area || add_resp.hovered);
        const float ah = animate(ui, id, "addh", add_resp.hovered);
        kit::fill_rect(ui, add, kAddRadius, white(kAddFill * ah));
        kit::paint_icon_at(ui, add, Icon::Plus, kAddIconSize, kit::faded(lerp_color(t.text4, t.text, ah), vis));
        out.add = add_resp.clicked_or_activated();
    }
    // The add button lies within the header's rect, so its click is taken out here; otherwise
    // adding could also fold the section.
    out.toggled = resp.clicked_or_activated() && !out.add;
    return out;
}

// The full width chip will take, for callers that lay chips out before drawing them. With an icon,
// a label 40 wide and a close button it is 25 + 40 + 27 = 92.
float chip_width(Ui& ui, std::optional<Icon> icon, std::string_view label, bool closable, float max_label_width) {
    const float lw = std::min(kit::text_width(ui, label, medium(kChipTextSize)), max_label_width);
    return (icon ? kChipLeadIcon : kChipLeadPlain) + lw + (closable ? kChipTrailClose : kChipTrailPlain);
}

bool chip(Ui& ui, WidgetId id, std::optional<Icon> icon, std::string_view label, bool closable, float max_label_width) {
    const Theme& t = ui.theme;
    // Measured and limited just as in chip_width, so the label fills exactly the room the chip was
    // given for it.
    const float lw = std::min(kit::text_width(ui, label, medium(kChipTextSize)), max_label_width);
    const float width = chip_width(ui, icon, label, closable, max_label_width);
    const Rect r = allocate(ui, width, kChipHeight);
    const float radius = radius_of(t.roundness, kChipRadius, kChipRadius);
    kit::fill_rect(ui, r, radius, accent_tint(t.contrast, t.accent_rgb, kChipFill));
    kit::stroke_rect_inside(ui, r, radius, accent_tint(t.contrast, t.accent_rgb, kChipBorder));
    const Color32 ink = accent_ink(ui);
    float x = r.min_x + kChipPad;
    const float cy = center_y(r);
    if (icon) {
        kit::paint_icon_at(ui, rect_from(x, cy - kChipIconSize / 2, x + kChipIconSize, cy + kChipIconSize / 2), *icon,
                           kChipIconSize, ink);
        x += kChipIconAdvance;
    }
    kit::paint_text_line(ui, x, cy, label, medium(kChipTextSize), ink, lw + 1.0f);
    // The chip's body senses nothing; without a close button there is no input to report.
    if (!closable) return false;
    const WidgetId close_id = gui::widget_id(id, "x");
    const Rect close = rect_around(r.max_x - kCloseInset, cy, kCloseSize, kCloseSize);
    const Response resp = interact(ui, close_id, close, Sense::Click);
    const float c = animate(ui, close_id, "h", resp.hovered);
    kit::fill_rect(ui, close, radius_of(t.roundness, kCloseRadius, kCloseRadius),
                   accent_tint(t.contrast, t.accent_rgb, kCloseFill * c));
    // The cross is drawn at 0.7 strength at rest and reaches 1.0 at full hover.
    kit::paint_icon_at(ui, close, Icon::Close, kCloseIconSize, kit::faded(ink, kCloseFade + kCloseFadeHover * c));
    return resp.clicked_or_activated();
}

}  // namespace nb
