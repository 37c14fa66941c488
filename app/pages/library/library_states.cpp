/*
 * Draws what replaces the sound list (placeholders, an error page, an empty page) and the panels
 * stacked above it (import progress, notices, import summary). The panel functions take the `top`
 * where they start and return their height plus spacing, which the caller adds before placing the
 * next thing. They read App state directly, and dismissing one clears that state, so the panel is
 * gone when the caller tests it on the next frame. The height returned on the frame of the click
 * is still the full one, so the page moves up one frame later.
 */
#include "app/pages/library/library_states.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/panels.h"
#include "app/look/theme.h"
#include "app/model/library_requests.h"
#include "app/model/library_texts.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/library/import_rows.h"
#include "app/paint/activity.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr float kMaxRadius = 60.0f;
constexpr int kListPlaceholders = 12;
constexpr int kGridPlaceholders = 18;
constexpr float kPlaceholderInset = 16.0f;
constexpr float kListPlaceholderPitch = 52.0f;
constexpr float kListPlaceholderHeight = 46.0f;
constexpr float kGridPlaceholderHeight = 154.0f;
constexpr float kJobRowPitch = 54.0f;
constexpr float kJobRowsMax = 176.0f;
constexpr float kProgressHeader = 48.0f;
constexpr Rgb kPanelFill{0x16, 0x19, 0x1F};
constexpr Rgb kGood{0x30, 0xD1, 0x58};
constexpr Rgb kWarn{0xFF, 0xB3, 0x40};
constexpr Rgb kGoodTitle{0x7E, 0xE8, 0x9B};

float clamp_radius(float base, float roundness) { return std::clamp(base * roundness, 0.0f, kMaxRadius); }

// The margin follows the density but never goes below 14: density 1 gives 20, density 0.5 gives 10
// and is raised to 14.
float side_margin(const Theme& t) { return std::max(std::round(t.density * 20.0f), 14.0f); }

Color32 tone(const Theme& t, Rgb c, float a) { return scale_brightness(t.contrast, color_with_alpha(c, a)); }

}  // namespace

void draw_loading_placeholders(App& app, Ui& ui, const Rect& body, bool list_mode) {
    const Theme& t = ui.theme;
    ImDrawList* painter = ui.painter();
    const float L = body.min_x + kPlaceholderInset, R = body.max_x - kPlaceholderInset;
    const float top = body.min_y + kPlaceholderInset;
    if (list_mode) {
        for (int i = 0; i < kListPlaceholders; ++i) {
            // A step of 52 with boxes 46 high leaves gaps of 6.
            const float y = top + kListPlaceholderPitch * float(i);
            paint_loading_shimmer(ui.gui, painter, t.roundness, rect_from(L, y, R, y + kListPlaceholderHeight));
        }
        return;
    }
    const float g = std::round(t.density * 14.0f);
    const float W = R - L;
    // c columns need c cards and c - 1 gaps, so one gap is added to both sides before dividing.
    // With W = 800, g = 14 and cards of 180, 814 / 194 gives 4 columns. At least one column is
    // kept, as the next line divides by c.
    const int c = std::max(1, int(std::floor((W + g) / (t.card_size + g))));
    // The cards are stretched to fill the row: (800 - 3 * 14) / 4 = 189.5 in the example above.
    const float w = (W - float(c - 1) * g) / float(c);
    for (int i = 0; i < kGridPlaceholders; ++i) {
        // Remainder and whole division turn the index into a place: with 4 columns, box 6 is in
        // column 2 of row 1, both counted from 0.
        const float x = L + float(i % c) * (w + g);
        const float y = top + float(i / c) * (kGridPlaceholderHeight + g);
        paint_loading_shimmer(ui.gui, painter, t.roundness, rect_from(x, y, x + w, y + kGridPlaceholderHeight));
    }
    (void)app;
}

void draw_library_error(App& app, Ui& ui, const Rect& body) {
    EmptyStateSpec spec;
    spec.icon = Icon::Alert;
    spec.title = "Library unavailable";
    spec.message = "Nimbrel could not reach your local library. Your files have not been changed.";
    spec.hint = app.library_error;
    spec.error = true;
    ButtonSpec retry;
    retry.icon = Icon::Loop;
    retry.label = "Try again";
    retry.kind = ButtonKind::Secondary;
    spec.button = retry;
    // True on the frame the button is pressed. The error is not cleared here, just the reload
    // started.
    if (empty_state_panel(ui, body, spec)) reload_sounds(app);
}

void draw_library_empty(App& app, Ui& ui, const Rect& body) {
    // Taken once and used throughout, so that the words shown and the action run at the end belong
    // to the same state.
    const EmptyStateText text = empty_state_text(app);
    EmptyStateSpec spec;
    switch (text.kind) {
        case EmptyKind::Search:
        case EmptyKind::Duration: spec.icon = Icon::Search; break;
        case EmptyKind::Favorites: spec.icon = Icon::Heart; break;
        case EmptyKind::Recent: spec.icon = Icon::Clock; break;
        case EmptyKind::Collection: spec.icon = Icon::Collection; break;
        case EmptyKind::Category:
        case EmptyKind::Library: spec.icon = Icon::Waveform; break;
    }
    spec.title = text.title;
    spec.message = text.message;
    // What the window tests read: the words the empty page shows.
    if (gui::FrameLog& log = gui::FrameLog::instance(); log.enabled()) {
        static std::string logged;
        if (std::string line = "library empty \"" + text.title + "\" \"" + text.message + "\" \"" + text.button + "\"";
            line != logged)
            log.frame_line(ui.gui.frame, logged = line);
    }
    ButtonSpec button;
    button.label = text.button;
    // Adding files is the one action given the prominent look and an icon; the others keep the
    // defaults of ButtonSpec.
    if (text.action == EmptyAction::AddFiles) {
        button.kind = ButtonKind::Primary;
        button.icon = Icon::Upload;
    }
    spec.button = button;
    if (!empty_state_panel(ui, body, spec)) return;
    apply_empty_action(app, text.action);
}

namespace {

// The rows scroll inside the panel; a click in a row may change the jobs, so
// they are drawn from this frame's copy.
void draw_job_rows(const App& app, Ui& ui, const Rect& area) {
    // ImGui reads a child size of 0 as "use the space that remains", so an empty area must not
    // reach BeginChild.
    if (!area.has_area()) return;
    const std::vector<ui::ImportJob> jobs = app.import_jobs;
    // The child moves the layout cursor, so it is saved here and put back at the end; the caller's
    // layout then goes on as if nothing had been drawn.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(area.min_x, area.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // Without this ImGui's own item spacing could come between the strips, and a row would take
    // more than its pitch. The count in PopStyleVar below has to match the two pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("import-rows", ImVec2(area.width(), area.height()), false, ImGuiWindowFlags_NoBackground);
    // The width is asked for inside the child, so that it leaves out a scrollbar when there is
    // one.
    show_import_job_rows(ui, jobs, ImGui::GetContentRegionAvail().x, kJobRowPitch, ui.theme.floating ? 6.0f : 0.0f,
                         app.import_done_at, app.frame_time);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::SetCursorScreenPos(after);
}

}  // namespace

float draw_import_progress(App& app, Ui& ui, const Rect& page, float top) {
    const Theme& t = ui.theme;
    const std::size_t n = app.import_jobs.size();
    // Title, counter and fraction are taken before Clear can change the jobs, so the header stays
    // consistent for the whole frame.
    const ImportProgressText text = import_progress_text(app.import_jobs);
    if (gui::FrameLog& log = gui::FrameLog::instance(); log.enabled()) {
        static std::string logged;
        if (std::string line = "import header " + text.title + " | " + text.counter; line != logged)
            log.frame_line(ui.gui.frame, logged = line);
    }
    const float M = side_margin(t);
    // Three jobs take 3 * 54 = 162. Four would take 216 and are held at 176, so part of the fourth
    // row shows and the rest is reached by scrolling.
    const float H = std::min(kJobRowPitch * float(n), kJobRowsMax) + kProgressHeader + (t.floating ? 6.0f : 1.0f);
    const Rect panel = t.floating ? rect_from(page.min_x + M, top, page.max_x - M, top + H)
                                  : rect_from(page.min_x, top, page.max_x, top + H);
    ImDrawList* painter = ui.painter();
    if (t.floating) {
        const float k = clamp_radius(16.0f, t.roundness);
        paint_shadow(painter, panel, k, 6.0f, 20.0f, 0.0f, Color32{0, 0, 0, 0x38});
        kit::fill_rect(ui, panel, k, tone(t, kPanelFill, 0.9f));
        kit::stroke_rect_inside(ui, panel, k, kit::white(0.08f));
        // While something runs, an accent tint fades out over the left 60 percent of the panel.
        if (text.running > 0) {
            paint_gradient_rect(painter, rect_from(panel.min_x, panel.min_y, panel.min_x + panel.width() * 0.6f, panel.max_y),
                                k, 90.0f, accent_tint(t.contrast, t.accent_rgb, 0.07f), kTransparent);
        }
        // The highlight starts after the rounded corner, so it stays on the straight part of the
        // top edge; with square corners it still keeps 8 from each end.
        const float inset = std::max(k, 8.0f);
        kit::line(ui, panel.min_x + inset, panel.min_y + 1, panel.max_x - inset, panel.min_y + 1, kit::white(0.07f));
    } else {
        kit::fill_rect(ui, panel, 0.0f, fade_color_if(t.animated_background, t.surface2, 0.92f));
        kit::line(ui, panel.min_x, panel.max_y - 0.5f, panel.max_x, panel.max_y - 0.5f, kit::white(0.062f));
    }
    const float cy = panel.min_y + kProgressHeader / 2;
    paint_icon_tile(ui, rect_from(panel.min_x + 14, cy - 14, panel.min_x + 42, cy + 14), Icon::Download, 13.0f);
    // The painted title's rect places the counter pill, so the pill follows the real width of the
    // text.
    const Rect title = kit::paint_text_line(ui, panel.min_x + 52, cy, text.title, bold(13.0f), t.text, 300.0f);
    // An empty counter hides the Clear button as well as the pill.
    if (!text.counter.empty()) {
        const float w = kit::text_width(ui, text.counter, semibold(11.0f)) + 16.0f;
        const Rect pill = rect_from(title.max_x + 10, cy - 10, title.max_x + 10 + w, cy + 10);
        // Half of the pill's height of 20 is the largest radius that makes sense, hence the cap of
        // 10.
        const float pr = std::min(clamp_radius(10.0f, t.roundness), 10.0f);
        kit::fill_rect(ui, pill, pr, kit::white(0.06f));
        kit::stroke_rect_inside(ui, pill, pr, kit::white(0.05f));
        kit::paint_text_line(ui, pill.min_x + 8, cy, text.counter, semibold(11.0f), t.text3, w);
        ButtonSpec clear;
        clear.label = "Clear";
        clear.kind = ButtonKind::Quiet;
        clear.small = true;
        const float cw = pill_button_width(ui, clear);
        const Rect r = rect_from(panel.max_x - 12 - cw, cy - 14, panel.max_x - 12, cy + 14);
        const WidgetId id = gui::widget_id("import-progress-clear");
        if (paint_pill_button(ui, clear, r, interact(ui, id, r, Sense::Click)).clicked_or_activated()) {
            // Removes finished jobs and keeps the running ones. H was fixed earlier, so the panel
            // keeps its old height for this frame while the rows below already come from the
            // shorter list.
            std::erase_if(app.import_jobs, import_job_finished);
        }
    }
    if (text.running > 0) {
        // The bar covers 45 to 47 and the plain line below sits at 46, so nothing shifts when the
        // last job ends.
        paint_progress_bar(ui, rect_from(panel.min_x + 14, panel.min_y + 45, panel.max_x - 14, panel.min_y + 47),
                           text.fraction);
    } else {
        kit::line(ui, panel.min_x + 14, panel.min_y + 46, panel.max_x - 14, panel.min_y + 46, kit::white(0.038f));
    }
    draw_job_rows(app, ui, rect_from(panel.min_x, panel.min_y + 49.0f, panel.max_x, panel.max_y - 1.0f));
    // A floating panel adds its margin as a gap underneath; a docked one touches what follows.
    return H + (t.floating ? M : 0.0f);
}

namespace {

// A notice of the core's at `top` of the library page, logged when its text
// changes; gone once dismissed.
float draw_core_notice(Ui& ui, std::optional<std::pair<NoticeKind, std::string>>& notice, const char* id,
                       const char* log_name, std::string& logged, const Rect& page, float top) {
    const Theme& t = ui.theme;
    // These names refer into the optional itself, so the reset has to stay after their last use.
    const auto& [kind, text] = *notice;
    if (gui::FrameLog& log = gui::FrameLog::instance(); log.enabled()) {
        if (text != logged) log.frame_line(ui.gui.frame, std::string(log_name) + " " + (logged = text));
    }
    const float S = t.floating ? side_margin(t) : 16.0f;
    const float banner_top = t.floating ? top : top + 10.0f;
    const PlacedBanner placed =
        draw_notice_banner_at(ui, gui::widget_id(id), kind, text, page.min_x + S, page.max_x - S, banner_top);
    // Counts from `top`, so the docked gap of 10 above is included. A banner 40 high at top 100
    // runs from 110 to 150 when docked and moves the page by 60; floating, it ends at 140 and
    // moves it by 54.
    const float moved = placed.bottom - top + (t.floating ? 14.0f : 10.0f);
    if (placed.dismissed) notice.reset();
    return moved;
}

}  // namespace

float draw_library_notice(App& app, Ui& ui, const Rect& page, float top) {
    static std::string logged;
    return draw_core_notice(ui, app.library_notice, "library-notice", "library notice", logged, page, top);
}

float draw_library_files_notice(App& app, Ui& ui, const Rect& page, float top) {
    static std::string logged;
    return draw_core_notice(ui, app.library_files_notice, "library-files-notice", "library files notice", logged,
                            page, top);
}

// Needs app.import_results to be set, since it is read at once.
float draw_import_summary(App& app, Ui& ui, const Rect& page, float top) {
    const Theme& t = ui.theme;
    const ImportSummaryText text = import_summary_text(app.import_results->results);
    static std::string logged;
    if (std::string line = "import summary " + text.title + " | " + text.details; line != logged)
        gui::FrameLog::instance().frame_line(ui.gui.frame, logged = line);
    const bool has_details = !text.details.empty();
    // Details turn the whole panel to the warning colour, even when some files were imported.
    const Rgb tint = has_details ? kWarn : kGood;
    const float M = side_margin(t);
    const float S = t.floating ? M : 16.0f;
    const float left = page.min_x + S, right = page.max_x - S, w = right - left;
    // 54 on the left for the badge and 40 on the right for the close button. The floor of 40 keeps
    // a usable wrap width on a very narrow page.
    const float wrap = std::max(w - 94.0f, 40.0f);
    const TextLayout title = layout_wrapped_text(ui.gui.fonts, text.title, semibold(12.5f),
                                                 has_details ? t.text : tone(t, kGoodTitle, 1.0f), wrap, 18.75f);
    TextLayout details;
    if (has_details)
        details = layout_wrapped_text(ui.gui.fonts, text.details, proportional(11.5f), tone(t, kWarn, 1.0f), wrap, 16.675f);
    const float h = title.height + (has_details ? details.height + 3.0f : 0.0f);
    // The text decides the height once it is taller than the 30 pixel badge. A title of 18.75
    // gives 30 + 24 = 54; with details of 16.675 the text is 38.425 and the panel 62.425.
    const float P = std::max(h, 30.0f) + 24.0f;
    const float panel_top = t.floating ? top : top + 10.0f;
    const Rect panel = rect_from(left, panel_top, right, panel_top + P);
    ImDrawList* painter = ui.painter();
    const float k = clamp_radius(14.0f, t.roundness);
    // Docked, the panel has no fill of its own: just the tint below over the page.
    if (t.floating) {
        paint_shadow(painter, panel, k, 6.0f, 20.0f, 0.0f, Color32{0, 0, 0, 0x33});
        kit::fill_rect(ui, panel, k, tone(t, kPanelFill, 0.9f));
    }
    paint_gradient_rect(painter, panel, k, 90.0f, tone(t, tint, 0.11f), tone(t, tint, 0.03f));
    kit::stroke_rect_inside(ui, panel, k, tone(t, tint, 0.24f));
    const float inset = std::max(k, 8.0f);
    kit::line(ui, panel.min_x + inset, panel.min_y + 1, panel.max_x - inset, panel.min_y + 1, kit::white(0.06f));

    const Rect badge = rect_from(left + 12, panel_top + 12, left + 42, panel_top + 42);
    const float br = std::min(clamp_radius(10.0f, t.roundness), 15.0f);
    kit::fill_rect(ui, badge, br, tone(t, tint, 0.14f));
    kit::stroke_rect_inside(ui, badge, br, tone(t, tint, 0.26f));
    // The mark depends on whether anything was imported, not on the tint, so a partly successful
    // import shows a check mark in the warning colour. Its animation counts from the moment stored
    // with the results.
    if (text.imported_any) paint_check_mark(ui, center_x(badge), center_y(badge), app.frame_time - app.import_results->at);
    else kit::paint_icon_at(ui, badge, Icon::Alert, 14.0f, tone(t, kWarn, 1.0f));

    // Centres the text: a height of 18.75 in a panel of 54 starts 17.625 down.
    const float text_top = panel_top + (P - h) / 2;
    paint_text_layout(ui.gui, painter, title, left + 54, text_top);
    if (has_details) paint_text_layout(ui.gui, painter, details, left + 54, text_top + title.height + 3.0f);

    IconButtonSpec close;
    close.icon = Icon::Close;
    close.tooltip = "Dismiss import summary";
    close.size = 12.0f;
    close.small = true;
    // Placed from the panel's top, level with the badge's centre at 12 + 15 = 27, so it does not
    // move when the text grows. The results are dropped after their last use in this function.
    if (icon_button_at(ui, close, rect_around(right - 20, panel_top + 27, 26, 26), gui::widget_id("import-summary-close"))
            .clicked_or_activated())
        app.import_results.reset();

    if (t.floating) return P + 14.0f;
    // Docked, a line closes the section. With top 100 and P = 54 the panel runs from 110 to 164,
    // the line lies at 174.5 and the page goes on at 175.
    const float line_y = top + P + 21.0f - 0.5f;
    kit::line(ui, page.min_x, line_y, page.max_x, line_y, kit::white(0.062f));
    return P + 21.0f;
}

}  // namespace nb
