#pragma once
// The App creator: builds everything the interface needs once the window
// exists, and gives the window loop the App's frame and input hook.
#include "platform/gui/window.h"

namespace nb {

// Installs the SVG loader and the default typeface, asks for dark window
// decorations, prepares the library (or ends the process through
// fail_startup), starts the tools updater, builds the App with the default
// settings and theme, opens the audio output, reads the automation variables
// and sends the first four requests.
gui::AppInterface create_app(gui::GuiContext& ctx);

}  // namespace nb
