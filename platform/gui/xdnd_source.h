#pragma once
// The X drag-and-drop source and the watch on drags that other programs move
// over the window. The X11 and SDL headers stay in the .cpp.
#include "base/result.h"
#include "platform/gui/file_drag.h"

struct SDL_Window;
struct SDL_SysWMmsg;

namespace nb::gui {

// Drags `drag` out of `window` until the user drops or cancels. Runs on a
// connection of its own, so the window's event queue is left as it was; the
// window's pointer grab is taken over for the drag. The window itself is no
// drop target. Fails with kUnsupportedWindowHandle off X11.
Status run_xdnd_drag(SDL_Window* window, const FileDrag& drag, const DragFinished& finished);

// Gives the window back its primary button after a drag took the release:
// the window library otherwise takes the next press for a repeat. True when
// a release was handed to the window library (it reports it once more).
bool return_primary_release(SDL_Window* window);

// What a window-manager message says of a drag from another program.
enum class ForeignDrag { Nothing, Hovering, Left, Dropped };
ForeignDrag classify_foreign_drag(const SDL_SysWMmsg* message);

}  // namespace nb::gui
