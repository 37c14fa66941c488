#include "platform/gui/message_box.h"

#include <SDL.h>

#include <cstdio>

namespace nb::gui {

void show_error_message_box(const std::string& title, const std::string& text) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0) {
        std::fprintf(stderr, "%s: %s (no message box: %s)\n", title.c_str(), text.c_str(), SDL_GetError());
    }
}

}  // namespace nb::gui
