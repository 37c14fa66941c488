#pragma once
// Actions the user starts that hand something to the desktop (a file shown in
// the file manager, a link opened in the browser): their failures are shown
// as a toast with the reason, not only written to standard error.
#include <string>

#include "app/model/app.h"
#include "platform/shell.h"

namespace nb {

// Collects a failure from any thread for the next frame and wakes the window.
platform::ShellFailure report_later(const App& app);

// Shows the failures collected since the last frame (the latest one wins the toast).
void show_late_failures(App& app);

// Opens a web link in the browser; a failure to start it is shown at once.
void open_web_link(App& app, const std::string& url);

// Shows a failure of an action the user started.
void show_failure(App& app, std::string text);

}  // namespace nb
