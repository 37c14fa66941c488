#pragma once
// Dragging files out of the window to other programs, as the window layer
// offers it to the interface. No windowing header enters here.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/gui/image.h"

namespace nb::gui {

// How a drag ended: the target took the files, or anything else.
enum class DragResult { Dropped, Cancel };

// "Dropped" or "Cancel".
inline const char* drag_result_name(DragResult result) { return result == DragResult::Dropped ? "Dropped" : "Cancel"; }

struct FileDrag {
    std::vector<std::string> paths;
    // Straight-alpha RGBA shown at the pointer, the pointer at its top-left;
    // empty for the desktop's own drag cursor.
    RgbaImage image;
};

using DragFinished = std::function<void(DragResult)>;

// Runs one drag to its end, calling `finished` with its result before it
// returns; a failure means the drag could not run (or its end could not be
// read) and `finished` was not called.
using FileDragger = std::function<Status(const FileDrag&, const DragFinished& finished)>;

// The text of a drag from a window the drag source cannot serve.
inline constexpr const char* kUnsupportedWindowHandle = "unsupported window handle";

}  // namespace nb::gui
