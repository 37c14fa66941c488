/*
 * Draws the player bar of the current sound and acts on its controls in one immediate-mode pass.
 * draw_transport_bar opens a clip, paints the surface, smooths the playback level and asks
 * transport_layout for every position, which depends on the bar's rectangle alone. The level then
 * feeds the meter in paint_track and the pulse in paint_play_button, while clicks and drags go
 * straight to the playback functions or the App's fields. The helpers dereference app.current
 * without a check, so they rely on the test at the top of draw_transport_bar.
 */
#include "app/panels/transport_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "app/audio/playback.h"
#include "app/audio/player.h"
#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/panels.h"
#include "app/kit/toggles.h"
#include "app/look/theme.h"
#include "app/model/format.h"
#include "app/pages/library/sound_card.h"
#include "app/paint/activity.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/paint/waveform.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kCompactWidth = 1024.0f;
constexpr float kNarrowWidth = 680.0f;
constexpr float kMidWidth = 900.0f;
constexpr float kMaxRadius = 60.0f;
constexpr float kClipGrow = 40.0f;
constexpr float kTrackWidth = 220.0f;
constexpr float kCompactTrackWidth = 170.0f;
constexpr float kIconButton = 30.0f;
constexpr float kPlaySize = 42.0f;
constexpr float kTimeSize = 11.5f;
constexpr float kSeekMinWidth = 60.0f;
constexpr float kHoverTimeBar = 0.12f;
constexpr int kMeterBars = 5;

// Scales a corner radius by the theme's roundness and keeps it within 0 to 60: a base of 12 at
// roundness 6 would be 72 and becomes 60.
float radius(const Theme& t, float base) { return std::min(std::max(base * t.roundness, 0.0f), kMaxRadius); }

// Scales the colour channels and leaves alpha alone. Adding 0.5 makes the cast round to nearest,
// and the clamp comes before it because converting an out-of-range float to a byte is undefined:
// 200 at 1.6 gives 320.5 and ends as 255.
Color32 brighten(Color32 c, float factor) {
    auto ch = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(float(v) * factor + 0.5f, 0.0f, 255.0f)); };
    return Color32{ch(c.r), ch(c.g), ch(c.b), c.a};
}

// Eases the widget's hover state under its own "h" key. The floor keeps the duration at the
// minimum when the theme's motion speed is zero.
float hover(Ui& ui, WidgetId id, bool on) {
    return ui.gui.animate_bool(id, "h", on, std::max(ui.theme.motion_speed * kHoverTimeBar, kMinAnimationTime));
}

// The five meter bars of the "bars" visualiser, standing 6 px above the
// artwork's bottom.
void paint_meter(Ui& ui, const Rect& art, float level, double t) {
    for (int i = 0; i < kMeterBars; ++i) {
        // Each bar swings at its own rate, from 5 radians a second for the first to 11.8 for the
        // last, so they do not move in step.
        const double wave = 0.5 + 0.5 * std::sin(t * (1.7 * i + 5.0));
        // The wave only scales between 0.55 and 1, so a bar is 6 px high at silence and 17.5 to 28
        // px at level 1. The cap of 32 matters for levels above about 1.18.
        const float h = std::min(level * 22.0f * float(wave * 0.45 + 0.55) + 6.0f, 32.0f);
        // Subtracting 2 centres exactly five bars, at -11, -5.5, 0, 5.5 and 11 px; another
        // kMeterBars needs another offset.
        const float x = center_x(art) + float(i - 2) * 5.5f;
        const float bottom = art.max_y - 6.0f;
        kit::fill_rect(ui, rect_from(x - 1.5f, bottom - h, x + 1.5f, bottom), 1.0f, Color32{0xEB, 0xEB, 0xEB, 0xEB});
    }
}

// The whole track area is one click target, and the artwork, name and category are painted over
// its hover plate.
void paint_track(App& app, Ui& ui, const TransportLayout& lay, float level) {
    const Theme& t = ui.theme;
    const ui::Sound& s = *app.current;
    const WidgetId id = gui::widget_id("transport-track");
    const Response resp = interact(ui, id, lay.track, Sense::Click);
    const float h = hover(ui, id, resp.hovered);
    attach_tooltip(ui, resp, s.name + " \u2014 show in Files");
    if (h > 0) kit::fill_rect(ui, lay.track, std::round(radius(t, 12.0f)), kit::white(0.045f * h));
    if (resp.clicked_or_activated() && app.hooks.reveal_in_explorer) app.hooks.reveal_in_explorer(s.filepath);

    ImDrawList* painter = ui.painter();
    const float r = radius(t, 11.0f);
    // card_colors may give no colours; the artwork is then a faint white plate instead of the
    // gradient.
    if (auto colors = card_colors(t.contrast, t.accent_rgb, app.settings.card_art, s.category, s.id,
                                  app.settings.category_colors)) {
        paint_gradient_rect(painter, lay.artwork, r, 150.0f, brighten(colors->tint, 1.6f), brighten(colors->glow, 1.4f));
    } else {
        kit::fill_rect(ui, lay.artwork, std::round(r), kit::white(0.06f));
    }
    kit::stroke_rect_inside(ui, lay.artwork, std::round(r), kit::white(0.1f));
    if (!app.playing) {
        kit::paint_icon_at(ui, lay.artwork, Icon::Waveform, 17.0f, Color32{0xE6, 0xE6, 0xE6, 0xE6});
    } else if (app.settings.visualizer == "bars") {
        paint_meter(ui, lay.artwork, level, ui.gui.time);
        // The meter moves with the clock and not with input, so each frame has to ask for the next
        // one.
        ui.gui.request_repaint();
    } else {
        paint_playing_bars(ui.gui, painter, t.motion_speed, rect_around(center_x(lay.artwork), center_y(lay.artwork), 9, 11),
                           Color32{255, 255, 255, 255});
    }
    const float x = lay.artwork.max_x + 11.0f;
    kit::paint_text_line(ui, x, lay.cy - 8.5f, s.name, semibold(13.5f), t.text, lay.track.max_x - x - 7.0f);
    const Color32 dot = category_color_or(t.text3, t.contrast, s.category, app.settings.category_colors);
    // With a radius of 3 around 69, the dot's left edge falls at 66 from the bar's left, directly
    // under the start of the name.
    painter->AddCircleFilled(ImVec2(lay.track.min_x - 7.0f + 69.0f, lay.cy + 9.5f), 3.0f, dot.word());
    // Undoes the 7 px inset transport_layout gives the track, to get the bar's left edge. Both
    // text lines end 7 px before the track's right side: on a wide bar the name has 154 px from 66
    // and the category 143 px from 77, both reaching 220.
    const float L = lay.track.min_x - 7.0f;
    kit::paint_text_line(ui, L + 77.0f, lay.cy + 9.5f, s.category, medium(11.5f), t.text3, lay.track.max_x - L - 66.0f - 18.0f);
}

void paint_play_button(App& app, Ui& ui, const Rect& square, float level) {
    const Theme& t = ui.theme;
    const WidgetId id = gui::widget_id("transport-play");
    const Response resp = interact(ui, id, square, Sense::Click);
    attach_tooltip(ui, resp, app.playing ? "Pause (Space)" : "Play (Space)");
    const float h = hover(ui, id, resp.hovered);
    // Only the drawing is scaled, 42 px growing to about 44.3 on hover and shrinking to about 40.1
    // while held. The click area stays the unscaled square, so the button cannot slip from under
    // the pointer as it shrinks.
    const float scale = resp.held ? 0.955f : 1.0f + 0.055f * h;
    const Rect drawn = scale_rect(square, scale);
    const float rho = drawn.width() / 2;
    const float cx = center_x(drawn), cy = center_y(drawn);
    ImDrawList* painter = ui.painter();
    const bool dark = is_dark_rgb(t.accent_rgb);
    // Below the 0.01 threshold nothing is drawn and no repaint is requested, so silence does not
    // keep the window redrawing.
    if (app.settings.visualizer == "pulse" && level > 0.01f) {
        const Color32 base = dark ? Color32{255, 255, 255, 255} : t.accent;
        paint_radial_glow(painter, cx, cy, rho + 10.0f + 18.0f * level,
                          kit::faded(base, 0.35f * level * (t.accent_glow + 0.5f)));
        painter->AddCircle(ImVec2(cx, cy), rho + 3.0f + 6.0f * level, kit::faded(base, 0.45f * level).word(), 0, 1.5f);
        ui.gui.request_repaint();
    }
    // Hovering lifts the button: the shadow moves from 4 to 12 px down, its blur grows from 12 to
    // 30, and its alpha goes from 66 to 87.
    paint_shadow(painter, drawn, rho, 4.0f + 8.0f * h, 12.0f + 18.0f * h, 0.0f,
                 Color32{0, 0, 0, static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(0.26f + 0.08f * h, 0.0f, 1.0f)))});
    Color32 ink;
    // A dark accent would be lost against the bar, so the disc then takes the text colour and the
    // icon the surface colour, with no accent glow.
    if (!dark) {
        paint_accent_glow(painter, t, drawn, rho, 0.7f + 0.3f * h);
        paint_accent_dot(painter, t, cx, cy, rho);
        painter->AddCircle(ImVec2(cx, cy), rho - 0.5f, kit::white(0.25f).word(), 0, 1.0f);
        ink = content_on_accent(t);
    } else {
        painter->AddCircleFilled(ImVec2(cx, cy), rho, t.text.word());
        ink = t.surface0;
    }
    kit::paint_icon_at(ui, drawn, app.playing ? Icon::Pause : Icon::Play, 16.0f, ink);
    // Toggled after the icon is painted, so the new icon appears with the next frame.
    if (resp.clicked_or_activated()) toggle_playback(app);
}

Rect square_at(float left, float top, float side) { return rect_from(left, top, left + side, top + side); }

// The strip is the track's waveform with its played part; the unplayed
// colour is a little brighter than on a card.
void paint_seek_strip(App& app, Ui& ui, const Rect& strip, float progress) {
    const ui::Sound& s = *app.current;
    WaveformView view;
    view.colors = waveform_colors(app, s.category, false);
    view.colors.unplayed = brighten(view.colors.unplayed, 1.15f);
    // The optional end colour gets the same factor as the start, so a gradient keeps its
    // proportions.
    if (view.colors.unplayed_end) view.colors.unplayed_end = brighten(*view.colors.unplayed_end, 1.15f);
    view.style = app.settings.waveform_style;
    // The span borrows the sound's samples and must not outlive them; a sound without waveform
    // data leaves the peaks empty.
    if (s.waveform_data) view.peaks = std::span<const float>(*s.waveform_data);
    view.progress = progress;
    view.bar_width = 2.0f;
    view.gap = 1.5f;
    view.playhead = true;
    view.dot_texture = waveform_dot_texture(ui.gui);
    paint_waveform(ui.painter(), strip, view);
}

// Writes the bar's state and places to the frame log, but only when the text differs from the last
// line written. The position is rounded to a tenth, so smaller steps add no line.
void log_bar(const App& app, const TransportLayout& lay, std::uint64_t frame) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    auto rect_text = [](const std::optional<Rect>& r) {
        if (!r) return std::string("none");
        char t[80];
        std::snprintf(t, sizeof t, "%.0f,%.0f,%.0f,%.0f", r->min_x, r->min_y, r->max_x, r->max_y);
        return std::string(t);
    };
    char state[160];
    std::snprintf(state, sizeof state, "transport sound=%lld playing=%d looping=%d volume=%.2f position=%.1f duration=%.2f",
                  static_cast<long long>(app.current->id), app.playing ? 1 : 0, app.looping ? 1 : 0, app.volume,
                  app.position, app.duration);
    const std::string line = std::string(state) + " seek=" + rect_text(lay.seek) + " volume_slider=" +
                             rect_text(lay.volume_slider) + " loop=" + rect_text(lay.loop) + " play=" +
                             rect_text(lay.play) + " next=" + rect_text(lay.next) + " close=" + rect_text(lay.close);
    static std::string last;
    if (line == last) return;
    last = line;
    log.frame_line(frame, line);
}

// Publishes the centres under the same names as the buttons' widget ids. It runs with each drawn
// layout, so the points follow the bar when it moves or is resized.
void register_targets(const TransportLayout& lay) {
    gui::set_script_target("transport-play", center_x(lay.play), center_y(lay.play));
    gui::set_script_target("transport-loop", center_x(lay.loop), center_y(lay.loop));
    gui::set_script_target("transport-close", center_x(lay.close), center_y(lay.close));
}

}  // namespace

// Places the left group from the left edge and the right group inward from the right edge; the
// seek strip gets what remains. For a bar from 0 to 1200: track 7 to 227, previous 248 to 278,
// play 282 to 324, next 328 to 358, close 1156 to 1186, volume 1085 to 1153, loop 1031 to 1061,
// and seek 416 to 973.
TransportLayout transport_layout(const Rect& bar) {
    TransportLayout lay;
    const float L = bar.min_x, R = bar.max_x, W = bar.width();
    const bool compact = W <= kCompactWidth;
    lay.cy = (bar.min_y + bar.max_y) / 2;
    lay.gap = compact ? 10.0f : 14.0f;
    const float cy = lay.cy;
    lay.track = rect_from(L + 7.0f, cy - 25.0f, L + 7.0f + (compact ? kCompactTrackWidth : kTrackWidth), cy + 25.0f);
    lay.artwork = square_at(L + 13.0f, cy - 21.0f, 42.0f);
    lay.previous = square_at(lay.track.max_x + 7.0f + lay.gap, cy - 15.0f, kIconButton);
    lay.play = square_at(lay.previous.min_x + 34.0f, cy - 21.0f, kPlaySize);
    lay.next = square_at(lay.play.min_x + 46.0f, cy - 15.0f, kIconButton);
    lay.close = square_at(R - 14.0f - kIconButton, cy - 15.0f, kIconButton);
    // x is the right edge still free beside the close button. The volume parts move it left when
    // present; otherwise the loop button takes their place.
    float x = R - 47.0f;
    const bool wide = W > kNarrowWidth;
    if (wide) {
        const float v = W <= kMidWidth ? 46.0f : 68.0f;
        lay.volume_slider = rect_from(x - v, cy - 8.0f, x, cy + 8.0f);
        lay.volume_icon = rect_from(x - v - 6.0f - 14.0f, cy - 7.0f, x - v - 6.0f, cy + 7.0f);
        x = x - v - 6.0f - 18.0f;
    }
    lay.loop = square_at(x - kIconButton, cy - 15.0f, kIconButton);
    lay.elapsed_right = lay.next.max_x + lay.gap + 34.0f;
    // The 34 px reserved on each side hold the times, and 10 px separate them from the strip. At
    // 681 wide the strip runs from 358 to 480.
    if (wide) {
        lay.total_left = lay.loop.min_x - lay.gap - 34.0f;
        const Rect seek = rect_from(lay.next.max_x + lay.gap + 44.0f, cy - 15.0f, *lay.total_left - 10.0f, cy + 15.0f);
        if (seek.width() > kSeekMinWidth) lay.seek = seek;
    }
    return lay;
}

void draw_transport_bar(App& app, Ui& ui, const Rect& rect, bool at_top) {
    if (!app.current) return;
    const Theme& t = ui.theme;
    ImDrawList* painter = ui.painter();
    // Glows and shadows reach past the bar, so the clip is 40 px larger, and the false argument
    // stops ImGui from intersecting it with the window's own clip. Every return after the push
    // needs a matching pop.
    const Rect clip = grow_rect(rect, kClipGrow);
    painter->PushClipRect(ImVec2(clip.min_x, clip.min_y), ImVec2(clip.max_x, clip.max_y), false);

    if (t.floating) {
        paint_panel_surface(ui, rect, std::min(std::max(18.0f * t.roundness, 0.0f), kMaxRadius), t.surface5);
    } else {
        paint_panel_surface(ui, rect, 0.0f, t.surface5);
        // The hairline goes on the edge facing the window's content; the half pixel centres it on
        // a pixel row.
        const float y = at_top ? rect.max_y - 0.5f : rect.min_y + 0.5f;
        kit::line(ui, rect.min_x, y, rect.max_x, y, kit::white(0.062f));
    }
    // playback_level chooses the targets and timings, and the callback eases towards them, asking
    // for frames only while a value is still moving.
    const float level = playback_level(app, [&](std::string_view sub, float target, double seconds) {
        bool moving = false;
        const float v = ui.gui.animations.animate_value(gui::widget_id("transport"), sub, target, float(seconds),
                                                        ui.gui.time, &moving);
        if (moving) ui.gui.request_repaint();
        return v;
    });
    const TransportLayout lay = transport_layout(rect);
    register_targets(lay);
    paint_track(app, ui, lay, level);

    IconButtonSpec prev;
    prev.icon = Icon::Previous;
    prev.tooltip = "Previous sound";
    if (icon_button_at(ui, prev, lay.previous, gui::widget_id("transport-previous")).clicked_or_activated())
        play_adjacent(app, -1);
    paint_play_button(app, ui, lay.play, level);
    IconButtonSpec next;
    next.icon = Icon::Next;
    next.tooltip = "Next sound";
    if (icon_button_at(ui, next, lay.next, gui::widget_id("transport-next")).clicked_or_activated()) play_adjacent(app, +1);

    IconButtonSpec close;
    close.icon = Icon::Close;
    close.size = 13.0f;
    close.tooltip = "Stop and close player";
    // The rest of the bar reads app.current and the playback state, so drawing ends once playback
    // is stopped, with the clip popped first.
    if (icon_button_at(ui, close, lay.close, gui::widget_id("transport-close")).clicked_or_activated()) {
        stop_playback(app);
        painter->PopClipRect();
        return;
    }

    if (lay.volume_slider) {
        // The slider takes its place from ImGui's cursor, unlike the buttons, which are given a
        // rectangle.
        ImGui::SetCursorScreenPos(ImVec2(lay.volume_slider->min_x, lay.volume_slider->min_y));
        const SliderChange change = slider(ui, gui::widget_id("transport-volume"), app.volume, 0.0f, 1.0f, 0.01f,
                                           lay.volume_slider->width());
        if (change.changed) {
            app.volume = change.value;
            set_volume(app.player, app.volume);
        }
        // The layout sets the icon whenever it sets the slider, so this dereference needs no test
        // of its own.
        kit::paint_icon_at(ui, *lay.volume_icon, app.volume == 0.0f ? Icon::VolumeMute : Icon::Volume, 14.0f, t.text4);
    }

    IconButtonSpec loop;
    loop.icon = Icon::Loop;
    loop.size = 14.0f;
    loop.active = app.looping;
    loop.tooltip = app.looping ? "Disable loop" : "Enable loop";
    if (icon_button_at(ui, loop, lay.loop, gui::widget_id("transport-loop")).clicked_or_activated())
        app.looping = !app.looping;

    const std::string elapsed = format_duration(app.position);
    const TextFont time_font = proportional(kTimeSize);
    // Right-aligned by its measured width, so the text grows to the left and stays clear of the
    // strip.
    kit::paint_text_line(ui, lay.elapsed_right - kit::text_width(ui, elapsed, time_font), lay.cy, elapsed, time_font,
                         t.text2, 80.0f);
    if (lay.total_left) {
        const std::string total = app.duration > 0 ? format_duration(app.duration) : "--:--";
        kit::paint_text_line(ui, *lay.total_left, lay.cy, total, time_font, t.text3, 80.0f);
    }
    if (lay.seek) {
        const Rect& strip = *lay.seek;
        const WidgetId id = gui::widget_id("seek");
        const bool seekable = app.duration > 0;
        // Without a known duration there is nothing to seek in, so the strip only senses hovering
        // and the total shows dashes.
        const Response resp = interact(ui, id, strip, seekable ? Sense::ClickAndDrag : Sense::Hover);
        if (resp.hovered) kit::fill_rect(ui, strip, std::round(radius(t, 8.0f)), kit::white(0.035f));
        const float progress = played_fraction(app, *app.current);
        paint_seek_strip(app, ui, strip, progress);
        if (seekable) {
            if (resp.hovered) set_cursor(ui, gui::CursorShape::PointingHand);
            // A press seeks at once and a drag keeps seeking; without a pointer position there is
            // no place to seek to.
            if ((resp.held || resp.dragged) && resp.has_pointer) {
                const float px = resp.pointer_x;
                // The clamp lets a drag run past either end. On a strip from 416 to 973, a pointer
                // at 694.5 is halfway, so an 8-second sound goes to 4.
                seek_to(app, std::clamp((px - strip.min_x) / strip.width(), 0.0f, 1.0f) * app.duration);
            }
        }
    }
    painter->PopClipRect();
    log_bar(app, lay, ui.gui.frame);
}

}  // namespace nb
