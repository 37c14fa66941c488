#include "platform/gui/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "base/os_error.h"
#include "platform/gui/x11_window.h"

namespace nb::gui {

namespace {
// SDL's box runs zenity first when one is installed, and takes every exit of
// it but a failed start for the box shown: zenity's own "cannot open display"
// too, and the text would then be shown nowhere. So the display is asked
// first, here.
bool a_display_answers() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (wayland && *wayland) || x11_display_answers();
}
}  // namespace

void show_error_message_box(const std::string& title, const std::string& text) {
    const std::string shown = without_os_error_codes(text);
    const char* failure = nullptr;
    if (!a_display_answers()) failure = "no display to show it on";
    else if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), shown.c_str(), nullptr) != 0)
        failure = SDL_GetError();
    if (failure) std::fprintf(stderr, "%s: %s (no message box: %s)\n", title.c_str(), shown.c_str(), failure);
}

}  // namespace nb::gui
