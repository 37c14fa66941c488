#pragma once
// Named places on screen for the scripted input: a page registers where it
// drew a control ("look-ember"), and a script step can then say
// "click @look-ember" instead of coordinates that depend on the layout.
// Interface thread only.
#include <optional>
#include <string_view>
#include <utility>

namespace nb::gui {

// Remembers the centre of the control `name`; gives true when it moved
// (or is new).
bool set_script_target(std::string_view name, float x, float y);

// The last place registered under `name`, if any.
std::optional<std::pair<float, float>> script_target(std::string_view name);

}  // namespace nb::gui
