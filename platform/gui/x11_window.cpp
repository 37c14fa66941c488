#include "platform/gui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <cstdint>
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

bool x11_display_answers() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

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

namespace {
// Whether the running window manager lists `atom` in _NET_SUPPORTED.
bool manager_supports(Display* display, Atom atom) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success || !data) {
        return false;
    }
    bool found = false;
    if (format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == atom;
    }
    XFree(data);
    return found;
}
}  // namespace

WindowMove start_x11_window_move(SDL_Window* window) {
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11_handles(window, &display, &xwindow)) return WindowMove::Unsupported;
    const Atom move_resize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    if (!manager_supports(display, move_resize)) return WindowMove::Unsupported;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, xwindow, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return WindowMove::Unsupported;
    // A drag can reach the frame after its button was let go (a quick flick
    // of the title band). Asked then, the manager moves the window with the
    // bare pointer until the next click, which it keeps for itself: a click on
    // its close button, say, only ends the move and the window stays open.
    if (!(mask & Button1Mask)) return WindowMove::ButtonReleased;
    // The press's implicit grab belongs to us; the manager needs the pointer.
    XUngrabPointer(display, CurrentTime);
    constexpr long kMoveAction = 8;    // _NET_WM_MOVERESIZE_MOVE
    constexpr long kPrimaryButton = 1;
    constexpr long kNormalSource = 1;  // an ordinary application
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xwindow;
    ev.xclient.message_type = move_resize;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = root_x;
    ev.xclient.data.l[1] = root_y;
    ev.xclient.data.l[2] = kMoveAction;
    ev.xclient.data.l[3] = kPrimaryButton;
    ev.xclient.data.l[4] = kNormalSource;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display);
    return WindowMove::Started;
}

}  // namespace nb::gui
