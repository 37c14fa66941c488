#pragma once
// An RGBA image, 8 bits a channel, rows from the top.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nb::gui {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes

    bool empty() const { return width == 0 || height == 0; }
};

// Rasterises an SVG document into a square of `size` pixels, premultiplied
// RGBA. Errors carry the rasteriser's description.
Result<RgbaImage> rasterize_svg(std::string_view svg, std::uint32_t size);

// Writes the image as a PNG file (RGBA, 8 bits a channel): the file is
// created, or emptied when it exists. Errors carry the system's description.
Status write_png(const std::string& path, const RgbaImage& image);

// Decodes an 8-bit PNG: RGBA as stored, RGB with alpha 255 added. Any other
// colour type or depth, an image above 64 MiB of pixels, or a decoding error
// gives none.
std::optional<RgbaImage> decode_png_rgba(std::string_view bytes);

}  // namespace nb::gui
