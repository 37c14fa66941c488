/*
 * Runs an outgoing file drag as an XDND source, and helps the window cope with drags around it.
 * run_xdnd_drag resolves the paths, opens a second X connection and hands it to a DragSession,
 * whose start must succeed before run. While the button is held, motion finds the target under the
 * pointer and positions go to it; its answers come back through handle_common, which sets the
 * flags that release reads to choose between drop and leave. The same handler serves the dragged
 * data from the selection. return_primary_release and classify_foreign_drag work on the window
 * library's own events instead.
 */
#include "platform/gui/xdnd_source.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>
// Xlib's Status macro would shadow the program's own.
#undef Status

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gui/frame_log.h"
#include "platform/gui/xdnd_codec.h"

namespace nb::gui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFailedToStart = "failed to start drag";
constexpr const char* kNoCursorPosition = "failed to get cursor position";
// A target that never answers must not hold the pointer for ever.
constexpr auto kStatusWait = std::chrono::seconds(3);
// When this runs out after a drop, release judges by whether the data was fetched.
constexpr auto kFinishWait = std::chrono::seconds(30);
constexpr auto kGrabWait = std::chrono::seconds(2);

// Filled by position in intern_atoms, so a field added or moved here needs the same change there.
struct Atoms {
    Atom aware, proxy, selection, enter, position, status, leave, drop, finished, copy, type_list;
    Atom uri_list, text_utf8, utf8_string, text_plain, string, targets, stamp;
};

Atoms intern_atoms(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    return Atoms{a("XdndAware"),    a("XdndProxy"),   a("XdndSelection"),  a("XdndEnter"),
                 a("XdndPosition"), a("XdndStatus"),  a("XdndLeave"),      a("XdndDrop"),
                 a("XdndFinished"), a("XdndActionCopy"), a("XdndTypeList"), a("text/uri-list"),
                 a("text/plain;charset=utf-8"), a("UTF8_STRING"), a("text/plain"), XA_STRING,
                 a("TARGETS"),      a("NIMBREL_DRAG_TIME")};
}

// Windows vanish while a drag passes over them; their errors are no reason
// to end the program (Xlib's own handler exits).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Swaps Xlib's error handler for as long as it lives. The handler is one per process, so errors on
// the window library's connection are swallowed too.
class ErrorTrap {
public:
    ErrorTrap() : previous_(XSetErrorHandler(ignore_x_error)) {}
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    int (*previous_)(Display*, XErrorEvent*);
};

std::optional<unsigned long> read_id_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands 32-bit items over as longs, whatever the width of a long, hence the cast.
    if (data && actual == type && format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

// Where the messages of a drag over one window go.
struct Target {
    Window window = 0;      // the XDND-aware window under the pointer
    Window deliver_to = 0;  // it, or the proxy it names
    long version = 0;
    // The version is left out: move_to asks only whether messages still go to the same place.
    bool operator==(const Target& o) const { return window == o.window && deliver_to == o.deliver_to; }
};

std::optional<Target> aware_target(Display* d, Window w, const Atoms& a) {
    Window deliver_to = w;
    if (auto proxy = read_id_property(d, w, a.proxy, XA_WINDOW)) {
        // A proxy counts only when it names itself (a stale id may be reused).
        if (read_id_property(d, Window(*proxy), a.proxy, XA_WINDOW) == proxy) deliver_to = Window(*proxy);
    }
    auto announced = read_id_property(d, deliver_to, a.aware, XA_ATOM);
    // A proxy without XdndAware of its own falls back to the window's announcement.
    if (!announced && deliver_to != w) announced = read_id_property(d, w, a.aware, XA_ATOM);
    if (!announced) return std::nullopt;
    const long version = xdnd::conversation_version(long(*announced));
    if (version == 0) return std::nullopt;
    return Target{w, deliver_to, version};
}

// The XDND-aware window under the root position, walking down from the root;
// the program's own window (and anything inside it) is no target.
std::optional<Target> target_at(Display* d, Window root, int x, int y, Window own, const Atoms& a) {
    Window parent = root;
    for (int depth = 0; depth < 64; ++depth) {
        int wx = 0, wy = 0;
        Window child = 0;
        // x and y stay root coordinates; each pass asks which child of parent lies under them. No
        // child ends the walk without a target.
        if (!XTranslateCoordinates(d, root, parent, x, y, &wx, &wy, &child) || child == 0) return std::nullopt;
        if (child == own) return std::nullopt;
        if (auto t = aware_target(d, child, a)) return t;
        parent = child;
    }
    return std::nullopt;
}

void send_message(Display* d, const Target& t, Atom type, const xdnd::Fields& fields) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d;
    // The event names the window under the pointer even when it is delivered to the proxy.
    ev.xclient.window = t.window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = fields[std::size_t(i)];
    XSendEvent(d, t.deliver_to, False, NoEventMask, &ev);
    XFlush(d);
}

// A timestamp from the server: selection ownership wants a real one.
Time server_time(Display* d, Window w, Atom property) {
    // Appending nothing leaves the property as it is but still makes the server send a
    // PropertyNotify with its time. The window must have PropertyChangeMask selected on this
    // connection, or the wait below never ends. The first such event queued is taken, so after
    // start it may be that of the XdndTypeList write, which carries a server time as well.
    XChangeProperty(d, w, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(d, w, PropertyChangeMask, &ev);
    return ev.xproperty.time;
}

// The drag image as the pointer: premultiplied ARGB, hot spot at its top-left.
Cursor image_cursor(Display* d, const RgbaImage& image) {
    // Zero tells start to fall back to a font cursor; the size check keeps the loop inside pixels.
    if (image.empty() || image.pixels.size() < std::size_t(image.width) * image.height * 4) return 0;
    XcursorImage* cursor_image = XcursorImageCreate(int(image.width), int(image.height));
    if (!cursor_image) return 0;
    cursor_image->xhot = 0;
    cursor_image->yhot = 0;
    for (std::size_t i = 0; i < std::size_t(image.width) * image.height; ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        const unsigned alpha = p[3];
        // Rounds to nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100, and at alpha 255 a
        // channel keeps its value.
        auto pre = [alpha](unsigned c) { return (c * alpha + 127) / 255; };
        cursor_image->pixels[i] = (XcursorPixel(alpha) << 24) | (XcursorPixel(pre(p[0])) << 16) |
                                  (XcursorPixel(pre(p[1])) << 8) | XcursorPixel(pre(p[2]));
    }
    const Cursor cursor = XcursorImageLoadCursor(d, cursor_image);
    XcursorImageDestroy(cursor_image);
    return cursor;
}

// Answers one request for the dragged data; true when it handed data over.
bool answer_selection_request(Display* d, const XSelectionRequestEvent& r, const Atoms& a,
                              const std::vector<std::string>& paths) {
    // Requestors of the old kind leave the property empty; the target atom then names where the
    // data goes.
    Atom property = r.property ? r.property : r.target;
    bool gave_data = false;
    if (r.selection != a.selection) {
        property = 0;
    } else if (r.target == a.targets) {
        // Listing the formats is not handing over data, so gave_data stays false.
        const Atom offered[] = {a.targets, a.uri_list, a.text_utf8, a.utf8_string, a.text_plain, a.string};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), int(sizeof offered / sizeof offered[0]));
    } else if (r.target == a.uri_list || r.target == a.text_utf8 || r.target == a.utf8_string ||
               r.target == a.text_plain || r.target == a.string) {
        const std::string body = r.target == a.uri_list ? xdnd::uri_list(paths) : xdnd::plain_paths(paths);
        XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(body.data()), int(body.size()));
        gave_data = true;
    } else {
        // A zero property in the reply tells the requestor that it was refused.
        property = 0;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = property;
    reply.xselection.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
    return gave_data;
}

bool x11_handles(SDL_Window* window, Display** display, Window* xwindow) {
    SDL_SysWMinfo info;
    // SDL reads the version to know which layout of info the caller was built with, so it must be
    // set before the call.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display != nullptr;
}

// One drag on a connection of its own, from the grab to the target's answer.
class DragSession {
public:
    DragSession(Display* d, Window own, std::vector<std::string> paths)
        : d_(d), own_(own), root_(DefaultRootWindow(d)), atoms_(intern_atoms(d)), paths_(std::move(paths)) {}

    // Also runs after a failed start, hence the tests on cursor_ and source_. Ungrabbing twice, as
    // after a drop, does nothing. Destroying source_ gives up the selection too, and the XSync
    // brings late errors in while the caller's ErrorTrap still stands.
    ~DragSession() {
        XUngrabKeyboard(d_, CurrentTime);
        XUngrabPointer(d_, CurrentTime);
        if (cursor_) XFreeCursor(d_, cursor_);
        if (source_) XDestroyWindow(d_, source_);
        XSync(d_, False);
    }
    DragSession(const DragSession&) = delete;
    DragSession& operator=(const DragSession&) = delete;

    // Sets up the source window, the offered types and the selection before taking the pointer. On
    // failure the destructor undoes whatever was done.
    Status start(Display* app_display, const RgbaImage& image) {
        // The window is never mapped: it owns the selection and receives the targets' messages.
        // server_time relies on the PropertyChangeMask.
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = PropertyChangeMask;
        source_ = XCreateWindow(d_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attrs);
        if (!source_) return err(kFailedToStart);
        const Atom types[] = {atoms_.uri_list, atoms_.text_utf8, atoms_.utf8_string, atoms_.text_plain,
                              atoms_.string};
        // XdndEnter has room for only three of these five types, so targets find the full list in
        // XdndTypeList.
        types_.assign(std::begin(types), std::end(types));
        XChangeProperty(d_, source_, atoms_.type_list, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types), int(types_.size()));
        time_ = server_time(d_, source_, atoms_.stamp);
        XSetSelectionOwner(d_, atoms_.selection, source_, time_);
        // XSetSelectionOwner reports nothing back; asking for the owner shows whether the server
        // took it.
        if (XGetSelectionOwner(d_, atoms_.selection) != source_) return err(kFailedToStart);

        cursor_ = image_cursor(d_, image);
        if (!cursor_) cursor_ = XCreateFontCursor(d_, XC_hand2);
        // The press that began the drag grabbed the pointer for the window.
        XUngrabPointer(app_display, CurrentTime);
        // Requests on two connections have no order between them: the server must have handled
        // this ungrab first, or the grab below could find the pointer still taken.
        XSync(app_display, False);
        const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        const auto give_up = Clock::now() + kGrabWait;
        int grabbed = GrabNotViewable;
        while ((grabbed = XGrabPointer(d_, root_, False, mask, GrabModeAsync, GrabModeAsync, None, cursor_,
                                       CurrentTime)) != GrabSuccess &&
               Clock::now() < give_up) {
            // No descriptors, so this is a 10 ms sleep: about 200 tries at most within kGrabWait.
            poll(nullptr, 0, 10);
        }
        if (grabbed != GrabSuccess) return err(kFailedToStart);
        // Without the keyboard Escape cannot cancel, but the drag still works.
        XGrabKeyboard(d_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        FrameLog& log = FrameLog::instance();
        if (log.enabled()) log.line("drag-out grabbed the pointer");
        return {};
    }

    DragResult run() {
        Window r = 0, c = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        // Asked after the grab: a release before it went elsewhere and would never show up in the
        // loop below.
        XQueryPointer(d_, root_, &r, &c, &x, &y, &wx, &wy, &buttons);
        move_to(x, y);
        // A press that is already over (a script's drag, a quick flick) drops at once.
        if (!(buttons & Button1Mask)) return release();
        for (;;) {
            XEvent ev;
            if (!next_event(ev, std::nullopt)) continue;
            switch (ev.type) {
                case MotionNotify:
                    // Only the newest queued motion counts, as each move_to walks the window tree
                    // with several round trips. XCheckTypedEvent leaves ev untouched when it finds
                    // none, so ev ends as the last motion.
                    time_ = ev.xmotion.time;
                    while (XCheckTypedEvent(d_, MotionNotify, &ev)) time_ = ev.xmotion.time;
                    move_to(ev.xmotion.x_root, ev.xmotion.y_root);
                    break;
                case ButtonRelease:
                    if (ev.xbutton.button != Button1) break;
                    time_ = ev.xbutton.time;
                    move_to(ev.xbutton.x_root, ev.xbutton.y_root);
                    return release();
                case KeyPress:
                    time_ = ev.xkey.time;
                    if (XLookupKeysym(&ev.xkey, 0) == XK_Escape) return cancel();
                    break;
                default: handle_common(ev); break;
            }
        }
    }

private:
    // Events of any phase; false when the wait passed without one.
    bool next_event(XEvent& ev, std::optional<Clock::time_point> deadline) {
        // XPending also flushes queued requests and reads what has arrived, so events already
        // received are returned even after the deadline.
        while (!XPending(d_)) {
            int wait_ms = 100;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) return false;
                wait_ms = int(std::min<long long>(left.count(), 100));
            }
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            poll(&fd, 1, wait_ms);
            if (deadline && Clock::now() >= *deadline && !XPending(d_)) return false;
        }
        XNextEvent(d_, &ev);
        return true;
    }

    static xdnd::Fields fields_of(const XEvent& ev) {
        xdnd::Fields f{};
        for (int i = 0; i < 5; ++i) f[std::size_t(i)] = ev.xclient.data.l[i];
        return f;
    }

    // A target behind a proxy may sign with either window. An answer from a window already left
    // matches neither and is ignored by handle_common.
    bool from_target(unsigned long window) const {
        return target_ && (window == target_->window || window == target_->deliver_to);
    }

    void handle_common(const XEvent& ev) {
        if (ev.type == SelectionRequest) {
            if (answer_selection_request(d_, ev.xselectionrequest, atoms_, paths_)) data_taken_ = true;
        } else if (ev.type == ClientMessage && ev.xclient.message_type == atoms_.status) {
            const xdnd::Status s = xdnd::read_status(fields_of(ev));
            if (!from_target(s.target)) return;
            awaiting_status_ = false;
            accepted_ = s.accepted;
            // The pointer moved while the answer was under way: send where it is now. This sets
            // awaiting_status_ again, so release waits for the answer to the newest position.
            if (moved_since_position_) send_position();
        } else if (ev.type == ClientMessage && ev.xclient.message_type == atoms_.finished) {
            const xdnd::Finished f = xdnd::read_finished(fields_of(ev), target_ ? target_->version : xdnd::kVersion);
            if (from_target(f.target)) finished_ = f;
        }
    }

    // Tracks the pointer and keeps the target told. A change of target sends leave to the old one,
    // then enter to the new one, and only then a position.
    void move_to(int x, int y) {
        x_ = x;
        y_ = y;
        const std::optional<Target> over = target_at(d_, root_, x, y, own_, atoms_);
        if (over != target_) {
            if (target_) send_message(d_, *target_, atoms_.leave, xdnd::leave_fields(source_));
            target_ = over;
            // A pending answer from the old target no longer counts, and its consent does not
            // carry over to the new one.
            awaiting_status_ = false;
            accepted_ = false;
            if (target_)
                send_message(d_, *target_, atoms_.enter,
                             xdnd::enter_fields(source_, target_->version,
                                                std::vector<unsigned long>(types_.begin(), types_.end())));
        }
        if (!target_) return;
        // One position is in flight at a time: three moves during a wait end as one message with
        // the last coordinates.
        if (awaiting_status_) moved_since_position_ = true;
        else send_position();
    }

    void send_position() {
        send_message(d_, *target_, atoms_.position, xdnd::position_fields(source_, x_, y_, time_, atoms_.copy));
        awaiting_status_ = true;
        moved_since_position_ = false;
    }

    DragResult cancel() {
        if (target_) send_message(d_, *target_, atoms_.leave, xdnd::leave_fields(source_));
        target_.reset();
        return DragResult::Cancel;
    }

    DragResult release() {
        // The target's word on the last position decides whether it takes the drop.
        const auto status_deadline = Clock::now() + kStatusWait;
        // handle_common may send one more position here, so the loop can take several answers; all
        // share the one deadline.
        while (target_ && awaiting_status_) {
            XEvent ev;
            if (!next_event(ev, status_deadline)) break;
            handle_common(ev);
        }
        if (!target_ || awaiting_status_ || !accepted_) return cancel();
        // The pointer and keyboard are free before the target learns of the drop, so that it can
        // grab them itself, for a menu say.
        XUngrabKeyboard(d_, CurrentTime);
        XUngrabPointer(d_, CurrentTime);
        XFlush(d_);
        // From here the target fetches the data through SelectionRequest, so the loop below must
        // go on handling events.
        send_message(d_, *target_, atoms_.drop, xdnd::drop_fields(source_, time_));
        const auto finish_deadline = Clock::now() + kFinishWait;
        while (!finished_) {
            XEvent ev;
            if (!next_event(ev, finish_deadline)) break;
            handle_common(ev);
        }
        // A target that took the data but never said so still has it.
        if (!finished_) return data_taken_ ? DragResult::Dropped : DragResult::Cancel;
        return finished_->success ? DragResult::Dropped : DragResult::Cancel;
    }

    Display* d_;
    Window own_;
    Window root_;
    Atoms atoms_;
    std::vector<std::string> paths_;
    std::vector<Atom> types_;
    Window source_ = 0;
    Cursor cursor_ = 0;
    // Latest server time seen; goes out with positions and the drop.
    Time time_ = CurrentTime;
    std::optional<Target> target_;
    int x_ = 0, y_ = 0;
    bool awaiting_status_ = false;
    bool moved_since_position_ = false;
    bool accepted_ = false;
    // Stands in for an XdndFinished that never comes.
    bool data_taken_ = false;
    std::optional<xdnd::Finished> finished_;
};

}  // namespace

Status run_xdnd_drag(SDL_Window* window, const FileDrag& drag, const DragFinished& finished) {
    Display* app_display = nullptr;
    Window own = 0;
    if (!x11_handles(window, &app_display, &own)) return err(kUnsupportedWindowHandle);
    std::vector<std::string> paths;
    for (const auto& p : drag.paths) {
        std::error_code ec;
        // file_uri wants absolute paths, and canonical also resolves links. A path that does not
        // exist ends the drag here, before anything is grabbed.
        const std::filesystem::path canonical = std::filesystem::canonical(p, ec);
        if (ec) return err(ec.message());
        paths.push_back(canonical.string());
    }

    // Declared first so that it outlives the session and the connection.
    ErrorTrap trap;
    // The same server as the window's, since window ids mean nothing on another.
    Display* d = XOpenDisplay(DisplayString(app_display));
    if (!d) return err(kFailedToStart);
    std::optional<DragResult> result;
    Status failure;  // ok unless the drag could not start
    bool pointer_known = false;
    {
        // The inner block ends the session before XCloseDisplay, since its destructor still uses
        // d.
        DragSession session(d, own, std::move(paths));
        Status started = session.start(app_display, drag.image);
        if (started.ok()) {
            result = session.run();
            Window r = 0, c = 0;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            pointer_known = XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &mask);
        } else {
            failure = started;
        }
    }
    XCloseDisplay(d);
    if (!failure.ok()) return failure;
    if (!pointer_known) return err(kNoCursorPosition);
    // result is set, as a failed start returned above. The callback runs with the grabs released
    // and the connection closed.
    if (finished) finished(*result);
    return {};
}

bool return_primary_release(SDL_Window* window) {
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11_handles(window, &display, &xwindow)) return false;
    if (!(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK)) return false;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, xwindow, &root, &child, &root_x, &root_y, &x, &y, &mask);
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = display;
    ev.xbutton.window = xwindow;
    ev.xbutton.root = root;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = root_x;
    ev.xbutton.y_root = root_y;
    // X reports the state from before the event, so a release still shows its own button as down.
    ev.xbutton.state = Button1Mask;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    // Goes to the head of the client-side queue, without the server, so it is the next event read
    // from this connection.
    XPutBackEvent(display, &ev);
    return true;
}

ForeignDrag classify_foreign_drag(const SDL_SysWMmsg* message) {
    if (!message || message->subsystem != SDL_SYSWM_X11) return ForeignDrag::Nothing;
    const XEvent& ev = message->msg.x11.event;
    if (ev.type != ClientMessage) return ForeignDrag::Nothing;
    Display* d = ev.xclient.display;
    // Interning asks the server, so the atoms are kept until a message comes from another display
    // connection.
    static Display* known = nullptr;
    static Atom enter = 0, position = 0, leave = 0, drop = 0;
    if (known != d) {
        known = d;
        enter = XInternAtom(d, "XdndEnter", False);
        position = XInternAtom(d, "XdndPosition", False);
        leave = XInternAtom(d, "XdndLeave", False);
        drop = XInternAtom(d, "XdndDrop", False);
    }
    const Atom type = ev.xclient.message_type;
    if (type == enter || type == position) return ForeignDrag::Hovering;
    if (type == leave) return ForeignDrag::Left;
    if (type == drop) return ForeignDrag::Dropped;
    return ForeignDrag::Nothing;
}

}  // namespace nb::gui
