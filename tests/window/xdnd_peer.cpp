// Another program's end of X drag and drop, for the window tests.
//
//   xdnd-peer target OUT X Y W H [proxy]
//     A window at X,Y of W x H that takes text/uri-list drops. It writes its
//     window id to OUT.ready once mapped, each message it gets to OUT.events
//     ("enter", "position", "leave", "drop"; with " via-proxy" when the
//     message came to its proxy window) and the dropped data, byte for byte,
//     to OUT. With "proxy" its XdndProxy names a window of a second
//     connection, so the tool can tell where each message arrived.
//
//   xdnd-peer source WINDOW X Y DIR URI...
//     Drags URI... over WINDOW at root position X,Y without a pointer: Enter
//     and Position. Writes "status N" to DIR/events for each answer, then waits
//     for a file DIR/leave (sends Leave) and exits, or DIR/drop (sends Drop,
//     hands over the URIs and exits once the window says it has finished).
//
// Runs until its work is done or it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The one connection the helpers below share. main opens it before calling either mode, and
// run_source closes it before it returns 0.
Display* g_display = nullptr;

Atom atom(const char* name) { return XInternAtom(g_display, name, False); }

// Opens and closes the file on each call, so the line is in the file by the time this returns and
// another process can wait for it.
void append_line(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

// `to` is the window the event is delivered to, `field` the window the message names; the two
// differ when a message goes through a proxy. With an empty event mask the server hands the event
// to the client that created `to`, whatever that client has selected.
void send_client(Window to, Window field, Atom type, const long (&data)[5]) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = field;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
    XSendEvent(g_display, to, False, NoEventMask, &ev);
    XFlush(g_display);
}

// Xlib takes format 32 data as an array of C long, even where long is 64 bits wide, so the address
// of a long is what it needs here.
void set_atom_property(Window w, Atom property, long value) {
    XChangeProperty(g_display, w, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

void set_window_property(Window w, Atom property, Window value) {
    long v = long(value);
    XChangeProperty(g_display, w, property, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
}

// Looks in Xlib's queue before polling, because events already read off the socket would not wake
// poll. It can return false before the timeout, when what arrived was not an event.
bool wait_event(XEvent& ev, int timeout_ms) {
    if (!XPending(g_display)) {
        pollfd fd{ConnectionNumber(g_display), POLLIN, 0};
        poll(&fd, 1, timeout_ms);
        if (!XPending(g_display)) return false;
    }
    XNextEvent(g_display, &ev);
    return true;
}

int run_target(const std::string& out, int x, int y, int w, int h, bool with_proxy) {
    const Window root = DefaultRootWindow(g_display);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from placing or framing the window, so it stands at exactly x, y.
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(g_display, DefaultScreen(g_display));
    // Needed for the wait below: without this mask no MapNotify would come and the loop would
    // block.
    attrs.event_mask = StructureNotifyMask;
    const Window win = XCreateWindow(g_display, root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    const Atom aware = atom("XdndAware"), proxy_atom = atom("XdndProxy");
    set_atom_property(win, aware, 5);
    Display* proxy_display = nullptr;
    if (with_proxy) {
        proxy_display = XOpenDisplay(DisplayString(g_display));
        if (!proxy_display) return 2;
        const Window proxy = XCreateWindow(proxy_display, DefaultRootWindow(proxy_display), -10, -10, 1, 1, 0,
                                           CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
        // The server keeps order only within one connection. This round trip makes sure the proxy
        // window exists before requests on g_display name it; otherwise they could fail with
        // BadWindow.
        XSync(proxy_display, False);
        // The proxy names itself too: by the XDND protocol a source checks this to tell a live
        // proxy from a stale window id left in the property.
        set_window_property(proxy, proxy_atom, proxy);
        set_atom_property(proxy, aware, 5);
        set_window_property(win, proxy_atom, proxy);
    }
    XMapRaised(g_display, win);
    XEvent ev;
    do XNextEvent(g_display, &ev);
    while (ev.type != MapNotify);
    // Written only after MapNotify, so whoever waits for this file finds a window that is already
    // mapped. The id is in decimal, which the source mode's WINDOW argument accepts.
    append_line(out + ".ready", std::to_string(win));

    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), leave = atom("XdndLeave"),
               drop = atom("XdndDrop"), status = atom("XdndStatus"), finished = atom("XdndFinished"),
               copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list"), selection = atom("XdndSelection"),
               type_list = atom("XdndTypeList"), received = atom("XDND_PEER_DATA");
    const std::string events = out + ".events";
    // Remembered from Enter, because the SelectionNotify that ends a drop does not say which
    // window to send XdndFinished to.
    Window source = 0;
    bool offers_uris = false;
    for (;;) {
        bool via_proxy = false;
        if (proxy_display && XPending(proxy_display)) {
            XNextEvent(proxy_display, &ev);
            via_proxy = true;
        } else if (XPending(g_display)) {
            XNextEvent(g_display, &ev);
        } else {
            // poll skips a negative descriptor, so the same array serves with and without a proxy
            // connection.
            pollfd fds[2] = {{ConnectionNumber(g_display), POLLIN, 0},
                             {proxy_display ? ConnectionNumber(proxy_display) : -1, POLLIN, 0}};
            poll(fds, 2, 100);
            continue;
        }
        // The answer to the XConvertSelection made on a drop. A property of None means the owner
        // refused; `got` then stays empty, OUT is still written, and the source is told the drop
        // was not accepted.
        if (ev.type == SelectionNotify) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::string got;
            if (ev.xselection.property &&
                XGetWindowProperty(g_display, win, received, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                got.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
            // The temporary stream closes at the end of this statement, so OUT is complete before
            // XdndFinished goes out.
            std::ofstream(out, std::ios::binary) << got;
            const long done[5] = {long(win), got.empty() ? 0 : 1, got.empty() ? 0 : long(copy), 0, 0};
            send_client(source, source, finished, done);
            continue;
        }
        if (ev.type != ClientMessage) continue;
        const Atom kind = ev.xclient.message_type;
        // Messages to a proxy still name the window they are about.
        if (Window(ev.xclient.window) != win) continue;
        const std::string via = via_proxy ? " via-proxy" : "";
        if (kind == enter) {
            source = Window(ev.xclient.data.l[0]);
            offers_uris = false;
            // Enter itself has room for three types, in slots 2 to 4.
            for (int i = 2; i < 5; ++i) offers_uris |= Atom(ev.xclient.data.l[i]) == uri_list;
            // Bit 0 says the source has more than three types and lists them in XdndTypeList on
            // its own window. Xlib returns format 32 items as longs, hence the Atom array.
            if (ev.xclient.data.l[1] & 1) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(g_display, source, type_list, 0, 64, False, XA_ATOM, &type, &format, &count,
                                       &after, &data) == Success && data) {
                    for (unsigned long i = 0; i < count; ++i) offers_uris |= reinterpret_cast<Atom*>(data)[i] == uri_list;
                    XFree(data);
                }
            }
            append_line(events, "enter" + via);
        } else if (kind == position) {
            append_line(events, "position" + via);
            // Bit 0 accepts the drop and bit 1 asks for further positions with no quiet rectangle.
            // So 3 accepts and 2 refuses, which the source mode logs as "status 1" and "status 0".
            const long answer[5] = {long(win), offers_uris ? 3 : 2, 0, 0, offers_uris ? long(copy) : 0};
            send_client(Window(ev.xclient.data.l[0]), Window(ev.xclient.data.l[0]), status, answer);
        } else if (kind == leave) {
            append_line(events, "leave" + via);
        } else if (kind == drop) {
            append_line(events, "drop" + via);
            // Only asks for the data. It arrives later as a SelectionNotify on g_display, since
            // `win` is the requestor, even when the drop itself came through the proxy.
            XConvertSelection(g_display, selection, uri_list, received, win, Time(ev.xclient.data.l[2]));
            XFlush(g_display);
        }
    }
}

int run_source(Window to, int x, int y, const std::string& dir, const std::vector<std::string>& uris) {
    const Window root = DefaultRootWindow(g_display);
    const Window me = XCreateWindow(g_display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                                    nullptr);
    const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list");
    // Ownership is taken before Enter, so the target can ask for the data as soon as it hears of
    // the drag.
    XSetSelectionOwner(g_display, selection, me, CurrentTime);
    // The top byte carries the protocol version. Bit 0 stays clear, as the single type fits in the
    // message and no XdndTypeList is needed.
    const long enter[5] = {long(me), 5L << 24, long(uri_list), 0, 0};
    send_client(to, to, atom("XdndEnter"), enter);
    // Root coordinates share one long, x in the high 16 bits and y in the low: 100,50 becomes
    // 6553650. y must lie within 0 to 65535 or it spills into x.
    const long position[5] = {long(me), 0, (long(x) << 16) | long(y), CurrentTime, long(atom("XdndActionCopy"))};
    send_client(to, to, atom("XdndPosition"), position);
    const Atom status = atom("XdndStatus"), finished = atom("XdndFinished");
    bool dropped = false;
    std::string body;
    // Each URI ends in CRLF, the last one included: a and b give "a\r\nb\r\n".
    for (const auto& u : uris) body += u + "\r\n";
    const std::string events = dir + "/events";
    for (;;) {
        XEvent ev;
        // Handles at most one event per pass, then looks for the control files, so an idle
        // connection delays those checks by about 20 ms.
        if (wait_event(ev, 20)) {
            if (ev.type == ClientMessage && ev.xclient.message_type == status) {
                append_line(events, "status " + std::to_string(ev.xclient.data.l[1] & 1));
            } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
                // Closed before the line is written, so a reader who sees "finished" knows the
                // connection has been shut down.
                XCloseDisplay(g_display);
                append_line(events, "finished");
                return 0;
            } else if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent& r = ev.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                // None tells the requestor that the conversion was refused; only text/uri-list is
                // served.
                reply.xselection.property = r.target == uri_list ? r.property : 0;
                reply.xselection.time = r.time;
                // The data must be stored before the notify is sent, because the requestor reads
                // the property as soon as the notify arrives.
                if (r.target == uri_list)
                    XChangeProperty(g_display, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(body.data()), int(body.size()));
                XSendEvent(g_display, r.requestor, False, NoEventMask, &reply);
                XFlush(g_display);
            }
        }
        // The file stays in place, so the flag keeps later passes from sending Drop again. The
        // loop goes on to serve the data request and wait for XdndFinished.
        if (!dropped && access((dir + "/drop").c_str(), F_OK) == 0) {
            const long drop[5] = {long(me), 0, CurrentTime, 0, 0};
            send_client(to, to, atom("XdndDrop"), drop);
            dropped = true;
            append_line(events, "dropped");
        }
        if (access((dir + "/leave").c_str(), F_OK) == 0) {
            const long leave[5] = {long(me), 0, 0, 0, 0};
            send_client(to, to, atom("XdndLeave"), leave);
            // Unread answers make the close a reset, which can lose the Leave.
            XSync(g_display, False);
            XCloseDisplay(g_display);
            append_line(events, "left");
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        std::fprintf(stderr, "xdnd-peer: cannot open the display\n");
        return 2;
    }
    if (args.size() >= 6 && args[0] == "target")
        return run_target(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), std::atoi(args[4].c_str()),
                          std::atoi(args[5].c_str()), args.size() > 6 && args[6] == "proxy");
    // Needs at least one URI. Base 0 lets the window id be decimal or 0x hexadecimal.
    if (args.size() >= 6 && args[0] == "source")
        return run_source(Window(std::strtoul(args[1].c_str(), nullptr, 0)), std::atoi(args[2].c_str()),
                          std::atoi(args[3].c_str()), args[4], std::vector<std::string>(args.begin() + 5, args.end()));
    std::fprintf(stderr, "usage: xdnd-peer target OUT X Y W H [proxy] | source WINDOW X Y DIR URI...\n");
    return 2;
}
