#pragma once
// Draws the GUI toolkit's draw lists with OpenGL 3.3 in premultiplied alpha:
// every colour, vertex and texture is premultiplied, blending is
// one/one-minus-source-alpha, and a vertex of alpha 0 (the toolkit's
// anti-aliasing fringe) counts as fully transparent, so edges fade out
// instead of darkening or glowing. Needs the window's OpenGL context current.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/draw_history.h"
#include "platform/gui/image.h"
#include "platform/gui/shown_tiles.h"
#include "platform/gui/tile_hashes.h"


namespace nb::gui {

class GlRenderer {
public:
    GlRenderer() = default;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;
    ~GlRenderer();

    // Compiles the shaders; false with `error` set when the context cannot.
    bool init(std::string* error);

    // Uploads the font atlas and stores its texture id in it. The texture
    // keeps the coverage alone, a byte a texel, and is read as premultiplied
    // white: a quarter of the memory of an RGBA copy, and nothing to convert.
    void upload_font_atlas(ImFontAtlas& atlas);
    // Uploads a rectangle of the atlas again (glyphs placed in it later).
    void update_font_atlas(ImFontAtlas& atlas, int x, int y, int width, int height);

    // How a frame is to be drawn besides its triangles.
    struct FrameOptions {
        // Above 0: the first draw list is the backdrop, drawn into a texture
        // of its own at this fraction of the resolution and composed under
        // the rest, which is kept as a layer of its own while it repeats.
        float backdrop_scale = 0.0f;
        // The pixels shown last may not stand in for this frame (the window
        // was exposed or resized, or the frame is read back).
        bool must_draw = false;
        // The back buffer holds the frame drawn last (it was shown by a
        // copy, not a swap): a frame that moves only a few corners of it, as
        // a spinner turning, is drawn only where they were and are.
        bool back_shows_last = false;
    };

    // Clears to a premultiplied colour and draws the frame. False when the
    // frame repeats the last one drawn exactly and nothing was drawn: the
    // pixels on show are the frame's, and the buffers need no swap.
    bool render(const ImDrawData& data, int fb_width, int fb_height, const float clear_rgba[4],
                const FrameOptions& options);
    // The parts of the back buffer the frame drawn last drew (whole tiles,
    // y from the top), the rest left as the frame before left it: the whole
    // window unless only a few corners moved. Only these need showing.
    const std::vector<PixelRect>& drawn_parts() const { return drawn_parts_; }

    // What a frame of the backdrop alone drew.
    struct BackdropFrame {
        // False when nothing was drawn: the frame is then to be drawn whole.
        bool drawn = false;
        // The parts of the window it composed (whole tiles, y from the top);
        // the rest of the back buffer was left as it stood.
        std::vector<PixelRect> changed;
    };

    // Draws `backdrop` (one draw list) as the backdrop layer, at this
    // fraction of the resolution, and composes it under the rest of the
    // window as the last frame drew it. Draws nothing when that rest is not
    // kept as a layer of the same size, view and textures. With
    // `back_shows_last` (the back buffer still holds the frame drawn last,
    // which was shown without swapping buffers) only the tiles where the
    // backdrop's drawing changed are composed; else the whole window.
    BackdropFrame render_backdrop(const ImDrawData& backdrop, int fb_width, int fb_height,
                                  const float clear_rgba[4], float backdrop_scale, bool back_shows_last);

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
    // A software renderer starts on a batch of triangles only once it is
    // handed over; handing over batches of this many lets it fill pixels
    // while the rest of the frame is still being set up.
    static constexpr std::uint32_t kFlushTriangles = 6000;
    // Below this many windows' worth of repeated drawing a copy is not kept.
    static constexpr double kKeepArea = 1.5;
    // The side, in pixels, of the tiles a moving backdrop is composed by.
    static constexpr int kComposeTile = 32;
    // The side, in pixels, of the tiles a frame that moves a few corners is
    // drawn by, and past what share of the window it is drawn whole.
    static constexpr int kPartTile = 16;
    static constexpr double kMostPartShare = 0.5;
    // A tile of a moving backdrop is composed again only once its pixels
    // have moved by more than this many levels since it was last composed.
    // A slowly drifting scene would otherwise compose every tile in every
    // frame for changes nobody sees; the picture stays this close to it.
    static constexpr int kComposeLevels = 1;

    // A texture with a framebuffer to draw into.
    struct Target {
        std::uint32_t texture = 0;
        std::uint32_t framebuffer = 0;
        int width = 0, height = 0;
    };
    // A target as it stood after the first `triangles` of a frame.
    struct Kept {
        bool valid = false;
        std::uint64_t triangles = 0;
        Setup setup;
        Target copy;
    };
    // The layered frame: the backdrop at its own resolution, the rest over
    // a clear layer, each with the draw lists it holds.
    struct Layers {
        Target backdrop;
        Target rest;
        Setup backdrop_setup;
        Setup rest_setup;
        float scale = 0.0f;
        bool backdrop_valid = false;
        bool rest_valid = false;
        DrawHistory backdrop_history;
        Kept backdrop_kept;
        DrawHistory rest_history;
        TileHashes backdrop_tiles;  // what the backdrop layer's drawing put in each tile
        ShownTiles shown;           // the backdrop layer's pixels as each tile of the window shows them
        bool shown_unread = false;  // every tile shows the backdrop layer as it stands, not yet read
    };
    // Which draw lists go where, and what the target already shows.
    struct Pass {
        int first_list = 0;
        int end_list = 0;
        int width = 0, height = 0;      // of the target, in pixels
        float scale = 1.0f;             // target pixels per framebuffer pixel
        std::uint64_t skip = 0;         // leading triangles the target already shows
        std::uint64_t keep_at = ~std::uint64_t(0);  // where to keep a copy of the target
        Kept* kept = nullptr;           // where the copy is kept; none: the window's
        std::uint32_t framebuffer = 0;  // the target's; 0: the window's back buffer
    };

    // Copies a target (framebuffer 0: the window's back buffer) as drawn so
    // far into `kept`; false when copies cannot be made.
    bool keep(Kept& kept, std::uint32_t framebuffer, int width, int height);
    void restore_kept(const Kept& kept, std::uint32_t framebuffer, int width, int height);
    // Makes `target` a texture of this size with a framebuffer on it.
    bool prepare_target(Target& target, int width, int height, bool smooth);
    // The frame as one: over a kept copy of its repeated start when there is one.
    bool render_whole(const ImDrawData& data, int fb_width, int fb_height, const float clear[4], const Setup& setup,
                      bool must_draw);
    // Where a frame drawn over the last one needs drawing, in whole tiles;
    // none when it must be drawn whole.
    std::optional<std::vector<PixelRect>> parts_to_draw(const ImDrawData& data, int fb_width, int fb_height,
                                                        const Setup& setup, const FrameOptions& options) const;
    // Clears the parts and draws every command into them, clipped to them.
    void draw_parts(const ImDrawData& data, const std::vector<PixelRect>& parts, const float clear[4], int fb_width,
                    int fb_height);
    bool render_layered(const ImDrawData& data, int fb_width, int fb_height, const float clear[4],
                        const Setup& setup, const FrameOptions& options);
    // Blending, programs and the projection of the display for drawing lists.
    void begin_lists(const ImDrawData& data);
    void draw_lists(const ImDrawData& data, const Pass& pass, int fb_width, int fb_height, const Setup& setup);
    Setup setup_of(const ImDrawData& data, int fb_width, int fb_height, const float clear[4]) const;
    // Draws the backdrop's one list into its layer, at the layer's resolution.
    void draw_backdrop_layer(const ImDrawData& backdrop, int fb_width, int fb_height, const float clear[4],
                             const Setup& setup);
    // The backdrop layer's pixels, read back.
    LayerPixels read_backdrop_layer();
    // The rest layer over the backdrop layer, into these parts of the window.
    void compose_layers(int fb_width, int fb_height, const std::vector<PixelRect>& rects);

    std::uint32_t program_ = 0;
    std::uint32_t flat_program_ = 0;  // for triangles that sample only the atlas's white texel
    std::uint32_t compose_program_ = 0;
    std::uint32_t compose_vao_ = 0;
    std::uint32_t compose_vbo_ = 0;
    std::vector<float> compose_corners_;
    std::vector<std::uint8_t> layer_pixels_;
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
    Layers layers_;
    bool cannot_layer_ = false;
    // The frame on show: whether one is, how it was drawn and over what.
    bool shown_ = false;
    bool shown_layered_ = false;
    // The pixels drawn last are the two layers composed over the whole window.
    bool composed_last_ = false;
    Setup shown_setup_;
    std::vector<PixelRect> drawn_parts_;
    std::vector<ImDrawIdx> picked_indices_;  // of a frame drawn in parts
};

}  // namespace nb::gui
