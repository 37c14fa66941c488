/*
 * Turns one character of a font file into an 8-bit coverage image with its placement and advance,
 * using FreeType. Both the glyph test and the rendering go through one lookup that opens a font
 * once and caches the result, failures included. A cached face remembers the size last set on it,
 * so a run of glyphs at one height sets it once.
 */
#include "platform/gui/glyph_rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "platform/gui/font_store.h"

namespace nb::gui {

struct GlyphRasterizer::Face {
    FT_Face face = nullptr;
    std::shared_ptr<const std::string> bytes;  // FreeType reads the file from here
    int pixel_height = 0;
    // Runs before the members are destroyed, so the face is closed while its bytes still exist.
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

GlyphRasterizer::GlyphRasterizer() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) library_ = library;
}

GlyphRasterizer::~GlyphRasterizer() {
    // Faces go first: FT_Done_FreeType also frees the faces still open, and closing one afterwards
    // would touch freed memory.
    faces_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

GlyphRasterizer::Face* GlyphRasterizer::face(const FontSource& font) {
    if (!library_ || !font.bytes || font.bytes->empty()) return nullptr;
    // The address can serve as a key because the cached Face shares ownership of the bytes, so it
    // is not reused while the entry lives.
    const auto key = std::make_pair(font.bytes.get(), font.index);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second.get();
    auto f = std::make_unique<Face>();
    f->bytes = font.bytes;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(static_cast<FT_Library>(library_), reinterpret_cast<const FT_Byte*>(f->bytes->data()),
                           static_cast<FT_Long>(f->bytes->size()), font.index, &face) == 0) {
        f->face = face;
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
            FT_Done_Face(face);
            f->face = nullptr;
        }
    }
    // A file FreeType refuses is remembered as such, not opened again.
    return faces_.emplace(key, std::move(f)).first->second.get();
}

bool GlyphRasterizer::has_glyph(const FontSource& font, char32_t c) {
    Face* f = face(font);
    return f && f->face && FT_Get_Char_Index(f->face, c) != 0;
}

std::optional<GlyphImage> GlyphRasterizer::render(const FontSource& font, int pixel_height, char32_t c) {
    Face* f = face(font);
    if (!f || !f->face || pixel_height <= 0) return std::nullopt;
    FT_Face face = f->face;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0) return std::nullopt;
    if (f->pixel_height != pixel_height) {
        // As the builder asks: the whole height, ascender to descender.
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        // In 1/64 pixel: 18 pixels become 1152.
        request.height = FT_Long(pixel_height) * 64;
        if (FT_Request_Size(face, &request) != 0) return std::nullopt;
        f->pixel_height = pixel_height;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return std::nullopt;
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    const FT_Bitmap& bitmap = slot->bitmap;
    // An empty bitmap passes in whatever mode, giving a glyph with only an advance.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0 && bitmap.width > 0) return std::nullopt;
    GlyphImage out;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    // Rounds up from 1/64 pixel to whole pixels: 576 gives 9, 577 gives 10.
    out.advance = static_cast<float>((slot->advance.x + 63) >> 6);
    out.coverage.resize(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        // Rows are copied singly because FreeType's pitch may differ from the width, while the
        // output is packed.
        std::memcpy(&out.coverage[std::size_t(y) * out.width], bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch,
                    std::size_t(out.width));
    }
    return out;
}

}  // namespace nb::gui
