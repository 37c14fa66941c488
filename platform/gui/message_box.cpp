#include "platform/gui/message_box.h"

#include <SDL.h>

#include <cstdio>

#include "base/os_error.h"

namespace nb::gui {

void show_error_message_box(const std::string& title, const std::string& text) {
    const std::string shown = without_os_error_codes(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), shown.c_str(), nullptr) != 0) {
        std::fprintf(stderr, "%s: %s (no message box: %s)\n", title.c_str(), shown.c_str(), SDL_GetError());
    }
}

}  // namespace nb::gui
