/*
 * Draws the downloads from the top down: a header, a band of batch actions while anything is
 * selected, then one row per file. The selection is a mode flag and a set of file names kept in
 * the app's converter state, so it outlasts the frame, and a click in the header already shapes
 * the band drawn after it. The band fits its buttons and its count together before painting
 * either, places the buttons from the right edge leftwards, and then paints the count. Batch
 * clicks are acted on last, once the band that reported them is complete.
 */
#include "app/pages/converter/downloads_list.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/model/converter_requests.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/converter/download_row.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kDownloadsHeaderHeight = 42.0f;
constexpr float kBarHeight = 50.0f;

ButtonSpec small_spec(std::string label, std::optional<Icon> icon, ButtonKind kind) {
    ButtonSpec s;
    s.label = std::move(label);
    s.icon = icon;
    s.kind = kind;
    s.small = true;
    return s;
}

// For the window tests: what the selection bar's count shows and where the
// buttons begin, once per change.
void log_selection_bar(const Ui& ui, const std::string& shown, const Rect& text, float buttons_left) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    char where[96];
    // This piece opens with the quote that closes the count in the line built below. snprintf
    // stops at the buffer's size, so large coordinates shorten the text instead of overrunning it.
    std::snprintf(where, sizeof where, "\" at %.1f..%.1f buttons from %.1f", text.min_x, text.max_x, buttons_left);
    // Positions are compared as printed, to one decimal, so a shift too small to change those
    // digits writes no new line.
    static std::string last;
    const std::string line = "selection shows \"" + shown + where;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
}

}  // namespace

std::vector<std::string> selection_count_texts(std::size_t selected) {
    // The order matters to the band: it takes the first text that fits and is left with the last
    // one when none does.
    const std::string number = std::to_string(selected);
    return {number + " selected", number};
}

std::vector<ui::DownloadFile> selected_audio_downloads(const std::vector<ui::DownloadFile>& files,
                                                       const ConverterState& state) {
    std::vector<ui::DownloadFile> out;
    for (const auto& f : files) {
        // Walking the files rather than the names keeps list order and passes over a selected name
        // that has no file here. With three names selected and one of them not audio, the band
        // offers to add 2 but delete 3.
        if (state.selected_downloads.count(f.name) && is_audio_output_format(f.format)) out.push_back(f);
    }
    return out;
}

void draw_downloads_list(App& app, Ui& ui, const std::vector<ui::DownloadFile>& files, float width) {
    const Theme& t = ui.theme;
    ConverterState& cv = app.converter;
    const Rect header = allocate(ui, width, kDownloadsHeaderHeight);
    const float hx = header.min_x + (t.floating ? 16.0f : 16.0f);
    kit::paint_text_line(ui, hx, center_y(header), cv.selecting_downloads ? "Select files" : "Files", semibold(10.5f),
                         t.text4, width / 2);
    auto target = [&](std::string_view name, const Rect& r) {
        if (app.script) gui::set_script_target(std::string("converter-") + std::string(name), center_x(r), center_y(r));
    };
    if (!cv.selecting_downloads) {
        const auto select = converter::button_at_right(ui, small_spec("Select", Icon::Check, ButtonKind::Quiet),
                                                       header.max_x - 12.0f, center_y(header), "select");
        target("select", select.rect);
        if (select.clicked) cv.selecting_downloads = true;
    } else {
        const auto done = converter::button_at_right(ui, small_spec("Done", std::nullopt, ButtonKind::Quiet),
                                                     header.max_x - 12.0f, center_y(header), "select-done");
        // "All" is placed from the left edge "Done" ended up with, so "Done" has to be laid out
        // first.
        const auto all = converter::button_at_right(ui, small_spec("All", std::nullopt, ButtonKind::Quiet),
                                                    done.rect.min_x - 8.0f, center_y(header), "select-all");
        target("select-done", done.rect);
        target("select-all", all.rect);
        if (done.clicked) {
            cv.selecting_downloads = false;
            // The band below depends on the set alone, not on the mode, so names left here would
            // keep it up after the mode has ended.
            cv.selected_downloads.clear();
        } else if (all.clicked) {
            for (const auto& f : files) cv.selected_downloads.insert(f.name);
        }
    }

    if (!cv.selected_downloads.empty()) {
        const Rect band = allocate(ui, width, kBarHeight);
        const Rect panel = rect_from(band.min_x + 8.0f, band.min_y + 4.0f, band.max_x - 8.0f, band.max_y - 4.0f);
        const float radius = std::round(std::clamp(t.roundness * 12.0f, 0.0f, 60.0f));
        kit::fill_rect(ui, panel, radius, accent_tint(t.contrast, t.accent_rgb, 0.12f));
        kit::stroke_rect_inside(ui, panel, radius, accent_tint(t.contrast, t.accent_rgb, 0.30f));
        const std::size_t n = cv.selected_downloads.size();
        const float text_x = panel.min_x + 14.0f;
        const auto audio = selected_audio_downloads(files, cv);
        // The count keeps its room: the buttons give up their labels first
        // ("Add" before "Delete"), then the count its word, and the number is
        // cut only where even the buttons' icons leave too little.
        auto batch_buttons = [&] {
            // The list is built afresh for each count text, so labels given up beside the long
            // count are back when the short one is tried. "Delete" is always last and "Add" first
            // only when there is audio; front() and back() below rely on that order.
            std::vector<ButtonSpec> out;
            if (!audio.empty()) {
                out.push_back(small_spec("Add " + std::to_string(audio.size()) + " to library", Icon::Plus,
                                         ButtonKind::Secondary));
            }
            out.push_back(small_spec("Delete " + std::to_string(n), Icon::Trash, ButtonKind::Danger));
            return out;
        };
        const float right = panel.max_x - 8.0f;
        std::vector<ButtonSpec> buttons;
        float gap = 0.0f;
        std::string count;
        std::optional<float> count_width;  // the count's own width, when the buttons were fitted beside it
        for (const std::string& text : selection_count_texts(n)) {
            buttons = batch_buttons();
            count = text;
            const float text_w = kit::text_width(ui, text, semibold(12.5f));
            // What is left for the buttons after the count and a gap of 12. With text_x 14, right
            // 292 and a count 60 wide, that is 292 - 86 = 206; a bare number 8 wide leaves 258.
            const float room = right - (text_x + text_w + 12.0f);
            gap = fit_action_line(ui, buttons, room);
            // Measured again because fitting may still end too wide. If both texts fail, the loop
            // leaves the bare number, the buttons as fitted beside it and no count_width.
            if (action_line_width(ui, buttons, gap) <= room) {
                count_width = text_w;
                break;
            }
        }
        const auto remove = converter::button_at_right(ui, buttons.back(), right, center_y(panel), "batch-delete");
        float buttons_left = remove.rect.min_x;
        bool add = false;
        // Without audio the list holds one button, so front() would be "Delete" a second time.
        if (!audio.empty()) {
            const auto placed = converter::button_at_right(ui, buttons.front(), buttons_left - gap, center_y(panel), "batch-add");
            add = placed.clicked;
            buttons_left = placed.rect.min_x;
        }
        // Buttons closed up to the count leave it its width exactly; measured
        // back from where they were placed, rounding could cut its last letters.
        const float count_room = count_width ? *count_width : buttons_left - 12.0f - text_x;
        const Rect shown = kit::paint_text_line(ui, text_x, center_y(panel), count, semibold(12.5f),
                                                kit::accent_is_dark(ui) ? t.text : t.accent, count_room);
        // Cut with the same font and room as the painted count, so the log holds what is on
        // screen.
        log_selection_bar(ui, cut_text_line(ui.gui.fonts, count, semibold(12.5f), count_room), shown, buttons_left);
        if (remove.clicked) {
            // Deletion gets its own copy of the names, and the selection is left standing here;
            // adding to the library ends it, including for selected files that are not audio.
            ask_delete_downloads(app, std::vector<std::string>(cv.selected_downloads.begin(), cv.selected_downloads.end()));
        } else if (add) {
            add_downloads_to_library(app, audio);
            cv.selected_downloads.clear();
            cv.selecting_downloads = false;
        }
    }

    for (const auto& f : files) draw_download_row(app, ui, f, width);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

}  // namespace nb
