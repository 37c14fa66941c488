#pragma once
// The body of the "Downloads" card: the header with the selection mode, the
// selection bar with its batch actions, and one row per file.
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the list at the layout's cursor, `width` wide, over a copy of the
// files taken for this frame.
void draw_downloads_list(App& app, Ui& ui, const std::vector<ui::DownloadFile>& files, float width);

// The selection bar's count for `selected` files, longest first: the bar
// shows the first that fits beside its buttons ("5 selected", then "5").
std::vector<std::string> selection_count_texts(std::size_t selected);

// The selected files that are audio, in list order.
std::vector<ui::DownloadFile> selected_audio_downloads(const std::vector<ui::DownloadFile>& files,
                                                       const ConverterState& state);

}  // namespace nb
