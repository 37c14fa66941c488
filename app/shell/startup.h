#pragma once
// The start of the process before and around the window: the tools' ffmpeg
// folder first on "PATH", the window's options and icon, and the fatal exit
// when the library cannot be prepared.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "platform/gui/image.h"
#include "platform/gui/window.h"

namespace nb {

inline constexpr const char* kAppName = "Nimbrel";
inline constexpr const char* kAppId = "io.nimbrel.native";

// "PATH" with `entry` in front: the current value split at ":" (empty
// entries stay; unset or empty gives one empty entry), `entry` first, joined
// with ":". None when an entry (or `entry` itself) contains ":", which no
// "PATH" can hold: the caller then leaves "PATH" as it is.
std::optional<std::string> path_with_entry_first(const std::string& entry, const std::optional<std::string>& current);

// Puts the tools' "ffmpeg" folder first on the process's "PATH", whether or
// not it exists, so that the updater's ffmpeg and ffprobe win.
void put_tools_ffmpeg_first_on_path(const AppPaths& paths);

// The application icon decoded from the PNG built into the program; empty
// when it cannot be decoded.
gui::RgbaImage decode_app_icon();
std::string_view app_icon_png();

// Title "Nimbrel", 1400 × 900, at least 900 × 600, the application id, file
// drops enabled, the icon.
gui::WindowOptions nimbrel_window_options();

using ErrorMessageBox = std::function<void(const std::string& title, const std::string& text)>;

// Writes "Nimbrel could not start: " and the message to standard error, then
// shows the box titled "Nimbrel could not start" and returns once it is closed.
void report_startup_failure(const std::string& message, const ErrorMessageBox& box);

// report_startup_failure with the desktop's message box, then the process
// ends with exit code 1.
[[noreturn]] void fail_startup(const std::string& message);

}  // namespace nb
