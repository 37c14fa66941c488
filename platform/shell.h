#pragma once
// Handing a file or a web link to the desktop: show a file selected in the
// file manager, open a folder, open a link in the default browser. Each
// starts a program from an argument list (never a shell line), returns at
// once and reaps the child in the background. A failure is one line on
// standard error and is handed back, for the interface to show.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nb::platform {

// The programs used. `dbus_call` is gdbus, which asks the file manager over
// the session bus to select a file; `opener` is xdg-open.
struct ShellPrograms {
    std::string dbus_call;
    std::string opener;
};

// gdbus and xdg-open from "PATH", else from the system's program folder.
ShellPrograms default_shell_programs();

// A "file://" URI for an absolute path: every byte but the unreserved ones
// and "/" is percent-encoded, so the URI carries no quote, space or
// backslash.
std::string file_uri(std::string_view absolute_path);

// Why a reveal or an opening failed, in words for the user.
using ShellFailure = std::function<void(const std::string& reason)>;

// Shows the path in the file manager: a folder is opened itself; a file is
// selected in its folder through the file manager's "ShowItems" call, and
// when that cannot be done its folder is opened instead. A path that does
// not exist starts nothing. Returns at once; a failure reaches `on_failure`
// later, on another thread.
void reveal_in_explorer(const std::string& path, ShellFailure on_failure = {});

// The same with given programs, waiting for the "ShowItems" call (at most
// `call_timeout_ms`) but not for the file manager. For the tests and for
// reveal_in_explorer's background thread.
Status reveal_in_file_manager(const std::string& path, const ShellPrograms& programs, int call_timeout_ms);

// True for a text longer than 6 bytes that begins with "http://", or longer
// than 7 bytes that begins with "https://" (exact lower case).
bool is_web_link(std::string_view text);

// Opens a web link in the default browser; any other text is ignored.
Status open_link_in_browser(const std::string& text);
Status open_link_with(const std::string& text, const ShellPrograms& programs);

}  // namespace nb::platform
