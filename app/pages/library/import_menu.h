#pragma once
// The content of the toolbar's Import menu: the ways to add sounds.
#include <optional>
#include <string>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// What the menu asks of the toolbar, which acts after the menu is drawn.
struct ImportMenuOutputs {
    bool pick_files = false;
    std::optional<std::string> links;
    bool close = false;
};

// Draws the rows into the open popup, `width` wide; sets the App's link mode
// itself when "Import from link…" is chosen.
ImportMenuOutputs show_import_menu_items(App& app, Ui& ui, float width);

}  // namespace nb
