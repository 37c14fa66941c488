/*
 * Sets up the process around its window and handles a start that fails. The search path is rebuilt
 * as plain text by path_with_entry_first and only then written to the environment, while the
 * embedded PNG is decoded into the icon that the window options carry. A fatal failure goes to
 * standard error first, then to a message box, and then ends the process.
 */
#include "app/shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/model/backend.h"
#include "platform/gui/message_box.h"

// The application icon's PNG, generated from assets at build time.
namespace nb::embedded {
extern const char app_icon_png[];
extern const std::size_t app_icon_png_size;
}  // namespace nb::embedded

namespace nb {

// With "/t" in front, "/a::/b" becomes "/t:/a::/b" and an unset value becomes "/t:".
std::optional<std::string> path_with_entry_first(const std::string& entry, const std::optional<std::string>& current) {
    std::vector<std::string> entries{entry};
    const std::string value = current.value_or(std::string());
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = value.find(':', start);
        entries.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The split pieces cannot hold a colon, so only `entry` itself can end the call here.
        if (entries[i].find(':') != std::string::npos) return std::nullopt;
        if (i) joined += ':';
        joined += entries[i];
    }
    return joined;
}

void put_tools_ffmpeg_first_on_path(const AppPaths& paths) {
    const char* current = std::getenv("PATH");
    // The current value is copied into a string before setenv runs, as setenv may invalidate what
    // getenv returned.
    auto value = path_with_entry_first(paths.tools_dir + "/ffmpeg",
                                       current ? std::optional<std::string>(current) : std::nullopt);
    if (value) setenv("PATH", value->c_str(), 1);
}

// PNG data contains zero bytes, so the length must come from the separate size.
std::string_view app_icon_png() { return std::string_view(embedded::app_icon_png, embedded::app_icon_png_size); }

gui::RgbaImage decode_app_icon() { return gui::decode_png_rgba(app_icon_png()).value_or(gui::RgbaImage{}); }

gui::WindowOptions nimbrel_window_options() {
    gui::WindowOptions options;
    options.title = "Nimbrel";
    options.app_name = kAppName;
    options.app_id = kAppId;
    options.width = 1400;
    options.height = 900;
    options.min_width = 900;
    options.min_height = 600;
    options.drag_and_drop = true;
    options.icon = decode_app_icon();
    return options;
}

void report_startup_failure(const std::string& message, const ErrorMessageBox& box) {
    std::fprintf(stderr, "Nimbrel could not start: %s\n", message.c_str());
    // Flushed first, because the box holds this call until it is closed.
    std::fflush(stderr);
    if (box) box("Nimbrel could not start", message);
}

void fail_startup(const std::string& message) {
    report_startup_failure(message, gui::show_error_message_box);
    end_process(1);
}

}  // namespace nb
