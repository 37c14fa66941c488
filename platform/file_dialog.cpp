/*
 * Asks the user for files by running zenity and reading the chosen paths from its output.
 * choose_files checks that the program is there, passes it the arguments from file_dialog_args,
 * waits for it to end, and turns its exit code into paths, a cancel or an error.
 */
#include "platform/file_dialog.h"

#include <string_view>

#include "platform/process.h"

namespace nb::platform {

namespace {

constexpr const char* kDialogProgram = "zenity";
// One path a line: a newline cannot be part of what the dialog hands back
// as a separator by accident, unlike zenity's default "|".
constexpr const char* kSeparator = "\n";
// zenity's exit code when the dialog was cancelled or closed.
constexpr int kCancelled = 1;

// Empty lines are dropped and a trailing carriage return is cut: "a\n\nb\r\n" gives "a" and "b".
// The last line needs no newline.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> file_dialog_args(const FileDialogSpec& desc) {
    std::vector<std::string> args = {"--file-selection", "--title=" + desc.title,
                                     std::string("--separator=") + kSeparator};
    if (desc.multiple) args.push_back("--multiple");
    if (!desc.extensions.empty()) {
        // With the name "Audio" and the extensions mp3 and wav this gives "--file-filter=Audio |
        // *.mp3 *.wav"; without extensions no filter is passed.
        std::string filter = "--file-filter=" + desc.filter_name + " |";
        for (const auto& ext : desc.extensions) filter += " *." + ext;
        args.push_back(std::move(filter));
    }
    return args;
}

Result<std::optional<std::vector<std::string>>> choose_files(const FileDialogSpec& desc) {
    if (!find_program_on_path(kDialogProgram)) {
        return err("No file dialog is available: install zenity to choose files.");
    }
    ProcessSpec process;
    process.program = kDialogProgram;
    process.args = file_dialog_args(desc);
    std::string out, errors;
    const ChildRun run = run_child(
        process, [&](std::string_view b) { out.append(b); }, [&](std::string_view b) { errors.append(b); }, std::nullopt);
    if (run.status != ChildRun::Status::Exited) {
        return err("The file dialog could not be opened: " + run.error);
    }
    // Tested before the general failure below, because a cancel also ends with a code other than
    // 0. The empty optional sets it apart from an empty list.
    if (run.code == kCancelled) return std::optional<std::vector<std::string>>();
    if (run.code != 0) {
        return err("The file dialog failed with exit code " + std::to_string(run.code));
    }
    return std::optional<std::vector<std::string>>(split_lines(out));
}

}  // namespace nb::platform
