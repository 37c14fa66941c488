#pragma once
// The left column of the Converter page: the "New conversion" card (links or
// files, format, bitrate or quality, the Convert button and the drop zone)
// and under it the queue card.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/toggles.h"
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the column into `column` (its clip already set by the page).
void draw_conversion_panel(App& app, Ui& ui, const Rect& column);

// One labelled choice row `width` wide at the layout's cursor; gives the key
// of a newly picked option.
std::optional<std::string> segmented_option_row(Ui& ui, float width, std::string_view label, std::string_view id,
                                                const std::vector<SegmentOption>& options, std::string_view current);

// The Convert button's label for `supported` links.
std::string convert_button_label(std::size_t supported, bool converting);

// Where converted files go, for the panel's header: "Saved to " and the
// folder, the home folder written "~".
std::string saved_to_text(std::string_view folder, std::string_view home);

// The folder converted files go to, written as the header writes it; "the
// downloads folder" without a library.
std::string downloads_folder_text(const App& app);

// The format line under the file tab's choices.
std::string_view file_format_description(std::string_view format);

// Shows the file dialog and converts what was chosen; a missing dialog
// program is reported in the page's notice.
void choose_files_to_convert(App& app);

}  // namespace nb
