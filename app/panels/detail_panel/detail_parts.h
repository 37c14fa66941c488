#pragma once
// The pieces the detail panel's body is made of: the sections, the card
// background they share, the trim card and the tag editor.
#include <string_view>

#include "app/kit/ui.h"
#include "app/look/icons.h"
#include "app/model/app.h"

struct ImDrawList;

namespace nb {

// Fills the panel's scroll body, a column `width` wide.
void show_detail_panel(App& app, Ui& ui, const ui::Sound& sound, float width, float gap);

// A 24-px row: a badge with the icon and the title.
void detail_section_header(Ui& ui, Icon icon, std::string_view title, float width);

// The rounded tile behind a section's icon; red when `danger`.
void paint_icon_badge(Ui& ui, const Rect& rect, Icon icon, float icon_size, bool danger);

// round(clamp(k × roundness, 0, 60)).
float detail_radius(const Theme& theme, float k);

// A card whose background is painted behind its content once the content
// is laid out: begin, lay out inside the margin, end.
struct DetailCard {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float margin = 0.0f;
};
DetailCard begin_detail_card(Ui& ui, float width, float margin);
void end_detail_card(Ui& ui, const DetailCard& card);

// The "Trim audio" card (header, and while open the range, the waveform box,
// the sliders, the buttons and the note) with its actions.
void show_trim_card(App& app, Ui& ui, float width);

// The "Tags" field: chips and the add row.
void show_tag_editor(App& app, Ui& ui, float width);

// Writes "detail <name> at x0,y0,x1,y1" to the frame log when the rectangle
// of the named control changed, so tests can find it.
void log_detail_rect(std::string_view name, const Rect& rect);

}  // namespace nb
