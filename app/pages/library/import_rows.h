#pragma once
// The rows of the link imports in the library page's import panel: a status
// tile, the title, the stage and five stage segments per job.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/records.h"

namespace nb {

// Draws one row per job, `pitch` high, top to bottom from the cursor of the
// current area, `width` wide. `finished_at` holds when each job was first
// seen done; `now` is the frame time.
void show_import_job_rows(Ui& ui, const std::vector<ui::ImportJob>& jobs, float width, float pitch, float inset,
                          const std::unordered_map<std::string, double>& finished_at, double now);

// The colour of stage segment `k` (0..4) of a job at stage `stage` (-1 for
// none): done, under way (pulsing with `pulse` in 0..1) or still to come.
Color32 stage_segment_color(const Theme& theme, int k, int stage, float pulse);

// The pulse of the segment under way at `now`: a triangle wave of 1.1 s eased.
float stage_pulse(double now);

}  // namespace nb
