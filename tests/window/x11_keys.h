#pragma once
// Keyboard input for windows of the test's X server (kept apart: the X11
// headers' macros clash with the test framework's names).
#include <string>

namespace nb::test {

// Sends Return (press and release) to the window titled `title` on the
// display; false when no such window exists (yet).
bool press_return_in(const std::string& display_name, const std::string& title);

}  // namespace nb::test
