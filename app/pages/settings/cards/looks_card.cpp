/*
 * Draws a grid of look cards and, under it, a button row, then turns clicks into changes of the
 * settings. Each frame asks active_look which card to mark, so the mark follows the current
 * settings rather than the last click. The cards and buttons only report clicks; pick_look,
 * surprise_look and undo_look do the changing. Those calls wait until the grid or the row is
 * drawn, so the settings and theme don't change halfway through either one.
 */
#include "app/pages/settings/cards/looks_card.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/text.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/cards/look_rules.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/particles.h"
#include "app/paint/shadows.h"

namespace nb {

namespace {

constexpr float kWideGrid = 700.0f;
constexpr float kGap = 12.0f;
constexpr float kCardHeight = 154.0f;
// The picture sits 6 px inside the card, so it ends 104 px down and leaves 50 px of the 154 px
// card for the name and description.
constexpr float kPreviewHeight = 98.0f;
constexpr float kButtonRowGap = 14.0f;
constexpr float kButtonRowHeight = 32.0f;
constexpr float kAfterRow = 8.0f;
// Stands in for any colour of the picture whose text doesn't parse, accents included; the card's
// own glow falls back to kFallbackAccent instead.
constexpr Rgb kUnparsedBackdrop{20, 20, 24};
constexpr Rgb kFallbackAccent{0x0A, 0x84, 0xFF};
constexpr std::array<float, 7> kBarHeights = {0.35f, 0.7f, 1.0f, 0.9f, 0.6f, 0.4f, 0.75f};
constexpr const char* kNote = "Looks change appearance only \u2014 your library and layout stay put.";

Color32 white(float a) { return color_with_alpha(kWhite, a); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
// Scales a base radius k by the theme's roundness r and keeps it within 0 to 60 px: 16 at
// roundness 0.5 gives 8, at 4 it gives 60 instead of 64.
float radius_of(float r, float k) { return std::min(std::max(k * r, 0.0f), 60.0f); }
ImVec2 v2(float x, float y) { return ImVec2(x, y); }

Rgb parsed_or(std::string_view text, Rgb fallback) { return parse_hex_color(text).value_or(fallback); }

// The turned hue is passed on unwrapped, so hsv_to_rgb has to accept sums beyond a full circle,
// such as 350 + 40 = 390.
Rgb turn_hue(Rgb c, float degrees) {
    const Hsv hsv = rgb_to_hsv(c);
    return hsv_to_rgb(hsv.h + degrees, hsv.s, hsv.v);
}

void fill(ImDrawList* p, const Rect& r, Color32 c, float radius) {
    p->AddRectFilled(v2(r.min_x, r.min_y), v2(r.max_x, r.max_y), c.word(), radius);
}

// The small picture of a look: its backdrop, a sidebar, a header and three cards.
void paint_look_preview(ImDrawList* p, const LookPreset& look, const Rect& panel, float r) {
    // The colours come from the look's own texts, not from the current theme, so a card shows its
    // look whichever one is in use.
    const Rgb accent = parsed_or(look.accent, kUnparsedBackdrop);
    const Rgb partner = parsed_or(look.accent_secondary, kUnparsedBackdrop);
    paint_gradient_rect(p, panel, radius_of(r, 12.0f), 160.0f, opaque(parsed_or(look.backdrop_from, kUnparsedBackdrop)),
                        opaque(parsed_or(look.backdrop_to, kUnparsedBackdrop)));
    // The clip is intersected with the one already set, so a half-scrolled picture stays inside
    // its surroundings. It must be matched by the PopClipRect at the end; a return in between
    // would leave later drawing clipped to this panel.
    p->PushClipRect(v2(panel.min_x, panel.min_y), v2(panel.max_x, panel.max_y), true);
    const float pw = panel.width();
    paint_glow_clipped(p, panel.max_x - 0.2f * pw, panel.min_y + 6.0f, 0.6f * pw, color_with_alpha(partner, 0.22f),
                       panel, radius_of(r, 12.0f));
    paint_glow_clipped(p, panel.min_x + 0.25f * pw, panel.max_y, 0.5f * pw, color_with_alpha(accent, 0.18f), panel,
                       radius_of(r, 12.0f));

    const float small_r = std::round(radius_of(r, 6.0f));
    // Takes 22% of the panel's width inside a 6 px margin. The content to its right is measured
    // from this rectangle, so a change here moves the header and the cards too.
    const Rect sidebar = rect_from(panel.min_x + 6.0f, panel.min_y + 6.0f, panel.min_x + 6.0f + 0.22f * pw, panel.max_y - 6.0f);
    fill(p, sidebar, white(0.06f), small_r);
    for (int k = 0; k < 4; ++k) {
        const float y = sidebar.min_y + 10.0f + 9.0f * float(k);
        // The first row stands for the selected entry: a wider accent gradient that reaches 2 px
        // beyond its line on the left, top and bottom. The other three are plain bars.
        if (k == 0) {
            paint_gradient_rect(p, rect_from(sidebar.min_x + 3.0f, y - 2.0f, sidebar.min_x + 5.0f + 0.75f * sidebar.width() + 2.0f, y + 6.0f),
                                3.0f, 90.0f, color_with_alpha(accent, 0.6f), color_with_alpha(partner, 0.35f));
        } else {
            fill(p, rect_from(sidebar.min_x + 5.0f, y, sidebar.min_x + 5.0f + 0.55f * sidebar.width(), y + 4.0f), white(0.16f), 2.0f);
        }
    }
    const float content_left = sidebar.max_x + 6.0f, content_right = panel.max_x - 6.0f;
    const float content_w = content_right - content_left;
    paint_gradient_rect(p, rect_from(content_right - 26.0f, panel.min_y + 8.0f, content_right, panel.min_y + 17.0f), 4.5f,
                        90.0f, opaque(accent), opaque(partner));
    fill(p, rect_from(content_left + 1.0f, panel.min_y + 8.0f, content_left + 1.0f + 0.32f * content_w, panel.min_y + 16.0f),
         white(0.55f), 3.0f);

    // Three cards with two 4 px gaps fill the content width. For a 300 px panel the sidebar takes
    // 66, the content 216, and each card (216 - 8) / 3 = 69.3 px.
    const float card_w = (content_w - 8.0f) / 3.0f;
    const std::array<Rgb, 3> colours = {accent, turn_hue(accent, 40.0f), partner};
    for (int k = 0; k < 3; ++k) {
        const float left = content_left + float(k) * (card_w + 4.0f);
        const Rect card = rect_from(left, panel.min_y + 24.0f, left + card_w, panel.max_y - 6.0f);
        fill(p, card, white(0.05f), small_r);
        const Rect art = rect_from(card.min_x + 2.5f, card.min_y + 2.5f, card.max_x - 2.5f, card.min_y + 0.62f * card.height());
        paint_gradient_rect(p, art, radius_of(r, 4.5f), 160.0f, color_with_alpha(colours[k], 0.55f),
                            color_with_alpha(turn_hue(colours[k], 30.0f), 0.18f));
        const float middle = center_y(art);
        for (std::size_t j = 0; j < kBarHeights.size(); ++j) {
            // Seven bars span six steps, so the first and last stand 4 px inside the artwork's
            // edges. The divisor 6 is kBarHeights.size() - 1 and has to change with the array.
            const float x = art.min_x + 4.0f + float(j) * (art.width() - 8.0f) / 6.0f;
            const float h = kBarHeights[j] * art.height() * 0.6f;
            fill(p, rect_from(x - 0.75f, middle - h / 2.0f, x + 0.75f, middle + h / 2.0f), white(0.7f), 1.0f);
        }
        fill(p, rect_from(card.min_x + 3.0f, art.max_y + 4.0f, card.min_x + 3.0f + 0.7f * card.width(), art.max_y + 7.0f),
             white(0.4f), 2.0f);
    }
    p->PopClipRect();
}

// One look card; gives true when it was clicked.
bool look_card(App& app, Ui& ui, const LookPreset& look, const Rect& cell, bool active) {
    const Theme& theme = ui.theme;
    const float r = theme.roundness;
    // The id is built from the look's id text, not its position, so each card keeps its own hover
    // animation and clicks if the looks are reordered.
    const WidgetId id = gui::widget_id(scoped_id("look"), look.id);
    // Clicks and hover are tested against the resting cell, not the raised card. Otherwise a
    // pointer on the bottom edge would lose the card as it rises, and the card would flicker up
    // and down.
    const Response response = interact(ui, id, cell, Sense::Click);
    log_control(ui, "look-" + std::string(look.id), cell);
    // Hover progress from 0 to 1, which drives the 2 px rise, the shadows, the fill and the border
    // together. The clamp keeps the alphas and offsets below within their two end values.
    const float t = std::clamp(animate(ui, id, "h", response.hovered, 0.16f), 0.0f, 1.0f);
    ImDrawList* p = ui.painter();
    const Rect card = rect_from(cell.min_x, cell.min_y - 2.0f * t, cell.max_x, cell.max_y - 2.0f * t);
    const Rgb glow = parsed_or(look.accent, kFallbackAccent);
    const float card_r = radius_of(r, 16.0f);
    paint_shadow(p, card, card_r, 6.0f + 6.0f * t, 18.0f + 14.0f * t, 0.0f,
                 color_with_alpha(kBlack, std::clamp(0.25f + 0.15f * t, 0.0f, 1.0f)));
    // An active card glows at full strength without hover; the others fade in with t. At t = 0.5
    // and accent_glow 0.6 an inactive card gets 0.175 × 1.0, an active one 0.35.
    if (active || t > 0.0f)
        paint_shadow(p, card, card_r, 6.0f, 26.0f, 0.0f,
                     color_with_alpha(glow, (active ? 0.35f : 0.35f * t) * (theme.accent_glow + 0.4f)));
    fill(p, card, white(lerp(0.035f, 0.06f, t)), std::round(card_r));

    const Rect panel = rect_from(card.min_x + 6.0f, card.min_y + 6.0f, card.max_x - 6.0f, card.min_y + 6.0f + kPreviewHeight);
    paint_look_preview(p, look, panel, r);

    if (active) {
        // The outline is inset by half its thickness, 0.75 for 1.5 px and 0.5 for 1 px below, so
        // the stroke stays within the card.
        p->AddRect(v2(card.min_x + 0.75f, card.min_y + 0.75f), v2(card.max_x - 0.75f, card.max_y - 0.75f),
                   color_with_alpha(glow, 0.9f).word(), std::round(card_r), 0, 1.5f);
    } else {
        p->AddRect(v2(card.min_x + 0.5f, card.min_y + 0.5f), v2(card.max_x - 0.5f, card.max_y - 0.5f),
                   white(lerp(0.07f, 0.15f, t)).word(), std::round(card_r), 0, 1.0f);
    }
    // An active card's name starts at 32 px to make room for the check mark, whose circle reaches
    // from 12 to 26 px. The width limit is taken from name_left, so a long name still stops 8 px
    // before the card's edge.
    const float name_left = card.min_x + (active ? 32.0f : 12.0f);
    paint_text_line(ui.gui, p, name_left, panel.max_y + 15.0f, look.name, semibold(13.0f), theme.text,
                    card.max_x - 8.0f - name_left);
    paint_text_line(ui.gui, p, card.min_x + 12.0f, panel.max_y + 33.0f, look.description, proportional(11.0f), theme.text3,
                    card.width() - 20.0f);
    if (active) {
        const float cx = card.min_x + 19.0f, cy = panel.max_y + 15.0f;
        p->AddCircleFilled(v2(cx, cy), 7.0f, opaque(glow).word(), 24);
        paint_icon(ui.gui, p, rect_around(cx, cy, 9.0f, 9.0f), Icon::Check, 9.0f,
                   content_on_fill(opaque(glow), theme.surface0));
    }
    return response.clicked_or_activated();
}

}  // namespace

int looks_grid_columns(float width) { return width >= kWideGrid ? 4 : 2; }

void show_looks_section(App& app, Ui& ui) {
    const float width = available_width();
    const int columns = looks_grid_columns(width);
    // Exact only because both column counts divide eight; with three columns the division would
    // drop the last, partly filled row from the allocated height.
    const int rows = int(kLookCount) / columns;
    // At 800 px, four columns leave (800 - 36) / 4 = 191 px a card in 2 rows, 320 px high. At 600
    // px, two columns give 294 px in 4 rows, 652 px high.
    const float card_w = (width - float(columns - 1) * kGap) / float(columns);
    const Rect grid = allocate(ui, width, float(rows) * kCardHeight + float(rows - 1) * kGap);
    // Empty when the settings match no look; an empty optional equals no index, so then no card is
    // marked.
    const std::optional<std::size_t> active = active_look(app.settings);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < kLookCount; ++i) {
        const float x = grid.min_x + float(i % std::size_t(columns)) * (card_w + kGap);
        const float y = grid.min_y + float(i / std::size_t(columns)) * (kCardHeight + kGap);
        // Only the index is remembered here. Calling pick_look inside the loop would rebuild the
        // theme while the remaining cards are still to be drawn.
        if (look_card(app, ui, look_presets()[i], rect_from(x, y, x + card_w, y + kCardHeight), active == i)) clicked = i;
    }
    if (clicked) {
        pick_look(app, *clicked);
        fx_click_ripple(app, ui.gui);
    }

    ImGui::Dummy(v2(0.0f, kButtonRowGap));
    const Rect row = allocate(ui, width, kButtonRowHeight);
    ButtonSpec surprise;
    surprise.icon = Icon::Shuffle;
    surprise.label = "Surprise me";
    surprise.kind = ButtonKind::Primary;
    const float surprise_w = pill_button_width(ui, surprise);
    const Rect surprise_rect = rect_from(row.min_x, row.min_y, row.min_x + surprise_w, row.max_y);
    const Response rolled =
        paint_pill_button(ui, surprise, surprise_rect, interact(ui, scoped_id("looks-surprise"), surprise_rect, Sense::Click));
    log_control(ui, "looks-surprise", surprise_rect);
    float last_right = surprise_rect.max_x;
    bool undo_clicked = false;
    // Undo is drawn only while there is something to go back to, so its click has to be carried
    // out of this block in undo_clicked.
    if (app.settings_page.look_undo) {
        ButtonSpec undo;
        undo.icon = Icon::Previous;
        undo.label = "Undo";
        const float undo_left = surprise_rect.max_x + 8.0f;
        const Rect undo_rect = rect_from(undo_left, row.min_y, undo_left + pill_button_width(ui, undo), row.max_y);
        undo_clicked =
            paint_pill_button(ui, undo, undo_rect, interact(ui, scoped_id("looks-undo"), undo_rect, Sense::Click))
                .clicked_or_activated();
        log_control(ui, "looks-undo", undo_rect);
        last_right = undo_rect.max_x;
    }
    // The note starts after whichever button came last and is left out when no width remains for
    // it.
    const float note_left = last_right + 14.0f;
    if (row.max_x - note_left > 0.0f)
        paint_text_line(ui.gui, ui.painter(), note_left, center_y(row), kNote, proportional(11.5f), ui.theme.text4,
                        row.max_x - note_left);
    ImGui::Dummy(v2(0.0f, kAfterRow));

    // Handled once the whole row is drawn, with at most one action a frame: a roll takes
    // precedence over an undo. Undo plays no ripple.
    if (rolled.clicked_or_activated()) {
        surprise_look(app);
        fx_click_ripple(app, ui.gui);
    } else if (undo_clicked) {
        undo_look(app);
    }
}

}  // namespace nb
