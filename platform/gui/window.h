#pragma once
// The program's one window and its frame loop: SDL2 with an OpenGL 3.3 core
// context, the GUI toolkit on top, frames drawn only when input arrives or a
// repaint is due, at most `max_fps` a second.
#include <array>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/image.h"

namespace nb::gui {

struct WindowOptions {
    std::string title;
    std::string app_name;  // the name the program registers under
    std::string app_id;    // reverse-domain id, the X11 window class
    int width = 800;       // inner size in points
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    RgbaImage icon;  // empty: the desktop's default icon
    bool drag_and_drop = true;
    double max_fps = 60.0;
};

// What the application gives the loop.
struct AppInterface {
    // Runs before the frame is built and may extend the frame's raw input.
    std::function<void(GuiContext&, RawInput&)> raw_input_hook;
    // The frame itself.
    std::function<void(GuiContext&)> update;
    // Paints the backdrop alone into `painter` for a frame that only the
    // backdrop asked for (RepaintScheduler::request_backdrop_after); the
    // rest of the window stands as the last frame drew it. Absent: such
    // frames are built whole.
    std::function<void(GuiContext&, ImDrawList& painter)> backdrop;
    // Runs once when the window has closed, before it is torn down.
    std::function<void()> on_exit;
    // The colour the frame starts from (premultiplied RGBA, 0..1).
    std::array<float, 4> clear_color{0, 0, 0, 1};
};

// Builds the application once the window and its context exist.
using AppCreator = std::function<AppInterface(GuiContext&)>;

// Opens the window, calls `create` once, and runs frames until the window is
// closed (by the user or by a frame's close request). An error means the
// window or its context could not be made.
Status run_window(const WindowOptions& options, const AppCreator& create);

}  // namespace nb::gui
