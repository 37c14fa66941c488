#pragma once
// Keyboard input, sizes, close requests and a stand-in window manager for
// windows of the test's X server (kept apart: the X11
// headers' macros clash with the test framework's names).
#include <string>

namespace nb::test {

// Sends Return (press and release) to the window titled `title` on the
// display; false when no such window exists (yet).
bool press_return_in(const std::string& display_name, const std::string& title);

// Resizes the window titled `title` (no window manager runs on the test's
// server, so the size is taken as asked); false when no such window exists.
bool resize_window_titled(const std::string& display_name, const std::string& title, int width, int height);

// Moves the pointer to (x, y) of the window titled `title`; false when no
// such window exists.
bool move_pointer_in(const std::string& display_name, const std::string& title, int x, int y);

// Gives keys that have no symbol the characters of `characters`, one each
// (a character that has a key already is left as it is), as a keyboard
// layout holding them would: xdotool then types them with keys of their
// own, rather than with a key it binds for a moment, which races the
// program's reading of the keyboard map. False when the display cannot be
// opened or too few keys are free.
bool bind_characters_to_keys(const std::string& display_name, const std::u32string& characters);

// Sends the window titled `title` what a window manager's close button sends
// (WM_PROTOCOLS with WM_DELETE_WINDOW); false when no such window exists.
bool send_close_request(const std::string& display_name, const std::string& title);

// Stands in for a window manager that takes _NET_WM_MOVERESIZE requests
// (listed in the root's _NET_SUPPORTED) and counts the requests it gets,
// moving nothing. The property goes with it.
class MoveRequestCounter {
public:
    explicit MoveRequestCounter(const std::string& display_name);
    ~MoveRequestCounter();
    MoveRequestCounter(const MoveRequestCounter&) = delete;
    MoveRequestCounter& operator=(const MoveRequestCounter&) = delete;
    bool ready() const { return display_ != nullptr; }
    // The requests received so far.
    int requests();

private:
    void* display_ = nullptr;  // Display
    int count_ = 0;
};

}  // namespace nb::test
