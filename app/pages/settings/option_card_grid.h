#pragma once
// A choice made by picture: a grid of small cards, each with a painted
// preview of its option, its label and a check mark on the current one. The
// grid only reports the card clicked; the caller stores the value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/setting_setters.h"

namespace nb {

// Paints an option's preview into `rect` (the painter is clipped to it).
using PreviewPainter = std::function<void(ImDrawList* painter, const Rect& rect, std::string_view value)>;

// Gives the value of the card clicked this frame (also the selected one), or none.
std::optional<std::string> option_card_grid(App& app, Ui& ui, std::string_view salt, int columns,
                                            float preview_height, const std::vector<SettingOption>& options,
                                            std::string_view current, const PreviewPainter& paint_preview);

// The pick rule of the grids: a picked value replaces the text of `key`,
// the theme is rebuilt and the settings are marked for the delayed save.
void apply_picked_option(App& app, std::string AppSettings::*key, std::optional<std::string> picked);

// Where the cards go for an available width (pure).
struct OptionGridLayout {
    std::vector<Rect> cells;
    float height = 0.0f;  // what the grid reserves
};
OptionGridLayout option_grid_layout(float left, float top, float width, int columns, std::size_t count,
                                    float preview_height);

// The scale of a card `since` seconds after its click: a damped wobble
// that settles at 1 after 0.52 s × motion speed.
float option_card_pop_scale(double since, float motion_speed);

}  // namespace nb
