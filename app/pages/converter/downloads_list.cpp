#include "app/pages/converter/downloads_list.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/model/converter_requests.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/converter/download_row.h"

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

}  // namespace

std::vector<ui::DownloadFile> selected_audio_downloads(const std::vector<ui::DownloadFile>& files,
                                                       const ConverterState& state) {
    std::vector<ui::DownloadFile> out;
    for (const auto& f : files) {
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
    if (!cv.selecting_downloads) {
        if (converter::button_at_right(ui, small_spec("Select", Icon::Check, ButtonKind::Quiet), header.max_x - 12.0f,
                                       center_y(header), "select")
                .clicked) {
            cv.selecting_downloads = true;
        }
    } else {
        const auto done = converter::button_at_right(ui, small_spec("Done", std::nullopt, ButtonKind::Quiet),
                                                     header.max_x - 12.0f, center_y(header), "select-done");
        const auto all = converter::button_at_right(ui, small_spec("All", std::nullopt, ButtonKind::Quiet),
                                                    done.rect.min_x - 8.0f, center_y(header), "select-all");
        if (done.clicked) {
            cv.selecting_downloads = false;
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
        const std::string count = std::to_string(n) + " selected";
        const float text_x = panel.min_x + 14.0f;
        const float text_w = kit::text_width(ui, count, semibold(12.5f));
        const auto audio = selected_audio_downloads(files, cv);
        // The count keeps its room: the buttons give up their labels first
        // ("Add" before "Delete"), and the count is cut only where even their
        // icons leave too little.
        std::vector<ButtonSpec> buttons;
        if (!audio.empty()) {
            buttons.push_back(small_spec("Add " + std::to_string(audio.size()) + " to library", Icon::Plus,
                                         ButtonKind::Secondary));
        }
        buttons.push_back(small_spec("Delete " + std::to_string(n), Icon::Trash, ButtonKind::Danger));
        const float right = panel.max_x - 8.0f;
        const float gap = fit_action_line(ui, buttons, right - (text_x + text_w + 12.0f));
        const auto remove = converter::button_at_right(ui, buttons.back(), right, center_y(panel), "batch-delete");
        float buttons_left = remove.rect.min_x;
        bool add = false;
        if (!audio.empty()) {
            const auto placed = converter::button_at_right(ui, buttons.front(), buttons_left - gap, center_y(panel), "batch-add");
            add = placed.clicked;
            buttons_left = placed.rect.min_x;
        }
        kit::paint_text_line(ui, text_x, center_y(panel), count, semibold(12.5f),
                             kit::accent_is_dark(ui) ? t.text : t.accent, buttons_left - 12.0f - text_x);
        if (remove.clicked) {
            ask_delete_downloads(app, std::vector<std::string>(cv.selected_downloads.begin(), cv.selected_downloads.end()));
        } else if (add) {
            for (const auto& f : audio) add_download_to_library(app, f, false);
            cv.selected_downloads.clear();
            cv.selecting_downloads = false;
        }
    }

    for (const auto& f : files) draw_download_row(app, ui, f, width);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

}  // namespace nb
