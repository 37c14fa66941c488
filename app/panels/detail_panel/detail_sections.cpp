/*
 * Builds the scroll body of the detail panel as one column, laid out, painted and run again each
 * frame. show_detail_panel sets the order: the hero with its play button, any notices, then the
 * details, source, file, trim and delete sections. The sound passed in supplies the values that
 * are displayed, while the editable fields work on the draft in app.detail and flag changes with
 * mark_detail_edited. That state is dereferenced without a check, so it has to exist before the
 * body is shown. Cards with flowing content are bracketed by begin_detail_card and
 * end_detail_card, which the trim card uses too.
 */
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "app/audio/playback.h"
#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/inputs.h"
#include "app/kit/menus.h"
#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/model/confirm_dialog.h"
#include "app/model/desktop_actions.h"
#include "app/model/detail.h"
#include "app/model/format.h"
#include "app/paint/activity.h"
#include "app/pages/library/sound_card.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/paint/waveform.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "app/panels/detail_panel/detail_parts.h"
#include "platform/gui/script_targets.h"
#include "platform/shell.h"

namespace nb {

namespace {

constexpr Rgb kRed{0xFF, 0x45, 0x3A};
constexpr Rgb kRedIcon{0xFF, 0x7B, 0x73};
constexpr float kHeroHeight = 172.0f;
constexpr float kPlaySize = 46.0f;

Color32 contrasted(const Theme& t, Rgb c, float a) { return scale_brightness(t.contrast, color_with_alpha(c, a)); }

// Compares ids rather than objects, so a copy of the sound matches too. A paused track gives false
// here, because app.playing is part of the test.
bool plays_this(const App& app, const ui::Sound& sound) {
    return app.playing && app.current && app.current->id == sound.id;
}

// ImGui adds the style's vertical item spacing after the dummy, so the visible gap is h plus that
// spacing.
void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

void paint_pill(Ui& ui, const Rect& r, float radius, Color32 fill) {
    kit::fill_rect(ui, r, radius, fill);
    kit::stroke_rect_inside(ui, r, radius, kit::white(0.1f));
}

// Paints strictly back to front: shadow and glow, the tile, the pills, the play button, the
// waveform and the time. Everything is placed by offsets from the one allocated rectangle, so only
// that allocation moves the layout cursor.
void show_hero(App& app, Ui& ui, const ui::Sound& sound, float width) {
    const Theme& t = ui.theme;
    ImDrawList* dl = ui.painter();
    const Rect hero = allocate(ui, width, kHeroHeight);
    const float radius = std::clamp(16.0f * t.roundness, 0.0f, 60.0f);
    const bool playing = plays_this(app, sound);
    // Holds no colors in some cases; the tile then gets a flat, faint white fill, and
    // waveform_colors is told about it further down.
    const auto colors = card_colors(t.contrast, t.accent_rgb, app.settings.card_art, sound.category, sound.id,
                                    app.settings.category_colors);
    paint_shadow(dl, hero, radius, 8.0f, 26.0f, 0.0f, Color32{0, 0, 0, 0x4d});
    if (playing) paint_accent_glow(dl, t, hero, radius, 0.8f);
    if (colors) {
        paint_gradient_rect(dl, hero, radius, 160.0f, kit::faded(colors->tint, playing ? 1.55f : 1.3f),
                            kit::faded(colors->glow, 1.2f));
        paint_glow_clipped(dl, hero.min_x + 0.22f * width, hero.min_y + 8.0f, 0.6f * width,
                           kit::faded(colors->tint, 0.75f), hero, radius);
        paint_glow_clipped(dl, hero.max_x - 0.18f * width, hero.max_y - 18.0f, 0.42f * width,
                           kit::faded(colors->glow, 1.1f), hero, radius);
        // Goes over both glows so that it darkens them as well; 0x57 is 87 of 255, about a third
        // black at the strong end.
        paint_gradient_rect(dl, hero, radius, 180.0f, kTransparent, Color32{0, 0, 0, 0x57});
    } else {
        kit::fill_rect(ui, hero, radius, kit::white(0.035f));
    }
    kit::stroke_rect_inside(ui, hero, radius, kit::white(0.08f));
    // The highlight is inset by the corner radius so that it stays on the straight part of the top
    // edge. With a radius of 16 it runs from 16 px after the left side to 16 px before the right
    // one; nearly square corners still get 8 px.
    const float hl = std::max(radius, 8.0f);
    kit::line(ui, hero.min_x + hl, hero.min_y + 1.0f, hero.max_x - hl, hero.min_y + 1.0f, kit::white(0.1f));

    // Category and duration pills.
    const float pill_r = std::round(std::min(std::clamp(11.0f * t.roundness, 0.0f, 60.0f), 11.0f));
    // The cap keeps a long category clear of the duration pill. In a 400 px hero the label gets at
    // most 260 px, so the pill spans 12 to 300, the playing bars end at 318, and the duration pill
    // ends at 388.
    const float cat_w = std::min(kit::text_width(ui, sound.category, semibold(11.0f)), width - 140.0f);
    // The extra 28 px are 20 before the text, where the dot sits, and 8 after it. The pill is 22
    // px high, so the radius cap of 11 is exactly half of that and gives round ends at most.
    const Rect cat = rect_from(hero.min_x + 12.0f, hero.min_y + 12.0f, hero.min_x + 12.0f + cat_w + 28.0f,
                               hero.min_y + 34.0f);
    paint_pill(ui, cat, pill_r, Color32{0, 0, 0, 0x61});
    const Color32 dot = category_color_or(t.text3, t.contrast, sound.category, app.settings.category_colors);
    dl->AddCircleFilled(ImVec2(cat.min_x + 11.0f, center_y(cat)), 3.5f, dot.word(), 12);
    kit::paint_text_line(ui, cat.min_x + 20.0f, center_y(cat), sound.category, semibold(11.0f), kit::white(0.92f),
                         cat_w + 1.0f);
    if (playing) {
        paint_playing_bars(ui.gui, dl, t.motion_speed,
                           rect_from(cat.max_x + 9.0f, center_y(cat) - 5.5f, cat.max_x + 18.0f, center_y(cat) + 5.5f),
                           opaque(kWhite));
    }
    const std::string duration = format_duration(sound.duration);
    const float dur_w = kit::text_width(ui, duration, semibold(11.0f)) + 16.0f;
    // Anchored to the right edge and sized from its own text, so it grows to the left; it borrows
    // the category pill's top and bottom to stay level with it.
    const Rect dur = rect_from(hero.max_x - 12.0f - dur_w, cat.min_y, hero.max_x - 12.0f, cat.max_y);
    paint_pill(ui, dur, pill_r, Color32{0, 0, 0, 0x73});
    kit::paint_text_line(ui, dur.min_x + 8.0f, center_y(dur), duration, semibold(11.0f), kit::white(0.92f), dur_w);

    // The play button.
    const float cy = (hero.max_y - 16.0f + hero.min_y + 46.0f) / 2.0f;
    // The center line lies midway between 46 px below the top and 16 px above the bottom. With the
    // hero 172 px high that is (156 + 46) / 2 = 101, so the button spans 78 to 124 and clears the
    // pills, which end at 34.
    const Rect square = rect_from(hero.min_x + 16.0f, cy - kPlaySize / 2.0f, hero.min_x + 16.0f + kPlaySize,
                                  cy + kPlaySize / 2.0f);
    const WidgetId play_id = scoped_id("detail-play");
    const Response play = interact(ui, play_id, square, Sense::Click);
    attach_tooltip(ui, play, playing ? "Pause" : "Play");
    const float h = animate(ui, play_id, "h", play.hovered);
    // Only the painted circle scales: 46 px grows to about 48.5 on full hover and shrinks to about
    // 43.9 while held. The click area stays the fixed square, so the animation can't move the edge
    // away from under the pointer.
    const Rect circle = scale_rect(square, play.held ? 0.955f : 1.0f + 0.055f * h);
    const float r = circle.width() / 2.0f;
    // The alpha is clamped before the cast so that it fits in a byte; it goes from 82 at rest to
    // 102 on full hover.
    paint_shadow(dl, circle, r, 4.0f + 6.0f * h, 14.0f + 12.0f * h, 0.0f,
                 Color32{0, 0, 0, static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(0.32f + 0.08f * h, 0.0f, 1.0f)))});
    Color32 icon_color = content_on_accent(t);
    // A dark accent is replaced by a disc in the text color with an icon in surface0, and the
    // accent glow is left out.
    if (!is_dark_rgb(t.accent_rgb)) {
        paint_accent_glow(dl, t, circle, r, 0.7f + 0.3f * h);
        paint_accent_dot(dl, t, center_x(circle), center_y(circle), r);
        dl->AddCircle(ImVec2(center_x(circle), center_y(circle)), r - 0.5f, kit::white(0.25f).word(), 32, 1.0f);
    } else {
        dl->AddCircleFilled(ImVec2(center_x(circle), center_y(circle)), r, t.text.word(), 32);
        icon_color = t.surface0;
    }
    kit::paint_icon_at(ui, rect_around(center_x(circle), center_y(circle), 16.0f, 16.0f),
                       playing ? Icon::Pause : Icon::Play, 16.0f, icon_color);
    // Logs the fixed square and not the animated circle, so hovering doesn't produce new log
    // entries.
    log_detail_rect("play", square);
    // The same call is made whether the button shows Play or Pause; no branch on the state is
    // needed here.
    if (play.clicked_or_activated()) play_from_list(app, sound);

    WaveformView view;
    view.colors = waveform_colors(app, sound.category, colors.has_value());
    view.style = app.settings.waveform_style;
    // The span borrows the sound's peaks without copying them, so the data must stay alive until
    // paint_waveform returns. A sound without stored peaks leaves the view's default in place.
    if (sound.waveform_data) view.peaks = std::span<const float>(*sound.waveform_data);
    view.progress = played_fraction(app, sound);
    view.bar_width = 2.5f;
    view.gap = 1.5f;
    view.dot_texture = waveform_dot_texture(ui.gui);
    // Starts at 78, which is 16 px past the button (16 + 46 + 16), and reaches 32 px above and
    // below the button's center line.
    paint_waveform(dl, rect_from(hero.min_x + 78.0f, cy - 32.0f, hero.max_x - 16.0f, cy + 32.0f), view);

    // The time of the current track.
    if (app.current && app.current->id == sound.id) {
        // The surrounding test looks at the id alone, so the time stays visible while the track is
        // paused. Both numbers come from the playback state in app and not from the stored sound.
        const std::string text = format_duration(app.position) + " / " + format_duration(app.duration);
        const float tw = kit::text_width(ui, text, semibold(10.5f));
        kit::paint_text_line(ui, hero.max_x - 16.0f - tw, hero.max_y - 12.0f - 7.0f, text, semibold(10.5f),
                             kit::white(0.75f), tw + 1.0f);
    }
}

// Works on the draft in app.detail and takes no sound, so what is shown here can differ from the
// stored values until a save. The inner width is the card's width less the 14 px margin on both
// sides.
void show_details_card(App& app, Ui& ui, float width) {
    const Theme& t = ui.theme;
    DetailState& d = *app.detail;
    const float field_gap = std::round(14.0f * t.density);
    const DetailCard card = begin_detail_card(ui, width, 14.0f);
    const float inner = width - 28.0f;
    field_label(ui.gui, t, "Name");
    const EditResponse name = text_field(ui, scoped_id("detail-name"), d.edit_name, "", inner, 34.0f, 12.5f);
    log_detail_rect("name", name.rect);
    if (name.changed) mark_detail_edited(d);
    space(field_gap);
    field_label(ui.gui, t, "Category");
    std::vector<DropdownOption> options;
    // Key and label are the same string, so the key that the dropdown returns can be stored as the
    // category directly.
    for (const auto& c : category_options(d.edit_category)) options.push_back({c, c});
    // Read before the dropdown moves the cursor: the dropdown returns the pick and no rectangle,
    // so the field's place is rebuilt from this value afterwards.
    const float category_top = ImGui::GetCursorScreenPos().y;
    if (auto picked = dropdown(ui, scoped_id("detail-category"), options, d.edit_category, false, inner)) {
        // Picking the category that is already set must not count as an edit.
        if (*picked != d.edit_category) {
            d.edit_category = *picked;
            mark_detail_edited(d);
        }
    }
    const Rect category = rect_from(card.left + 14.0f, category_top, card.left + 14.0f + inner, category_top + 32.0f);
    log_detail_rect("category", category);
    if (app.script) {
        // Where the open list shows each option (below the field, in rows of 28
        // after the gap and margin), so scripts can pick one by name.
        for (std::size_t i = 0; i < options.size(); ++i) {
            std::string name = "detail-category-" + options[i].key;
            // The cast matters because std::tolower is undefined for negative char values, which
            // bytes of non-ASCII text can have. A key "Impact" gives the target
            // "detail-category-impact".
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Aims at the middle of the option's row: 24 px below the field for the first option,
            // 80 px for the third. These offsets have to follow the dropdown's own layout if that
            // changes.
            gui::set_script_target(name, center_x(category), category.max_y + 4.0f + 6.0f + 28.0f * i + 14.0f);
        }
    }
    space(field_gap);
    field_label(ui.gui, t, "Tags");
    show_tag_editor(app, ui, inner);
    space(field_gap);
    field_label(ui.gui, t, "Description");
    const EditResponse description =
        text_area(ui, scoped_id("detail-description"), d.edit_description, "What is this sound for?", inner);
    log_detail_rect("description", description.rect);
    if (description.changed) mark_detail_edited(d);
    end_detail_card(ui, card);
}

// The whole row is one click target that opens the link. With a channel the row is 4 px taller and
// holds two lines, placed above and below the center; without one the title sits on the center
// line.
void show_source(App& app, Ui& ui, const ui::Sound& sound, float width) {
    const Theme& t = ui.theme;
    const bool channel = sound.youtube_channel.has_value();
    const Rect row = allocate(ui, width, channel ? 58.0f : 54.0f);
    const WidgetId id = scoped_id("detail-source");
    const Response resp = interact(ui, id, row, Sense::Click);
    const float h = animate(ui, id, "h", resp.hovered);
    const float radius = detail_radius(t, 14.0f);
    const InsetCardColors inset = inset_card_colors(t.floating);
    kit::fill_rect(ui, row, radius, lerp_color(inset.fill, kit::white(0.06f), h));
    kit::stroke_rect_inside(ui, row, radius, lerp_color(inset.border, kit::white(0.115f), h));
    if (t.floating) {
        const float in = std::max(radius, 8.0f);
        kit::line(ui, row.min_x + in, row.min_y + 1.0f, row.max_x - in, row.min_y + 1.0f, kit::white(0.05f));
    }
    const float cy = center_y(row);
    paint_icon_badge(ui, rect_from(row.min_x + 11.0f, cy - 17.0f, row.min_x + 45.0f, cy + 17.0f), Icon::External, 14.0f,
                     false);
    // Falls back from the title to the address, and to an empty string when neither is present.
    const std::string title = sound.youtube_title.value_or(sound.youtube_url.value_or(std::string()));
    const float text_left = row.min_x + 56.0f;
    // Keeps 38 px free on the right. The chevron's 14 px box is centered 19 px from the edge and
    // shifts by up to 2 px on hover, so the text ends before it.
    const float max_w = row.max_x - 38.0f - text_left;
    kit::paint_text_line(ui, text_left, channel ? cy - 8.5f : cy, title, semibold(12.5f), t.text, max_w);
    if (channel) kit::paint_text_line(ui, text_left, cy + 9.5f, *sound.youtube_channel, proportional(11.5f), t.text4, max_w);
    kit::paint_icon_at(ui, rect_around(row.max_x - 19.0f + 2.0f * h, cy, 14.0f, 14.0f), Icon::ChevronRight, 12.0f,
                       lerp_color(t.text4, t.text2, h));
    if (resp.clicked_or_activated() && sound.youtube_url) open_web_link(app, *sound.youtube_url);
}

void show_file_card(Ui& ui, const ui::Sound& sound, float width) {
    const Theme& t = ui.theme;
    const DetailCard card = begin_detail_card(ui, width, 12.0f);
    const float inner = width - 24.0f;
    // Two rows of 50 px tiles with an 8 px gap make 108, and the 58 below is the step from one row
    // to the next. Changing the tile height means changing all of these numbers together.
    const Rect grid = allocate(ui, inner, 108.0f);
    const float cw = (inner - 8.0f) / 2.0f;
    const std::string values[4] = {format_duration(sound.duration), format_file_size(sound.file_size),
                                   std::to_string(sound.times_played), format_date(sound.created_at)};
    const char* labels[4] = {"DURATION", "SIZE", "PLAYS", "ADDED"};
    for (int i = 0; i < 4; ++i) {
        // Fills the grid row by row. With an inner width of 376 a tile is 184 wide, so index 3
        // lands in the second column at 192 and in the second row at 58.
        const float x = grid.min_x + static_cast<float>(i % 2) * (cw + 8.0f);
        const float y = grid.min_y + static_cast<float>(i / 2) * 58.0f;
        const Rect tile = rect_from(x, y, x + cw, y + 50.0f);
        const float r = detail_radius(t, 10.0f);
        kit::fill_rect(ui, tile, r, Color32{0, 0, 0, 0x29});
        kit::stroke_rect_inside(ui, tile, r, kit::white(0.04f));
        const TextLayout label = layout_wrapped_text(ui.gui.fonts, labels[i], semibold(9.5f), t.text4, cw);
        paint_text_layout(ui.gui, ui.painter(), label, x + 11.0f, y + 9.0f);
        const Rect value = kit::paint_text_line(ui, x + 11.0f, y + 35.0f, values[i], semibold(14.0f), t.text, cw - 22.0f);
        if (i == 0) log_detail_rect("duration", value);
    }
    space(10.0f);
    // The path is wrapped before its box is allocated, because the box takes its height from the
    // wrapped text plus 8 px above and below.
    const TextLayout path = layout_wrapped_text(ui.gui.fonts, sound.filepath, TextFont{gui::FontFamily::Monospace, 10.5f},
                                                t.text4, inner - 20.0f, 16.8f);
    const Rect box = allocate(ui, inner, path.height + 16.0f);
    const float r = detail_radius(t, 10.0f);
    kit::fill_rect(ui, box, r, Color32{0, 0, 0, 0x33});
    kit::stroke_rect_inside(ui, box, r, kit::white(0.035f));
    paint_text_layout(ui.gui, ui.painter(), path, box.min_x + 10.0f, box.min_y + 8.0f);
    end_detail_card(ui, card);
}

void show_delete_card(App& app, Ui& ui, const ui::Sound& sound, float width) {
    const Theme& t = ui.theme;
    const Rect card = allocate(ui, width, 62.0f);
    const float radius = std::round(std::clamp(14.0f * t.roundness, 0.0f, 60.0f));
    paint_gradient_rect(ui.painter(), card, radius, 120.0f, contrasted(t, kRed, 0.07f), contrasted(t, kRed, 0.025f));
    kit::stroke_rect_inside(ui, card, radius, contrasted(t, kRed, 0.2f));
    const float cy = center_y(card);
    paint_icon_badge(ui, rect_from(card.min_x + 12.0f, cy - 16.0f, card.min_x + 44.0f, cy + 16.0f), Icon::Trash, 14.0f,
                     true);
    ButtonSpec button;
    button.icon = Icon::Trash;
    button.label = "Delete";
    button.kind = ButtonKind::Danger;
    button.small = true;
    const float bw = pill_button_width(ui, button);
    const Rect br = rect_from(card.max_x - 12.0f - bw, cy - 14.0f, card.max_x - 12.0f, cy + 14.0f);
    // The button is placed first, from the right, and the text gets what is left. In a 400 px card
    // with a 90 px button, the button starts at 298 and the text has 298 - 8 - 55 = 235 px.
    const float text_w = br.min_x - 8.0f - card.min_x - 55.0f;
    kit::paint_text_line(ui, card.min_x + 55.0f, cy - 8.0f, "Delete this sound", semibold(13.0f), t.text, text_w);
    kit::paint_text_line(ui, card.min_x + 55.0f, cy + 9.0f, "Removes it from the library and from disk.",
                         proportional(11.5f), t.text4, text_w);
    log_detail_rect("delete", br);
    if (paint_pill_button(ui, button, br, interact(ui, scoped_id("detail-delete"), br, Sense::Click))
            .clicked_or_activated()) {
        // The request is made while the panel is still open, and closing comes last. Nothing after
        // close_detail in this function reads the sound or app.detail; keep it that way when
        // adding steps.
        ask_delete_sound(app, sound);
        close_detail(app);
    }
}

}  // namespace

// With k = 14, a roundness of 1.5 gives 21, a roundness of 5 would give 70 and is held at 60, and
// 0 gives square corners.
float detail_radius(const Theme& theme, float k) { return std::round(std::clamp(k * theme.roundness, 0.0f, 60.0f)); }

void paint_icon_badge(Ui& ui, const Rect& rect, Icon icon, float icon_size, bool danger) {
    const Theme& t = ui.theme;
    // The cap at half the height turns the badge into a circle at high roundness: a 22 px badge
    // stops at 11, even where 8 × 2 would give 16.
    const float radius = std::min(std::clamp(8.0f * t.roundness, 0.0f, 60.0f), rect.height() / 2.0f);
    Color32 ink;
    // Danger is tested first, so a red badge looks the same whatever the accent is. A dark accent
    // falls through to neutral white tints with the text color as ink.
    if (danger) {
        paint_gradient_rect(ui.painter(), rect, radius, 135.0f, contrasted(t, kRed, 0.22f), contrasted(t, kRed, 0.08f));
        kit::stroke_rect_inside(ui, rect, radius, contrasted(t, kRed, 0.26f));
        ink = scale_brightness(t.contrast, opaque(kRedIcon));
    } else if (!is_dark_rgb(t.accent_rgb)) {
        // Without an accent gradient both ends use the same accent, so the badge just fades from
        // the stronger alpha to the weaker one.
        const Rgb second = t.accent_gradient ? t.partner_rgb : t.accent_rgb;
        paint_gradient_rect(ui.painter(), rect, radius, 135.0f, contrasted(t, t.accent_rgb, 0.26f),
                            color_with_alpha(second, 0.14f));
        kit::stroke_rect_inside(ui, rect, radius, kit::white(0.08f));
        ink = t.accent;
    } else {
        paint_gradient_rect(ui.painter(), rect, radius, 135.0f, kit::white(0.13f), kit::white(0.05f));
        kit::stroke_rect_inside(ui, rect, radius, kit::white(0.08f));
        ink = t.text;
    }
    kit::paint_icon_at(ui, rect_around(center_x(rect), center_y(rect), icon_size, icon_size), icon, icon_size, ink);
}

void detail_section_header(Ui& ui, Icon icon, std::string_view title, float width) {
    const Rect row = allocate(ui, width, 24.0f);
    const float cy = center_y(row);
    paint_icon_badge(ui, rect_from(row.min_x, cy - 11.0f, row.min_x + 22.0f, cy + 11.0f), icon, 12.0f, false);
    kit::paint_text_line(ui, row.min_x + 31.0f, cy, title, bold(13.0f), ui.theme.text, width - 32.0f);
}

// Splits the draw list so that content goes to channel 1 while channel 0 waits for the background,
// whose height isn't known yet. ImGui doesn't support nested splits on one list, so a card must be
// ended before another begins, on early returns too. The group makes each new line start at the
// margin instead of at the window's left edge.
DetailCard begin_detail_card(Ui& ui, float width, float margin) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    DetailCard card{at.x, at.y, width, margin};
    ui.painter()->ChannelsSplit(2);
    ui.painter()->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(at.x + margin, at.y + margin));
    ImGui::BeginGroup();
    return card;
}

void end_detail_card(Ui& ui, const DetailCard& card) {
    ImGui::EndGroup();
    // Right after EndGroup the last item is the group itself, so this is the bottom of all the
    // content. Submitting another item in between would make it measure that item instead.
    const float bottom = ImGui::GetItemRectMax().y + card.margin;
    ImDrawList* dl = ui.painter();
    // Merging puts channel 0 before channel 1, so this background ends up behind content that was
    // drawn earlier.
    dl->ChannelsSetCurrent(0);
    const Theme& t = ui.theme;
    const Rect r = rect_from(card.left, card.top, card.left + card.width, bottom);
    const float radius = detail_radius(t, 14.0f);
    const InsetCardColors inset = inset_card_colors(t.floating);
    kit::fill_rect(ui, r, radius, inset.fill);
    kit::stroke_rect_inside(ui, r, radius, inset.border);
    if (t.floating) {
        const float in = std::max(radius, 8.0f);
        kit::line(ui, r.min_x + in, r.min_y + 1.0f, r.max_x - in, r.min_y + 1.0f, kit::white(0.05f));
    }
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(card.left, bottom));
    // Moving the cursor alone doesn't register any size with ImGui. This empty item makes the
    // card's width and bottom count toward the enclosing layout, so that scrolling covers the
    // lower margin.
    ImGui::Dummy(ImVec2(card.width, 0.0f));
}

// Adds the gap before each section rather than after it, so an omitted section leaves no double
// gap. The source section depends on a stored address and the trim card on a positive duration;
// the others are shown for any sound.
void show_detail_panel(App& app, Ui& ui, const ui::Sound& sound, float width, float gap) {
    const Theme& t = ui.theme;
    show_hero(app, ui, sound, width);
    if (!sound.waveform_data) {
        space(8.0f);
        const Rect row = allocate(ui, width, 16.0f);
        kit::paint_text_line(ui, row.min_x, center_y(row), "No waveform analysis stored for this sound.",
                             proportional(11.5f), t.text4, width);
    }
    DetailState& d = *app.detail;
    if (d.save_error) {
        space(12.0f);
        // The banner returns true once it is dismissed, and the message is cleared only after it
        // has been drawn from.
        if (draw_notice_banner(ui, scoped_id("detail-save-error"), NoticeKind::Error, *d.save_error)) d.save_error.reset();
    }
    space(gap);
    detail_section_header(ui, Icon::Tag, "Details", width);
    space(10.0f);
    show_details_card(app, ui, width);
    if (sound.youtube_url) {
        space(gap);
        detail_section_header(ui, Icon::Link, "Source", width);
        space(10.0f);
        show_source(app, ui, sound, width);
    }
    space(gap);
    detail_section_header(ui, Icon::Folder, "File", width);
    space(10.0f);
    show_file_card(ui, sound, width);
    // The trim card maps times onto an axis as long as the sound, which needs a length above zero.
    if (sound.duration > 0.0) {
        space(gap);
        show_trim_card(app, ui, width);
    }
    space(gap);
    show_delete_card(app, ui, sound, width);
}

}  // namespace nb
