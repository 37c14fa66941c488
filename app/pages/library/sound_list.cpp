/*
 * Draws the visible sounds as rows, reading each row's pointer input in the same pass that paints
 * it. show_library_list picks the range of rows, fetches an entrance pose for each and calls
 * show_row, which places its parts with list_row_layout, paints the surface first and the grip,
 * play button, texts, waveform and buttons over it. A row reads its state before it handles its
 * clicks, so it shows their effect from the next frame on.
 */
#include "app/pages/library/sound_list.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/audio/playback.h"
#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/model/format.h"
#include "app/pages/library/card_entrance.h"
#include "app/pages/library/card_paint.h"
#include "app/pages/library/sound_card.h"
#include "app/shell/drag_out.h"
#include "app/pages/library/sound_views_log.h"
#include "app/paint/layers.h"

namespace nb {

namespace {

using card_paint::clamp01;
using card_paint::kFavoriteOrange;
using card_paint::radius_of;
using card_paint::scaled;
using kit::faded;
using kit::white;

constexpr float kFloatingPad = 18.0f;
constexpr float kClassicPad = 16.0f;
constexpr float kColumnGap = 12.0f;
constexpr float kButton = 26.0f;
constexpr float kEntranceTravel = 4.0f;
constexpr float kRowHoverTime = 0.12f;
constexpr float kBarTime = 0.16f;
constexpr float kRevealTime = 0.16f;
constexpr float kPressedPlay = 0.92f;
constexpr float kSpotlightRadius = 160.0f;

Color32 contrasted(const Theme& t, Rgb c, float a) { return scale_brightness(t.contrast, color_with_alpha(c, a)); }

// The fill is chosen in the order playing, marked, then selected and hover together, so a playing
// sound that is also marked gets the playing fill. The bar and the outlines come after it and
// combine with whichever fill was used. A dark accent is replaced by white in the playing fill and
// the bar.
void paint_row_surface(App& app, Ui& ui, const Rect& row, const Rect& inner, float ri, const ui::Sound& sound,
                       WidgetId id, bool playing, bool marked, bool selected, float hover, float o) {
    const Theme& t = app.theme;
    ImDrawList* p = ui.painter();
    const bool dark = is_dark_rgb(t.accent_rgb);
    if (playing && !dark) {
        paint_gradient_rect(p, inner, std::round(ri), 90.0f, faded(contrasted(t, t.accent_rgb, 0.16f), o),
                            faded(contrasted(t, t.partner_rgb, t.accent_gradient ? 0.05f : 0.03f), o));
    } else if (playing) {
        kit::fill_rect(ui, inner, ri, white(0.07f * o));
    } else if (marked) {
        kit::fill_rect(ui, inner, ri, faded(accent_tint(t.contrast, t.accent_rgb, 0.12f), o));
    } else {
        if (selected) kit::fill_rect(ui, inner, ri, white(0.04f * o));
        if (hover > 0.0f) {
            kit::fill_rect(ui, inner, ri, white(0.04f * hover));
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // The mouse position can be invalid while the hover is still fading out, and the glow
            // needs a real point to centre on.
            if (t.spotlight && ImGui::IsMousePosValid(&mouse))
                paint_glow_clipped(p, mouse.x, mouse.y, kSpotlightRadius, white(0.05f * hover), inner, ri);
        }
    }
    if (selected) kit::stroke_rect_inside(ui, inner, std::round(ri), accent_tint(t.contrast, t.accent_rgb, 0.35f));
    // Marked and playing drive one animation, so going straight from one to the other leaves the
    // bar at full height.
    const float b = animate(ui, id, "bar", marked || playing, kBarTime);
    if (b > 0.0f) {
        // The bar grows from the row's centre to half the inner height: a surface 48 high gives e
        // = 12 at b = 1, a bar 24 tall.
        const float cyi = center_y(inner), e = b * inner.height() / 4.0f;
        const Rect bar = rect_from(inner.min_x + 0.5f, cyi - e, inner.min_x + 3.5f, cyi + e);
        if (dark) kit::fill_rect(ui, bar, 1.0f, white(0.7f));
        else paint_accent_fill(p, t, bar, 1.5f, 1.0f);
    }
    if (!t.floating) kit::line(ui, row.min_x, row.max_y - 0.5f, row.max_x, row.max_y - 0.5f, white(0.038f));
    if (auto added = app.recently_added.find(sound.id); added != app.recently_added.end()) {
        const float e = float(app.frame_time - added->second);
        // The outline starts at alpha 0.55 and fades out over 1.6 times motion_speed. The floor of
        // 0.001 avoids a division by zero when motion_speed is 0.
        const float k = cubic_bezier_ease(0.16f, 1.0f, 0.3f, clamp01(e / std::max(t.motion_speed * 1.6f, 0.001f)));
        kit::stroke_rect_inside(ui, row, 0.0f, contrasted(t, t.accent_rgb, 0.55f * (1.0f - k)), 2.0f);
        // Asks for another frame, because the fade has to go on without any pointer input.
        ui.gui.request_repaint();
    }
}

void show_row(App& app, Ui& ui, const Rect& row, const ui::Sound& sound, std::size_t index, bool wide, float o) {
    const Theme& t = app.theme;
    const AppSettings& s = app.settings;
    ImDrawList* p = ui.painter();
    const bool dark = is_dark_rgb(t.accent_rgb);
    // Built from the sound's id, not its index, so the hover, bar and reveal animations stay with
    // the sound when the list is reordered. The ids of the row's buttons derive from this one.
    const WidgetId id = gui::widget_id(gui::widget_id("row"), sound.id);
    const Response response = interact(ui, id, row, Sense::ClickAndDrag);

    const bool current = app.current && app.current->id == sound.id;
    const bool playing = current && app.playing;
    const bool marked = app.marked_sounds.count(sound.id) != 0;
    // The track and the marks are matched by sound id, but the selection is a position in
    // app.sounds, so `index` has to be the row's place in that same list.
    const bool selected = app.selection && *app.selection == index;
    const float hover = animate(ui, id, "h", response.contains_pointer, kRowHoverTime);
    const ListRowLayout layout = list_row_layout(row, t.floating, wide);
    const float cy = center_y(row);

    const Rect inner = t.floating ? rect_from(row.min_x + 8.0f, row.min_y + 2.0f, row.max_x - 8.0f, row.max_y - 2.0f) : row;
    const float ri = t.floating ? radius_of(12.0f, t.roundness) : 0.0f;
    paint_row_surface(app, ui, row, inner, ri, sound, id, playing, marked, selected, hover, o);

    // Grip: the file leaves the window from here.
    const Response grip = interact(ui, gui::widget_id(id, "handle"), layout.grip, Sense::ClickAndDrag);
    attach_tooltip(ui, grip, "Drag to Files, Resolve, Premiere…");
    const float rowh = animate(ui, id, "rowh", response.contains_pointer, kRowHoverTime);
    const float gh = animate(ui, id, "hh", grip.hovered || grip.dragged, kRowHoverTime);
    kit::fill_rect(ui, layout.grip, std::round(radius_of(5.0f, t.roundness)), white(0.08f * gh));
    // At full row opacity the grip is drawn at 0.4 when idle and at 1.0 when hovered. The larger
    // of the row's and the grip's animation counts, so moving from the row onto the grip does not
    // dim it.
    paint_icon(ui.gui, p, layout.grip, Icon::Grip, 11.0f,
               faded(lerp_color(t.text4, t.text, clamp01(gh)), 0.4f * o + 0.6f * std::max(rowh, gh)));
    if (grip.hovered) set_cursor(ui, gui::CursorShape::Grab);
    // Tied to the start of the drag, so holding the button down does not repeat the request.
    if (grip.drag_started) set_drag_out_request(app, sound.filepath);

    // Play button.
    const auto colors = card_colors(t.contrast, t.accent_rgb, s.card_art, sound.category, sound.id, s.category_colors);
    const Response play = interact(ui, gui::widget_id(id, "play"), layout.play, Sense::Click);
    attach_tooltip(ui, play, playing ? "Pause" : "Play");
    {
        const float ph = animate(ui, id, "ph", play.hovered, kRowHoverTime);
        const Rect pr = play.held ? scale_rect(layout.play, kPressedPlay) : layout.play;
        // Half the height is the largest radius that still gives a clean round end: 17 for the
        // button 34 high, less while it is pressed.
        const float rp = std::min(radius_of(10.0f, t.roundness), pr.height() / 2.0f);
        const float ink_alpha = (0.82f + 0.18f * ph) * o;
        Color32 ink = white(ink_alpha);
        // A playing sound gets the accent fill and an ink chosen to contrast with it. With a dark
        // accent it keeps its idle background, either the card colours or a faint white when
        // card_colors gives none, and a white veil on top marks it as playing.
        if (playing && !dark) {
            paint_accent_glow(p, t, pr, rp, 0.8f);
            paint_accent_fill(p, t, pr, rp, 1.0f);
            ink = faded(content_on_accent(t), ink_alpha);
        } else {
            if (colors) {
                paint_gradient_rect(p, pr, rp, 150.0f, faded(scaled(colors->tint, 1.3f + 0.5f * ph), o),
                                    faded(scaled(colors->glow, 1.3f), o));
            } else {
                kit::fill_rect(ui, pr, rp, faded(lerp_color(white(0.06f), white(0.11f), clamp01(ph)), o));
            }
            if (playing) kit::fill_rect(ui, pr, rp, white(0.25f));
        }
        kit::stroke_rect_inside(ui, pr, std::round(rp), white((0.08f + 0.06f * ph) * o));
        paint_icon(ui.gui, p, pr, playing ? Icon::Pause : Icon::Play, 12.0f, ink);
    }
    if (play.clicked_or_activated()) play_from_list(app, sound);

    // Name, then the category and tags.
    const Rect& name = layout.name;
    kit::paint_text_line(ui, name.min_x, cy - 8.0f, sound.name, semibold(13.5f), faded(t.text, o), name.width());
    {
        const float y = cy + 9.5f;
        const Color32 c = category_color_or(t.text3, t.contrast, sound.category, s.category_colors);
        paint_radial_glow(p, name.min_x + 3.5f, y, 8.0f, faded(faded(c, 0.3f), o));
        // The centre lies one radius in from the name's left edge, so the dot and the name above
        // it start flush.
        p->AddCircleFilled(ImVec2(name.min_x + 3.5f, y), 3.5f, faded(c, o).word());
        const Rect cat = kit::paint_text_line(ui, name.min_x + 13.0f, y, sound.category, proportional(11.0f),
                                              faded(t.text4, o), name.max_x - (name.min_x + 13.0f));
        if (!sound.tags.empty()) {
            // The tags follow the painted category, whose rectangle tells where its text ended.
            // When a long category ends less than 6 points before name.max_x, the width passed
            // below is clamped to 0 instead of turning negative.
            const float x = cat.max_x + 6.0f;
            kit::paint_text_line(ui, x, y, card_paint::joined_tags(sound.tags, 3), proportional(11.0f), faded(t.text4, o),
                                 std::max(name.max_x - x, 0.0f));
        }
    }

    if (layout.waveform) {
        // An idle row shows its waveform at 0.6 and a half-finished hover at 0.8, while a playing
        // row stays at 0.95 whatever the hover. The row's opacity is multiplied in afterwards.
        const float q = playing ? 0.95f : 0.6f + 0.4f * hover;
        WaveformView view;
        view.colors = faded_waveform_colors(waveform_colors(app, sound.category, false), q * o);
        view.style = s.waveform_style;
        // A sound without waveform_data leaves view.peaks at its default and still goes through
        // paint_waveform.
        if (sound.waveform_data) view.peaks = *sound.waveform_data;
        view.progress = played_fraction(app, sound);
        view.bar_width = 2.0f;
        view.gap = 1.0f;
        view.dot_texture = waveform_dot_texture(ui.gui);
        paint_waveform(p, *layout.waveform, view);
    }

    const std::string duration = format_duration(sound.duration);
    // Measured first so that the text can end at the column's right edge, like the TIME title in
    // the header. The width limit leaves one point to spare.
    const float dw = kit::text_width(ui, duration, proportional(12.0f));
    kit::paint_text_line(ui, layout.duration.max_x - dw, cy, duration, proportional(12.0f), faded(t.text3, o), dw + 1.0f);

    // Heart and actions, revealed by hover or selection.
    const float reveal = animate(ui, id, "reveal", hover > 0.0f || selected, kRevealTime);
    // The hit areas of the heart and the actions button are registered in every frame, even while
    // reveal is 0 and neither is painted.
    const Rect heart = rect_from(layout.actions.min_x, layout.actions.min_y, layout.actions.min_x + kButton,
                                 layout.actions.min_y + kButton);
    const Response fav = interact(ui, gui::widget_id(id, "fav"), heart, Sense::Click);
    attach_tooltip(ui, fav, sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    // A favourite's heart is shown without hover. Otherwise it follows reveal, whose target stays
    // on until the animated hover is back at 0, so the buttons begin to fade only after the row's
    // highlight is gone.
    const float v = sound.is_favorite ? 1.0f : reveal;
    if (v > 0.0f) {
        const float fh = animate(ui, id, "fh", fav.hovered, kRowHoverTime);
        kit::fill_rect(ui, heart, 9.0f, white(0.07f * fh));
        if (sound.is_favorite) {
            paint_icon(ui.gui, p, heart, Icon::HeartSolid, 14.0f,
                       faded(scale_brightness(t.contrast, opaque(kFavoriteOrange)), v));
        } else {
            paint_icon(ui.gui, p, heart, Icon::Heart, 14.0f, faded(lerp_color(t.text3, t.text, clamp01(fh)), v));
        }
    }
    if (fav.clicked_or_activated()) click_favorite(app, sound, center_x(heart), center_y(heart));

    // The actions area is 54 wide, two buttons of 26 with 2 between them, hence the offset of 28.
    const Rect more = rect_from(layout.actions.min_x + 28.0f, layout.actions.min_y, layout.actions.min_x + 28.0f + kButton,
                                layout.actions.min_y + kButton);
    const Response actions = interact(ui, gui::widget_id(id, "more"), more, Sense::Click);
    attach_tooltip(ui, actions, "Actions");
    if (reveal > 0.0f) {
        const float mh = animate(ui, id, "mh", actions.hovered, kRowHoverTime);
        kit::fill_rect(ui, more, 9.0f, white(0.07f * mh));
        paint_icon(ui.gui, p, more, Icon::More, 14.0f, faded(lerp_color(t.text3, t.text, clamp01(mh)), reveal));
    }
    if (actions.clicked_or_activated()) open_sound_menu(app, sound, more.min_x, more.max_y + 4.0f);

    // handle_card_response is given only the row's own response, so a right click that landed on
    // one of these four is answered here. Without a pointer position the menu opens at the row's
    // centre.
    for (const Response* b : {&grip, &play, &fav, &actions}) {
        if (b->secondary_clicked) {
            open_sound_menu(app, sound, b->has_pointer ? b->pointer_x : center_x(row),
                            b->has_pointer ? b->pointer_y : center_y(row));
        }
    }
    // Has to come after the last of the four interact calls. It lets handle_card_response tell the
    // pointer on a button from the pointer on the rest of the row.
    const bool over_button =
        grip.contains_pointer || play.contains_pointer || fav.contains_pointer || actions.contains_pointer;
    handle_card_response(app, response, sound, index, over_button);
    if (app.script) {
        // The target without a suffix covers the 14 points above the centre line, so a scripted
        // click on "row-3" lands at cy - 7, on the name and not on a button.
        register_script_targets("row-" + std::to_string(index), {{"", rect_from(name.min_x, cy - 14.0f, name.max_x, cy)},
                                                                 {"-grip", layout.grip},
                                                                 {"-play", layout.play},
                                                                 {"-fav", heart},
                                                                 {"-more", more}});
    }
}

}  // namespace

// Columns sit at fixed offsets from the two edges and the name takes what is left. For a wide
// floating row from 0 to 600, l is 18 and r is 582: grip 18 to 38, play 50 to 84, name 96 to 330,
// waveform 342 to 460, duration 472 to 516, actions 528 to 582. A narrow row has no waveform and
// its name runs on to 460.
ListRowLayout list_row_layout(const Rect& row, bool floating, bool wide) {
    const float pad = floating ? kFloatingPad : kClassicPad;
    const float l = row.min_x + pad, r = row.max_x - pad, cy = center_y(row);
    ListRowLayout out;
    out.grip = rect_from(l, cy - 12.0f, l + 20.0f, cy + 12.0f);
    out.play = rect_from(l + 32.0f, cy - 17.0f, l + 66.0f, cy + 17.0f);
    if (wide) out.waveform = rect_from(r - 240.0f, cy - 12.0f, r - 122.0f, cy + 12.0f);
    out.name = rect_from(l + 78.0f, row.min_y, (wide ? r - 240.0f : r - 110.0f) - kColumnGap, row.max_y);
    out.duration = rect_from(r - 110.0f, row.min_y, r - 66.0f, row.max_y);
    out.actions = rect_from(r - 54.0f, cy - 13.0f, r, cy + 13.0f);
    return out;
}

// Density 1 gives 52; density 0.7 gives 36 and is raised to 40, which still holds the play
// button's 34. The floor also keeps show_library_list from dividing by zero.
float list_row_height(const Theme& theme) { return std::max(std::round(theme.density * 52.0f), 40.0f); }

void show_library_list(App& app, Ui& ui, float h, bool wide, float origin_x, float origin_y, float width,
                       float view_top, float view_bottom) {
    const std::size_t n = app.sounds.size();
    // Clamped before the cast, since converting a negative float to std::size_t is undefined. With
    // h = 52 and a viewport from 130 to 600, rows 2 to 12 are drawn, the last one just below the
    // visible part.
    const std::size_t first = std::size_t(std::max(0.0f, std::floor(view_top / h)));
    const std::size_t end = std::min(n, std::size_t(std::max(0.0f, std::ceil(view_bottom / h))) + 1);
    ImDrawList* painter = ui.painter();
    for (std::size_t i = first; i < end; ++i) {
        // A copy, so the row keeps its data even if a click handled inside show_row changes
        // app.sounds.
        const ui::Sound sound = app.sounds[i];
        const float top = origin_y + float(i) * h;
        const Rect row = rect_from(origin_x, top, origin_x + width, top + h);
        const EntrancePose pose =
            card_entrance_pose(app, ui.gui, sound.id, std::uint32_t(i - first), 1, kEntranceTravel);
        // Taken before the row draws, so that the pose is applied to this row's shapes and not to
        // those of the rows before it.
        const std::size_t mark = layer_shape_count(painter);
        show_row(app, ui, row, sound, i, wide, pose.alpha);
        apply_entrance_pose(painter, mark, row, pose);
        log_drawn_sound(ui, "row", sound, i, row, pose.alpha);
    }
}

}  // namespace nb
