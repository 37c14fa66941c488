#pragma once
// The queue card under "New conversion": one row per submitted job with its
// state, format, name, message and progress, and "Clear finished".
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the card from `top` (the "New conversion" card's bottom) to the
// column's bottom.
void draw_queue_card(App& app, Ui& ui, const Rect& column, float top);

// "done" and "error" rows are finished; every other status is running.
bool is_finished_job(const ui::ConvertJob& job);

// Removes the finished rows, keeping the order of the others.
void clear_finished_jobs(std::vector<ui::ConvertJob>& jobs);

}  // namespace nb
