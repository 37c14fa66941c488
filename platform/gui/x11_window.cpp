#include "platform/gui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace nb::gui {

namespace {
bool x11_handles(SDL_Window* window, Display** display, Window* xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display != nullptr;
}
}  // namespace

bool set_x11_window_class(SDL_Window* window, const char* app_id) {
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11_handles(window, &display, &xwindow)) return false;
    XClassHint* hint = XAllocClassHint();
    if (!hint) return false;
    std::string name(app_id);
    hint->res_name = name.data();
    hint->res_class = name.data();
    XSetClassHint(display, xwindow, hint);
    XFree(hint);
    XFlush(display);
    return true;
}

bool request_dark_decorations(SDL_Window* window) {
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11_handles(window, &display, &xwindow)) return false;
    const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    static const char kDark[] = "dark";
    XChangeProperty(display, xwindow, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kDark), int(std::strlen(kDark)));
    XFlush(display);
    return true;
}

}  // namespace nb::gui
