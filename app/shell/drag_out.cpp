/*
 * Drags a sound's file out of the window and tracks files dragged in from elsewhere.
 * set_drag_out_request only stores a path; update_drag_out later takes it, publishes it in the
 * mutex-guarded shared path and hands the file with a painted image to the window's drag function.
 * on_drag_out_finished then clears that path and raises the ended flag.
 */
#include "app/shell/drag_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/model/desktop_actions.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr int kImageSize = 64;

// Colour not multiplied by alpha: channels run from 0 to 255, alpha from 0 to 1, and a new pixel
// is fully transparent.
struct Straight {
    float r = 0, g = 0, b = 0, a = 0;
};

// "over" for straight alpha: the shape's colour at opacity `a` onto the pixel.
void composite(Straight& px, float r, float g, float b, float a) {
    // Dividing by the new alpha keeps the colour straight. A channel of 200 at 0.5 over 20 at 0.92
    // gives alpha 0.96 and (100 + 9.2) / 0.96, about 113.8. Zero alpha is tested to avoid 0 / 0.
    const float out_a = a + (1.0f - a) * px.a;
    auto channel = [&](float shape, float old) {
        return out_a == 0.0f ? 0.0f : (a * shape + (1.0f - a) * px.a * old) / out_a;
    };
    px.r = channel(r, px.r);
    px.g = channel(g, px.g);
    px.b = channel(b, px.b);
    // Stored last, because the channels above still need the old alpha.
    px.a = out_a;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f)); }

// Rust's debug form of a text: quoted, with quotes and backslashes escaped.
std::string debug_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// A second request before the next update replaces the first.
void set_drag_out_request(App& app, const std::string& path) { app.drag_out.requested = path; }

gui::RgbaImage paint_drag_image(Rgb accent) {
    std::vector<Straight> px(std::size_t(kImageSize) * kImageSize);
    static const float kBarHeights[6] = {12, 24, 34, 20, 28, 14};
    for (int y = 0; y < kImageSize; ++y) {
        for (int x = 0; x < kImageSize; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            // Signed distance to a rounded square from 4 to 60 with corner radius 14, negative
            // inside. Coverage is 0.5 minus that distance: the pixel centre at 4.5 is 0.5 inside
            // and fully covered, the one at 3.5 gets nothing.
            const float qx = std::fabs(cx - 32.0f) - 14.0f, qy = std::fabs(cy - 32.0f) - 14.0f;
            const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
            const float distance = outside + std::min(std::max(qx, qy), 0.0f) - 14.0f;
            const float tile = clamp01(0.5f - distance);
            Straight& p = px[std::size_t(y) * kImageSize + x];
            if (tile > 0.0f) composite(p, 20, 20, 24, tile * 0.92f);
            for (int i = 0; i < 6; ++i) {
                const float bx = 15.0f + 7.0f * float(i);
                const float half = kBarHeights[i] / 2.0f;
                // The nearest point on the bar's vertical segment; measuring to it gives the
                // rounded ends, so the 34 px bar reaches from 13 to 51.
                const float ny = std::clamp(cy, 32.0f - half, 32.0f + half);
                // A capsule of radius 2 around the bar's segment, its edge smoothed over a pixel.
                const float coverage = clamp01(2.5f - std::hypot(cx - bx, cy - ny));
                if (coverage > 0.0f) composite(p, accent.r, accent.g, accent.b, coverage);
            }
        }
    }
    gui::RgbaImage image;
    image.width = image.height = kImageSize;
    image.pixels.resize(px.size() * 4);
    for (std::size_t i = 0; i < px.size(); ++i) {
        image.pixels[i * 4 + 0] = to_byte(px[i].r);
        image.pixels[i * 4 + 1] = to_byte(px[i].g);
        image.pixels[i * 4 + 2] = to_byte(px[i].b);
        image.pixels[i * 4 + 3] = to_byte(px[i].a * 255.0f);
    }
    return image;
}

// Either pointer may be null. The path is cleared before the flag is raised, so whoever sees the
// flag finds this drag's path already gone.
void on_drag_out_finished(const std::shared_ptr<SharedDragPath>& shared, const std::shared_ptr<std::atomic<bool>>& ended,
                          gui::DragResult result) {
    std::fprintf(stderr, "drag-out ended: %s\n", gui::drag_result_name(result));
    if (shared) {
        std::lock_guard lock(shared->mutex);
        shared->path.reset();
    }
    if (ended) ended->store(true);
}

void update_drag_out(App& app, gui::GuiContext& ctx) {
    if (!app.drag_out.requested) return;
    const std::string path = std::move(*app.drag_out.requested);
    // A moved-from optional still holds a value, so without the reset the next update would run
    // again with a leftover string.
    app.drag_out.requested.reset();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return;

    {
        // The block releases the lock before the drag starts: the finish callback takes the same
        // mutex, and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(app.drag_out.shared->mutex);
        app.drag_out.shared->path = path;
    }
    app.drag_out.dragging = path;

    gui::FileDrag drag;
    drag.paths = {path};
    drag.image = paint_drag_image(app.theme.accent_rgb);
    // Captures the shared pointers and not the App, so the callback keeps what it touches alive.
    auto finished = [shared = app.drag_out.shared, ended = app.drag_out.ended](gui::DragResult result) {
        on_drag_out_finished(shared, ended, result);
    };
    const Status ran = ctx.drag_files ? ctx.drag_files(drag, finished) : Status(err(gui::kUnsupportedWindowHandle));
    std::fprintf(stderr, "drag-out started: Some(%s) -> %s\n", debug_text(path).c_str(),
                 ran.ok() ? "Ok(\"ok\")" : ("Err(" + debug_text(ran.error()) + ")").c_str());
    // A drag that failed to start is shown to the user and its published path withdrawn here.
    if (!ran.ok()) {
        const std::string text = "Could not start dragging the sound out of Nimbrel: " + ran.error();
        std::fprintf(stderr, "%s\n", text.c_str());
        show_failure(app, text);
        std::lock_guard lock(app.drag_out.shared->mutex);
        app.drag_out.shared->path.reset();
    }
    // The frames the drag held up are due now.
    ctx.request_repaint();
}

// Acts only on a change, and files over the settings view do not count as hovering.
void follow_foreign_drag(App& app, const gui::GuiContext& ctx) {
    if (!ctx.foreign_drag_changed) return;
    app.files_hovering = ctx.foreign_drag_hovering && app.view.kind != ViewKind::Settings;
    gui::FrameLog& log = gui::FrameLog::instance();
    if (log.enabled()) log.frame_line(ctx.frame, app.files_hovering ? "files hovering" : "files hovering ended");
}

}  // namespace nb
