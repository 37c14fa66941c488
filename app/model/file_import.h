#pragma once
// Sounds entering the library from the interface: audio files dropped on the
// window or chosen in the file dialog, links typed into the Import menu, and
// the routing of each frame's dropped and hovering files.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"
#include "base/result.h"
#include "platform/file_dialog.h"

namespace nb {

// The notice for `count` files that are not MP3 files (count >= 1).
std::string skipped_files_text(std::size_t count);

// Imports the MP3 files among `paths` (POST "/api/import/paths"); the file
// being dragged out of the window is left out, the other non-MP3 files are
// counted in the skipped notice. Nothing left sends nothing.
void start_import_paths(App& app, const std::vector<std::string>& paths);

// The file dialog of "Add audio files": several MP3 files.
platform::FileDialogSpec audio_files_dialog();

// How the dialog is asked (the platform's dialog in the program, a stand-in
// in tests).
using FileChooser =
    std::function<Result<std::optional<std::vector<std::string>>>(const platform::FileDialogSpec&)>;

// Opens the dialog (blocking) and imports what was chosen; a cancel does
// nothing, a dialog that cannot run says why in the toast.
void pick_and_import_audio_files(App& app, const FileChooser& choose = platform::choose_files);

// One link import per non-blank line of `text`, each line trimmed; the batch
// waits in a placeholder row until the core answers with its job ids.
void import_links(App& app, std::string_view text);

// Where the frame's files go: the hover state for the drop overlay, and the
// dropped files to the import (library pages) or to the conversion
// (Converter page). Nothing on the Settings page.
void route_dropped_files(App& app, const std::vector<std::string>& dropped, const std::vector<std::string>& hovered);

// What an import row says of its job's status, and which of the five stage
// segments is under way (-1 for none).
struct ImportStage {
    std::string text;
    int index = -1;
};
ImportStage import_stage(std::string_view status);

// The title of an import row: the new sound's name, else the link, else
// "YouTube link".
std::string import_row_title(const ui::ImportJob& job);

// The subtitle of an import row: the error on one line, else the stage text.
std::string import_row_subtitle(const ui::ImportJob& job);

}  // namespace nb
