#pragma once
// Draws the GUI toolkit's draw lists with OpenGL 3.3 in premultiplied alpha:
// every colour, vertex and texture is premultiplied, blending is
// one/one-minus-source-alpha, and a vertex of alpha 0 (the toolkit's
// anti-aliasing fringe) counts as fully transparent, so edges fade out
// instead of darkening or glowing. Needs the window's OpenGL context current.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/draw_history.h"
#include "platform/gui/image.h"

struct ImDrawData;
struct ImFontAtlas;

namespace nb::gui {

class GlRenderer {
public:
    GlRenderer() = default;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;
    ~GlRenderer();

    // Compiles the shaders; false with `error` set when the context cannot.
    bool init(std::string* error);

    // Uploads the font atlas (premultiplied) and stores its texture id in it.
    void upload_font_atlas(ImFontAtlas& atlas);

    // Clears to a premultiplied colour and draws the frame.
    void render(const ImDrawData& data, int fb_width, int fb_height, const float clear_rgba[4]);

    // The frame just drawn, read back before the buffers are swapped; rows from the top.
    RgbaImage read_back(int fb_width, int fb_height) const;

    // A texture of premultiplied RGBA pixels for the painter, filtered linearly.
    std::uint32_t create_texture(int width, int height, const std::uint8_t* pixels);
    void update_texture(std::uint32_t texture, int x, int y, int width, int height, const std::uint8_t* pixels);
    void delete_texture(std::uint32_t texture);

private:
    // What the pixels of a kept copy depend on besides the triangles.
    struct Setup {
        int width = 0, height = 0;
        float view[6] = {};
        float clear[4] = {};
        std::uint64_t textures = 0;
        bool operator==(const Setup& o) const;
    };
    // The window as it stood after the first `triangles` of a frame.
    struct Kept {
        bool valid = false;
        std::uint64_t triangles = 0;
        Setup setup;
        std::uint32_t texture = 0;
        std::uint32_t framebuffer = 0;
        int width = 0, height = 0;
    };
    // A software renderer starts on a batch of triangles only once it is
    // handed over; handing over batches of this many lets it fill pixels
    // while the rest of the frame is still being set up.
    static constexpr std::uint32_t kFlushTriangles = 6000;
    // Below this many windows' worth of repeated drawing a copy is not kept.
    static constexpr double kKeepArea = 1.5;

    // Copies the window as drawn so far; false when copies cannot be made.
    bool keep(int fb_width, int fb_height);
    void restore_kept(int fb_width, int fb_height);

    std::uint32_t program_ = 0;
    std::uint32_t flat_program_ = 0;  // for triangles that sample only the atlas's white texel
    std::uint32_t vao_ = 0;
    std::uint32_t vbo_ = 0;
    std::uint32_t ebo_ = 0;
    std::uint32_t font_texture_ = 0;
    int loc_tex_ = -1;
    int loc_proj_ = -1;
    int loc_flat_proj_ = -1;
    float white_uv_[2] = {-1.0f, -1.0f};  // where the atlas keeps its white texel
    std::uint64_t texture_changes_ = 0;
    DrawHistory history_;
    Kept kept_;
    bool cannot_keep_ = false;
};

}  // namespace nb::gui
