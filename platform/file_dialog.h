#pragma once
// The system's open-file dialog, run as a child process ("zenity") with an
// argument list. It blocks the calling thread until the dialog closes.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nb::platform {

struct FileDialogSpec {
    std::string title;
    std::string filter_name;                // "Audio and video"
    std::vector<std::string> extensions;    // without the dot, as they are matched
    bool multiple = false;
};

// The chosen paths; none when the user cancelled. An error when no dialog
// program is installed or it failed.
Result<std::optional<std::vector<std::string>>> choose_files(const FileDialogSpec& desc);

// The dialog program's arguments for `desc` (pure, for the tests).
std::vector<std::string> file_dialog_args(const FileDialogSpec& desc);

}  // namespace nb::platform
