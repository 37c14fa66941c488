#pragma once
// Following running jobs and the transient notices: the status polls with
// their repaints, the expiry of the toast and the import summary, and the
// toast itself, a pill that slides up near the bottom of the window.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Polls the import jobs that are due, expires the notices and the
// conversion jobs' polls, and asks for the repaints that keep them moving.
void follow_jobs_and_notices(App& app, gui::GuiContext& ctx);

// Where the toast is drawn `elapsed` seconds after it was stored.
struct ToastPose {
    float ease = 1.0f;  // 0 at the start of the slide-in, 1 when it rests
    Rect box;
};
ToastPose toast_pose(const Rect& window, float text_width, float motion, double elapsed);

// The toast's card at `box`: its drop shadow, fill, outline and top
// highlight, all at `opacity`.
void paint_toast_box(ImDrawList* painter, const Theme& theme, const Rect& box, float opacity);

// Draws the toast, when there is one, above everything else of the frame.
void draw_toast(App& app, Ui& ui, const Rect& window);

}  // namespace nb
