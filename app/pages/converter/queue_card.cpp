/*
 * Draws the conversion queue as a header over either an empty state or a scrolling child window of
 * fixed-height rows. The header's clear button edits the app's job list before the body is chosen,
 * so clearing the last rows shows the empty state in the same frame; the rows are then drawn from
 * a copy. A row takes its look from the job's status text, where whatever is neither "done" nor
 * "error" counts as running. Rows and the compact empty state share the same tile and text
 * offsets, so the two line up.
 */
#include "app/pages/converter/queue_card.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "app/kit/draw.h"
#include "app/kit/panels.h"
#include "app/look/theme.h"
#include "app/pages/converter/converter_parts.h"
#include "app/paint/activity.h"
#include "app/paint/import_painters.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kQueueHeaderHeight = 46.0f;
constexpr float kQueueRowHeight = 56.0f;
constexpr float kMinCardHeight = 60.0f;
constexpr float kTile = 34.0f;
constexpr float kBarWidth = 56.0f;
// The room a running row's text gives up at the right: the bar's 56 points and a gap of 12 before
// it.
constexpr float kRunningReserve = 68.0f;
constexpr float kEmptyTileGap = 16.0f;  // at least, between the header's divider and the empty state's tile
constexpr float kEmptyBelow = 50.0f;    // from the empty state's centre to its caption's foot
constexpr float kEmptyFoot = 8.0f;      // at least, between the caption and the card's bottom
constexpr float kRowEmptyPad = 3.0f;    // above and below the row-shaped empty state's tile
// Looked for inside a failed job's message, case and all, to decide whether the row offers the
// browser button. If the wording of those messages changes, this has to change with it.
constexpr std::string_view kSignInPhrase = "Use sign-ins from";
constexpr std::string_view kEmptyTitle = "Nothing in the queue";
constexpr std::string_view kEmptyCaption = "Paste a link or drop a file to start";


// A row's tile, at its left and centred on it, and the middles of its two
// text lines from the row's centre.
constexpr float kRowTitleRise = 8.0f;
constexpr float kRowMessageDrop = 9.5f;
// Only the row's centre and left edge count, so a row of any height works. A row from 0,0 that is
// 56 high, with inset 6, puts the tile at x 16..50 and y 11..45.
Rect row_tile(const Rect& row, float inset) {
    const float c = center_y(row), left = row.min_x + inset + 10.0f;
    return rect_from(left, c - kTile / 2, left + kTile, c + kTile / 2);
}

// For the window tests: what a row's message line shows, once per change.
// The cut is measured only when the log is kept, not in every frame.
void log_row_message(const Ui& ui, const ui::ConvertJob& job, const std::string& message, float room) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    const std::string shown = cut_text_line(ui.gui.fonts, message, proportional(11.5f), room);
    // Kept per job id, since rows are drawn in turn and a single remembered line would differ at
    // nearly every call. Entries stay after their job has left the queue.
    static std::map<std::string, std::string, std::less<>> last;
    const std::string line = "queue row " + job.url + " " + job.status + " shows \"" + shown + "\"";
    // A job seen for the first time gets an empty entry here, which differs from the line, so its
    // first message is logged.
    std::string& before = last[job.id];
    if (line != before) log.frame_line(ui.gui.frame, before = line);
}

// Lays the row out from both ends: the tile at the left, the bar or button against the right edge,
// and the texts in what remains. The index serves only to name the script target; the row's
// identity is the job's id.
void draw_row(App& app, Ui& ui, const ui::ConvertJob& job, std::size_t index, const Rect& row, float inset) {
    const Theme& t = ui.theme;
    const float c = center_y(row);
    // Keeps the row's and button's ids apart between jobs and tied to the job rather than its
    // position, so they hold when rows above are cleared. Nothing may return before the matching
    // PopID.
    ImGui::PushID(job.id.c_str());
    const Response row_resp = interact(ui, scoped_id("row"), rect_from(row.min_x, row.min_y + 2, row.max_x, row.max_y - 2),
                                       Sense::Hover);
    if (!t.floating) kit::line(ui, row.min_x, row.max_y - 0.5f, row.max_x, row.max_y - 0.5f, kit::white(0.038f));
    const Rect tile = row_tile(row, inset);
    // Capped at half the tile, where it becomes a circle: roundness 1 gives 10, roundness 2 gives
    // 17 rather than 20.
    const float radius = std::min(std::clamp(10.0f * t.roundness, 0.0f, 60.0f), kTile / 2);
    const bool error = job.status == "error";
    const bool done = job.status == "done";
    const bool running = !is_finished_job(job);
    if (error) {
        kit::fill_rect(ui, tile, radius, scale_brightness(t.contrast, color_with_alpha(kDangerRed, 0.12f)));
        kit::stroke_rect_inside(ui, tile, radius, scale_brightness(t.contrast, color_with_alpha(kDangerRed, 0.24f)));
        kit::paint_icon_at(ui, tile, Icon::Alert, 15.0f, converter::error_text_color(t));
    } else if (done) {
        kit::fill_rect(ui, tile, radius, scale_brightness(t.contrast, color_with_alpha(Rgb{0x30, 0xD1, 0x58}, 0.12f)));
        kit::stroke_rect_inside(ui, tile, radius, scale_brightness(t.contrast, color_with_alpha(Rgb{0x30, 0xD1, 0x58}, 0.22f)));
        const auto finished = app.converter.job_finished_at.find(job.id);
        // A job without a recorded finish is treated as finished at time zero, so the mark gets
        // the whole frame time as its age instead of starting over.
        const double since = finished != app.converter.job_finished_at.end() ? app.frame_time - finished->second
                                                                             : app.frame_time;
        paint_check_mark(ui, center_x(tile), center_y(tile), since);
    } else {
        kit::fill_rect(ui, tile, radius, accent_tint(t.contrast, t.accent_rgb, 0.1f));
        kit::stroke_rect_inside(ui, tile, radius, kit::white(0.07f));
        paint_spinner(ui, t.accent, center_x(tile), center_y(tile), 14.0f);
    }
    if (!job.format.empty()) {
        const std::string f = converter::upper_case(job.format);
        const float tw = kit::text_width(ui, f, bold(8.0f));
        // The badge hangs 3 points over the tile's lower right corner and grows leftwards with its
        // text: a format 15 wide makes it 21 wide, always 12 high.
        const Rect badge = rect_from(tile.max_x + 3.0f - (tw + 6.0f), tile.max_y + 3.0f - 12.0f, tile.max_x + 3.0f,
                                     tile.max_y + 3.0f);
        kit::fill_rect(ui, badge, 4.0f, scale_brightness(t.contrast, color_with_alpha(Rgb{0x10, 0x12, 0x17}, 0.96f)));
        kit::stroke_rect_inside(ui, badge, 4.0f, kit::white(0.12f));
        kit::paint_text_line(ui, badge.min_x + 3.0f, center_y(badge), f, bold(8.0f), t.text2, tw + 1.0f);
    }
    // The right edge shared by the bar, the browser button and unreserved text.
    const float m = row.max_x - inset - 12.0f;
    const bool browser = error && job.message.find(kSignInPhrase) != std::string::npos;
    ButtonSpec browser_spec;
    browser_spec.label = "Choose browser";
    browser_spec.kind = ButtonKind::Secondary;
    browser_spec.small = true;
    float reserved = 0.0f;
    // The two cases cannot meet, because the browser button needs an error and an error is
    // finished. With m at 300 and tx at 62, a running row has 300 - 68 - 62 = 170 for its text, a
    // plain one 238.
    if (running) reserved = kRunningReserve;
    else if (browser) reserved = pill_button_width(ui, browser_spec) + 12.0f;
    const float tx = tile.max_x + 12.0f;
    const float room = m - reserved - tx;
    const std::string& title = job.file_name ? *job.file_name : job.url;
    kit::paint_text_line(ui, tx, c - kRowTitleRise, title, semibold(12.5f), t.text, room);
    // The row shows only the headline; for a failed job the tooltip below carries the full
    // message.
    const std::string message = ui::failure_headline(job.message);
    kit::paint_text_line(ui, tx, c + kRowMessageDrop, message, proportional(11.5f), error ? converter::error_text_color(t) : t.text4, room);
    log_row_message(ui, job, message, room);
    if (app.script) gui::set_script_target("queue-row-" + std::to_string(index), tx + 10.0f, c);
    if (error && row_resp.hovered) attach_tooltip(ui, row_resp, job.message);
    // The test on browser comes first, so other rows neither draw the button nor take clicks for
    // it. A click only sets where the app goes next; this row is still drawn to its end.
    if (browser && converter::button_at_right(ui, browser_spec, m, c, "cv-browser").clicked) {
        app.view = View::of(ViewKind::Settings);
        app.settings_page.settings_section = "tools";
        app.settings_page.settings_scroll_to = "tools";
    }
    if (running) {
        const Rect bar = rect_from(m - kBarWidth, c - 2.0f, m, c + 2.0f);
        // Progress is in percent, so 45 fills 0.45 of the bar. At zero there is no amount to show
        // yet, and the moving bar stands in.
        if (job.progress > 0.0) paint_progress_bar(ui, bar, float(job.progress / 100.0));
        else paint_indeterminate_progress(ui, bar);
    }
    ImGui::PopID();
}

// Where the empty state was painted, handed back so that the log can report it.
struct EmptyPlaces {
    Rect tile;
    Rect caption;
};

// The empty state as the list has room for it: the tile over the title and
// caption; on a shorter card, one shaped like a queue row (tile, then title
// over caption); on a card too short even for that, none. Never cut.
std::optional<EmptyPlaces> draw_empty_queue(Ui& ui, const Rect& list, float inset) {
    // This sum is also what keeps the clamp below valid: at exactly this height its lower and
    // upper bounds meet, and on a shorter list they would cross, which std::clamp does not allow.
    if (list.height() >= kEmptyTileGap + kEmptyTileAbove + kEmptyBelow + kEmptyFoot) {
        // Off the header's divider, and above the card's bottom.
        const float cy = std::clamp(center_y(list) - 8.0f, list.min_y + kEmptyTileGap + kEmptyTileAbove,
                                    list.max_y - kEmptyFoot - kEmptyBelow);
        const float cx = center_x(list);
        const Rect caption = empty_state_tile(ui, cx, cy, Icon::Link, kEmptyTitle, kEmptyCaption);
        // The tile's rectangle is worked out again from cx and cy, since the call above returns
        // only the caption's; it has to agree with where that call paints the tile.
        return EmptyPlaces{rect_from(cx - kSmallEmptyTile / 2, cy - kEmptyTileAbove, cx + kSmallEmptyTile / 2,
                                     cy - kEmptyTileAbove + kSmallEmptyTile),
                           caption};
    }
    // The tile's 34 points and 3 on either side: below 40 nothing is drawn.
    if (list.height() < kTile + 2.0f * kRowEmptyPad) return std::nullopt;
    const Theme& t = ui.theme;
    const float c = center_y(list);
    // The whole list is passed as if it were one tall row, so the tile stands where a job's tile
    // would, centred in the height there is.
    const Rect tile = row_tile(list, inset);
    paint_icon_tile(ui, tile, Icon::Link, 15.0f);
    const float tx = tile.max_x + 12.0f;
    const float room = list.max_x - inset - 12.0f - tx;
    kit::paint_text_line(ui, tx, c - kRowTitleRise, kEmptyTitle, semibold(12.5f), t.text2, room);
    const Rect caption =
        kit::paint_text_line(ui, tx, c + kRowMessageDrop, kEmptyCaption, proportional(11.5f), t.text4, room);
    return EmptyPlaces{tile, caption};
}

// For the window tests: where the empty state's tile and caption lie in the
// visible list, once per change.
void log_empty_queue(const Ui& ui, const std::optional<EmptyPlaces>& places, const Rect& list) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    auto text = [](const Rect& r) {
        char out[64];
        std::snprintf(out, sizeof out, "%.1f,%.1f,%.1f,%.1f", r.min_x, r.min_y, r.max_x, r.max_y);
        return std::string(out);
    };
    const std::string line = "queue empty " +
                             (places ? "tile " + text(places->tile) + " caption " + text(places->caption)
                                     : std::string("none")) +
                             " in " + text(list);
    // The list's rectangle is part of the line, so a resized card is logged even when the empty
    // state stays "none".
    static std::string last;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
}

}  // namespace

// The spinner, the bar, the clear button and the clearing all hang on this test. A new final
// status has to be added here, or its row would keep spinning and could not be cleared.
bool is_finished_job(const ui::ConvertJob& job) { return job.status == "done" || job.status == "error"; }

void clear_finished_jobs(std::vector<ui::ConvertJob>& jobs) {
    // remove_if only moves the kept jobs forward; erase then drops the leftover tail, which is
    // empty when nothing was finished.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const ui::ConvertJob& j) { return is_finished_job(j); }),
               jobs.end());
}

void draw_queue_card(App& app, Ui& ui, const Rect& column, float top) {
    const Theme& t = ui.theme;
    float card_top = top;
    if (t.floating) {
        card_top = top + std::round(t.density * 14.0f);
        // Decided before the panel is painted, so a floating card with too little height leaves no
        // trace, not even its header.
        if (column.max_y - card_top < kMinCardHeight) return;
        paint_glass_panel(ui, t.roundness, rect_from(column.min_x, card_top, column.max_x, column.max_y));
    }
    // The y of the header's foot, not a height: a card starting at 100 has it at 146, with the
    // divider in the header's last point.
    const float h = card_top + kQueueHeaderHeight;
    if (t.floating) {
        kit::line(ui, column.min_x + 14.0f, h - 0.5f, column.max_x - 14.0f, h - 0.5f, kit::white(0.038f));
    } else {
        kit::line(ui, column.min_x, h - 0.5f, column.max_x, h - 0.5f, kit::white(0.062f));
    }
    const float cy = card_top + kQueueHeaderHeight / 2;
    const Rect title = kit::paint_text_line(ui, column.min_x + 16.0f, cy, "Queue", bold(13.5f), t.text, 120.0f);
    auto& jobs = app.converter.convert_jobs;
    // Painted before the clear button is handled, so in the frame of that click the pill still
    // shows the old count.
    if (!jobs.empty()) converter::paint_count_pill(ui, title.max_x + 8.0f, cy, std::to_string(jobs.size()), 14.0f, 22.0f);
    if (std::any_of(jobs.begin(), jobs.end(), is_finished_job)) {
        ButtonSpec desc;
        desc.label = "Clear finished";
        desc.kind = ButtonKind::Quiet;
        if (converter::button_at_right(ui, desc, column.max_x - 12.0f, cy, "clear-finished").clicked) {
            clear_finished_jobs(jobs);
        }
    }
    const Rect list = rect_from(column.min_x, h, column.max_x, column.max_y - (t.floating ? 4.0f : 0.0f));
    if (!list.has_area()) return;
    const float inset = t.floating ? 6.0f : 0.0f;
    if (jobs.empty()) {
        ImGui::PushClipRect(ImVec2(list.min_x, list.min_y), ImVec2(list.max_x, list.max_y), true);
        // The empty state is painted while the arguments are evaluated, so it appears whether or
        // not the log is kept.
        log_empty_queue(ui, draw_empty_queue(ui, list, inset), list);
        ImGui::PopClipRect();
        return;
    }
    const std::vector<ui::ConvertJob> rows = jobs;  // a click may change the queue while it is drawn
    ImGui::SetCursorScreenPos(ImVec2(list.min_x, list.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // With no padding or spacing the rows lie edge to edge: unscrolled, row i starts 4 + 56 * i
    // below the list's top, the third at 116. Both values must be popped after the child ends.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("queue-rows", ImVec2(list.width(), list.height()), false, ImGuiWindowFlags_NoBackground);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Read before the Dummy, which moves the cursor on. The Dummy gives the row its height in
        // the scrolling content, and the row is then painted over that space.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(width, kQueueRowHeight));
        draw_row(app, ui, rows[i], i, rect_from(at.x, at.y, at.x + width, at.y + kQueueRowHeight), inset);
    }
    // ImGui wants this call whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

}  // namespace nb
