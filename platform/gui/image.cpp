/*
 * Turns SVG text into pixels through librsvg and Cairo, and moves pixels to and from PNG through
 * stb. The three functions share no state and each works on a whole image in memory. Failures come
 * back as values: the rasteriser and the writer give a message, the decoder just gives none.
 * Library objects are released by hand, so an early return has to free what was made before it.
 */
#include "platform/gui/image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/os_error.h"
#include "platform/process.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace nb::gui {

Result<RgbaImage> rasterize_svg(std::string_view svg, std::uint32_t size) {
    // The bound keeps the casts to int exact and the pixel buffer at 64 MiB or less (4096 × 4096 ×
    // 4).
    if (size == 0 || size > 4096) return err("icon size out of range");
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        std::string message = error ? error->message : "the SVG could not be read";
        if (error) g_error_free(error);
        return err(message);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size), int(size));
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0.0, 0.0, double(size), double(size)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    // The context goes first; the surface stays alive because the pixels are read from it below.
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!drawn) {
        std::string message = error ? error->message : "the SVG could not be drawn";
        if (error) g_error_free(error);
        cairo_surface_destroy(surface);
        return err(message);
    }
    // Cairo may still hold back drawing, and its memory may only be read directly after a flush.
    cairo_surface_flush(surface);
    RgbaImage image;
    image.width = image.height = size;
    image.pixels.resize(std::size_t(size) * size * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < size; ++y) {
        // Rows are found by the stride, which Cairo chooses and which may be wider than size × 4
        // bytes; the output rows are packed tightly.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < size; ++x) {
            // Cairo keeps premultiplied 0xAARRGGBB words, which is what the painter wants.
            const std::uint32_t px = row[x];
            std::uint8_t* out = &image.pixels[(std::size_t(y) * size + x) * 4];
            // Shifting the word, not reading its bytes, gives the same order on every machine:
            // 0x80402010 becomes 0x40, 0x20, 0x10, 0x80.
            out[0] = std::uint8_t(px >> 16);
            out[1] = std::uint8_t(px >> 8);
            out[2] = std::uint8_t(px);
            out[3] = std::uint8_t(px >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

namespace {
// Carries the file to the encoder's callback and the first failure back, since the callback itself
// can return nothing.
struct PngSink {
    std::FILE* file = nullptr;
    bool failed = false;
    int error = 0;
};
void png_write(void* context, void* data, int size) {
    auto* sink = static_cast<PngSink*>(context);
    // After a failure the remaining chunks are dropped, so the errno kept is the one of the first
    // failed write.
    if (sink->failed) return;
    if (std::fwrite(data, 1, std::size_t(size), sink->file) != std::size_t(size)) {
        sink->failed = true;
        sink->error = errno;
    }
}
}  // namespace

Status write_png(const std::string& path, const RgbaImage& image) {
    if (image.empty()) return err("the image is empty (" + std::to_string(image.width) + " × " +
                                  std::to_string(image.height) + ")");
    // The encoder gets a bare pointer and reads width × height × 4 bytes from it, so a shorter
    // buffer would be read past its end.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return err("the image's pixel buffer does not match its size");
    PngSink sink;
    sink.file = std::fopen(path.c_str(), "wb");
    if (!sink.file) return err(os_error_text(errno));
    // The stream uses this memory until fclose, so the vector has to outlive that call.
    std::vector<char> buffer(1 << 16);
    std::setvbuf(sink.file, buffer.data(), _IOFBF, buffer.size());
    const int ok = stbi_write_png_to_func(png_write, &sink, int(image.width), int(image.height), 4,
                                          image.pixels.data(), int(image.width * 4));
    // Buffered bytes may reach the disk only here or in fclose, so a full disk can show up this
    // late. The file is closed even when an earlier write failed.
    if (std::fflush(sink.file) != 0 && !sink.failed) {
        sink.failed = true;
        sink.error = errno;
    }
    if (std::fclose(sink.file) != 0 && !sink.failed) {
        sink.failed = true;
        sink.error = errno;
    }
    if (sink.failed) return err(os_error_text(sink.error));
    if (!ok) return err("the PNG could not be encoded");
    return {};
}

std::optional<RgbaImage> decode_png_rgba(std::string_view bytes) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The header chunk follows the signature: length, "IHDR", width, height,
    // bit depth, colour type.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // PNG stores numbers with the high byte first: 00 00 01 00 reads as 256.
    auto be32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    const int depth = static_cast<unsigned char>(bytes[24]);
    const int colour_type = static_cast<unsigned char>(bytes[25]);
    if (depth != 8 || (colour_type != 6 && colour_type != 2)) return std::nullopt;
    // Judged from the header, before the pixels are decoded. An image of 4096 × 4096 comes to
    // exactly 64 MiB and still passes.
    if (width == 0 || height == 0 || std::uint64_t(width) * height * 4 > (64ull << 20)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h,
                                          &channels, 4);
    if (!data) return std::nullopt;
    RgbaImage image;
    image.width = std::uint32_t(w);
    image.height = std::uint32_t(h);
    image.pixels.assign(data, data + std::size_t(w) * h * 4);
    stbi_image_free(data);
    return image;
}

}  // namespace nb::gui
