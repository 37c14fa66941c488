#pragma once
// The interface's typefaces: four weights of the chosen family under the
// names "ui-400", "ui-500", "ui-600" and "ui-700", the families "medium",
// "semibold" and "bold" through which text asks for a weight, and a system
// monospace font in front of the toolkit's own. Files come from the system's
// fonts (fontconfig); a family that is missing falls back face by face, then
// to the default typeface, and at last to the toolkit's built-in fonts.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/font_store.h"

namespace nb {
namespace gui {
struct GuiContext;
}

// One file of a face: a system family in an OpenType weight.
struct FontFileRef {
    std::string family;
    int weight = 400;
    bool operator==(const FontFileRef&) const = default;
};

// One face of a typeface: the files of the weights 400, 500, 600 and 700.
struct FontFace {
    std::array<FontFileRef, 4> files;
    bool operator==(const FontFace&) const = default;
};

// The faces to try for a fontFamily setting, in order; an unknown value
// behaves as the default "sf-pro".
std::vector<FontFace> typeface_font_files(const std::string& font_family);

// The monospace faces tried for "sys-mono", in order.
std::vector<FontFileRef> system_monospace_files();

// `name` followed by a copy of `rest`.
std::vector<std::string> font_family_list(const std::string& name, const std::vector<std::string>& rest);

// The bytes of a font file, or null when it cannot be found or read.
using FontFileLoader = std::function<std::shared_ptr<const std::string>(const FontFileRef&)>;

// The definitions for a typeface on top of the toolkit's `defaults`.
gui::FontDefinitions build_font_definitions(const std::string& font_family, const FontFileLoader& load,
                                            const gui::FontDefinitions& defaults);

// The system's font files through fontconfig, each read once per run.
std::shared_ptr<const std::string> load_system_font(const FontFileRef& ref);

// The family a typeface draws with: that of the first face (of the
// typeface's, then of the default typeface's) whose files all exist, else
// the toolkit's own proportional font ("DejaVu Sans" when it exists, else
// the built-in one).
std::string drawn_font_family(const std::string& font_family, const std::function<bool(const FontFileRef&)>& exists);

// `drawn_font_family` on this system, looked up once per run: the name the
// Settings page gives each typeface.
const std::string& typeface_name(const std::string& font_family);

// Builds the definitions for the typeface from the system's fonts and hands
// them to the window's font store, which applies them from the next frame.
void install_fonts(gui::GuiContext& ctx, const std::string& font_family);

}  // namespace nb
