#pragma once
// The draw lists of the frame before, kept so the renderer can tell how much
// of a new frame draws exactly what that frame drew: those leading triangles
// leave the same pixels, so a copy of them can stand in for drawing them.
#include <cstdint>
#include <optional>
#include <vector>

struct ImDrawData;

namespace nb::gui {

struct RepeatedPrefix {
    std::uint64_t triangles = 0;  // leading triangles, in drawing order, equal to the last frame's
    double area = 0.0;            // the pixels they cover, counted once per triangle (within its clip)
    bool whole = false;           // the frame draws nothing else: same lists, commands and triangles
};

// A place, in the draw lists' coordinates, where a frame draws otherwise.
struct ChangedBox {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

class DrawHistory {
public:
    // How far `data` repeats the remembered frame: same clip, texture and
    // corners for every triangle. Nothing repeats after a draw callback.
    RepeatedPrefix compare(const ImDrawData& data) const;
    // Where `data` draws otherwise than the remembered frame when it draws
    // the same commands over the same triangles and only corners moved or
    // changed colour, as a spinner turning does: the bounds, within its clip,
    // of each triangle with such a corner, where it was and where it is.
    // Empty when nothing changed; none when anything else differs (lists,
    // commands, indices, a draw callback), which leaves no place unchanged.
    std::optional<std::vector<ChangedBox>> changed_boxes(const ImDrawData& data) const;
    void remember(const ImDrawData& data);
    void forget() { lists_.clear(); }

private:
    struct List {
        std::vector<unsigned char> vertices;
        std::vector<unsigned char> indices;
        std::vector<unsigned char> commands;
    };
    std::vector<List> lists_;
};

}  // namespace nb::gui
