/*
 * Draws the toolkit's triangle lists with OpenGL and tries not to draw again what earlier frames
 * left. `render` takes one of three ways: just the parts that differ, the whole frame (over a kept
 * copy of its repeated start where one holds), or two layers drawn into textures and composed.
 * `render_backdrop` then redraws the lower layer alone under a rest layer that still holds. The
 * draw histories and the `Setup` values decide whether earlier pixels can be reused, so they have
 * to be updated together with the pixels. `init` has to succeed first, with the context current.
 */
#include "platform/gui/gl_renderer.h"

// Has to stand before the GL headers: glext.h declares the newer functions as prototypes only when
// this is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/draw_runs.h"
#include "platform/gui/font_store.h"

namespace nb::gui {

namespace {

// Positions arrive in the toolkit's display coordinates and `proj` takes them to clip space.
// Locations 0 to 2 must match the attributes set up in `init`.
const char* kVertexShader = R"(#version 330 core
layout (location = 0) in vec2 in_pos;
layout (location = 1) in vec2 in_uv;
layout (location = 2) in vec4 in_color;
uniform mat4 proj;
out vec2 frag_uv;
out vec4 frag_color;
void main() {
    frag_uv = in_uv;
    // The toolkit fades anti-aliased edges to its colour with alpha 0; in
    // premultiplied terms that is no colour at all.
    frag_color = in_color.a == 0.0 ? vec4(0.0) : in_color;
    gl_Position = proj * vec4(in_pos, 0.0, 1.0);
}
)";

// Colour and texel are both premultiplied, so their product is too, as the blending in
// `begin_lists` expects.
const char* kFragmentShader = R"(#version 330 core
in vec2 frag_uv;
in vec4 frag_color;
uniform sampler2D tex;
layout (location = 0) out vec4 out_color;
void main() {
    out_color = frag_color * texture(tex, frag_uv);
}
)";

// For triangles that only sample the atlas's white texel: the same colour
// without the texture lookup, which a software renderer pays for per pixel.
const char* kFlatFragmentShader = R"(#version 330 core
in vec2 frag_uv;
in vec4 frag_color;
layout (location = 0) out vec4 out_color;
void main() {
    out_color = frag_color;
}
)";

// The two layers made one, the kept interface over the backdrop, in one
// pass with no blending, over rectangles given as fractions of the window
// (the whole of it, or the parts where the backdrop changed).
const char* kComposeVertexShader = R"(#version 330 core
layout (location = 0) in vec2 in_corner;
out vec2 frag_uv;
void main() {
    frag_uv = in_corner;
    gl_Position = vec4(in_corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Premultiplied "over": a rest pixel of 0.2 with alpha 0.25 above a backdrop of 0.8 gives 0.2 +
// 0.8 * 0.75 = 0.8. Where the rest layer has alpha 0 and no colour, the backdrop comes through
// unchanged.
const char* kComposeFragmentShader = R"(#version 330 core
in vec2 frag_uv;
uniform sampler2D backdrop;
uniform sampler2D rest;
layout (location = 0) out vec4 out_color;
void main() {
    vec4 over = texture(rest, frag_uv);
    out_color = over + texture(backdrop, frag_uv) * (1.0 - over.a);
}
)";

// Gives 0 on failure, with the shader already deleted and the log in `error` if one was passed. On
// success the caller has to delete the shader.
GLuint compile(GLenum kind, const char* source, std::string* error) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        if (error) *error = std::string("shader: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Leaves `vs` to the caller, so that one vertex shader can serve several programs; the fragment
// shader is made and released here.
GLuint link(GLuint vs, const char* fragment_source, std::string* error) {
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source, error);
    if (!fs) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // This only marks the shader for deletion: GL keeps it for as long as it is attached to the
    // program.
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        if (error) *error = std::string("shader program: ") + log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace

GlRenderer::~GlRenderer() {
    // The context may already be gone at exit; the process reclaims the objects.
}

// Stops at a program that fails to build, before any vertex array or buffer is made, and leaves
// the reason in `error`.
bool GlRenderer::init(std::string* error) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vs) return false;
    program_ = link(vs, kFragmentShader, error);
    // Linked with the same vertex shader, so both programs place a triangle alike and `draw_lists`
    // can switch between them inside one command.
    flat_program_ = program_ ? link(vs, kFlatFragmentShader, error) : 0;
    glDeleteShader(vs);
    if (!program_ || !flat_program_) return false;
    if (GLuint compose_vs = compile(GL_VERTEX_SHADER, kComposeVertexShader, error)) {
        compose_program_ = link(compose_vs, kComposeFragmentShader, error);
        glDeleteShader(compose_vs);
    }
    if (!compose_program_) return false;
    // glUniform1i writes to the program in use, hence the switch. The units are fixed here once, 0
    // for the backdrop and 1 for the rest, and `compose_layers` has to bind its textures to match.
    glUseProgram(compose_program_);
    glUniform1i(glGetUniformLocation(compose_program_, "backdrop"), 0);
    glUniform1i(glGetUniformLocation(compose_program_, "rest"), 1);
    glUseProgram(0);
    glGenVertexArrays(1, &compose_vao_);
    glGenBuffers(1, &compose_vbo_);
    glBindVertexArray(compose_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, compose_vbo_);
    glEnableVertexAttribArray(0);
    // Two floats a corner, as `compose_layers` packs them. The call records the buffer bound at
    // this moment, so `compose_vbo_` has to be bound before it.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindVertexArray(0);
    loc_tex_ = glGetUniformLocation(program_, "tex");
    loc_proj_ = glGetUniformLocation(program_, "proj");
    loc_flat_proj_ = glGetUniformLocation(flat_program_, "proj");
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ebo_);
    // The vertex array remembers the attribute layout and `vbo_` as its source. The index buffer
    // is not bound here; `begin_lists` does that.
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // Four colour bytes, normalised to floats from 0 to 1: 255 arrives in the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(0);
    return true;
}

namespace {

// A texture bound and ready for its pixels: filtered linearly, clamped at its edges.
GLuint new_bound_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Unpack settings belong to the context, not to the texture, so a row length left by another
    // upload would skew this one. Alignment 1 allows one-byte texels in rows of any width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return tex;
}

}  // namespace

std::uint32_t GlRenderer::create_texture(int width, int height, const std::uint8_t* pixels) {
    // The count is part of `Setup`: after a texture call, a frame with the very same triangles
    // still counts as different.
    ++texture_changes_;
    const GLuint tex = new_bound_texture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return tex;
}

void GlRenderer::update_texture(std::uint32_t texture, int x, int y, int width, int height,
                                const std::uint8_t* pixels) {
    ++texture_changes_;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void GlRenderer::delete_texture(std::uint32_t texture) {
    // GL may give a freed name to a later texture, so equal texture ids in two frames don't prove
    // equal pixels. The count tells them apart.
    ++texture_changes_;
    GLuint t = texture;
    if (t) glDeleteTextures(1, &t);
}

// Replaces the whole atlas texture under a new id. For a change inside an atlas of the same size,
// `update_font_atlas` sends just a rectangle.
void GlRenderer::upload_font_atlas(ImFontAtlas& atlas) {
    unsigned char* alpha = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
    if (font_texture_) delete_texture(font_texture_);
    ++texture_changes_;
    font_texture_ = new_bound_texture();
    // The atlas has one coverage byte a texel, stored as red. Reading red for all four channels
    // turns a byte of 51 into 0.2 everywhere, which scales a premultiplied colour and its alpha
    // together.
    const GLint white[4] = {GL_RED, GL_RED, GL_RED, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    // Handed to `split_flat_runs` for commands that use the atlas, to find the triangles that need
    // no texture lookup.
    white_uv_[0] = atlas.TexUvWhitePixel.x;
    white_uv_[1] = atlas.TexUvWhitePixel.y;
    // Draw commands bring this id back through `GetTexID`, and `draw_lists` compares it with
    // `font_texture_` to recognise the atlas.
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_)));
}

void GlRenderer::update_font_atlas(ImFontAtlas& atlas, int x, int y, int width, int height) {
    // Before the first upload, without the atlas's pixels in memory, or for an empty rectangle,
    // there is nothing to send and the texture count stays as it is.
    if (!font_texture_ || !atlas.TexPixelsAlpha8 || width <= 0 || height <= 0) return;
    ++texture_changes_;
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    // The rectangle lies inside a wider image, so GL must step by the full atlas width from row to
    // row. In an atlas 512 wide, x = 10 and y = 3 start at byte 3 * 512 + 10 = 1546.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, atlas.TexWidth);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RED, GL_UNSIGNED_BYTE,
                    atlas.TexPixelsAlpha8 + std::size_t(y) * atlas.TexWidth + x);
    // Back to tightly packed rows, since the setting outlasts this call.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Covers what decides the pixels besides the triangles. The floats are compared exactly: a tiny
// difference costs a redraw, while a tolerance could leave old pixels on show.
bool GlRenderer::Setup::operator==(const Setup& o) const {
    return width == o.width && height == o.height && std::equal(std::begin(view), std::end(view), std::begin(o.view)) &&
           std::equal(std::begin(clear), std::end(clear), std::begin(o.clear)) && textures == o.textures;
}

// Reads the texture count at the moment of the call, so texture changes made before `render`
// already show in the frame's setup.
GlRenderer::Setup GlRenderer::setup_of(const ImDrawData& data, int fb_width, int fb_height,
                                      const float clear[4]) const {
    return Setup{fb_width,
                 fb_height,
                 {data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y, data.FramebufferScale.x,
                  data.FramebufferScale.y},
                 {clear[0], clear[1], clear[2], clear[3]},
                 texture_changes_};
}

// Returns false when the frame matches the one on show; the window's pixels are then untouched and
// `drawn_parts_` is empty.
bool GlRenderer::render(const ImDrawData& data, int fb_width, int fb_height, const float clear[4],
                        const FrameOptions& options) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fb_width, fb_height);
    glDisable(GL_SCISSOR_TEST);
    // With no area or no program just the clear is issued. Dropping `shown_` keeps the next frame
    // from being skipped as a repeat.
    if (fb_width <= 0 || fb_height <= 0 || !program_) {
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        shown_ = false;
        return true;
    }
    const Setup setup = setup_of(data, fb_width, fb_height, clear);
    // The first list becomes the backdrop, so layers need at least one. `cannot_layer_` is set
    // once a layer's target could not be prepared.
    const bool layered = options.backdrop_scale > 0.0f && data.CmdListsCount > 0 && !cannot_layer_;
    drawn_parts_.assign(1, PixelRect{0, 0, fb_width, fb_height});
    bool drawn = true;
    // Partial drawing is tried only for frames without layers. No value from `parts_to_draw` sends
    // the frame to one of the two full ways.
    if (auto parts = layered ? std::nullopt : parts_to_draw(data, fb_width, fb_height, setup, options)) {
        // Drawn over the last frame where it differs; what repeats of its
        // start still decides whether the kept copy of that start holds.
        const RepeatedPrefix repeated = history_.compare(data);
        // The copy shows the first `kept_.triangles` triangles. If it holds 500 and this frame
        // repeats just 300, the last 200 in it are out of date.
        if (kept_.valid && repeated.triangles < kept_.triangles) kept_.valid = false;
        // Remembered after the comparison: the other way round, the frame would be compared with
        // itself.
        history_.remember(data);
        begin_lists(data);
        draw_parts(data, *parts, clear, fb_width, fb_height);
        drawn_parts_ = std::move(*parts);
    } else {
        drawn = layered ? render_layered(data, fb_width, fb_height, clear, setup, options)
                        : render_whole(data, fb_width, fb_height, clear, setup, options.must_draw);
    }
    if (!drawn) drawn_parts_.clear();
    // `shown_layered_` is asked too because `render_layered` can fall back to `render_whole`,
    // which clears it. A skipped frame leaves the flag alone, as the window still shows what it
    // did.
    if (drawn) composed_last_ = layered && shown_layered_;
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    if (drawn) {
        shown_ = true;
        shown_setup_ = setup;
    }
    return drawn;
}

// Takes draw data with exactly one list, the backdrop. Where the layers can't be reused it returns
// early without setting `drawn`, before any GL call or change of state.
GlRenderer::BackdropFrame GlRenderer::render_backdrop(const ImDrawData& backdrop, int fb_width, int fb_height,
                                                     const float clear[4], float backdrop_scale,
                                                     bool back_shows_last) {
    BackdropFrame frame;
    if (fb_width <= 0 || fb_height <= 0 || backdrop.CmdListsCount != 1 || !(backdrop_scale > 0.0f)) return frame;
    // The rest must be the layer on show, kept over the same view and textures.
    const Setup setup = setup_of(backdrop, fb_width, fb_height, clear);
    Layers& layers = layers_;
    // `layers.scale` holds the clamped scale, so the request is clamped as well: 1.5 matches a
    // layer made at 1.0.
    if (cannot_layer_ || !shown_ || !shown_layered_ || !layers.rest_valid || !layers.backdrop_valid ||
        !(layers.rest_setup == setup) || layers.scale != std::min(1.0f, backdrop_scale))
        return frame;
    // Where the back buffer still holds the last composition, only the tiles
    // whose backdrop drawing changed need composing again.
    TileHashes before = std::move(layers.backdrop_tiles);
    // Tiles left out keep what the back buffer has, so it must hold the last frame, and that frame
    // must itself have been a composition.
    const bool partly = back_shows_last && composed_last_;
    // A whole composition showed the layer as it still stands: that is what
    // every tile shows, to be taken before the layer is drawn over.
    if (partly && layers.shown_unread) layers.shown.take_all(read_backdrop_layer(), fb_width, fb_height, kComposeTile);
    // Right in both cases: either the pixels have just been taken, or there was nothing to take
    // and a whole composition below sets the flag again.
    layers.shown_unread = false;
    begin_lists(backdrop);
    draw_backdrop_layer(backdrop, fb_width, fb_height, clear, setup);
    if (partly && layers.shown.tracks(layers.backdrop.width, layers.backdrop.height, fb_width, fb_height, kComposeTile)) {
        // `before` was moved out ahead of `draw_backdrop_layer`, which writes new hashes into the
        // layer; here the old and new grids are compared.
        std::vector<std::uint8_t> tiles = differing_tiles(before, layers.backdrop_tiles);
        // Of the tiles whose drawing changed, only those whose pixels moved
        // by more than a few levels since they were last composed.
        if (std::find(tiles.begin(), tiles.end(), 1) != tiles.end())
            layers.shown.keep_differing(read_backdrop_layer(), kComposeLevels, tiles);
        const TileHashes& grid = layers.backdrop_tiles;
        frame.changed = merge_tiles(tiles, grid.tile, grid.columns, grid.rows, fb_width, fb_height);
    } else {
        frame.changed.push_back({0, 0, fb_width, fb_height});
        // The window now shows the layer as it stands. Reading it back makes the processor wait
        // for the graphics card, so that is put off until a partial frame needs the pixels.
        layers.shown_unread = true;
    }
    compose_layers(fb_width, fb_height, frame.changed);
    // Matters when `changed` is empty: `compose_layers` then returns before it binds the window,
    // and the backdrop's framebuffer would stay bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    shown_setup_ = setup;
    composed_last_ = true;
    // Set even when no tile needed composing, so an empty `changed` with `drawn` set means that
    // the window is already up to date.
    frame.drawn = true;
    return frame;
}

bool GlRenderer::render_whole(const ImDrawData& data, int fb_width, int fb_height, const float clear[4],
                              const Setup& setup, bool must_draw) {
    // What this frame repeats of the last one. Drawing the same triangles
    // over the same start leaves the same pixels, so once a long enough
    // repeated start has been kept as a copy, the copy stands in for it.
    const RepeatedPrefix repeated = history_.compare(data);
    // A repeat is skipped only if the window was last drawn this way under the same setup. After a
    // layered frame `history_` doesn't describe what is on show, so the frame is drawn.
    if (repeated.whole && !must_draw && shown_ && !shown_layered_ && shown_setup_ == setup) return false;
    history_.remember(data);
    shown_layered_ = false;
    // A longer repeat keeps a shorter copy: with 500 triangles kept and 800 repeated, the pass
    // skips 500 and draws from there.
    if (kept_.valid && (!(kept_.setup == setup) || repeated.triangles < kept_.triangles)) kept_.valid = false;
    // Keeping a copy costs about a window of copying; it pays once it stands
    // in for well over a window of blended drawing.
    const bool worth_keeping = repeated.area >= kKeepArea * double(fb_width) * double(fb_height);
    Pass pass;
    pass.end_list = data.CmdListsCount;
    pass.width = fb_width;
    pass.height = fb_height;
    // Skipping and keeping exclude each other here. With a valid copy the pass starts behind it;
    // without one it starts at triangle 0 and may take a copy on the way, where the repeated start
    // ends.
    pass.skip = kept_.valid ? kept_.triangles : 0;
    if (!kept_.valid && worth_keeping) pass.keep_at = repeated.triangles;
    if (pass.skip > 0) {
        // The copy covers the whole window, clear colour included, so it takes the place of the
        // clear.
        restore_kept(kept_, 0, fb_width, fb_height);
    } else {
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    begin_lists(data);
    draw_lists(data, pass, fb_width, fb_height, setup);
    return true;
}

// Splits the frame into its first list, drawn at the backdrop's scale, and the other lists at
// window size. A layer is redrawn only when its own triangles or the setup changed, and both are
// then composed.
bool GlRenderer::render_layered(const ImDrawData& data, int fb_width, int fb_height, const float clear[4],
                                const Setup& setup, const FrameOptions& options) {
    Layers& layers = layers_;
    const float scale = std::min(1.0f, options.backdrop_scale);
    // Rounded up and at least 1: a window 1001 wide at scale 0.5 gets a layer 501 wide.
    const int width = std::max(1, int(std::ceil(float(fb_width) * scale)));
    const int height = std::max(1, int(std::ceil(float(fb_height) * scale)));
    // Has to be checked before `prepare_target`, which takes on the new size and leaves the
    // texture's contents undefined.
    if (layers.backdrop.width != width || layers.backdrop.height != height) layers.backdrop_valid = false;
    if (layers.rest.width != fb_width || layers.rest.height != fb_height) layers.rest_valid = false;
    // The backdrop is filtered linearly as it may be stretched to the window; the rest layer
    // matches the window pixel for pixel.
    if (!prepare_target(layers.backdrop, width, height, true) ||
        !prepare_target(layers.rest, fb_width, fb_height, false)) {
        // Every frame is then drawn as one, as without layers.
        cannot_layer_ = true;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, fb_width, fb_height);
        return render_whole(data, fb_width, fb_height, clear, setup, true);
    }
    // Different scales can round to the same size, so the size check above is not enough: in a
    // window of 100 by 100, 0.501 and 0.505 both give 51.
    if (layers.scale != scale) layers.backdrop_valid = false;
    layers.scale = scale;
    // Shallow copies that share the lists themselves, so each layer's history compares just its
    // own lists. With a single list the rest is empty and its layer stays transparent.
    ImDrawData backdrop = data;
    backdrop.CmdListsCount = 1;
    ImDrawData rest = data;
    rest.CmdLists = data.CmdLists + 1;
    rest.CmdListsCount = data.CmdListsCount - 1;
    const bool backdrop_same = layers.backdrop_valid && layers.backdrop_setup == setup &&
                               layers.backdrop_history.compare(backdrop).whole;
    const bool rest_same =
        layers.rest_valid && layers.rest_setup == setup && layers.rest_history.compare(rest).whole;
    if (backdrop_same && rest_same && !options.must_draw && shown_ && shown_layered_) return false;
    shown_layered_ = true;

    // One projection serves both layers: it maps the display to clip space, and each layer's
    // viewport does the scaling.
    begin_lists(data);
    if (!backdrop_same) draw_backdrop_layer(backdrop, fb_width, fb_height, clear, setup);
    if (!rest_same) {
        // Premultiplied drawing over clear pixels leaves what the same
        // drawing would add over any backdrop: the layer composes exactly.
        glBindFramebuffer(GL_FRAMEBUFFER, layers.rest.framebuffer);
        glViewport(0, 0, fb_width, fb_height);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        Pass pass;
        // These are positions in the full `data`, where list 0 is the backdrop; `rest` serves the
        // history alone.
        pass.first_list = 1;
        pass.end_list = data.CmdListsCount;
        pass.width = fb_width;
        pass.height = fb_height;
        draw_lists(data, pass, fb_width, fb_height, setup);
        layers.rest_history.remember(rest);
        layers.rest_setup = setup;
        layers.rest_valid = true;
    }
    // Composed over the whole window even if one layer stayed the same, as nothing is assumed here
    // about what the back buffer holds.
    compose_layers(fb_width, fb_height, {{0, 0, fb_width, fb_height}});
    layers.shown_unread = true;
    return true;
}

// The result points into `layer_pixels_`, which the next call overwrites, so it has to be used
// before then. Its rows run from the bottom up, as GL reads them.
LayerPixels GlRenderer::read_backdrop_layer() {
    const Target& layer = layers_.backdrop;
    layer_pixels_.resize(std::size_t(layer.width) * std::size_t(layer.height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, layer.framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, layer.width, layer.height, GL_RGBA, GL_UNSIGNED_BYTE, layer_pixels_.data());
    // Puts reading back on the window, where `read_back` expects it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return {layer_pixels_.data(), layer.width, layer.height};
}

// Needs the state from `begin_lists`. Brings the layer's history, setup and tile hashes up to date
// with its pixels, and leaves the layer's framebuffer bound.
void GlRenderer::draw_backdrop_layer(const ImDrawData& backdrop, int fb_width, int fb_height, const float clear[4],
                                     const Setup& setup) {
    Layers& layers = layers_;
    Target& layer = layers.backdrop;
    glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
    glViewport(0, 0, layer.width, layer.height);
    glDisable(GL_SCISSOR_TEST);
    // The scene's still start (its gradient and washes, several layers of
    // blending over all of it) is kept as a copy while it repeats, as the
    // window keeps its own.
    const RepeatedPrefix repeated = layers.backdrop_history.compare(backdrop);
    Kept& kept = layers.backdrop_kept;
    // The copy's size is checked apart from the setup, which knows the window's size but not the
    // layer's: another scale resizes the layer under an equal setup.
    if (kept.valid && (!(kept.setup == setup) || repeated.triangles < kept.triangles ||
                       kept.copy.width != layer.width || kept.copy.height != layer.height))
        kept.valid = false;
    Pass pass;
    pass.end_list = 1;
    pass.width = layer.width;
    pass.height = layer.height;
    // The scissor ignores the viewport, so `draw_lists` has to scale the clip rectangles itself. A
    // layer 960 wide for a window of 1920 gives 0.5; taking the real sizes includes the rounding
    // up.
    pass.scale = float(layer.width) / float(fb_width);
    // The layer has its own copy, so keeping its start doesn't disturb the window's `kept_`.
    pass.kept = &kept;
    pass.framebuffer = layer.framebuffer;
    pass.skip = kept.valid ? kept.triangles : 0;
    const double area = double(backdrop.DisplaySize.x) * double(backdrop.DisplaySize.y);
    if (!kept.valid && repeated.area >= kKeepArea * area) pass.keep_at = repeated.triangles;
    if (pass.skip > 0) {
        restore_kept(kept, layer.framebuffer, layer.width, layer.height);
    } else {
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    draw_lists(backdrop, pass, fb_width, fb_height, setup);
    layers.backdrop_history.remember(backdrop);
    layers.backdrop_setup = setup;
    layers.backdrop_valid = true;
    // A change spreads by the layer's filtering: a texel of the layer and the
    // texel beside it, in window pixels, and one more for rounding.
    const float spread = 2.0f / layers.scale + 1.0f;
    // The tiles are laid out in window pixels even if the layer is smaller. At scale 0.5 the
    // spread is 2 / 0.5 + 1 = 5 pixels, at scale 1 it is 3.
    layers.backdrop_tiles = hash_tiles(*backdrop.CmdLists[0], backdrop.DisplayPos, backdrop.FramebufferScale,
                                       fb_width, fb_height, kComposeTile, spread);
}

// Needs both layers drawn. Leaves its own program, vertex array and buffer bound, so `begin_lists`
// has to run before lists are drawn again.
void GlRenderer::compose_layers(int fb_width, int fb_height, const std::vector<PixelRect>& rects) {
    if (rects.empty()) return;
    // Two triangles a rectangle, its corners as fractions of the window from the bottom.
    std::vector<float>& corners = compose_corners_;
    // Clearing keeps the vector's memory for the next frame.
    corners.clear();
    for (const PixelRect& r : rects) {
        const float x0 = float(r.x) / float(fb_width), x1 = float(r.x + r.width) / float(fb_width);
        // Rectangles count from the top, GL from the bottom. In a window 200 high, a rectangle at
        // y = 0 with height 50 runs from 1 - 50 / 200 = 0.75 to 1.
        const float y0 = 1.0f - float(r.y + r.height) / float(fb_height), y1 = 1.0f - float(r.y) / float(fb_height);
        corners.insert(corners.end(), {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1});
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fb_width, fb_height);
    glDisable(GL_SCISSOR_TEST);
    // The shader has already mixed the layers; blending would add the window's old pixels wherever
    // the result is not fully opaque.
    glDisable(GL_BLEND);
    glUseProgram(compose_program_);
    glBindVertexArray(compose_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, compose_vbo_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(float)), corners.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, layers_.rest.texture);
    // Unit 0 comes last so that it stays active: texture calls elsewhere bind to whichever unit is
    // active.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, layers_.backdrop.texture);
    // Two floats a vertex, so a rectangle's 12 floats make 6 vertices.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size() / 2));
    glEnable(GL_BLEND);
}

// Sets the state that `draw_lists` takes for granted: blending, projection, buffers and texture
// unit. The framebuffer, viewport and clear are left to the callers.
void GlRenderer::begin_lists(const ImDrawData& data) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Source colours are premultiplied, so they are added as they are and what lies below is
    // scaled by 1 - alpha. Alpha follows the same rule, which gives the rest layer the coverage
    // that composing needs.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // For a display of 800 by 600 at the origin, x from 0 to 800 becomes -1 to 1, and y from 0 to
    // 600 becomes 1 to -1, which puts the toolkit's top row at the top.
    const float l = data.DisplayPos.x, r = data.DisplayPos.x + data.DisplaySize.x;
    const float t = data.DisplayPos.y, b = data.DisplayPos.y + data.DisplaySize.y;
    const float proj[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    // Uniforms belong to a program, so both get the matrix; otherwise flat runs would land
    // elsewhere than their neighbours.
    glUseProgram(flat_program_);
    glUniformMatrix4fv(loc_flat_proj_, 1, GL_FALSE, &proj[0][0]);
    glUseProgram(program_);
    glUniform1i(loc_tex_, 0);
    glUniformMatrix4fv(loc_proj_, 1, GL_FALSE, &proj[0][0]);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The index buffer binding is stored in the vertex array, so `vao_` has to be bound first.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glActiveTexture(GL_TEXTURE0);
}

// Counts triangles over the commands of the pass in drawing order. Those before `pass.skip` are
// already in the restored copy and are left out; when the count reaches `pass.keep_at`, the target
// is copied before anything further is drawn.
void GlRenderer::draw_lists(const ImDrawData& data, const Pass& pass, int fb_width, int fb_height,
                            const Setup& setup) {
    glEnable(GL_SCISSOR_TEST);
    GLuint in_use = program_;
    glUseProgram(program_);
    auto use = [&in_use](GLuint program) {
        if (program != in_use) glUseProgram(program);
        in_use = program;
    };
    const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const ImVec2 clip_off = data.DisplayPos;
    const ImVec2 clip_scale(data.FramebufferScale.x * pass.scale, data.FramebufferScale.y * pass.scale);
    const ImVec2 white_uv(white_uv_[0], white_uv_[1]);
    const std::uint64_t skip = pass.skip;
    const std::uint64_t keep_at = pass.keep_at;
    std::vector<DrawRun> runs;
    std::uint64_t drawn = 0;  // triangles of the pass, in drawing order, before the current command
    std::uint32_t unflushed = 0;
    Kept& kept = pass.kept ? *pass.kept : kept_;
    // The record is filled in after the copy has succeeded, so a failed one is not marked valid.
    auto keep_here = [&] {
        if (!keep(kept, pass.framebuffer, pass.width, pass.height)) return;
        kept.valid = true;
        kept.triangles = keep_at;
        kept.setup = setup;
    };
    for (int n = pass.first_list; n < pass.end_list; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        // A list's buffers are uploaded when its first visible command comes up, so a list that is
        // skipped or clipped away entirely costs no upload.
        bool uploaded = false;
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                // The reset value is a marker and not a function, so it must not be called.
                // Callback commands add nothing to the triangle count.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            const std::uint64_t triangles = cmd.ElemCount / 3;
            const std::uint64_t from = drawn;
            drawn += triangles;
            // With `skip` at 100, a command of triangles 60 to 99 ends at a count of 100 and is
            // passed over; one of 60 to 119 goes on. A command holding the copy point goes on in
            // either case.
            if (drawn <= skip && !(keep_at >= from && keep_at < drawn)) continue;
            const float x0 = (cmd.ClipRect.x - clip_off.x) * clip_scale.x;
            const float y0 = (cmd.ClipRect.y - clip_off.y) * clip_scale.y;
            const float x1 = (cmd.ClipRect.z - clip_off.x) * clip_scale.x;
            const float y1 = (cmd.ClipRect.w - clip_off.y) * clip_scale.y;
            // An empty clip rectangle draws nothing, but its triangles are counted and the copy
            // point may fall among them, so the copy is still taken.
            if (x1 <= x0 || y1 <= y0) {
                if (keep_at >= from && keep_at < drawn) keep_here();
                continue;
            }
            if (!uploaded) {
                glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                             list->VtxBuffer.Data, GL_STREAM_DRAW);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                             GLsizeiptr(list->IdxBuffer.Size) * GLsizeiptr(sizeof(ImDrawIdx)), list->IdxBuffer.Data,
                             GL_STREAM_DRAW);
                uploaded = true;
            }
            const GLuint texture = GLuint(reinterpret_cast<std::intptr_t>(cmd.GetTexID()));
            // Before the atlas is uploaded `font_texture_` is 0 as well, so texture 0 has to be
            // ruled out by itself.
            const bool atlas = texture != 0 && texture == font_texture_;
            // Draws this command's triangles [first, last).
            auto draw = [&](std::uint64_t first, std::uint64_t last) {
                if (last <= first) return;
                // The scissor counts from the bottom of the target: at height 600, a clip ending
                // at y1 = 200 starts at 400.
                glScissor(GLint(x0), GLint(float(pass.height) - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
                // Bound for each part, since taking a copy between two parts can bind the copy's
                // texture instead.
                glBindTexture(GL_TEXTURE_2D, texture);
                const std::uint32_t offset = cmd.IdxOffset + std::uint32_t(first * 3);
                // The white texel belongs to the atlas, so other textures pass null.
                split_flat_runs(list->VtxBuffer.Data + cmd.VtxOffset, list->IdxBuffer.Data + offset,
                                std::uint32_t((last - first) * 3), atlas ? &white_uv : nullptr, runs);
                for (const DrawRun& run : runs) {
                    use(run.flat ? flat_program_ : program_);
                    // Indices count from the command's own `VtxOffset`; adding it as the base
                    // vertex lets 16-bit indices serve lists of more than 65536 vertices.
                    glDrawElementsBaseVertex(
                        GL_TRIANGLES, GLsizei(run.count), index_type,
                        reinterpret_cast<void*>(std::intptr_t((offset + run.first) * sizeof(ImDrawIdx))),
                        GLint(cmd.VtxOffset));
                    unflushed += run.count / 3;
                    // Lets GL start on the queued work during a long pass. The count carries over
                    // from command to command and from list to list.
                    if (unflushed >= kFlushTriangles) {
                        glFlush();
                        unflushed = 0;
                    }
                }
            };
            // With `skip` at 100 and a command starting at 60, its first 40 triangles are in the
            // copy and drawing starts at 40.
            const std::uint64_t start = skip > from ? skip - from : 0;
            // The command is split at the copy point: starting at 60 with `keep_at` at 90,
            // triangles up to 30 are drawn, the copy is taken, and the rest follow.
            if (keep_at >= from && keep_at < drawn) {
                draw(start, keep_at - from);
                keep_here();
                draw(keep_at - from, triangles);
            } else {
                draw(start, triangles);
            }
        }
    }
    // A copy point at the very end lies in no command, as the tests above need `keep_at < drawn`.
    // The finished picture is kept then.
    if (keep_at == drawn && !kept.valid) keep_here();
}

bool GlRenderer::prepare_target(Target& target, int width, int height, bool smooth) {
    // With the size unchanged, neither the pixels nor the bindings are touched, so a layer that
    // still holds can be reused.
    if (target.texture && target.width == width && target.height == height) return true;
    // Not through the painter's texture calls: a target is none of its
    // textures, and changing it must not count as a change of one.
    GLuint tex = target.texture;
    if (!tex) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    target.texture = tex;
    target.width = width;
    target.height = height;
    if (!target.framebuffer) {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        target.framebuffer = fbo;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // After a change of size the window is bound on return, so callers bind their own target
    // afterwards.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// Copies the pixels of `framebuffer`, where 0 is the window, into the copy's target. Marking the
// copy valid is left to `draw_lists`.
bool GlRenderer::keep(Kept& kept, std::uint32_t framebuffer, int width, int height) {
    if (cannot_keep_) return false;
    if (!prepare_target(kept.copy, width, height, false)) {
        // Every frame is then drawn whole, as without copies.
        cannot_keep_ = true;
        return false;
    }
    // A blit obeys the scissor, and the last command's clip rectangle would cut the copy down. The
    // test is switched on again because the pass goes on drawing.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // The window is read from its back buffer, while a framebuffer object has just its
    // attachments.
    glReadBuffer(framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, kept.copy.framebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit left reading and drawing on different framebuffers; both return to the target that
    // the pass is drawing to.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return true;
}

// Has to run with the scissor off, before `draw_lists` turns it on, so that the copy covers the
// whole target.
void GlRenderer::restore_kept(const Kept& kept, std::uint32_t framebuffer, int width, int height) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, kept.copy.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDrawBuffer(framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

// Reads the back buffer, so it has to be called before the buffers are swapped, after which its
// contents are undefined. A window with no area gives an empty image.
RgbaImage GlRenderer::read_back(int fb_width, int fb_height) const {
    RgbaImage image;
    if (fb_width <= 0 || fb_height <= 0) return image;
    image.width = std::uint32_t(fb_width);
    image.height = std::uint32_t(fb_height);
    std::vector<std::uint8_t> raw(std::size_t(fb_width) * fb_height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fb_width, fb_height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    image.pixels.resize(raw.size());
    const std::size_t row = std::size_t(fb_width) * 4;
    for (int y = 0; y < fb_height; ++y) {
        // GL gives the bottom row first and the image starts at the top: at height 3, row 0 is
        // taken from raw row 2.
        std::copy_n(raw.data() + std::size_t(fb_height - 1 - y) * row, row, image.pixels.data() + std::size_t(y) * row);
    }
    return image;
}

}  // namespace nb::gui
