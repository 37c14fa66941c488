/*
 * Paints menu rows, the separators between them and the dropdown button, and turns icon text into
 * what a row's icon slot shows. A row allocates its rect, senses input on it, paints from that
 * result and hands the response back without acting on it. The dropdown builds on the rows: its
 * button toggles a popup holding one row per option, and the chosen key travels back as the return
 * value. Nothing is stored here between frames; hover fades and the popup are reached again
 * through widget ids.
 */
#include "app/kit/menus.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/look/theme.h"

namespace nb {

namespace {

using gui::FontFamily;


// Menu rows.
constexpr float kRowMinWidth = 180.0f;
constexpr float kMenuRowHeight = 28.0f;
constexpr float kMenuRowRadius = 8.0f;
constexpr float kDangerHoverAlpha = 0.14f;
constexpr float kAccentHoverAlpha = 0.16f;
constexpr float kRowPadLeft = 9.0f;
constexpr float kIconSlot = 15.0f;
constexpr float kMenuIconSize = 14.0f;
// Larger than the 15 slot, so 9 stays free between icon and label: the label starts 33 from the
// row's left edge with an icon (9 + 24) and 9 without.
constexpr float kIconAdvance = 24.0f;
constexpr float kDotRadius = 3.5f;
constexpr float kMenuLabelSize = 12.5f;
// Keeps the label clear of the check mark, whose box spans 20.5 to 7.5 from the right edge (14 ±
// 6.5); the label ends 3.5 before it.
constexpr float kMenuLabelRightRoom = 24.0f;
constexpr float kCheckInset = 14.0f;
constexpr float kCheckSize = 13.0f;

// The separator.
constexpr float kSeparatorHeight = 9.0f;
constexpr float kSeparatorInset = 6.0f;
constexpr float kSeparatorAlpha = 0.062f;

// The dropdown button.
constexpr float kDropdownHeight = 32.0f;
constexpr float kDropdownRadius = 10.0f;
constexpr float kDropdownMaxRadius = 16.0f;
constexpr float kHighlightFill = 0.14f;
constexpr float kHighlightBorder = 0.34f;
constexpr float kIdleFill = 0.048f;
constexpr float kMenuHoverFill = 0.078f;
constexpr float kIdleBorder = 0.062f;
constexpr float kHoverBorder = 0.115f;
constexpr float kSheenAlpha = 0.05f;
constexpr float kMenuSheenMinInset = 4.0f;
constexpr float kTextInset = 10.0f;
// The text starts 10 in and may run for the width less 36, so it ends 26 from the right edge; the
// chevron begins at 21 (15 + 6).
constexpr float kTextRoom = 36.0f;
constexpr float kChevronInset = 15.0f;
constexpr float kMenuChevronSize = 12.0f;
constexpr float kPopupMinWidth = 150.0f;

}  // namespace

// The dot flag is set whatever the hex text holds; when no colour comes of it, menu_item draws the
// dot in text3.
MenuIcon MenuIcon::color_dot(std::string_view hex) { return MenuIcon{std::nullopt, true, parse_hex_color(hex)}; }

// The dot prefix is tested first, so nothing after "dot:" is ever looked up as an icon name.
std::optional<MenuIcon> menu_icon_from_text(std::string_view text) {
    constexpr std::string_view kDot = "dot:", kSolid = ":solid";
    if (text.substr(0, kDot.size()) == kDot) return MenuIcon::color_dot(text.substr(kDot.size()));
    // The suffix must leave something before it: "heart:solid" becomes "heart", while a bare
    // ":solid" stays whole and is looked up as it is.
    if (text.size() > kSolid.size() && text.substr(text.size() - kSolid.size()) == kSolid)
        text = text.substr(0, text.size() - kSolid.size());
    for (Icon icon : all_icons()) {
        if (icon_name(icon) == text) return MenuIcon::named(icon);
    }
    return std::nullopt;
}

Response menu_item(Ui& ui, const std::optional<MenuIcon>& icon, std::string_view label, bool checked,
                   bool destructive) {
    const Theme& t = ui.theme;
    // The id comes from the label, so rows with equal labels need separate ID scopes around them,
    // as dropdown gives its rows.
    const WidgetId id = scoped_id(label);
    const Rect r = allocate(ui, std::max(available_width(), kRowMinWidth), kMenuRowHeight);
    Response resp = interact(ui, id, r, Sense::Click);
    // Keyboard focus lights the row just as the pointer does, so a row reached by keys is visible.
    const float h = animate(ui, id, "h", resp.hovered || resp.has_focus);

    const float radius = std::round(std::clamp(t.roundness * kMenuRowRadius, 0.0f, kMaxCornerRadius));
    // The alpha scales with h, so the background is fully transparent at rest; a destructive row
    // halfway through the fade has alpha 0.07.
    const Color32 bg = destructive ? kit::contrasted(ui, color_with_alpha(kDangerRed, kDangerHoverAlpha * h))
                                   : accent_tint(t.contrast, t.accent_rgb, kAccentHoverAlpha * h);
    kit::fill_rect(ui, r, radius, bg);

    float x = r.min_x + kRowPadLeft;
    const float cy = center_y(r);
    if (icon) {
        const Rect slot = rect_from(x, cy - kIconSlot / 2, x + kIconSlot, cy + kIconSlot / 2);
        // A dot wins over an icon. With neither set the slot stays blank, but the label still
        // moves over and lines up with rows that have one.
        if (icon->dot) {
            const Color32 dot = icon->dot_color ? kit::contrasted(ui, opaque(*icon->dot_color)) : t.text3;
            ui.painter()->AddCircleFilled(ImVec2(center_x(slot), center_y(slot)), kDotRadius, dot.word());
        } else if (icon->icon) {
            kit::paint_icon_at(ui, slot, *icon->icon, kMenuIconSize, lerp_color(t.text3, t.text2, h));
        }
        x += kIconAdvance;
    }
    const Color32 text = destructive ? kit::contrasted(ui, opaque(kDangerText)) : t.text;
    kit::paint_text_line(ui, x, cy, label, proportional(kMenuLabelSize), text,
                         r.max_x - x - kMenuLabelRightRoom);
    if (checked) {
        // A dark accent would be hard to make out on the menu, so the mark takes the text colour
        // then.
        const Color32 mark = kit::accent_is_dark(ui) ? t.text : t.accent;
        kit::paint_icon_at(ui, rect_around(r.max_x - kCheckInset, cy, kCheckSize, kCheckSize), Icon::Check, kCheckSize,
                           mark);
    }
    return resp;
}

void menu_separator(Ui& ui) {
    const Rect r = allocate(ui, available_width(), kSeparatorHeight);
    const float cy = center_y(r);
    kit::line(ui, r.min_x + kSeparatorInset, cy, r.max_x - kSeparatorInset, cy, kit::white(kSeparatorAlpha));
}

std::optional<std::string> dropdown(Ui& ui, WidgetId id, const std::vector<DropdownOption>& options,
                                    std::string_view current, bool highlighted, float width) {
    const Theme& t = ui.theme;
    // Starts as the key itself, which remains when no option matches. With duplicate keys the
    // first label wins.
    std::string_view shown = current;
    for (const auto& o : options) {
        if (o.key == current) {
            shown = o.label;
            break;
        }
    }
    const Rect r = allocate(ui, width, kDropdownHeight);
    const Response resp = interact(ui, id, r, Sense::Click);
    const float h = animate(ui, id, "h", resp.hovered);

    // A highlighted button ignores h and looks the same under the pointer; only the plain one
    // fades between idle and hover colours.
    Color32 fill, border, text;
    if (highlighted) {
        fill = accent_tint(t.contrast, t.accent_rgb, kHighlightFill);
        border = accent_tint(t.contrast, t.accent_rgb, kHighlightBorder);
        text = t.text;
    } else {
        fill = lerp_color(kit::white(kIdleFill), kit::white(kMenuHoverFill), h);
        border = lerp_color(kit::white(kIdleBorder), kit::white(kHoverBorder), h);
        text = lerp_color(t.text2, t.text, h);
    }
    // The cap of 16 is half the button's height, so high roundness ends in a pill shape.
    const float radius = std::round(std::min(std::clamp(t.roundness * kDropdownRadius, 0.0f, kMaxCornerRadius),
                                             kDropdownMaxRadius));
    kit::fill_rect(ui, r, radius, fill);
    kit::stroke_rect_inside(ui, r, radius, border);
    // The sheen keeps clear of the rounded corners by the uncapped radius, and by at least 4 when
    // roundness is 0.
    const float m = std::max(std::clamp(t.roundness * kDropdownRadius, 0.0f, kMaxCornerRadius), kMenuSheenMinInset);
    kit::line(ui, r.min_x + m, r.min_y + 1, r.max_x - m, r.min_y + 1, kit::white(kSheenAlpha));
    const float cy = center_y(r);
    kit::paint_text_line(ui, r.min_x + kTextInset, cy, shown, proportional(kMenuLabelSize), text,
                         width - kTextRoom);
    kit::paint_icon_at(ui, rect_around(r.max_x - kChevronInset, cy, kMenuChevronSize, kMenuChevronSize), Icon::ChevronDown,
                       kMenuChevronSize, t.text4);

    // Derived from the button's id, so each dropdown toggles its own popup.
    const WidgetId popup = gui::widget_id(id, "popup");
    if (resp.clicked_or_activated()) toggle_popup(ui, popup, r);
    std::optional<std::string> chosen;
    if (begin_popup_below(ui, popup, r, std::max(width, kPopupMinWidth), menu_frame(t.contrast, t.roundness))) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The index keeps options with the same label apart, since menu_item makes its id from
            // the label.
            ImGui::PushID(int(i));
            if (menu_item(ui, std::nullopt, options[i].label, options[i].key == current, false).clicked_or_activated())
                chosen = options[i].key;
            ImGui::PopID();
        }
        // Closing waits until all rows are drawn and the popup is ended; a choice inside the loop
        // is only noted.
        end_popup(ui);
        if (chosen) close_popup(ui, popup);
    }
    // Choosing the option that is already current reports its key too, so the caller can't take a
    // value as a change.
    return chosen;
}

}  // namespace nb
