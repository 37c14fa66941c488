#pragma once
// The desktop's error message box.
#include <functional>
#include <string>

namespace nb::gui {

// Shows an error box with one OK button, without an owner window, and
// returns when it is closed. Safe to call from any thread, also before the
// window exists. When no box can be shown the text goes to standard error.
// The text is shown as a user reads it: without the system's error numbers,
// which the caller's own log line keeps.
void show_error_message_box(const std::string& title, const std::string& text);

}  // namespace nb::gui
