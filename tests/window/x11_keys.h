#pragma once
// Keyboard input and sizes for windows of the test's X server (kept apart: the X11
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

}  // namespace nb::test
