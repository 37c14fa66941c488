/*
 * Lays out and paints the whole Converter page once a frame: a header band, an optional notice
 * below it, then the conversion column at the left and the downloads card at the right.
 * draw_converter_page works from top to bottom, because the notice's bottom decides where both
 * columns begin. The state shared by the pieces is app.converter, read straight from the model and
 * changed in place, for example when the notice is dismissed. After the drawing, a one-line
 * summary of that state goes to the frame log if it differs from the last one.
 */
#include "app/pages/converter/converter_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/panels.h"
#include "app/look/theme.h"
#include "app/model/converter_requests.h"
#include "app/pages/converter/conversion_panel.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/converter/download_row.h"
#include "app/pages/converter/downloads_list.h"
#include "app/pages/converter/queue_card.h"
#include "app/paint/activity.h"
#include "app/paint/import_painters.h"
#include "app/paint/shadows.h"
#include "app/paint/shapes.h"
#include "platform/gui/frame_log.h"
#include "platform/shell.h"

namespace nb {

namespace {

constexpr float kLargeHeader = 92.0f;
constexpr float kCompactHeader = 58.0f;
// Height of the downloads card's title band; the divider sits on its lower edge and the list
// starts right under it.
constexpr float kCardHeader = 54.0f;
constexpr float kListMargin = 16.0f;


std::string downloads_count_text(std::size_t n) {
    return n == 1 ? "1 download" : std::to_string(n) + " downloads";
}

// The frame log line that window tests read: what the page shows.
void log_page_state(const App& app, const gui::GuiContext& ctx) {
    // Builds the full summary on every call, with optional parts such as the notice or the dialog
    // added only when they are set, so a test can tell "absent" from "empty".
    const ConverterState& cv = app.converter;
    std::string line = "converter jobs=" + std::to_string(cv.convert_jobs.size()) + " files=" +
                       std::to_string(cv.download_files.size());
    for (const auto& job : cv.convert_jobs) line += " [" + job.status + " " + job.format + " " + job.url + "]";
    for (const auto& f : cv.download_files) line += " {" + f.name + (f.title ? " title=" + *f.title : "") + "}";
    if (cv.expanded_download) line += " expanded=" + *cv.expanded_download;
    if (cv.converter_notice) line += " notice=" + cv.converter_notice->second;
    if (cv.link_error) line += " link_error=" + *cv.link_error;
    if (app.dialog) line += " dialog=" + app.dialog->title;
    // Kept between frames so that an unchanged page writes nothing: the line goes out once when a
    // job changes its status, not once per frame.
    static std::string last;
    if (line == last) return;
    last = line;
    gui::FrameLog::instance().frame_line(ctx.frame, line);
}

// Paints the band from the area's top to `header_bottom`: title and subtitle at the left, the
// count pill right after the title, and the running jobs at the right edge. Positions hang on
// `title_y`, so moving the title moves both pills with it.
void draw_header(App& app, Ui& ui, const Rect& area, float header_bottom, float pad, bool compact) {
    const Theme& t = ui.theme;
    const ConverterState& cv = app.converter;
    // Floating themes get no band or bottom line here; the texts then stand directly on the page's
    // background.
    if (!t.floating) {
        const Rect header = rect_from(area.min_x, area.min_y, area.max_x, header_bottom);
        kit::fill_rect(ui, header, 0.0f, fade_color_if(t.animated_background, t.surface1, 0.86f));
        kit::line(ui, area.min_x, header_bottom - 0.5f, area.max_x, header_bottom - 0.5f, kit::white(0.062f));
    }
    const float x = area.min_x + pad;
    const float m = (area.min_y + header_bottom) / 2;
    // The compact header centres its two lines around the middle: at 58 high the middle is 29,
    // which puts the title at 21 and the subtitle at 40. The large header uses fixed offsets of 38
    // and 66 within its 92.
    const float title_y = compact ? m - 8.0f : area.min_y + 38.0f;
    const float sub_y = compact ? m + 11.0f : area.min_y + 66.0f;
    const Rect title = kit::paint_text_line(ui, x, title_y, "Converter", bold(compact ? 17.0f : 24.0f), t.text, 360.0f);
    kit::paint_text_line(ui, x, sub_y, "Download from TikTok, Instagram and YouTube, or convert files so Resolve accepts them",
                         proportional(compact ? 11.5f : 12.5f), t.text4, std::max(area.max_x - pad - x, 60.0f));

    const std::string count = downloads_count_text(cv.download_files.size());
    const float cw = kit::text_width(ui, count, semibold(11.0f));
    // The pill is 20 high, so 10 up from the title's centre would centre it exactly; the extra 0.5
    // or 1.5 lowers it slightly against the title's letters.
    const float pill_top = title_y - 10.0f + (compact ? 0.5f : 1.5f);
    const Rect pill = rect_from(title.max_x + 10.0f, pill_top, title.max_x + 10.0f + cw + 16.0f, pill_top + 20.0f);
    const float pr = converter::radius_for(t, 10.0f, 10.0f);
    kit::fill_rect(ui, pill, pr, kit::white(0.06f));
    kit::stroke_rect_inside(ui, pill, pr, kit::white(0.05f));
    // The width limit is a pixel more than the measured text, so rounding does not cut a text that
    // fits.
    kit::paint_text_line(ui, pill.min_x + 8.0f, center_y(pill), count, semibold(11.0f), t.text3, cw + 1.0f);

    // Counts the jobs that are not finished, whatever their exact status; at zero the pill at the
    // right is left out altogether.
    const auto running = std::count_if(cv.convert_jobs.begin(), cv.convert_jobs.end(),
                                       [](const ui::ConvertJob& j) { return !is_finished_job(j); });
    if (running > 0) {
        const std::string text = std::to_string(running) + " converting";
        const float tw = kit::text_width(ui, text, semibold(11.5f));
        const float right = area.max_x - pad;
        // The width is the text plus 41: 29 before it for the spinner and its margins, and 12
        // after it. The pill grows to the left, since its right edge is fixed by `pad`.
        const Rect p = rect_from(right - (tw + 41.0f), title_y - 13.0f, right, title_y + 13.0f);
        const float r = converter::radius_for(t, 13.0f, 13.0f);
        paint_accent_glow(ui.painter(), t, p, 13.0f, 0.5f);
        kit::fill_rect(ui, p, r, accent_tint(t.contrast, t.accent_rgb, 0.13f));
        kit::stroke_rect_inside(ui, p, r, accent_tint(t.contrast, t.accent_rgb, 0.32f));
        paint_spinner(ui, t.accent, p.min_x + 16.0f, center_y(p), 12.0f);
        kit::paint_text_line(ui, p.min_x + 29.0f, center_y(p), text, semibold(11.5f),
                             kit::accent_is_dark(ui) ? t.text : t.accent, tw + 1.0f);
    }
}

// Draws the notice banner from `top`; gives its bottom.
float draw_notice(App& app, Ui& ui, float left, float right, float top) {
    // Needs converter_notice to be set, as it is dereferenced unchecked; the page tests it before
    // calling. The reference points into the optional, so the reset has to come after the banner
    // is drawn. On the frame of the dismissal the old bottom is still returned, and the columns
    // move up on the next one.
    const auto& notice = *app.converter.converter_notice;
    const PlacedBanner placed =
        draw_notice_banner_at(ui, scoped_id("converter-notice"), notice.first, notice.second, left, right, top);
    if (placed.dismissed) app.converter.converter_notice.reset();
    return placed.bottom;
}

// Fills the title band from the right: first the refresh button, then the folder button if there
// is room, and last the title and count in what remains. `buttons_left` carries the limit from one
// step to the next, which is why this order matters.
void draw_downloads_card(App& app, Ui& ui, const Rect& card) {
    const Theme& t = ui.theme;
    ConverterState& cv = app.converter;
    const float cl = card.min_x, cr = card.max_x, ct = card.min_y;
    if (t.floating) paint_glass_panel(ui, t.roundness, card);
    const float divider = ct + kCardHeader - 0.5f;
    if (t.floating) kit::line(ui, cl + 14.0f, divider, cr - 14.0f, divider, kit::white(0.038f));
    else kit::line(ui, cl, divider, cr, divider, kit::white(0.062f));
    const float cy = ct + kCardHeader / 2;
    const Rect tile = rect_from(cl + 16.0f, cy - 15.0f, cl + 46.0f, cy + 15.0f);
    float title_x = tile.max_x + 11.0f;
    const std::string count = std::to_string(cv.download_files.size());
    // Repeats the measure of paint_count_pill with the same font, padding of 14 and least width of
    // 22. The two must stay equal, or the check for room below would pass a pill that does not
    // fit.
    const float pill_width = std::max(kit::text_width(ui, count, semibold(11.0f)) + 14.0f, 22.0f);
    const float title_width = kit::text_width(ui, "Downloads", bold(14.5f)) + 8.0f + pill_width;

    ButtonSpec open;
    open.icon = Icon::Folder;
    open.label = "Open folder";
    open.kind = ButtonKind::Secondary;
    open.small = true;
    ButtonSpec refresh;
    refresh.icon = Icon::Loop;
    refresh.label = "Refresh";
    refresh.kind = ButtonKind::Quiet;
    refresh.small = true;
    // The title and its count keep their room: the buttons give up their
    // labels first (the folder button's, then the refresh button's).
    std::vector<ButtonSpec> buttons = {open, refresh};
    // The width offered is what lies between the title with its count and the right margin. The
    // folder button is the Secondary one and so loses its label in the first pass; the Quiet
    // refresh button loses its own only in the second.
    const float gap = fit_action_line(ui, buttons, cr - 12.0f - (title_x + title_width + 8.0f));
    open = buttons[0];
    refresh = buttons[1];
    // The spinner shows while a list is outstanding, and a click still asks again.
    refresh.busy = cv.downloads_requested;
    const float rw = pill_button_width(ui, refresh);
    const Rect rr = rect_from(cr - 12.0f - rw, cy - 14.0f, cr - 12.0f, cy + 14.0f);
    // Drawn by hand rather than through button_at_right, because that helper drops the clicks of a
    // busy button and this one must still take them.
    const Response rresp = interact(ui, scoped_id("refresh"), rr, Sense::Click);
    paint_pill_button(ui, refresh, rr, rresp);
    if (refresh.tooltip) attach_tooltip(ui, rresp, *refresh.tooltip);
    if (rresp.clicked_or_activated()) request_downloads(app);
    // On a card too narrow even for its icon the folder button gives way
    // rather than run over the icon and out of the card.
    float buttons_left = rr.min_x;
    if (rr.min_x - gap - pill_button_width(ui, open) >= tile.max_x + 8.0f) {
        const converter::PlacedButton opened = converter::button_at_right(ui, open, rr.min_x - gap, cy, "open-folder");
        // The hook may be unset, and then the click does nothing.
        if (opened.clicked && app.hooks.reveal_in_explorer) app.hooks.reveal_in_explorer(app.backend.core->paths.downloads_dir);
        buttons_left = opened.rect.min_x;
    }

    // The title keeps its whole word before the icon does: on a card too
    // narrow for both, it takes the icon's place.
    if (buttons_left - 8.0f - title_x >= kit::text_width(ui, "Downloads", bold(14.5f))) {
        paint_icon_tile(ui, tile, Icon::Download, 14.0f);
    } else {
        title_x = tile.min_x;
    }
    // On a card too narrow even so, the title and its count give way to the
    // buttons instead of running under them.
    const float room = buttons_left - 8.0f - title_x;
    if (room > 0.0f) {
        const Rect title = kit::paint_text_line(ui, title_x, cy, "Downloads", bold(14.5f), t.text, std::min(200.0f, room));
        // The count is shown whole or not at all; the title alone may be cut to the room.
        if (title.max_x + 8.0f + pill_width <= buttons_left - 8.0f) {
            converter::paint_count_pill(ui, title.max_x + 8.0f, cy, count, 14.0f, 22.0f);
        }
    }

    const Rect list = rect_from(cl, ct + kCardHeader, cr, card.max_y - (t.floating ? 4.0f : 0.0f));
    if (cv.download_files.empty()) {
        empty_state_tile(ui, (cl + cr) / 2, ct + kCardHeader + 110.0f, Icon::Download, "No downloads yet",
                         "Converted files will appear here");
        return;
    }
    // ImGui takes a child size of zero as "the rest of the window" and a negative one as an offset
    // from its end, so a list without area has to stop here.
    if (!list.has_area()) return;
    // A copy, so that the rows keep valid references for the whole loop even if one of their
    // actions changes the list in the model.
    const std::vector<ui::DownloadFile> files = cv.download_files;
    ImGui::SetCursorScreenPos(ImVec2(list.min_x, list.min_y));
    // With no padding and no item spacing the rows touch each other, and the gaps are those the
    // rows add themselves. Both variables are popped together after the child ends.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("downloads-list", ImVec2(list.width(), list.height()), false, ImGuiWindowFlags_NoBackground);
    // In floating themes each row insets its content by 8 on its own, so 8 is taken off here and
    // the content ends up 16 from the card's edge.
    const float margin = t.floating ? kListMargin - 8.0f : 0.0f;
    // The y is read back from the child's cursor, as it includes the scroll position; using
    // list.min_y would pin the rows in place. The group then keeps later rows at this x instead of
    // the child's left edge.
    ImGui::SetCursorScreenPos(ImVec2(list.min_x + margin, ImGui::GetCursorScreenPos().y));
    ImGui::BeginGroup();
    draw_downloads_list(app, ui, files, list.width() - 2.0f * margin);
    ImGui::EndGroup();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

}  // namespace

void draw_converter_page(App& app, Ui& ui, const Rect& area) {
    ConverterState& cv = app.converter;
    const Theme& t = ui.theme;
    // Asks for the list on the first frame that has none; the two flags keep the following frames
    // from asking again while the reply is on its way.
    if (!cv.downloads_loaded && !cv.downloads_requested) request_downloads(app);

    const bool compact = app.settings.header_style == "compact";
    const float header_bottom = area.min_y + (compact ? kCompactHeader : kLargeHeader);
    window_drag_area(ui, rect_from(area.min_x, area.min_y, area.max_x, header_bottom), scoped_id("converter-header"));
    // With the sidebar at the left the padding follows the density but stays at 14 or more: a
    // density of 0.6 gives 12 and so 14.
    const float pad = app.settings.sidebar_position == "right" ? 20.0f : std::max(std::round(20.0f * t.density), 14.0f);
    draw_header(app, ui, area, header_bottom, pad, compact);

    float columns_top = header_bottom;
    if (cv.converter_notice) {
        // The docked layout puts its 12 px above the notice and starts the columns right at its
        // bottom; the floating one does the reverse.
        const float top = header_bottom + (t.floating ? 0.0f : 12.0f);
        const float bottom = draw_notice(app, ui, area.min_x + pad, area.max_x - pad, top);
        columns_top = bottom + (t.floating ? 12.0f : 0.0f);
    }

    Rect left_column;
    Rect card;
    if (t.floating) {
        const float inner_l = area.min_x + pad, inner_r = area.max_x - pad;
        // Two fifths of the width, held between 320 and 400: 900 gives 360, 700 gives 280 and so
        // 320, 1200 gives 480 and so 400.
        const float w = std::max(std::min(0.4f * (inner_r - inner_l), 400.0f), 320.0f);
        left_column = rect_from(inner_l, columns_top, inner_l + w, area.max_y - pad);
        const float gap = std::round(t.density * 14.0f);
        card = rect_from(left_column.max_x + gap, columns_top, inner_r, area.max_y - pad);
    } else {
        const float w = std::max(std::min(0.4f * area.width(), 400.0f), 320.0f);
        left_column = rect_from(area.min_x, columns_top, area.min_x + w, area.max_y);
        kit::fill_rect(ui, left_column, 0.0f, t.surface2);
        kit::line(ui, left_column.max_x - 0.5f, columns_top, left_column.max_x - 0.5f, area.max_y, kit::white(0.062f));
        card = rect_from(left_column.max_x, columns_top, area.max_x, area.max_y);
    }

    // The floating column may paint up to 40 px past its edges, which leaves room for shadows and
    // glows; the docked one is cut at its border.
    const Rect clip = t.floating ? grow_rect(left_column, 40.0f) : left_column;
    ImGui::PushClipRect(ImVec2(clip.min_x, clip.min_y), ImVec2(clip.max_x, clip.max_y), true);
    draw_conversion_panel(app, ui, left_column);
    ImGui::PopClipRect();
    // The left column keeps its 320 even in a narrow window, so nothing may be left for the card.
    if (card.has_area()) draw_downloads_card(app, ui, card);
    // Comes last so that the line shows what this frame's clicks changed.
    log_page_state(app, ui.gui);
}

}  // namespace nb
