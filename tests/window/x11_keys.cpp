#include "window/x11_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <functional>

namespace nb::test {

namespace {

std::atomic<int> x_errors{0};

int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// A connection of its own whose errors are answers, not the end of the test:
// a program that is starting or closing makes and drops windows while the
// tree is walked, so a window listed a moment ago can be gone by the time its
// title is asked for (BadWindow), and Xlib's own handler would exit the whole
// test process for it. The handler is the process's, so it is held only while
// this connection is open, through the last round trip of XCloseDisplay.
class QuietDisplay {
public:
    explicit QuietDisplay(const std::string& name)
        : previous_(XSetErrorHandler(count_x_error)), display_(XOpenDisplay(name.c_str())) {}
    ~QuietDisplay() {
        if (display_) XCloseDisplay(display_);
        XSetErrorHandler(previous_);
    }
    QuietDisplay(const QuietDisplay&) = delete;
    QuietDisplay& operator=(const QuietDisplay&) = delete;
    Display* get() const { return display_; }
    // How many requests the server has refused so far, once all that was
    // asked on this connection has been answered.
    int refusals() const {
        XSync(display_, False);
        return x_errors.load();
    }

private:
    int (*previous_)(Display*, XErrorEvent*);
    Display* display_;
};

// The first window titled `title` under the root, depth first; 0 when none.
Window find_window_titled(Display* display, const std::string& title) {
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    auto title_of = [&](Window w) {
        std::string out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, net_wm_name, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success && data) {
            out.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (out.empty()) {
            XTextProperty text{};
            if (XGetWMName(display, w, &text) && text.value) {
                out.assign(reinterpret_cast<char*>(text.value), text.nitems);
                XFree(text.value);
            }
        }
        return out;
    };
    std::function<Window(Window)> find = [&](Window w) -> Window {
        if (title_of(w) == title) return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) found = find(children[i]);
        if (children) XFree(children);
        return found;
    };
    return find(DefaultRootWindow(display));
}

}  // namespace

bool bind_characters_to_keys(const std::string& display_name, const std::u32string& characters) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(min_code), max_code - min_code + 1, &per_code);
    auto bound = [&](KeySym sym) {
        for (int i = 0; i < (max_code - min_code + 1) * per_code; ++i) {
            if (map[i] == sym) return true;
        }
        return false;
    };
    auto free_key = [&](int code) {
        for (int i = 0; i < per_code; ++i) {
            if (map[(code - min_code) * per_code + i] != NoSymbol) return false;
        }
        return true;
    };
    bool all = map != nullptr;
    int code = max_code;
    for (char32_t c : characters) {
        if (!all) break;
        // The X keysym of a Unicode character past Latin-1.
        const KeySym sym = c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c);
        if (bound(sym)) continue;
        while (code >= min_code && !free_key(code)) --code;
        if (code < min_code) {
            all = false;
            break;
        }
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display, code, 2, both, 1);
        --code;
    }
    if (map) XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
    return all;
}

bool press_return_in(const std::string& display_name, const std::string& title) {
    const QuietDisplay quiet(display_name);
    Display* display = quiet.get();
    if (!display) return false;
    const Window box = find_window_titled(display, title);
    if (box) {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent ev{};
            ev.xkey.type = type;
            ev.xkey.display = display;
            ev.xkey.window = box;
            ev.xkey.root = DefaultRootWindow(display);
            ev.xkey.keycode = XKeysymToKeycode(display, XK_Return);
            ev.xkey.same_screen = True;
            XSendEvent(display, box, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
        }
        XFlush(display);
    }
    return box != 0;
}

bool resize_window_titled(const std::string& display_name, const std::string& title, int width, int height) {
    const QuietDisplay quiet(display_name);
    Display* display = quiet.get();
    if (!display) return false;
    const Window window = find_window_titled(display, title);
    if (window) {
        XResizeWindow(display, window, unsigned(width), unsigned(height));
        XFlush(display);
    }
    return window != 0;
}

bool move_pointer_in(const std::string& display_name, const std::string& title, int x, int y) {
    const QuietDisplay quiet(display_name);
    Display* display = quiet.get();
    if (!display) return false;
    const Window window = find_window_titled(display, title);
    if (window) {
        XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
        XFlush(display);
    }
    return window != 0;
}

bool send_close_request(const std::string& display_name, const std::string& title) {
    const QuietDisplay quiet(display_name);
    Display* display = quiet.get();
    if (!display) return false;
    const Window window = find_window_titled(display, title);
    bool delivered = false;
    if (window) {
        const int before = quiet.refusals();
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &ev);
        // A window that went away before the request reached it did not get
        // it: the caller asks again and finds the window that stands.
        delivered = quiet.refusals() == before;
    }
    return delivered;
}

MoveRequestCounter::MoveRequestCounter(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return;
    display_ = display;
    const Window root = DefaultRootWindow(display);
    const Atom supported[] = {XInternAtom(display, "_NET_WM_MOVERESIZE", False)};
    XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 1);
    // The requests go to the root for whoever watches its children.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
}

MoveRequestCounter::~MoveRequestCounter() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False));
    XCloseDisplay(display);
}

int MoveRequestCounter::requests() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return 0;
    const Atom move_resize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    XSync(display, False);
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == move_resize) ++count_;
    }
    return count_;
}

}  // namespace nb::test
