/*
 * Paints a list of link imports, one strip per job, with a status tile, two lines of text and, for
 * running jobs, five small segments. The caller owns the jobs and passes in the time, so the pulse
 * and segment colours are worked out afresh from their arguments on each frame. What persists
 * between calls is the last log line, which keeps an unchanged list from being logged again.
 * Running rows ask for another frame, which keeps their motion going.
 */
#include "app/pages/library/import_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/model/file_import.h"
#include "app/model/job_polling.h"
#include "app/paint/import_painters.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr Rgb kGreen{0x30, 0xD1, 0x58};
constexpr double kPulsePeriod = 1.1;
// Segments begin at R - 94 and the text of a running row ends by R - 12 - 97 = R - 109, which
// leaves 15 between them.
constexpr float kRunningRoom = 97.0f;

// Any status other than "error" and "done" gets the spinner, so a status this code does not know
// looks like work under way.
void paint_tile(Ui& ui, const ui::ImportJob& job, const Rect& tile, const std::unordered_map<std::string, double>& finished_at,
                double now) {
    const Theme& t = ui.theme;
    // The cap of 16 is half the 32 pixel tile, so the corners can at most form a circle: roundness
    // 1 gives 10, roundness 2 gives 20 and is cut to 16.
    const float r = std::round(std::min(std::clamp(t.roundness * 10.0f, 0.0f, 60.0f), 16.0f));
    const float cx = center_x(tile), cy = center_y(tile);
    if (job.status == "error") {
        kit::fill_rect(ui, tile, r, kit::contrasted(ui, color_with_alpha(kDangerRed, 0.12f)));
        kit::stroke_rect_inside(ui, tile, r, kit::contrasted(ui, color_with_alpha(kDangerRed, 0.24f)));
        kit::paint_icon_at(ui, tile, Icon::Alert, 15.0f, kit::contrasted(ui, opaque(kDangerText)));
    } else if (job.status == "done") {
        kit::fill_rect(ui, tile, r, kit::contrasted(ui, color_with_alpha(kGreen, 0.12f)));
        kit::stroke_rect_inside(ui, tile, r, kit::contrasted(ui, color_with_alpha(kGreen, 0.22f)));
        const auto at = finished_at.find(job.id);
        // A job without an entry counts as finished at time 0, so its elapsed time is `now`
        // itself.
        paint_check_mark(ui, cx, cy, now - (at == finished_at.end() ? 0.0 : at->second));
    } else {
        kit::fill_rect(ui, tile, r, accent_tint(t.contrast, t.accent_rgb, 0.1f));
        kit::stroke_rect_inside(ui, tile, r, kit::white(0.07f));
        paint_spinner(ui, t.accent, cx, cy, 14.0f);
    }
}

// What the window tests read: each row's title, stage text and segment stage.
void log_rows(const Ui& ui, const std::vector<ui::ImportJob>& jobs) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    std::string line = "import rows";
    for (const auto& job : jobs)
        line += " [" + job.id + " " + job.status + " \"" + import_row_title(job) + "\" \"" + import_row_subtitle(job) + "\" " +
                std::to_string(import_stage(job.status).index) + "]";
    static std::string last;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
}

}  // namespace

float stage_pulse(double now) {
    // Keeps the fraction of the current period, then folds it: 0.275 s gives f = 0.25 and q = 0.5,
    // 0.55 s gives q = 1, and at 1.1 s it is back to 0.
    const double f = now / kPulsePeriod - std::floor(now / kPulsePeriod);
    const float q = float(f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f);
    return ease_sweep(q);
}

Color32 stage_segment_color(const Theme& theme, int k, int stage, float pulse) {
    const Color32 g = is_dark_rgb(theme.accent_rgb) ? opaque(kWhite) : theme.accent;
    // For stage 2, segments 0 and 1 are drawn at 0.9, segment 2 swings between 0.3 and 0.9, and 3
    // and 4 stay faint. Stage -1 matches no segment, so all five are faint.
    if (k < stage) return kit::faded(g, 0.9f);
    if (k == stage) return kit::faded(g, 0.3f + 0.6f * pulse);
    return kit::white(0.09f);
}

void show_import_job_rows(Ui& ui, const std::vector<ui::ImportJob>& jobs, float width, float pitch, float inset,
                          const std::unordered_map<std::string, double>& finished_at, double now) {
    const Theme& t = ui.theme;
    log_rows(ui, jobs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const ui::ImportJob& job = jobs[i];
        // The rows share one name, so the index sets their ids apart. An id belongs to a position,
        // not to a job.
        ImGui::PushID(int(i));
        const Rect strip = allocate(ui, width, pitch);
        const Response resp = interact(ui, scoped_id("import-row"), strip, Sense::Hover);
        ImGui::PopID();
        if (job.status == "error" && job.error) attach_tooltip(ui, resp, *job.error);
        const float L = strip.min_x + inset, R = strip.max_x - inset, cy = center_y(strip);
        if (t.floating) {
            // Floating rows get a line between neighbours, so the first has none; docked rows each
            // get one across the full width.
            if (i > 0) kit::line(ui, L + 10, strip.min_y, R - 10, strip.min_y, kit::white(0.038f));
        } else {
            kit::line(ui, strip.min_x, strip.min_y + 0.5f, strip.max_x, strip.min_y + 0.5f, kit::white(0.038f));
        }
        paint_tile(ui, job, rect_from(L + 10, cy - 16, L + 42, cy + 16), finished_at, now);
        const bool live = job_running(job.status);
        const float x = L + 54;
        const float limit = (R - 12) - x - (live ? kRunningRoom : 0.0f);
        kit::paint_text_line(ui, x, cy - 8, import_row_title(job), semibold(12.5f), t.text, limit);
        const Color32 sub = job.status == "error" ? kit::contrasted(ui, opaque(kDangerText)) : t.text4;
        kit::paint_text_line(ui, x, cy + 9.5f, import_row_subtitle(job), proportional(11.5f), sub, limit);
        if (!live) continue;
        const int stage = import_stage(job.status).index;
        const float pulse = stage_pulse(now);
        for (int k = 0; k < 5; ++k) {
            // Segments are 14 wide at steps of 17, so gaps are 3 and the last one ends at R - 12,
            // where the text of a finished row may end too.
            const Rect seg = rect_from(R - 94 + 17.0f * float(k), cy - 2, R - 80 + 17.0f * float(k), cy + 2);
            kit::fill_rect(ui, seg, 2.0f, stage_segment_color(t, k, stage, pulse));
        }
        // The pulse moves only when a frame is drawn; without this request it would stand still
        // until some other event. Finished rows have left the loop body by now.
        ui.gui.request_repaint();
    }
}

}  // namespace nb
