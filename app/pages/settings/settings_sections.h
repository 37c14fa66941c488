#pragma once
// One section of the Settings screen: its header (icon tile, title, one-line
// description) and its cards, each an upper-case title, a framed body and a
// caption. Which cards a section has is the table in the .cpp; the bodies
// live in cards/.
#include <optional>
#include <string_view>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws a card's rows or grid into the current layout at its full width.
using CardBody = void (*)(App& app, Ui& ui);

struct SettingsCard {
    std::optional<std::string_view> title;
    CardBody body = nullptr;  // none yet: the card is left out
    std::optional<std::string_view> caption;
    bool framed = true;  // unframed bodies are drawn as they are, with no space after
};

// Draws the header and cards of section `id` at the current layout position.
// The reveal stored for ("reveal", id) pops the icon tile.
void show_settings_section(App& app, Ui& ui, std::string_view id, std::string_view title);

// Where the reveal of a section is handed from the page to its header.
void store_section_reveal(std::string_view id, float progress);

}  // namespace nb
