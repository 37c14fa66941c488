/*
 * Draws one row of the downloads list, plain or expanded, and carries out what is clicked in it.
 * plan_download_row first measures the row without drawing; draw_download_row then takes that
 * height from the layout, paints the parts at the planned places and collects their clicks, so
 * that at most one action follows. The row's state lives in app.converter under the file's name:
 * expanded, selected, or being sent to Resolve. The rest builds the preview sound for playback,
 * opens the deletion dialogs, and fits lines of buttons into a given width.
 */
#include "app/pages/converter/download_row.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/playback.h"
#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/model/confirm_dialog.h"
#include "app/model/converter_requests.h"
#include "app/pages/converter/conversion_panel.h"
#include "app/model/desktop_actions.h"
#include "app/model/format.h"
#include "app/pages/converter/converter_parts.h"
#include "app/paint/activity.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/shell/drag_out.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"
#include "platform/gui/stand_ins.h"
#include "platform/shell.h"

namespace nb {

namespace {

constexpr float kDownloadRowHeight = 58.0f;
constexpr float kTileSize = 38.0f;
constexpr float kResolveButton = 28.0f;
// The two 28 px buttons with 4 between them take 60, and 4 more stay free on either side.
constexpr float kResolveRoom = 68.0f;
// The Resolve buttons are offered in the row only where the name keeps at
// least this much beside them; the expanded row's actions do the same.
constexpr float kLeastNameRoom = 120.0f;
constexpr float kChevronTime = 0.15f;
// The most height the details count for when the row's panel and the next row's position are
// worked out.
constexpr float kDetailsMax = 400.0f;
constexpr float kFactsHeight = 46.0f;
constexpr float kSourceHeight = 46.0f;
// A stacked row: the name over its facts, between the tile and the chevron.
constexpr float kStackPad = 9.0f;
constexpr float kNameRowHeight = 17.0f;
constexpr float kFactsRowHeight = 15.0f;
constexpr float kBadgeHeight = 20.0f;
constexpr float kStackedTile = 32.0f;
// A longer name is cut with an ellipsis at the end of this row.
constexpr int kNameRowsMax = 2;
// The facts' cells side by side while each shows its label and value whole;
// else one cell a line, the label at its left and the value at its right.
constexpr float kFactLineHeight = 30.0f;
constexpr float kFactsGap = 8.0f;
constexpr float kActionLineGap = 6.0f;
constexpr float kActionHeight = 28.0f;  // a small pill button
constexpr const char* kFileManager = "Files";


// Used to compare a file's format with the chosen one regardless of case. The cast keeps bytes
// above 127 from reaching tolower as negative values, which is undefined.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Previews carry negative ids (see download_sound_id), so the sign keeps a sound with another kind
// of id but the same file name from matching. The name is compared as well because two names can
// hash to one id.
bool plays(const App& app, const ui::DownloadFile& d) {
    return app.playing && app.current && app.current->id < 0 && app.current->filename == d.name;
}

// Any unknown setting falls back to "spectrum". The views point to literals, so they outlive the
// argument.
std::string_view card_mode(const std::string& art) {
    if (art == "accent") return "accent";
    if (art == "mono") return "mono";
    return "spectrum";
}

// What the window tests read of a row: its name as shown (a stacked row's
// two rows joined by " / ") and where its badge starts, written when they
// change.
void log_row(Ui& ui, const std::string& name, const std::string& shown, const Rect& badge, float mid) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // The last line written for each file name. A name seen for the first time finds an empty
    // string there, which differs from any line, so its first state is logged.
    static std::map<std::string, std::string, std::less<>> last;
    char where[64];
    std::snprintf(where, sizeof where, " badge at %.0f,%.0f", badge.min_x, mid);
    const std::string line = "download " + name + " shows \"" + shown + "\"" + where;
    std::string& seen = last[name];
    if (seen == line) return;
    seen = line;
    log.frame_line(ui.gui.frame, line);
}

// What the controls of one row report during the drawing. The row reads it at the end: the flags
// pick the action, and `over_control` keeps a click on a control from also expanding or selecting
// the row.
struct RowClicks {
    bool play = false;
    bool resolve = false;
    bool align = false;
    bool over_control = false;
};

void draw_play_tile(App& app, Ui& ui, const ui::DownloadFile& d, const Rect& tile, RowClicks& clicks) {
    const Theme& t = ui.theme;
    // The cap of 19 is half the 38 px tile, the point where it becomes a circle.
    const float radius = std::min(std::min(11.0f * t.roundness, 60.0f), 19.0f);
    // The id made from the name goes into the colours, so a file keeps its look from frame to
    // frame. There may be no colours, and then the tile is filled with plain white tints.
    const auto colors = card_colors(t.contrast, t.accent_rgb, card_mode(app.settings.card_art), "",
                                    download_sound_id(d.name), false);
    // A file that is not one of the audio output formats gets a still tile: no widget is made, so
    // a click on it counts as a click on the row.
    if (!is_audio_output_format(d.format)) {
        if (colors) {
            paint_gradient_rect(ui.painter(), tile, radius, 150.0f, kit::faded(colors->tint, 0.8f),
                                kit::faded(colors->glow, 0.8f));
        } else {
            kit::fill_rect(ui, tile, radius, kit::white(0.04f));
        }
        kit::stroke_rect_inside(ui, tile, radius, kit::white(0.07f));
        kit::paint_icon_at(ui, tile, Icon::External, 13.0f, kit::white(0.7f));
        return;
    }
    const WidgetId id = scoped_id("play");
    const Response resp = interact(ui, id, tile, Sense::Click);
    const float hover = animate(ui, id, "h", resp.hovered);
    const float press = animate(ui, id, "p", resp.held);
    // Only the painted tile shrinks, by up to 7 percent while held; the area that takes the click
    // keeps its size.
    const Rect r = scale_rect(tile, 1.0f - 0.07f * press);
    const bool playing = plays(app, d);
    const float ink_alpha = 0.82f + 0.18f * hover;
    Color32 ink = kit::white(ink_alpha);
    // The accent fill marks the playing file, unless the accent is dark. Then the tile keeps its
    // usual colours and the pause icon shows the state, with a stronger white fill where there are
    // no colours.
    if (playing && !kit::accent_is_dark(ui)) {
        paint_accent_glow(ui.painter(), t, r, radius, 0.8f);
        paint_accent_fill(ui.painter(), t, r, radius, 1.0f);
        ink = kit::faded(content_on_accent(t), ink_alpha);
    } else if (colors) {
        paint_gradient_rect(ui.painter(), r, radius, 150.0f, kit::faded(colors->tint, 1.3f + 0.5f * hover),
                            kit::faded(colors->glow, 1.3f));
    } else {
        kit::fill_rect(ui, r, radius, kit::white(0.06f + 0.05f * hover));
        if (playing) kit::fill_rect(ui, r, radius, kit::white(0.25f));
    }
    kit::stroke_rect_inside(ui, r, radius, kit::white(0.08f + 0.06f * hover));
    kit::paint_icon_at(ui, r, playing ? Icon::Pause : Icon::Play, 13.0f, ink);
    attach_tooltip(ui, resp, playing ? "Pause" : "Play");
    // Added with "or", since the grip may have set it already; a plain assignment would lose that
    // and let the click through to the row.
    clicks.over_control |= resp.hovered;
    clicks.play = resp.clicked_or_activated();
}

// The two Resolve buttons, ending at `right`, at `strength` (above 0: while
// they are not drawn they take no clicks either).
void draw_resolve_buttons(App& app, Ui& ui, const ui::DownloadFile& d, float right, float cy, float strength,
                          RowClicks& clicks) {
    const Theme& t = ui.theme;
    const bool in_flight = app.converter.resolve_in_flight.count(d.name) > 0;
    // The track settings are rounded to whole numbers for the tooltips.
    const long track = std::lround(app.settings.resolve_track);
    const long align_track = std::lround(app.settings.resolve_align_track);
    const std::string add_tip = "Add to DaVinci Resolve \u2014 audio track " + std::to_string(track) + ", at the playhead";
    const std::string align_tip = "Add to DaVinci Resolve on audio track " + std::to_string(align_track) +
                                  ", auto-align it with the video under the playhead" +
                                  (app.settings.resolve_mute_a1 ? ", then mute audio track 1" : "");
    // Pairs each button with its tooltip and the flag its click sets, so that one loop draws both.
    // The pointers refer to locals and to the caller's `clicks`, which outlive the loop.
    struct B {
        const char* id;
        Icon icon;
        const std::string* tip;
        bool* out;
    };
    const B buttons[2] = {{"resolve-add", Icon::Download, &add_tip, &clicks.resolve},
                          {"resolve-align", Icon::Wand, &align_tip, &clicks.align}};
    // Start of the left button: 28 + 28 + 4 is 60 px before `right`.
    float x = right - 2.0f * kResolveButton - 4.0f;
    for (const auto& b : buttons) {
        const Rect r = rect_from(x, cy - kResolveButton / 2, x + kResolveButton, cy + kResolveButton / 2);
        x += kResolveButton + 4.0f;
        const WidgetId id = scoped_id(b.id);
        const Response resp = interact(ui, id, r, Sense::Click);
        const float hover = animate(ui, id, "h", resp.hovered);
        // Set even while a send is under way, so a click on the spinner does not fall through to
        // the row.
        clicks.over_control |= resp.hovered;
        const float radius = std::min(std::min(8.0f * t.roundness, 60.0f), 14.0f);
        kit::fill_rect(ui, r, radius,
                       kit::faded(lerp_color(kit::white(0.05f), accent_tint(t.contrast, t.accent_rgb, 0.22f), hover), strength));
        kit::stroke_rect_inside(ui, r, radius, kit::white(0.08f * strength));
        // While this file is being sent both buttons show a spinner, and their flags stay false,
        // so the same file is not sent again from here.
        if (in_flight) {
            paint_accent_spinner(ui.gui, ui.painter(), t, center_x(r), center_y(r), 13.0f);
        } else {
            kit::paint_icon_at(ui, r, b.icon, 13.0f, kit::faded(lerp_color(t.text3, t.text, hover), strength));
            attach_tooltip(ui, resp, *b.tip);
            *b.out = resp.clicked_or_activated();
        }
    }
}

// Shows where the file came from: a link that opens in the browser, else the source file's name,
// else a line saying that nothing was recorded. The link takes a box 46 high, the plain texts a
// line of 18, so the details differ in height.
void draw_source_line(App& app, Ui& ui, const ui::DownloadFile& d, float x, float w) {
    const Theme& t = ui.theme;
    if (d.source_url) {
        const Rect r = allocate(ui, w, kSourceHeight);
        const WidgetId id = scoped_id("source");
        const Response resp = interact(ui, id, r, Sense::Click);
        const float hover = animate(ui, id, "h", resp.hovered);
        const float radius = std::min(10.0f * t.roundness, 60.0f);
        // The black behind the link goes from an alpha of 41 to 61 as the pointer comes over it.
        kit::fill_rect(ui, r, radius, Color32{0, 0, 0, std::uint8_t(41.0f + 20.0f * hover)});
        kit::stroke_rect_inside(ui, r, radius, kit::white(0.05f + 0.04f * hover));
        const Rect tile = rect_around(r.min_x + 9.0f + 14.0f, center_y(r), 28.0f, 28.0f);
        paint_icon_tile(ui, tile, Icon::Link, 12.0f);
        // The text ends 30 px before the right edge, where the icon stands; a long link is cut
        // there.
        kit::paint_text_line(ui, tile.max_x + 10.0f, center_y(r), *d.source_url, medium(11.5f),
                             lerp_color(t.text2, t.text, hover), r.max_x - 30.0f - (tile.max_x + 10.0f));
        kit::paint_icon_at(ui, rect_around(r.max_x - 16.0f, center_y(r), 12.0f, 12.0f), Icon::External, 12.0f, t.text4);
        if (resp.hovered) set_cursor(ui, gui::CursorShape::PointingHand);
        if (resp.clicked_or_activated()) open_web_link(app, *d.source_url);
        return;
    }
    const Rect r = allocate(ui, w, 18.0f);
    if (d.source_file) {
        kit::paint_text_line(ui, x, center_y(r), "Converted from " + *d.source_file, proportional(11.5f), t.text3, w);
    } else {
        kit::paint_text_line(ui, x, center_y(r), "No source link recorded", proportional(11.5f), t.text4, w);
    }
}

// Shows format, size and date as three cells. Both layouts are measured before anything is
// allocated, because the layout needs the final height in one piece.
void draw_facts(Ui& ui, const ui::DownloadFile& d, float w) {
    const std::string values[3] = {download_format_fact(d), format_file_size(d.size), format_date(d.created_at)};
    const char* labels[3] = {"FORMAT", "SIZE", "DOWNLOADED"};
    const float radius = std::min(10.0f * ui.theme.roundness, 60.0f);
    // Two gaps of 8 are taken off first: a width of 316 leaves 300, so 100 a cell and 80 for its
    // text after 10 px on each side.
    const float cell_w = (w - 2.0f * kFactsGap) / 3.0f;
    // One label or value that is too wide is enough to give up the side-by-side layout for all
    // three.
    bool side_by_side = true;
    for (int i = 0; i < 3; ++i) {
        side_by_side = side_by_side && kit::text_width(ui, labels[i], semibold(9.5f)) <= cell_w - 20.0f &&
                       kit::text_width(ui, values[i], semibold(12.0f)) <= cell_w - 20.0f;
    }
    if (side_by_side) {
        const Rect line = allocate(ui, w, kFactsHeight);
        for (int i = 0; i < 3; ++i) {
            const float x = line.min_x + float(i) * (cell_w + kFactsGap);
            const Rect cell = rect_from(x, line.min_y, x + cell_w, line.max_y);
            kit::fill_rect(ui, cell, radius, Color32{0, 0, 0, 36});
            kit::stroke_rect_inside(ui, cell, radius, kit::white(0.04f));
            kit::paint_text_line(ui, x + 10.0f, cell.min_y + 8.0f + 6.0f, labels[i], semibold(9.5f), ui.theme.text4,
                                 cell_w - 20.0f);
            kit::paint_text_line(ui, x + 10.0f, cell.max_y - 13.0f, values[i], semibold(12.0f), ui.theme.text,
                                 cell_w - 20.0f);
        }
        return;
    }
    // Too narrow for three cells: a cell a line, the value after its label,
    // or under it where the two do not fit side by side.
    float heights[3];
    // Starts with the two gaps between the three cells; the heights are added in the loop.
    float total = 2.0f * kActionLineGap;
    for (int i = 0; i < 3; ++i) {
        // Label and value share a line if at least 10 px stay between them; otherwise the cell
        // takes the greater height and stacks the two.
        const bool beside = kit::text_width(ui, labels[i], semibold(9.5f)) + 10.0f +
                                kit::text_width(ui, values[i], semibold(12.0f)) <= w - 20.0f;
        heights[i] = beside ? kFactLineHeight : kFactsHeight;
        total += heights[i];
    }
    const Rect block = allocate(ui, w, total);
    float y = block.min_y;
    for (int i = 0; i < 3; ++i) {
        const Rect cell = rect_from(block.min_x, y, block.max_x, y + heights[i]);
        y += heights[i] + kActionLineGap;
        kit::fill_rect(ui, cell, radius, Color32{0, 0, 0, 36});
        kit::stroke_rect_inside(ui, cell, radius, kit::white(0.04f));
        // The height doubles as the record of the choice made above. Comparing floats exactly
        // works because the value was assigned from this very constant.
        if (heights[i] == kFactsHeight) {
            kit::paint_text_line(ui, cell.min_x + 10.0f, cell.min_y + 14.0f, labels[i], semibold(9.5f), ui.theme.text4,
                                 w - 20.0f);
            kit::paint_text_line(ui, cell.min_x + 10.0f, cell.max_y - 13.0f, values[i], semibold(12.0f), ui.theme.text,
                                 w - 20.0f);
            continue;
        }
        kit::paint_text_line(ui, cell.min_x + 10.0f, center_y(cell), labels[i], semibold(9.5f), ui.theme.text4, w - 20.0f);
        // The value is measured to set its left edge, so that it ends 10 px before the cell's
        // right edge.
        const float value_w = kit::text_width(ui, values[i], semibold(12.0f));
        kit::paint_text_line(ui, cell.max_x - 10.0f - value_w, center_y(cell), values[i], semibold(12.0f), ui.theme.text,
                             value_w + 1.0f);
    }
}

// The action buttons of an expanded row, in one line or more; carries out the click.
void draw_actions(App& app, Ui& ui, const ui::DownloadFile& d, float x, float w) {
    // Takes the room of one line before the number of lines is known; if the buttons wrap, the
    // remaining height is added after they are placed.
    const Rect line = allocate(ui, w, kActionHeight);
    const bool in_flight = app.converter.resolve_in_flight.count(d.name) > 0;
    const std::string& file_format = app.converter.file_format;
    auto desc = [](std::string label, std::optional<Icon> icon, ButtonKind kind) {
        ButtonSpec s;
        s.label = std::move(label);
        s.icon = icon;
        s.kind = kind;
        s.small = true;
        return s;
    };
    // Each button writes its click into one of these; they are read after the loop, when all the
    // buttons have been drawn.
    bool add = false, resolve = false, align = false, convert = false, show = false, remove = false;
    // The buttons in line order; the target of each one's click beside it.
    std::vector<ButtonSpec> buttons;
    // Kept in step with `buttons`: the lambda below adds to both at once, and the drawing loop
    // uses one index for the two and for the places.
    std::vector<std::pair<const char*, bool*>> targets;
    auto action = [&](ButtonSpec button, const char* id, bool* clicked) {
        buttons.push_back(std::move(button));
        targets.emplace_back(id, clicked);
    };
    // Adding to the library is offered for audio output formats alone, so the line may begin with
    // a Resolve button.
    if (is_audio_output_format(d.format)) action(desc("Add to library", Icon::Plus, ButtonKind::Primary), "act-add", &add);
    ButtonSpec r = desc("Add to Resolve", Icon::Download, ButtonKind::Secondary);
    r.tooltip = "Audio track from Settings \u2192 Audio tools (default 3), at the playhead";
    r.busy = in_flight;
    action(r, "act-resolve", &resolve);
    ButtonSpec a = desc("Add & Auto-Align", Icon::Wand, ButtonKind::Secondary);
    a.tooltip = "Adds it (audio track 2 by default), auto-aligns it by waveform with the video under the playhead, "
                "then mutes audio track 1";
    a.busy = in_flight;
    action(a, "act-align", &align);
    // Converting to the format a file already has is not offered: an "MP3" file shows no such
    // button while "mp3" is chosen.
    if (lower(d.format) != file_format) {
        ButtonSpec c = desc(convert_again_label(file_format), Icon::Loop, ButtonKind::Secondary);
        c.tooltip = "Make a clean copy (format from Converter \u2192 From files)";
        action(c, "act-convert", &convert);
    }
    action(desc(std::string("Show in ") + kFileManager, Icon::Folder, ButtonKind::Secondary), "act-show", &show);
    // Delete stays last: it is pushed to the line's right end.
    action(desc("Delete", Icon::Trash, ButtonKind::Danger), "act-delete", &remove);
    // Has to run before the drawing, as it may empty labels in `buttons` to make them fit. The
    // rects it returns were measured after that.
    const std::vector<Rect> places = place_action_buttons(ui, buttons, x, line.min_y, w);
    // The lines after the first take their room under it.
    if (!places.empty() && places.back().max_y > line.max_y) ImGui::Dummy(ImVec2(w, places.back().max_y - line.max_y));

    std::string logged_places;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const ButtonSpec& button = buttons[i];
        const auto [id, clicked] = targets[i];
        const Rect& at = places[i];
        // Only the right edge and the centre are handed on; the helper measures the button again
        // and arrives at the same rect, since the button is already small.
        const converter::PlacedButton placed = converter::button_at_right(ui, button, at.max_x, center_y(at), id);
        // The expanded row's buttons are named for scripts by their ids; a busy
        // button gets its name only once it can be clicked.
        if (app.script && !button.busy)
            gui::set_script_target(std::string("converter-") + id, center_x(placed.rect), center_y(placed.rect));
        *clicked = placed.clicked;
        char where[96];
        std::snprintf(where, sizeof where, " %s=%.0f,%.0f,%.0f,%.0f", id, placed.rect.min_x, placed.rect.min_y,
                      placed.rect.max_x, placed.rect.max_y);
        logged_places += where;
    }
    // What the window tests read: where the buttons are, and the row's room.
    if (gui::FrameLog& log = gui::FrameLog::instance(); log.enabled()) {
        // One line is remembered for all rows, so the log gets a new one when another row is
        // expanded or the buttons move.
        static std::string logged;
        char room[64];
        std::snprintf(room, sizeof room, " in %.0f,%.0f", x, x + w);
        if (std::string text = "download actions" + logged_places + room; text != logged)
            log.frame_line(ui.gui.frame, logged = text);
    }

    // The chain carries out one action a frame, the first whose flag is set. Deleting only opens
    // the confirmation here; the file is removed after that is accepted.
    if (add) add_download_to_library(app, d, true);
    else if (resolve) send_to_resolve(app, d, false);
    else if (align) send_to_resolve(app, d, true);
    else if (show && app.hooks.reveal_in_explorer) app.hooks.reveal_in_explorer(d.path);
    else if (convert) convert_files(app, {d.path});
    else if (remove) ask_delete_download(app, d.name);
}

}  // namespace

// Turns a file name into an id that is the same on every run and always below zero. An empty name
// gives -1; "ab" hashes to 97 × 31 + 98 = 3105 and gives -3106.
std::int64_t download_sound_id(std::string_view name) {
    // Java's String.hashCode over the UTF-16 units of the name.
    std::uint32_t h = 0;
    // Unsigned on purpose: the hash is meant to wrap at 32 bits, which would be undefined for a
    // signed type.
    auto mix = [&h](std::uint32_t unit) { h = h * 31u + unit; };
    std::size_t i = 0;
    while (i < name.size()) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        // The lead byte tells how many bytes the character takes. A stray continuation byte counts
        // as a single unit, and so does a sequence cut off by the end of the name, so the loop
        // always moves on and never reads past the end.
        std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + len > name.size()) len = 1;
        // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 that is 3, and the next byte's 0x29 makes it 0xE9.
        std::uint32_t cp = len == 1 ? lead : (lead & (0x7Fu >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3Fu);
        i += len;
        // Characters beyond 16 bits are mixed as two surrogates, as UTF-16 stores them: U+1F600
        // leaves 0xF600, which becomes D83D and DE00.
        if (cp >= 0x10000) {
            mix(0xD800 + ((cp - 0x10000) >> 10));
            mix(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            mix(cp);
        }
    }
    const bool negative = static_cast<std::int32_t>(h) < 0;
    // Negated as unsigned, because the lowest 32-bit value has no positive counterpart in its own
    // type. The sum is done in 64 bits, so the result runs from -1 down to -2147483649.
    const std::uint32_t magnitude = negative ? 0u - h : h;
    return -(static_cast<std::int64_t>(magnitude) + 1);
}

// Dresses a downloaded file up as a sound, so the player can play it without a library entry. The
// id is the one plays() and the row's click look for.
ui::Sound download_preview_sound(const ui::DownloadFile& d) {
    ui::Sound s;
    s.id = download_sound_id(d.name);
    // Cuts at the last dot only, so "a.b.mp3" is shown as "a.b"; a name without a dot stays whole.
    const auto dot = d.name.rfind('.');
    s.name = dot == std::string::npos ? d.name : d.name.substr(0, dot);
    s.filename = d.name;
    s.filepath = d.path;
    s.category = "Download";
    s.file_size = d.size;
    s.youtube_url = d.source_url;
    s.created_at = d.created_at;
    s.updated_at = d.created_at;
    return s;
}

// WAV is also the answer for a format it does not know.
std::string convert_again_label(std::string_view file_format) {
    if (file_format == "mp3") return "Convert to MP3";
    if (file_format == "m4a") return "Convert to M4A";
    return "Convert to WAV";
}

// Gives for example "MP3 · 320k"; without a bitrate, or with an empty one, just the format.
std::string download_format_fact(const ui::DownloadFile& d) {
    std::string out = converter::upper_case(d.format);
    if (d.bitrate && !d.bitrate->empty()) out += " \u00B7 " + *d.bitrate + "k";
    return out;
}

// Only opens the question, replacing any dialog that is open. The names travel in its action, and
// confirm_delete_downloads sends them.
void ask_delete_download(App& app, const std::string& name) {
    DialogAction action;
    action.kind = DialogKind::ConfirmDeleteDownloads;
    action.names = {name};
    app.dialog = new_confirm_dialog("Delete download?",
                                    "\u201C" + name + "\u201D will be permanently deleted from " + downloads_folder_text(app) + ".",
                                    "Delete", std::move(action));
}

void ask_delete_downloads(App& app, std::vector<std::string> names) {
    // Counted before the names are moved into the action, since both the message and the button's
    // label need the number.
    const std::size_t n = names.size();
    DialogAction action;
    action.kind = DialogKind::ConfirmDeleteDownloads;
    action.names = std::move(names);
    const std::string message =
        std::to_string(n) + " file" + (n == 1 ? "" : "s") + " will be permanently deleted from " + downloads_folder_text(app) + ".";
    app.dialog = new_confirm_dialog("Delete downloads?", message, "Delete " + std::to_string(n), std::move(action));
}

// Shortens `buttons` in place until they fit into `width` and gives the gap to put between them.
// The caller must draw the changed buttons, not its own earlier copies. The result may still be
// too wide, so a caller that cannot overflow has to check the total.
float fit_action_line(Ui& ui, std::vector<ButtonSpec>& buttons, float width) {
    constexpr float kGap = 8.0f, kLeastGap = 2.0f;
    // A single button keeps its label however little room there is.
    if (buttons.size() < 2) return kGap;
    const float gaps = float(buttons.size() - 1);
    auto widths = [&] {
        float total = 0.0f;
        for (const ButtonSpec& b : buttons) total += pill_button_width(ui, b);
        return total;
    };
    // The first pass takes the labels of Secondary buttons, the second those of all other kinds.
    // The width is tested before each pass, so nothing is shortened without need, but a pass
    // clears every label it may touch rather than stopping at the first that helps.
    for (const bool all_kinds : {false, true}) {
        if (widths() + kGap * gaps <= width) return kGap;
        for (ButtonSpec& b : buttons) {
            if (b.label.empty() || (!all_kinds && b.kind != ButtonKind::Secondary)) continue;
            // The label moves into the tooltip, before an existing text if there is one, so an
            // icon alone can still be understood. It has to be copied before it is cleared.
            b.tooltip = b.tooltip ? b.label + ": " + *b.tooltip : b.label;
            b.label.clear();
        }
    }
    // With the labels gone the gap itself shrinks: icons of 90 px in all within 100 leave 10 for
    // two gaps, so 5 each. Below 2 it does not go, even if the line then runs over.
    return std::clamp((width - widths()) / gaps, kLeastGap, kGap);
}

float action_line_width(Ui& ui, const std::vector<ButtonSpec>& buttons, float gap) {
    float total = 0.0f;
    for (const ButtonSpec& b : buttons) total += pill_button_width(ui, b);
    // The test for an empty list comes first because size() - 1 would wrap around for it.
    return buttons.empty() ? 0.0f : total + gap * float(buttons.size() - 1);
}

// Gives one rect for each button, in the same order, on one line or wrapped onto several. Labels
// may be taken from `buttons` on the way, so they must be drawn after this call.
std::vector<Rect> place_action_buttons(Ui& ui, std::vector<ButtonSpec>& buttons, float x, float top, float width) {
    constexpr float kGap = 8.0f;
    std::vector<Rect> out;
    const float gap = fit_action_line(ui, buttons, width);
    float total = 0.0f;
    for (const ButtonSpec& b : buttons) total += pill_button_width(ui, b);
    if (buttons.empty()) return out;
    // The small allowance is for rounding: when the gap was computed to fill the width exactly,
    // the sum can come out a trace above it.
    if (total + gap * float(buttons.size() - 1) <= width + 0.01f) {
        float at = x;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const float bw = pill_button_width(ui, buttons[i]);
            // The last one (Delete) at the line's right end.
            if (i + 1 == buttons.size()) at += std::round(std::max(x + width - at - bw, 0.0f) * 32.0f) / 32.0f;
            // The last button has been pushed right by the space left over, rounded to 1/32 px;
            // the others follow one another from `x`.
            out.push_back(rect_from(at, top, at + bw, top + kActionHeight));
            at += bw + gap;
        }
        return out;
    }
    // Even their icons do not fit on one line (fit_action_line took every
    // label): as many lines as they need, each button whole.
    float at = x, y = top;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const float bw = pill_button_width(ui, buttons[i]);
        // A button wraps only if something stands before it on the line, so one wider than the
        // whole width still gets a line instead of leaving an empty one.
        if (at > x && at + bw > x + width) {
            at = x;
            y += kActionHeight + kActionLineGap;
        }
        float left = at;
        // Delete goes to the right end of its own line, but not left of where the buttons before
        // it end.
        if (i + 1 == buttons.size()) left = std::max(at, x + width - bw);
        out.push_back(rect_from(left, y, left + bw, y + kActionHeight));
        // Uses the full gap of 8 rather than the shrunken one, as wrapping has removed the need to
        // squeeze.
        at = left + bw + kGap;
    }
    return out;
}

// Works out every position in the row without drawing, so that the height is known before room is
// taken for it. It chooses between the wide row and the stacked one and fills in the name's rows
// and the facts for the stacked one alone.
DownloadRowPlan plan_download_row(gui::FontStore& fonts, const ui::DownloadFile& d, float left, float right, float top) {
    DownloadRowPlan plan;
    const float badge_w = text_width(fonts, converter::upper_case(d.format), semibold(10.0f)) + 14.0f;
    plan.chevron_x = right - 12.0f;
    // The wide row: grip, tile, the text to 12 px before the badge, which
    // ends 10 px before the chevron's 24 px.
    plan.text_x = left + 88.0f;
    plan.text_right = right - 34.0f - badge_w - 12.0f;
    // With `left` at 0 and a badge of 40, a width of 300 leaves 214 - 88 = 126 for the text and
    // stays wide; 290 leaves 116, below 120, and is stacked.
    plan.stacked = plan.text_right - plan.text_x < kLeastNameRoom;
    if (!plan.stacked) {
        plan.height = kDownloadRowHeight;
        plan.mid = top + kDownloadRowHeight / 2;
        plan.grip = rect_from(left + 8.0f, plan.mid - 12.0f, left + 28.0f, plan.mid + 12.0f);
        plan.tile = rect_around(left + 38.0f + kTileSize / 2, plan.mid, kTileSize, kTileSize);
        plan.badge = rect_from(right - 34.0f - badge_w, plan.mid - kBadgeHeight / 2, right - 34.0f,
                               plan.mid + kBadgeHeight / 2);
        return plan;
    }
    // The narrow row: a smaller grip and tile, the name over up to two rows
    // from the tile to the chevron, the facts under it with the badge at
    // their end; the date takes a row of its own when the two do not fit.
    plan.text_x = left + 64.0f;
    plan.text_right = right - 30.0f;
    // Kept at 1 or more so that the wrapping does not get a width of zero or less in a very narrow
    // list.
    const float room = std::max(plan.text_right - plan.text_x, 1.0f);
    plan.name = layout_wrapped_text(fonts, d.name, semibold(13.0f), Color32{}, room, kNameRowHeight);
    // A name of three rows or more is cut to two. The second row is cut anew from its start to the
    // end of the name, so that it fills the width before the ellipsis instead of ending where the
    // wrap had broken it.
    if (plan.name.rows.size() > std::size_t(kNameRowsMax)) {
        const TextRow& second = plan.name.rows[kNameRowsMax - 1];
        const std::string_view rest = std::string_view(plan.name.text).substr(second.begin);
        TextRow cut = cut_text_row(rest, room, glyph_advance(fonts, semibold(13.0f)));
        // The cut was made on a part of the text, so its positions count from the start of that
        // part; adding the row's own start makes them fit the whole name again.
        cut.begin += second.begin;
        cut.end += second.begin;
        // `second` refers into this vector and must not be used after the resize.
        plan.name.rows.resize(kNameRowsMax);
        plan.name.rows.back() = cut;
        plan.name.height = kNameRowHeight * float(kNameRowsMax);
    }
    // The size and the date, as many as fit before the badge on its row, the
    // rest on rows of their own under it.
    const std::string pieces[2] = {format_file_size(d.size), format_date(d.created_at)};
    // Starts with one empty row, which stands beside the badge. It stays empty if not even the
    // size fits there, and the badge still has its place.
    plan.facts = {std::string()};
    float row_room = plan.text_right - badge_w - 8.0f - plan.text_x;
    for (const std::string& piece : pieces) {
        std::string& last = plan.facts.back();
        const std::string joined = last.empty() ? piece : last + " \u00B7 " + piece;
        if (text_width(fonts, joined, proportional(11.0f)) <= row_room) {
            last = joined;
        } else {
            plan.facts.push_back(piece);  // cut when even a row of its own is too short
            // Rows after the first pass under the badge, so they have the full width.
            row_room = room;
        }
    }
    plan.name_top = top + kStackPad;
    // Centre of the first facts row. Half the badge's height counts here, not half the text's,
    // because the 20 px badge shares this row and is the taller of the two.
    float y = plan.name_top + plan.name.height + 3.0f + kBadgeHeight / 2;
    for (std::size_t i = 0; i < plan.facts.size(); ++i) {
        plan.facts_y.push_back(y);
        // From the first row to the second it is 10 + 7.5 px, half of the badge and half of a text
        // row; between later rows it is 15.
        y += i == 0 ? kBadgeHeight / 2 + kFactsRowHeight / 2 : kFactsRowHeight;
    }
    const float bottom = plan.facts_y.back() + (plan.facts.size() == 1 ? kBadgeHeight / 2 : kFactsRowHeight / 2) + kStackPad;
    // A one-line name with one row of facts gives 9 + 17 + 3 + 20 + 9 = 58, the same as a wide
    // row; anything less is raised to that.
    plan.height = std::max(bottom - top, kDownloadRowHeight);
    plan.mid = top + plan.height / 2;
    plan.grip = rect_from(left + 2.0f, plan.mid - 12.0f, left + 20.0f, plan.mid + 12.0f);
    plan.tile = rect_around(left + 24.0f + kStackedTile / 2, plan.mid, kStackedTile, kStackedTile);
    plan.badge = rect_from(plan.text_right - badge_w, plan.facts_y.front() - kBadgeHeight / 2, plan.text_right,
                           plan.facts_y.front() + kBadgeHeight / 2);
    return plan;
}

// Draws the row at the layout's cursor, takes its height from the layout, and acts on the clicks
// at the very end. State is looked up by file name, which must therefore be unique in the list.
void draw_download_row(App& app, Ui& ui, const ui::DownloadFile& d, float width) {
    const Theme& t = ui.theme;
    ConverterState& cv = app.converter;
    // Puts the file name into the widget ids, so that "play" or "grip" of one row is not confused
    // with that of another. Popped on the last line; an early return would have to pop it as well.
    ImGui::PushID(d.name.c_str());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float inset = t.floating ? 8.0f : 0.0f;
    // Planned from the cursor before allocate moves it, since allocate needs the height.
    const DownloadRowPlan plan = plan_download_row(ui.gui.fonts, d, top.x + inset, top.x + width - inset, top.y);
    const Rect row = allocate(ui, width, plan.height);
    const Rect content = rect_from(row.min_x + inset, row.min_y, row.max_x - inset, row.max_y);
    const float mid = plan.mid;
    const bool expanded = cv.expanded_download && *cv.expanded_download == d.name;
    const bool selected = cv.selected_downloads.count(d.name) > 0;
    const WidgetId row_id = scoped_id("row");
    // Registered before the controls that lie on it, so that they come above the row and take the
    // pointer first.
    const Response row_resp = interact(ui, row_id, row, Sense::Click);
    const float hover = animate(ui, row_id, "h", row_resp.hovered);
    const float radius = t.floating ? std::round(std::min(12.0f * t.roundness, 60.0f)) : 0.0f;

    // The background is painted behind the content; the expanded panel's
    // height is known only after its details are drawn.
    ImDrawList* painter = ui.painter();
    // Channel 1 takes the content and is filled first; channel 0 takes the background later and
    // yet ends up behind it after the merge. The split must be merged before the row ends, as the
    // draw list is shared.
    painter->ChannelsSplit(2);
    painter->ChannelsSetCurrent(1);

    RowClicks clicks;
    const float x0 = content.min_x;
    // Leading control.
    if (cv.selecting_downloads) {
        // In selection mode a check mark takes the grip's place, so rows cannot be dragged out
        // then.
        const float cx = center_x(plan.grip) - 1.0f;
        if (selected) {
            if (kit::accent_is_dark(ui)) painter->AddCircleFilled(ImVec2(cx, mid), 9.0f, t.text.word(), 24);
            else paint_accent_dot(painter, t, cx, mid, 9.0f);
            kit::paint_icon_at(ui, rect_around(cx, mid, 10.0f, 10.0f), Icon::Check, 10.0f,
                               kit::accent_is_dark(ui) ? t.surface0 : content_on_accent(t));
        } else {
            painter->AddCircle(ImVec2(cx, mid), 8.25f, lerp_color(t.text4, t.text3, hover).word(), 24, 1.5f);
        }
    } else {
        const Rect grip = plan.grip;
        const WidgetId gid = scoped_id("grip");
        const Response g = interact(ui, gid, grip, Sense::Drag);
        const float gh = animate(ui, gid, "h", g.hovered);
        kit::fill_rect(ui, grip, std::min(5.0f * t.roundness, 60.0f), kit::white(0.08f * gh));
        kit::paint_icon_at(ui, grip, Icon::Grip, 11.0f,
                           kit::faded(lerp_color(t.text4, t.text, gh), 0.45f + 0.55f * std::max(hover, gh)));
        attach_tooltip(ui, g, std::string("Drag to ") + kFileManager + ", Resolve, Premiere\u2026");
        if (g.hovered || g.dragged) set_cursor(ui, g.dragged ? gui::CursorShape::Grabbing : gui::CursorShape::Grab);
        // Asked once, on the frame the drag begins, and not on each frame it lasts.
        if (g.drag_started) set_drag_out_request(app, d.path);
        clicks.over_control |= g.hovered;
    }
    // File tile.
    draw_play_tile(app, ui, d, plan.tile, clicks);

    // Text, badge, Resolve buttons, chevron.
    const std::string badge_text = converter::upper_case(d.format);
    const float badge_w = plan.badge.width();
    const Rect badge = plan.badge;
    const float tx = plan.text_x;
    // The text reaches to 12 px before the badge. The Resolve buttons take the
    // end of that room only while they show: with the pointer over the row
    // (its buttons included) or while a send is under way. A stacked row
    // leaves them to its details.
    const float name_end = plan.text_right;
    const bool offered = !plan.stacked && !cv.selecting_downloads && name_end - kResolveRoom - tx >= kLeastNameRoom;
    // Follows the pointer being anywhere within the row, since "hovered" goes to a button once the
    // pointer is over it, and the buttons would fade from under it.
    const float reveal = animate(ui, row_id, "resolve", row_resp.contains_pointer);
    // A send under way holds the strength at 1, so the spinners stay visible after the pointer has
    // left.
    const float strength =
        offered ? std::max(reveal, cv.resolve_in_flight.count(d.name) > 0 ? 1.0f : 0.0f) : 0.0f;
    // The room is given up in one step as soon as the buttons begin to show, so the text does not
    // run under them while they fade in.
    const float text_end = strength > 0.0f ? name_end - kResolveRoom : name_end;
    std::string shown;
    bool name_cut = false;
    if (plan.stacked) {
        // A copy, because the plan is constant and was laid out without a colour; the theme's
        // colour is put in here.
        TextLayout name = plan.name;
        name.color = t.text;
        paint_text_layout(ui.gui, painter, name, tx, plan.name_top);
        for (std::size_t i = 0; i < name.rows.size(); ++i) {
            const TextRow& r = name.rows[i];
            shown += (i ? " / " : "") + gui::stand_ins().from_toolkit(name.text.substr(r.begin, r.end - r.begin)) +
                     (r.ellipsis ? "\u2026" : "");
            name_cut = name_cut || r.ellipsis;
        }
        for (std::size_t i = 0; i < plan.facts.size(); ++i) {
            // The first row stops 8 px before the badge, the others go on to the end of the text
            // area, matching the room they were planned with.
            const float room = (i == 0 ? badge.min_x - 8.0f : plan.text_right) - tx;
            kit::paint_text_line(ui, tx, plan.facts_y[i], plan.facts[i], proportional(11.0f), t.text4, room);
        }
    } else {
        // Worked out for the log and for the tooltip; the painting below gets the whole name and
        // the same width.
        shown = cut_text_line(ui.gui.fonts, d.name, semibold(13.0f), text_end - tx);
        name_cut = shown != d.name;
        kit::paint_text_line(ui, tx, mid - 8.5f, d.name, semibold(13.0f), t.text, text_end - tx);
        kit::paint_text_line(ui, tx, mid + 10.0f, format_file_size(d.size) + " \u00B7 " + format_date(d.created_at),
                             proportional(11.0f), t.text4, text_end - tx);
    }
    // A name cut short reads whole under the pointer.
    if (name_cut && !clicks.over_control) attach_tooltip(ui, row_resp, d.name);
    if (strength > 0.0f) draw_resolve_buttons(app, ui, d, name_end - 4.0f, mid, strength, clicks);
    log_row(ui, d.name, shown, badge, center_y(badge));
    const float mid_badge = center_y(badge);
    const float badge_r = std::min(std::min(10.0f * t.roundness, 60.0f), 10.0f);
    const bool audio = is_audio_output_format(d.format);
    if (audio) {
        kit::fill_rect(ui, badge, badge_r, accent_tint(t.contrast, t.accent_rgb, 0.13f));
        kit::stroke_rect_inside(ui, badge, badge_r, accent_tint(t.contrast, t.accent_rgb, 0.30f));
    } else {
        kit::fill_rect(ui, badge, badge_r, kit::white(0.05f));
        kit::stroke_rect_inside(ui, badge, badge_r, kit::white(0.062f));
    }
    kit::paint_text_line(ui, badge.min_x + 7.0f, mid_badge, badge_text, semibold(10.0f),
                         audio ? (kit::accent_is_dark(ui) ? t.text : t.accent) : t.text3, badge_w);
    const float open = animate(ui, row_id, "open", expanded, kChevronTime);
    {
        const float cx = plan.chevron_x;
        // Remembers where the icon's vertices begin, so that the loop after it turns these alone.
        // Anything painted between this line and the loop would be turned too.
        const int first = painter->VtxBuffer.Size;
        kit::paint_icon_at(ui, rect_around(cx, mid, 12.0f, 12.0f), Icon::ChevronDown, 12.0f,
                           lerp_color(t.text4, t.text2, hover));
        const float a = 3.14159265f * open;
        // A half turn when fully open. Halfway, at a quarter turn, a point 6 px right of the
        // centre lies 6 px below it.
        const float cs = std::cos(a), sn = std::sin(a);
        for (int i = first; i < painter->VtxBuffer.Size; ++i) {
            ImDrawVert& vert = painter->VtxBuffer[i];
            const float dx = vert.pos.x - cx, dy = vert.pos.y - mid;
            vert.pos = ImVec2(cx + dx * cs - dy * sn, mid + dx * sn + dy * cs);
        }
    }

    // Details of the expanded row.
    float panel_bottom = row.max_y;
    if (expanded) {
        ImGui::Dummy(ImVec2(0.0f, 2.0f));
        const float dx = row.min_x + inset + 12.0f;
        const float dw = width - 2.0f * inset - 24.0f;
        ImGui::SetCursorScreenPos(ImVec2(dx, ImGui::GetCursorScreenPos().y));
        ImGui::BeginGroup();
        draw_source_line(app, ui, d, dx, dw);
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        draw_facts(ui, d, dw);
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        draw_actions(app, ui, d, dx, dw);
        ImGui::EndGroup();
        // After EndGroup the last item is the whole group, so its rect gives the details' true
        // height. More than 400 is not counted, which limits the panel but does not clip what was
        // drawn.
        const float details_bottom = std::min(ImGui::GetItemRectMax().y, ImGui::GetItemRectMin().y + kDetailsMax);
        panel_bottom = details_bottom + 14.0f;
        ImGui::SetCursorScreenPos(ImVec2(top.x, panel_bottom + 4.0f));
        if (!t.floating) {
            kit::line(ui, row.min_x, panel_bottom + 3.5f, row.max_x, panel_bottom + 3.5f, kit::white(0.038f));
        }
        // An empty item at the new position, so that ImGui counts the space after the cursor was
        // moved by hand; without it the list's scroll range could end too early.
        ImGui::Dummy(ImVec2(width, 0.0f));
    }

    painter->ChannelsSetCurrent(0);
    // Reaches over the details when the row is expanded, which is why it could not be painted at
    // the start.
    const Rect back = rect_from(content.min_x, row.min_y, content.max_x, expanded ? panel_bottom : row.max_y);
    if (expanded) {
        kit::fill_rect(ui, back, radius, kit::white(0.04f));
        kit::stroke_rect_inside(ui, back, radius, kit::white(0.07f));
    } else if (selected) {
        kit::fill_rect(ui, back, radius, accent_tint(t.contrast, t.accent_rgb, 0.12f));
    } else {
        kit::fill_rect(ui, back, radius, kit::white(0.04f * hover));
    }
    if (!t.floating) kit::line(ui, row.min_x, row.max_y - 0.5f, row.max_x, row.max_y - 0.5f, kit::white(0.038f));
    painter->ChannelsMerge();

    if (app.script) gui::set_script_target("download-" + d.name, plan.stacked ? tx + 10.0f : x0 + 88.0f + 40.0f, mid);

    // At most one click a frame; the play button and the other controls keep
    // their clicks from the row.
    if (clicks.play) {
        if (app.current && app.current->id == download_sound_id(d.name)) toggle_playback(app);
        else play_sound(app, download_preview_sound(d), false);
    } else if (clicks.resolve) {
        send_to_resolve(app, d, false);
    } else if (clicks.align) {
        send_to_resolve(app, d, true);
    } else if (row_resp.clicked && !clicks.over_control) {
        // In selection mode a click adds or removes the file and leaves the details alone.
        // Otherwise it opens or closes them; since one name is held, opening a row closes the one
        // that was open.
        if (cv.selecting_downloads) {
            if (selected) cv.selected_downloads.erase(d.name);
            else cv.selected_downloads.insert(d.name);
        } else if (expanded) {
            cv.expanded_download.reset();
        } else {
            cv.expanded_download = d.name;
        }
    }
    ImGui::PopID();
}

}  // namespace nb
