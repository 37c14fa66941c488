#pragma once
// The draw lists of the frame before, kept so the renderer can tell how much
// of a new frame draws exactly what that frame drew: those leading triangles
// leave the same pixels, so a copy of them can stand in for drawing them.
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace nb::gui {

struct RepeatedPrefix {
    std::uint64_t triangles = 0;  // leading triangles, in drawing order, equal to the last frame's
    double area = 0.0;            // the pixels they cover, counted once per triangle (within its clip)
    bool whole = false;           // the frame draws nothing else: same lists, commands and triangles
};

class DrawHistory {
public:
    // How far `data` repeats the remembered frame: same clip, texture and
    // corners for every triangle. Nothing repeats after a draw callback.
    RepeatedPrefix compare(const ImDrawData& data) const;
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
