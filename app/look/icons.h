#pragma once
// The program's 38 pictograms: SVG files of "assets/icons", built into the
// program. An icon is named by the enum, so a name outside the set does not
// compile.
#include <array>
#include <string>
#include <string_view>

#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// (enum name, file name, symbol of the built-in bytes)
#define NB_ICONS(X)                                                                                       \
    X(Alert, "alert", alert) X(Check, "check", check) X(ChevronDown, "chevron-down", chevron_down)        \
    X(ChevronRight, "chevron-right", chevron_right) X(ChevronUp, "chevron-up", chevron_up)                \
    X(Clock, "clock", clock) X(Close, "close", close) X(Collection, "collection", collection)              \
    X(Copy, "copy", copy) X(Download, "download", download) X(External, "external", external)             \
    X(Folder, "folder", folder) X(Grid, "grid", grid) X(Grip, "grip", grip) X(Heart, "heart", heart)      \
    X(HeartSolid, "heart-solid", heart_solid) X(Info, "info", info) X(Link, "link", link)                 \
    X(List, "list", list) X(Loop, "loop", loop) X(More, "more", more) X(Next, "next", next)               \
    X(Pause, "pause", pause) X(Play, "play", play) X(Plus, "plus", plus) X(Previous, "previous", previous) \
    X(Search, "search", search) X(Settings, "settings", settings) X(Shuffle, "shuffle", shuffle)           \
    X(Sliders, "sliders", sliders) X(Sort, "sort", sort) X(Tag, "tag", tag) X(Trash, "trash", trash)      \
    X(Upload, "upload", upload) X(Volume, "volume", volume) X(VolumeMute, "volume-mute", volume_mute)     \
    X(Wand, "wand", wand) X(Waveform, "waveform", waveform)

enum class Icon : int {
#define NB_ICON_ENUM(id, file, symbol) id,
    NB_ICONS(NB_ICON_ENUM)
#undef NB_ICON_ENUM
};

inline constexpr int kIconCount = 38;

// "play", "heart-solid": the icon's name.
std::string_view icon_name(Icon icon);

// Every icon, in the order of the enum.
const std::array<Icon, kIconCount>& all_icons();

struct IconSource {
    std::string uri;         // "bytes://../assets/icons/play.svg"
    std::string_view bytes;  // the SVG text, static for the run
};

IconSource icon_image_source(Icon icon);

// Draws the icon into the square of side `size` points centred on `rect`
// (the rect's own size does not matter), its white multiplied by `tint`.
void paint_icon(gui::GuiContext& ctx, ImDrawList* painter, const Rect& rect, Icon icon, float size, Color32 tint);

}  // namespace nb
