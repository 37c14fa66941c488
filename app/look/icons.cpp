/*
 * Holds the SVG texts linked into the program in a table with one row per icon, and paints an icon
 * as a tinted, textured square. Declarations, table and the list of all icons expand from the same
 * NB_ICONS list. Rows are found by the numeric value of an Icon, which relies on the enum having
 * the order of that list.
 */
#include "app/look/icons.h"

#include <imgui.h>

#include <cmath>

#include "platform/gui/gui_context.h"

// The SVG texts, generated from assets/icons at build time: one pair of
// symbols per file, so a missing file fails the link.
namespace nb::icon_svg {
#define NB_ICON_DECL(id, file, symbol) \
    extern const char symbol[];        \
    extern const std::size_t symbol##_size;
NB_ICONS(NB_ICON_DECL)
#undef NB_ICON_DECL
}  // namespace nb::icon_svg

namespace nb {

namespace {

struct IconEntry {
    std::string_view name;
    const char* bytes;
    const std::size_t* size;
};

const std::array<IconEntry, kIconCount>& entries() {
    static const std::array<IconEntry, kIconCount> table{{
#define NB_ICON_ENTRY(id, file, symbol) {file, icon_svg::symbol, &icon_svg::symbol##_size},
        NB_ICONS(NB_ICON_ENTRY)
#undef NB_ICON_ENTRY
    }};
    return table;
}

}  // namespace

std::string_view icon_name(Icon icon) { return entries()[static_cast<int>(icon)].name; }

const std::array<Icon, kIconCount>& all_icons() {
    static const std::array<Icon, kIconCount> icons{{
#define NB_ICON_VALUE(id, file, symbol) Icon::id,
        NB_ICONS(NB_ICON_VALUE)
#undef NB_ICON_VALUE
    }};
    return icons;
}

IconSource icon_image_source(Icon icon) {
    const IconEntry& e = entries()[static_cast<int>(icon)];
    // The bytes are a view of the linked text, not a copy; it lasts as long as the program. Only
    // the URI is a string of its own.
    return IconSource{"bytes://../assets/icons/" + std::string(e.name) + ".svg", std::string_view(e.bytes, *e.size)};
}

void paint_icon(gui::GuiContext& ctx, ImDrawList* painter, const Rect& rect, Icon icon, float size, Color32 tint) {
    // Written as a negated comparison so that a NaN size is turned away too.
    if (!painter || !ctx.icons || !(size > 0.0f) || tint.a == 0) return;
    const float cx = (rect.min_x + rect.max_x) * 0.5f;
    const float cy = (rect.min_y + rect.max_y) * 0.5f;
    const float half = size * 0.5f;
    // Rasterised at the pixel size it covers, so it stays sharp at any zoom.
    const auto pixels = static_cast<std::uint32_t>(std::lround(std::max(1.0f, size * ctx.pixels_per_point())));
    const IconEntry& e = entries()[static_cast<int>(icon)];
    auto slot = ctx.icons->slot(static_cast<int>(icon), std::string_view(e.bytes, *e.size), pixels);
    // Without a slot the icon is simply left out of this frame.
    if (!slot) return;
    painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(slot->texture)),
                      ImVec2(cx - half, cy - half), ImVec2(cx + half, cy + half), ImVec2(slot->u0, slot->v0),
                      ImVec2(slot->u1, slot->v1), tint.word());
}

}  // namespace nb
