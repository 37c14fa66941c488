#pragma once
// Taking a sound's file out of the window onto another program, and noticing
// drags of other programs' files over the window.
#include <atomic>
#include <memory>
#include <string>

#include "app/model/app.h"
#include "platform/gui/gui_context.h"

namespace nb {

// Asks for `path` to be dragged out once this frame's pages are drawn; a
// later request in the same frame wins.
void set_drag_out_request(App& app, const std::string& path);

// The image under the pointer while a sound is dragged out: a dark rounded
// tile with six bars in `accent`, 64 × 64, straight alpha.
gui::RgbaImage paint_drag_image(Rgb accent);

// The drag's end: says how it ended, lets go of the shared path and asks the
// next frame for the button release the drag swallowed.
void on_drag_out_finished(const std::shared_ptr<SharedDragPath>& shared, const std::shared_ptr<std::atomic<bool>>& ended,
                          gui::DragResult result);

// Runs the requested drag-out, if any, until the user drops or cancels.
void update_drag_out(App& app, gui::GuiContext& ctx);

// Follows the desktop's word that another program's files hover over the
// window (or left it) into `files_hovering`; nothing hovers over Settings.
void follow_foreign_drag(App& app, const gui::GuiContext& ctx);

}  // namespace nb
