// Nimbrel: a sound-effects library manager with one window.
#include <cstdio>

#include "app/shell/app_window.h"
#include "app/model/backend.h"
#include "app/shell/startup.h"
#include "core/paths.h"
#include "platform/memory.h"

int main() {
    nb::platform::keep_freed_memory();
    const nb::AppPaths paths = nb::app_paths_new();
    nb::put_tools_ffmpeg_first_on_path(paths);
    const nb::Status ran = nb::gui::run_window(nb::nimbrel_window_options(), nb::create_app);
    if (!ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
        nb::end_process(1);
    }
    // Request workers, job threads and the updater are not waited for.
    nb::end_process(0);
}
