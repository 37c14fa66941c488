#pragma once
// The pill button: the program's one text button, with an optional leading
// icon (or a spinner while busy), a label and a small trailing icon, in four
// looks. It lifts under the pointer, sinks and shrinks while pressed and fades
// when disabled; a disabled or busy button never reports a click.
#include <optional>
#include <string>

#include "app/kit/ui.h"
#include "app/look/icons.h"

namespace nb {

enum class ButtonKind : std::uint8_t { Secondary = 0, Primary = 1, Danger = 2, Quiet = 3 };

struct ButtonSpec {
    std::optional<Icon> icon;
    std::optional<std::string> tooltip;
    std::optional<Icon> trailing_icon;  // e.g. a chevron on a button that opens a menu
    std::string label;
    float min_width = 0.0f;  // px; 0 for none
    ButtonKind kind = ButtonKind::Secondary;
    bool small = false;  // 28 high instead of 32
    bool busy = false;   // a spinner in the icon slot; clicks are ignored
    bool enabled = true;
};

float pill_button_width(Ui& ui, const ButtonSpec& desc);
float pill_button_height(const ButtonSpec& desc);

// Allocates the button in the current layout (its id is the label and icon
// within the current id scope) and paints it.
Response pill_button(Ui& ui, const ButtonSpec& desc);

// Paints a button the caller placed and registered itself; gives the
// response without clicks when the button is disabled or busy.
Response paint_pill_button(Ui& ui, const ButtonSpec& desc, const Rect& rect, Response response);

}  // namespace nb
