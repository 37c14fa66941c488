#pragma once
// The three rows the settings cards are stacked from: a switch, a segmented
// choice and a slider with its value label, each with a title, an optional
// subtitle and a hairline above every row but a card's first. A change is
// applied at once (setter, theme, delayed save), so the rows drawn after it
// in the same frame already show the new look.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/setting_setters.h"

namespace nb {

struct RowText {
    bool first = false;  // the card's first row: no hairline above it
    std::string_view title;
    std::optional<std::string_view> subtitle;
    std::string_view id;  // unique on the page
};

void settings_toggle_row(App& app, Ui& ui, const RowText& row, bool value, SwitchSetter setter);

void settings_segmented_row(App& app, Ui& ui, const RowText& row, const std::vector<SettingOption>& options,
                            std::string_view value, TextSetter setter);

struct SliderRange {
    float min = 0.0f;
    float max = 1.0f;
    float step = 1.0f;
    ValueFormatter format = nullptr;
};

void settings_slider_row(App& app, Ui& ui, const RowText& row, float value, const SliderRange& range,
                         NumberSetter setter);

// The common part of a switch or segmented row, for a control of
// `control_width`: allocates the row, paints its hairline, title and
// subtitle, and gives the control's area (32 high, 13 in from the right,
// centred on the row). Rows with controls of their own build on it.
struct RowFrame {
    Rect row;
    Rect control;
};
RowFrame settings_row_frame(Ui& ui, const RowText& row, float control_width);

// Places the next widget at (x, y) and gives back the cursor afterwards, so
// controls can sit inside a row the row has already allocated.
void set_layout_cursor(float x, float y);
std::pair<float, float> layout_cursor();
template <typename Draw>
auto draw_at(float x, float y, Draw&& draw) {
    const auto saved = layout_cursor();
    set_layout_cursor(x, y);
    auto result = draw();
    set_layout_cursor(saved.first, saved.second);
    return result;
}

// The top of the scrolled content the rows are laid out in, on screen: a
// place minus it is the place in the page, whatever the scrolling.
float page_content_top();

// For the window tests: writes "settings row <name> x0,y0,x1,y1" (its place
// in the page) to the frame log whenever the row's place changes.
void log_row(Ui& ui, std::string_view name, const Rect& rect);

// The heights of the rows, for a subtitle of `subtitle_height` (0 without one).
float settings_choice_row_height(float subtitle_height);
float settings_slider_row_height(float subtitle_height);

}  // namespace nb
