#pragma once
// One file of the downloads list: its row (play button, name, facts, badge,
// the DaVinci Resolve buttons, chevron) and, when expanded, its details and
// actions under it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/buttons.h"
#include "app/kit/text.h"
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Where a download row `left`..`right` wide puts its parts. A wide row keeps
// the name and its facts on one line each beside the format badge; a row
// where that would leave the name less than its least room stacks them: the
// name on up to two rows over the facts, the badge at the end of the facts,
// so the name keeps at least its first words.
struct DownloadRowPlan {
    bool stacked = false;
    float height = 0.0f;
    float mid = 0.0f;  // the centre line of the grip, the tile and the chevron
    Rect grip, tile, badge;
    float text_x = 0.0f, text_right = 0.0f;  // the name's room (the Resolve buttons aside)
    float chevron_x = 0.0f;
    // Stacked: the name as shown, its top, and the facts rows' centres.
    TextLayout name;
    float name_top = 0.0f;
    std::vector<std::string> facts;
    std::vector<float> facts_y;
};
DownloadRowPlan plan_download_row(gui::FontStore& fonts, const ui::DownloadFile& download, float left, float right,
                                  float top);

// Places a line of buttons `width` wide from `x`: on one line when they fit
// (see fit_action_line), else as many lines of their icons as they need, the
// last button at the right end of the last line. Gives each button's rect
// in order.
std::vector<Rect> place_action_buttons(Ui& ui, std::vector<ButtonSpec>& buttons, float x, float top, float width);

// Draws the row (and its details when expanded) at the layout's cursor,
// `width` wide, and carries out what was clicked.
void draw_download_row(App& app, Ui& ui, const ui::DownloadFile& download, float width);

// A negative id for a download, from its name: apart from the positive ids
// of library sounds, and the same for the same name on every run.
std::int64_t download_sound_id(std::string_view name);

// The library-style sound through which a download is previewed.
ui::Sound download_preview_sound(const ui::DownloadFile& download);

// "Convert to WAV" / "MP3" / "M4A" for the file tab's format.
std::string convert_again_label(std::string_view file_format);

// The FORMAT fact: "MP3", or "MP3 · 192k" when the sidecar recorded a bitrate.
std::string download_format_fact(const ui::DownloadFile& download);

// Fits an expanded row's action buttons into one line `width` wide, so that
// none lies beyond the row where it could not be reached: when their labels
// do not fit, the secondary buttons show their icons alone, then every
// button does, each keeping its label as its hover text; when even the icons
// do not fit, the buttons close up. Gives the space to keep between them.
float fit_action_line(Ui& ui, std::vector<ButtonSpec>& buttons, float width);

// The width of the buttons on one line `gap` apart.
float action_line_width(Ui& ui, const std::vector<ButtonSpec>& buttons, float gap);

// Opens the confirmation for deleting one row's file, which names it.
void ask_delete_download(App& app, const std::string& name);

// Opens the confirmation for deleting a selection, which counts its files
// (also when only one is selected).
void ask_delete_downloads(App& app, std::vector<std::string> names);

}  // namespace nb
