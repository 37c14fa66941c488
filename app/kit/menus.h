#pragma once
// Menu rows, separators and the dropdown: a button showing the current
// choice that opens the list of options in a popup (app/kit/popup.h).
// Menu rows do not act while they are drawn: a row reports its click and the
// caller acts after closing the menu.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/popup.h"
#include "app/kit/ui.h"
#include "app/look/icons.h"

namespace nb {

// What the icon slot of a menu row shows: an icon, or a colour dot.
struct MenuIcon {
    std::optional<Icon> icon;
    bool dot = false;
    std::optional<Rgb> dot_color;  // none: the dot is drawn in the muted text colour

    static MenuIcon named(Icon i) { return MenuIcon{i, false, std::nullopt}; }
    static MenuIcon color_dot(std::string_view hex);
};

// "dot:#ff0000" is a dot, "heart:solid" the icon "heart", "folder" the icon
// of that name; none for an icon name the program does not have.
std::optional<MenuIcon> menu_icon_from_text(std::string_view text);

// A row at least 180 wide and 28 high: icon slot, label, check mark; a
// destructive row is red. Chosen when clicked or activated by the keyboard.
Response menu_item(Ui& ui, const std::optional<MenuIcon>& icon, std::string_view label, bool checked = false,
                   bool destructive = false);

// The thin line between groups of rows.
void menu_separator(Ui& ui);

struct DropdownOption {
    std::string key;    // what is compared and reported
    std::string label;  // what is shown
};

// A 32-high button of `width` showing the label of the current key (the key
// itself when no option has it) that opens the options' list. Gives the key
// of the option chosen this frame; the caller stores it.
std::optional<std::string> dropdown(Ui& ui, WidgetId id, const std::vector<DropdownOption>& options,
                                    std::string_view current, bool highlighted, float width);

}  // namespace nb
