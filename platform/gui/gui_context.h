#pragma once
// What one frame of the interface can reach of the window layer: the frame's
// clock and input, the fonts and icons, animated amounts, repaint requests,
// and the viewport commands (capture the frame, close the window). Owned by
// the window loop; the interface only holds it for the frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/animation.h"
#include "platform/gui/file_drag.h"
#include "platform/gui/font_store.h"
#include "platform/gui/icon_atlas.h"
#include "platform/gui/image.h"
#include "platform/gui/image_cache.h"
#include "platform/gui/interaction.h"
#include "platform/gui/pointer.h"
#include "platform/gui/raw_input.h"
#include "platform/gui/repaint.h"

struct ImDrawList;

namespace nb::gui {

using ScreenshotCallback = std::function<void(const RgbaImage& image)>;

struct GuiContext {
    std::shared_ptr<RepaintScheduler> repaint = std::make_shared<RepaintScheduler>();
    FontStore fonts;
    // The SVG image loader; absent until installed.
    std::unique_ptr<IconAtlas> icons;
    // How textures are made, for the loaders (set by the window loop).
    TextureUploader texture_uploader;
    // Images painted once and shown again (made on first use; one page of
    // 2048 × 1024 texels, 8 MiB, at most).
    std::unique_ptr<ImageCache> image_cache;
    AnimationStore animations;
    PointerTracker pointer;
    // The widgets' hovering, clicks, focus, tooltips, cursor and popups.
    Interaction interaction;

    // Above 0: the frame's backdrop (the toolkit's background layer) changes
    // more often than the rest; it is drawn at this fraction of the
    // resolution and composed under the rest, which is kept while it repeats.
    // Set by each frame that wants it.
    float backdrop_layer_scale = 0.0f;
    // Where the part of the backdrop that lies over its moving scene and
    // stands still (its texture and shading) is painted: drawn right after
    // the backdrop, and kept with the rest while the scene moves under it.
    // Set by the window loop for each frame; none outside one.
    ImDrawList* backdrop_still = nullptr;

    // Pixels per point of the screen, and the interface's own zoom on top.
    float native_pixels_per_point = 1.0f;
    float zoom = 1.0f;
    float pixels_per_point() const { return native_pixels_per_point * zoom; }

    // The frame: its number (the first frame is 0), its input time in
    // seconds, whether the window has the keyboard focus.
    std::uint64_t frame = 0;
    double time = 0.0;
    bool focused = true;
    // The input applied in this frame, in order, and the files over the window.
    std::vector<InputEvent> events;
    std::vector<HoveredFile> hovered_files;
    std::vector<DroppedFile> dropped_files;
    // A drag of another program hovers over the window (the desktop says so
    // before any file is known), and whether that changed since last frame.
    bool foreign_drag_hovering = false;
    bool foreign_drag_changed = false;
    // The pointer position the frame's input reported last, if it did.
    std::optional<std::pair<float, float>> latest_pointer;

    // Drags files out of the window, modally; empty when the window is not
    // one the desktop's drag and drop can serve.
    FileDragger drag_files;

    // Viewport commands, carried out when the frame has been drawn.
    std::vector<ScreenshotCallback> screenshot_requests;
    bool close_requested = false;
    bool dark_theme = false;  // the window asked the desktop for dark decorations
    // The window is maximised: none while the window layer cannot tell.
    std::optional<bool> maximized;
    // Asks the window manager to move the window with the pointer (the press
    // that started it goes on as the move); false when no move was asked.
    bool move_requested = false;
    // Maximise (true) or restore (false) once the frame is drawn.
    std::optional<bool> maximize_requested;

    void request_repaint() { repaint->request_now(); }
    void request_repaint_after(double seconds) { repaint->request_after(seconds); }
    void request_screenshot(ScreenshotCallback callback) { screenshot_requests.push_back(std::move(callback)); }
    void request_close() { close_requested = true; }
    void request_window_move() { move_requested = true; }
    void request_maximized(bool on) { maximize_requested = on; }

    // Installs the SVG image loader unless one is installed already; gives
    // whether this call installed it.
    bool install_image_loader() {
        if (icons) return false;
        icons = std::make_unique<IconAtlas>(texture_uploader);
        return true;
    }

    // The cache of painted images; none while textures cannot be made.
    ImageCache* painted_images() {
        if (!image_cache && texture_uploader.create && texture_uploader.update)
            image_cache = std::make_unique<ImageCache>(texture_uploader, 2048, 1024);
        return image_cache.get();
    }

    // An animated amount of widget `id` (see AnimationStore), moving over
    // `seconds`; asks for the next frame while it moves.
    float animate_bool(std::uint64_t id, const char* sub, bool value, float seconds) {
        bool moving = false;
        const float v = animations.animate_bool(id, sub, value, seconds, time, &moving);
        if (moving) request_repaint();
        return v;
    }
};

}  // namespace nb::gui
