#pragma once
// Single glyphs of the store's font files, rasterised the way the toolkit's
// FreeType atlas builder rasterises them (light hinting, outlines only, the
// size asked as the whole height in whole pixels), so that a glyph added to a
// built atlas later looks like one the builder put there.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nb::gui {

struct FontSource;

struct GlyphImage {
    int width = 0;   // 0 for a glyph that draws nothing, such as a space
    int height = 0;
    int left = 0;    // from the pen to the image's left edge
    int top = 0;     // from the baseline up to the image's top edge
    float advance = 0.0f;
    std::vector<std::uint8_t> coverage;  // width x height, row by row
};

// Not thread-safe: one thread at a time uses one rasteriser.
class GlyphRasterizer {
public:
    GlyphRasterizer();
    ~GlyphRasterizer();
    GlyphRasterizer(const GlyphRasterizer&) = delete;
    GlyphRasterizer& operator=(const GlyphRasterizer&) = delete;

    // Whether the font has a glyph of its own for the character.
    bool has_glyph(const FontSource& font, char32_t c);
    // The character's glyph at `pixel_height` (the builder's whole-pixel
    // size); none when the font lacks it or FreeType refuses it.
    std::optional<GlyphImage> render(const FontSource& font, int pixel_height, char32_t c);

private:
    struct Face;
    Face* face(const FontSource& font);
    void* library_ = nullptr;  // FT_Library
    // One face per font file and index, opened on first use and kept: a
    // face of a CJK collection costs about a megabyte and half a millisecond.
    std::map<std::pair<const std::string*, int>, std::unique_ptr<Face>> faces_;
};

}  // namespace nb::gui
