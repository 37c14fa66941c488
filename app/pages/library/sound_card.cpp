/*
 * Draws one sound's card in the library and turns clicks, drags and hovering on it into changes of
 * the App. A frame registers the card's area first, paints from the shadow up to the buttons, and
 * registers each button on the way, so that a button lies over the card it sits on. The card's own
 * response is acted on last, because it has to know whether the pointer is over one of the
 * buttons. Selection, marks, the hover preview and the open menu live in App and are shared by the
 * cards, while animated amounts are kept by the gui under widget ids. The waveform helpers work
 * out colours and peaks that are handed to the painter in the same frame.
 */
#include "app/pages/library/sound_card.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/audio/playback.h"
#include "app/audio/player.h"
#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/model/format.h"
#include "app/model/library_requests.h"
#include "app/pages/library/card_art.h"
#include "app/pages/library/card_paint.h"
#include "app/shell/drag_out.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "app/paint/particles.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

using card_paint::black_byte;
using card_paint::clamp01;
using card_paint::kFavoriteOrange;
using card_paint::radius_of;
using card_paint::scaled;
using kit::faded;
using kit::white;

// Geometry of a card, in points.
constexpr float kArtInset = 6.0f;
// Together with the 6 point inset this makes the art panel 94 points tall whatever the card's
// height, which leaves 62 for the waveform inside its insets.
constexpr float kArtBottom = 100.0f;   // below the card's top
constexpr float kWaveInsetX = 12.0f;
constexpr float kWaveInsetY = 16.0f;
// Both text lines are given by their middle: the name sits at 100 + 17 = 117 points below the
// card's top, the second line at 137.
constexpr float kNameLine = 17.0f;     // below the art panel
constexpr float kSecondLine = 37.0f;
constexpr float kTextLeft = 13.0f;
constexpr float kButton = 26.0f;
constexpr float kHeartInset = 12.0f;
// Distance from the card's right and bottom edges to the button's left and top. With a 26 point
// button, 8 points stay free outside it.
constexpr float kActionsInset = 34.0f;
constexpr float kPlaySide = 42.0f;

// Times of the card's amounts (× the motion speed).
constexpr float kCardHoverTime = 0.18f;
constexpr float kRevealTime = 0.16f;
constexpr float kPlayHoverTime = 0.16f;

constexpr Rgb kPlayDark{0x0C, 0x0D, 0x12};
constexpr Rgb kPlayDarkHover{0x14, 0x16, 0x1E};

Color32 black(float a) { return color_with_alpha(kBlack, a); }
Rect inset(const Rect& r, float dx, float dy) { return rect_from(r.min_x + dx, r.min_y + dy, r.max_x - dx, r.max_y - dy); }

// True for a paused sound too, so callers that want a sound being heard must also test
// app.playing.
bool is_current(const App& app, const ui::Sound& sound) { return app.current && app.current->id == sound.id; }

// The peaks bouncing with the music near the playhead ("dance").
std::span<const float> dancing_peaks(const std::vector<float>& peaks, float level, float progress, double time) {
    // The returned span looks into this buffer, which the next call on the same thread overwrites.
    // Paint with the span before asking for another one.
    static thread_local std::vector<float> copy;
    const std::size_t n = peaks.size();
    copy.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Distance from the playhead, stretched by 5 so that the bell curve below is narrow. A bar
        // at 0.7 with the playhead at 0.5 gives d = 1, and exp(-1) is about 0.37, so it moves with
        // about half the strength of a bar at the playhead.
        const float d = (float(i) / float(std::max<std::size_t>(n, 1)) - progress) * 5.0f;
        const float a = level * 1.3f * (0.2f + 0.8f * std::exp(-d * d));
        // Peaks only grow, by a factor between 1 and 1 + a; at level 1 that is up to 2.3 at the
        // playhead and about 1.26 far from it. The 0.55 step per bar makes the motion travel as a
        // wave about 11 bars long.
        copy[i] = peaks[i] * (1.0f + a * (0.5f + 0.5f * float(std::sin(9.0 * time + 0.55 * double(i)))));
    }
    return copy;
}

}  // namespace

// An end colour that is unset stays unset, so fading never turns a plain colour into a gradient.
WaveformColors faded_waveform_colors(const WaveformColors& c, float f) {
    WaveformColors out;
    out.unplayed = faded(c.unplayed, f);
    out.played = faded(c.played, f);
    if (c.unplayed_end) out.unplayed_end = faded(*c.unplayed_end, f);
    if (c.played_end) out.played_end = faded(*c.played_end, f);
    return out;
}

// An unknown mode ends in the last branch, and so does "accent" when the accent is dark. There the
// played part becomes white, since a dark accent would hardly show on the card.
WaveformColors waveform_colors(const App& app, std::string_view category, bool color_panel) {
    const Theme& t = app.theme;
    const std::string& mode = app.settings.waveform_color;
    const bool dark = is_dark_rgb(t.accent_rgb);
    WaveformColors c;
    if (mode == "rainbow") {
        c.unplayed = color_with_alpha(Rgb{0x5E, 0xEA, 0xFF}, 0.75f);
        c.unplayed_end = color_with_alpha(Rgb{0xEC, 0x48, 0x99}, 0.75f);
        c.played = opaque(kWhite);
    } else if (mode == "accent" && !dark) {
        c.unplayed = scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.6f));
        if (t.accent_gradient) c.unplayed_end = scale_brightness(t.contrast, color_with_alpha(t.partner_rgb, 0.6f));
        c.played = opaque(kWhite);
    } else if (mode == "category") {
        // The badge passes the category_colors setting in this place. This mode passes true, so
        // that setting has no say in the waveform.
        c.unplayed = faded(category_color_or(t.text3, t.contrast, category, true), 0.8f);
        c.played = opaque(kWhite);
    } else {
        // The same number goes into all four channels: 150 of 255 over a coloured panel and 66
        // over the plain one, so the bars stand out against the stronger background.
        const std::uint8_t v = color_panel ? 0x96 : 0x42;
        c.unplayed = Color32{v, v, v, v};
        c.played = dark ? opaque(kWhite) : t.accent;
        if (t.accent_gradient && !dark) c.played_end = t.partner;
    }
    return c;
}

// Sparkles belong to adding only, so the flag is tested before toggle_favorite gets the chance to
// change it. A motion speed of 0 turns them off as well.
void click_favorite(App& app, const ui::Sound& sound, float cx, float cy) {
    if (!sound.is_favorite && app.settings.celebrations && app.theme.motion_speed > 0.0f)
        fx_sparkle_burst(app.fx, app.frame_time, cx, cy);
    toggle_favorite(app, sound);
}

void open_sound_menu(App& app, const ui::Sound& sound, float x, float y) {
    app.context_menu = ContextMenu{sound, x, y, app.frame_time};
}

// Gives 0 when nothing plays. Otherwise playback_level picks the targets and the lambda smooths
// them; the running values sit in the gui's animation store under the ids it passes, not under the
// card's id.
float card_playback_level(App& app, Ui& ui) {
    if (!app.playing) return 0.0f;
    return playback_level(app, [&ui](std::string_view id, float target, double seconds) {
        bool moving = false;
        const float v = ui.gui.animations.animate_value(gui::widget_id(id), "level", target, float(seconds),
                                                        ui.gui.time, &moving);
        // Without this the smoothing would halt between two inputs, because no new frame would be
        // drawn.
        if (moving) ui.gui.request_repaint();
        return v;
    });
}

void handle_card_response(App& app, const Response& response, const ui::Sound& sound, std::size_t index,
                          bool over_button) {
    HoverPreview& preview = app.hover_preview;
    const bool over = response.contains_pointer;
    // Entering a card starts the wait afresh, also when the pointer comes straight from another
    // card whose preview is still waiting or sounding.
    if (over && (preview.state == HoverPreviewState::Idle || preview.sound_id != sound.id)) {
        stop_preview(app.player);
        // Only the owner may end the preview. When the pointer jumps from A to B in one frame and
        // B is handled first, the preview already carries B's id, so A leaves it alone. If A is
        // handled first, it goes Idle and B then starts it.
        preview = HoverPreview{sound.id, app.frame_time, HoverPreviewState::Waiting};
    } else if (!over && preview.state != HoverPreviewState::Idle && preview.sound_id == sound.id) {
        stop_preview(app.player);
        preview.state = HoverPreviewState::Idle;
    }
    if (response.drag_started && !over_button) set_drag_out_request(app, sound.filepath);
    if (response.clicked_or_activated() && !over_button) {
        // Shift-click moves the selection as well; it differs only in toggling the mark instead of
        // opening the detail panel.
        app.selection = index;
        if (ImGui::GetIO().KeyShift) {
            // erase gives the number of ids removed, so 0 means the sound was not marked and has
            // to be added.
            if (!app.marked_sounds.erase(sound.id)) app.marked_sounds.insert(sound.id);
        } else {
            open_detail(app, sound);
        }
    }
    if (response.secondary_clicked) {
        // A request that comes without a pointer opens the menu at the middle of the card.
        const float x = response.has_pointer ? response.pointer_x : (response.rect.min_x + response.rect.max_x) / 2.0f;
        const float y = response.has_pointer ? response.pointer_y : (response.rect.min_y + response.rect.max_y) / 2.0f;
        open_sound_menu(app, sound, x, y);
    }
}

// `index` must be the sound's place in the list that app.selection counts in. `o` is the card's
// opacity. `at_rest` is the caller's word that the card may use the cached art; the card adds its
// own conditions in step 9.
void show_sound_card(App& app, Ui& ui, const Rect& rect, const ui::Sound& sound, std::size_t index, float o,
                     bool at_rest) {
    const Theme& t = app.theme;
    const AppSettings& s = app.settings;
    ImDrawList* p = ui.painter();
    // Built from the sound's id and not from the index, so running animations stay with the sound
    // when filtering or sorting moves it.
    const WidgetId id = gui::widget_id(gui::widget_id("card"), sound.id);

    // The card's own area lies under its buttons, so it is registered first.
    const Response response = interact(ui, id, rect, Sense::ClickAndDrag);
    const bool current = is_current(app, sound);
    const bool playing = current && app.playing;
    const bool marked = app.marked_sounds.count(sound.id) != 0;
    const bool selected = app.selection && *app.selection == index;
    const bool over = response.contains_pointer;
    const float hover = animate(ui, id, "h", over || response.held, kCardHoverTime);
    // Keyboard selection reveals the buttons too, although the pointer is elsewhere.
    const float reveal = animate(ui, id, "reveal", over || response.held || selected, kRevealTime);
    // A drag ends the pressed look, so the card is not kept shrunk while it is carried out of the
    // window.
    const bool pressed = response.held && !response.dragged;
    const float level = playing ? card_playback_level(app, ui) : 0.0f;
    // With motion off the style matches neither "breathe" nor "dance", which leaves the steady
    // glow and the unmoved peaks.
    const std::string_view style = t.motion_speed > 0.0f ? std::string_view(s.playing_animation) : "still";
    const float hc = clamp01(hover);
    const bool dark = is_dark_rgb(t.accent_rgb);

    // Geometry.
    const std::string& hover_effect = s.card_hover_effect;
    const bool lift_effect = hover_effect == "lift" || hover_effect.empty();
    const float scale = pressed ? t.press_scale : 1.0f;
    // Added to y, so a card_lift of 1 means no movement and smaller values raise the card: -2
    // lifts it by 3 points at full hover.
    const float lift = pressed || !lift_effect ? 0.0f : (t.card_lift - 1.0f) * hover;
    // Painting follows this moved rectangle, but the card's pointer area stays at `rect`.
    // Otherwise a lifted card could slip from under a pointer at its lower edge, drop back, and
    // flicker.
    const Rect c = rect_around(center_x(rect), center_y(rect) + lift, rect.width() * scale, rect.height() * scale);
    const float r = radius_of(16.0f, t.roundness);
    const Rect art = rect_from(c.min_x + kArtInset, c.min_y + kArtInset, c.max_x - kArtInset, c.min_y + kArtBottom);
    // Keeps the inner corners parallel to the outer ones. With a card radius of 16 and a small
    // radius of 4 it gives max(10, 4) = 10; with both at 0 it gives max(-6, 0) = 0, so square
    // cards get square panels.
    const float ra = std::max(r - kArtInset, std::min(radius_of(4.0f, t.roundness), r));
    const Rect wave = inset(art, kWaveInsetX, kWaveInsetY);
    const float y1 = art.max_y + kNameLine;
    const float y2 = art.max_y + kSecondLine;

    // The plain card's fill: when it is opaque it hides all under its middle.
    const bool plain_fill = s.card_style != "glass" && s.card_style != "gradient";
    const Color32 fill = faded(lerp_color(t.surface2, t.surface3, hc), o);
    // 1. Shadow, and the glow of the "glow" effect.
    if (hover_effect == "glow") {
        paint_shadow(p, c, r, 8.0f, 30.0f, 0.0f, faded(black(clamp01(0.25f * hover)), o));
        paint_accent_glow(p, t, c, r, o * hover);
    } else if (hover_effect != "border" && hover_effect != "none") {
        // The cheaper-to-hide variant needs a fill that covers it fully. Glass, gradient and a
        // card still fading in let their middle show through, so they take the complete shadow.
        const auto shadow = plain_fill && fill.a == 255 ? paint_shadow_under_opaque : paint_shadow;
        shadow(p, c, r, 6.0f + 6.0f * hover, 16.0f + 14.0f * hover, 0.0f, faded(black(clamp01(0.16f + 0.22f * hover)), o));
    }
    // 2. Playing glow.
    if (playing) {
        if (style == "breathe") {
            // The glow factor runs from 0.5 at level 0 to 2.1 at level 1; the other styles hold
            // 0.9.
            paint_accent_glow(p, t, c, r, (0.5f + 1.6f * level) * o);
            paint_shadow(p, c, r, 0.0f, 10.0f + 30.0f * level, 2.0f * level,
                         faded(dark ? opaque(kWhite) : t.accent, 0.25f * level));
        } else {
            paint_accent_glow(p, t, c, r, 0.9f * o);
        }
    }
    // 3. Keyboard halo.
    if (selected && !over && !response.held) {
        // Grown by 3 points with a radius of 19 instead of 16, so that the halo runs parallel to
        // the card. Hovering hides it, since the card is lit up then anyway.
        kit::stroke_rect_inside(ui, grow_rect(c, 3.0f), std::round(radius_of(19.0f, t.roundness)),
                                faded(accent_tint(t.contrast, t.accent_rgb, 0.16f), o), 3.0f);
    }
    // 4. Fill.
    if (s.card_style == "glass") {
        kit::fill_rect(ui, c, r, faded(lerp_color(white(0.045f), white(0.07f), hc), o));
    } else if (s.card_style == "gradient") {
        paint_gradient_rect(p, c, std::round(r), 170.0f, faded(lerp_color(t.surface3, t.surface4, hc), o),
                            faded(t.surface2, o));
    } else {
        kit::fill_rect(ui, c, r, fill);
    }
    // 5. Border.
    Color32 border = hover_effect == "border"
                         ? lerp_color(white(0.06f), accent_tint(t.contrast, t.accent_rgb, 0.5f), hc)
                         : lerp_color(white(0.06f), white(0.12f), hc);
    // Later lines win: playing beats marked or selected, which beats the hover colour.
    if (marked || selected) border = accent_tint(t.contrast, t.accent_rgb, 0.45f);
    if (playing) border = accent_tint(t.contrast, t.accent_rgb, 0.55f);
    kit::stroke_rect_inside(ui, c, std::round(r), faded(border, o));
    // 6. Top sheen.
    const float m = std::max(r, 6.0f);
    kit::line(ui, c.min_x + m, c.min_y + 1.0f, c.max_x - m, c.min_y + 1.0f, faded(white(0.06f + 0.04f * hover), o));
    // 7. Marked ring.
    if (marked) {
        kit::stroke_rect_inside(ui, grow_rect(c, -1.0f), std::round(radius_of(15.0f, t.roundness)),
                                faded(accent_tint(t.contrast, t.accent_rgb, 0.35f), o));
    }
    // 8. New ring.
    if (auto added = app.recently_added.find(sound.id); added != app.recently_added.end()) {
        const float e = float(app.frame_time - added->second);
        // The lower bound avoids dividing by zero when motion is off; the ring is then over after
        // a millisecond. At motion speed 1 it takes 1.6 seconds, while it grows by 6 points, thins
        // from 6 to 2 and fades out.
        const float k = cubic_bezier_ease(0.16f, 1.0f, 0.3f, clamp01(e / std::max(t.motion_speed * 1.6f, 0.001f)));
        const float grow = 6.0f * k;
        // The cast cuts the radius down to whole points, 19.6 to 19. It must follow the clamp,
        // because converting a float outside the byte's range is undefined.
        kit::stroke_rect_inside(ui, grow_rect(c, grow), float(std::uint8_t(std::clamp(r + grow, 0.0f, 255.0f))),
                                accent_tint(t.contrast, t.accent_rgb, 0.6f * (1.0f - k)), 2.0f + 4.0f * (1.0f - k));
        ui.gui.request_repaint();
    }
    // 9. Art panel.
    const auto colors = card_colors(t.contrast, t.accent_rgb, s.card_art, sound.category, sound.id, s.category_colors);
    if (colors) {
        // Full hover while playing gives the strongest tint, 1.65 times the plain one.
        const Color32 tint = scaled(colors->tint, 1.0f + 0.35f * hover + (playing ? 0.3f : 0.0f));
        // At rest only the card's fill lies under the panel (a new card's
        // ring reaches in as far as its edge). Colours of each sound's own
        // would make a new image for every card scrolled into view.
        const bool still = at_rest && hover == 0.0f && !over && !response.held && !playing && plain_fill &&
                           fill.a == 255 && o == 1.0f && !app.recently_added.count(sound.id) &&
                           s.card_art != "spectrum";
        // The normal painter also steps in when the at-rest one returns false, so the panel is
        // painted either way and not twice.
        if (!still || !paint_card_art_at_rest(ui.gui, p, art, ra, tint, *colors, fill))
            paint_card_art(p, art, ra, tint, *colors, o);
    } else {
        kit::fill_rect(ui, art, std::round(ra), faded(lerp_color(black_byte(46), black_byte(61), hc), o));
    }
    kit::stroke_rect_inside(ui, art, std::round(ra), faded(white(0.07f), o));
    // 10. Spotlight.
    if ((over || response.held) && t.spotlight) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // ImGui reports an invalid position when there is no mouse, which can happen here because
        // `held` alone also leads in.
        if (ImGui::IsMousePosValid(&mouse))
            paint_glow_clipped(p, mouse.x, mouse.y, 0.7f * c.width(), white(0.07f * hover), c, r);
    }
    // 11. Breathing art glow.
    if (playing && style == "breathe" && colors) {
        paint_glow_clipped(p, center_x(art), center_y(art), (0.35f + 0.4f * level) * art.width(),
                           faded(colors->tint, 1.2f * level), art, ra);
    }
    // 12. Waveform.
    const float progress = played_fraction(app, sound);
    WaveformView view;
    const float strength = over || pressed || playing ? 1.0f : 0.78f + 0.22f * hover;
    view.colors = faded_waveform_colors(waveform_colors(app, sound.category, colors.has_value()), strength * o);
    view.style = s.waveform_style;
    if (sound.waveform_data) {
        // The view does not own its peaks. They belong to the sound or to the shared dancing
        // buffer, and both have to stay unchanged until paint_waveform below is done. A sound
        // without waveform data leaves the view's peaks at their default.
        view.peaks = playing && style == "dance" && !sound.waveform_data->empty()
                         ? dancing_peaks(*sound.waveform_data, level, progress, ui.gui.time)
                         : std::span<const float>(*sound.waveform_data);
    }
    view.progress = progress;
    view.bar_width = 2.0f;
    view.gap = 1.5f;
    view.dot_texture = waveform_dot_texture(ui.gui);
    paint_waveform(p, wave, view);
    // 13. Duration pill.
    const std::string duration = format_duration(sound.duration);
    // 9 is half the height of the 18 point pill and badge, so the roundest theme gives full half
    // circles at their ends.
    const float pill_radius = std::round(std::min(radius_of(9.0f, t.roundness), 9.0f));
    {
        const float tw = kit::text_width(ui, duration, semibold(10.5f));
        const Rect pill = rect_from(art.max_x - 6.0f - (tw + 12.0f), art.max_y - 6.0f - 18.0f, art.max_x - 6.0f,
                                    art.max_y - 6.0f);
        kit::fill_rect(ui, pill, pill_radius, black_byte(115.0f * o));
        kit::stroke_rect_inside(ui, pill, pill_radius, faded(white(0.1f), o));
        kit::paint_text_line(ui, pill.min_x + 6.0f, center_y(pill), duration, semibold(10.5f), faded(white(0.9f), o),
                             tw + 1.0f);
    }
    // 14. Progress line.
    if (current && app.duration > 0.0) {
        // Pulled in by 0.6 of the panel's radius, 6 points for a radius of 10, so that the line's
        // ends stay inside the rounded lower corners.
        const Rect track = rect_from(art.min_x + 0.6f * ra, art.max_y - 3.0f, art.max_x - 0.6f * ra, art.max_y - 1.0f);
        kit::fill_rect(ui, track, 1.0f, white(0.12f));
        const Rect done = rect_from(track.min_x, track.min_y, track.min_x + track.width() * clamp01(progress), track.max_y);
        if (done.has_area()) {
            if (dark) kit::fill_rect(ui, done, 1.0f, opaque(kWhite));
            else paint_accent_fill(p, t, done, 1.0f, 1.0f);
        }
    }
    // 15. Name.
    kit::paint_text_line(ui, c.min_x + kTextLeft, y1, sound.name, semibold(13.5f), faded(t.text, o),
                         c.width() - 2.0f * kTextLeft);
    // 16. Second line: playing bars, category badge, tags.
    float x = c.min_x + kTextLeft;
    if (playing) {
        paint_playing_bars(ui.gui, p, t.motion_speed, rect_from(x, y2 - 5.5f, x + 9.0f, y2 + 5.5f),
                           dark ? t.text : t.accent);
        x += 16.0f;
    }
    if (s.show_category_badges) {
        const Color32 cc = category_color_or(t.text3, t.contrast, sound.category, s.category_colors);
        // The badge is 22 points wider than its text, so this limit ends it 60 - 22 = 38 points
        // before the card's right edge, just clear of the actions button that begins at 34.
        const float lw = std::min(kit::text_width(ui, sound.category, semibold(10.5f)), c.max_x - 60.0f - x);
        const Rect badge = rect_from(x, y2 - 9.0f, x + lw + 22.0f, y2 + 9.0f);
        kit::fill_rect(ui, badge, pill_radius, faded(faded(cc, 0.16f), o));
        p->AddCircleFilled(ImVec2(x + 8.5f, y2), 3.0f, faded(cc, o).word());
        kit::paint_text_line(ui, x + 15.0f, y2, sound.category, semibold(10.5f), faded(lerp_color(cc, t.text, 0.55f), o),
                             lw + 1.0f);
        x = badge.max_x + 7.0f;
    }
    if (s.show_tags_on_cards && !sound.tags.empty()) {
        // A badge at its full width leaves x only 31 points before the card's edge, which makes
        // the space for tags -7; the clamp turns that into 0.
        kit::paint_text_line(ui, x, y2, card_paint::joined_tags(sound.tags, 2), proportional(11.0f), faded(t.text4, o),
                             std::max(c.max_x - 38.0f - x, 0.0f));
    }

    // 17. Heart.
    const float slide = 2.0f * (1.0f - reveal);
    const Rect heart = rect_from(c.min_x + kHeartInset, c.min_y + kHeartInset - slide, c.min_x + kHeartInset + kButton,
                                 c.min_y + kHeartInset - slide + kButton);
    const WidgetId heart_id = gui::widget_id(id, "fav");
    // Registered even while nothing is painted, so the button can take the pointer from the first
    // frame of the reveal.
    const Response heart_r = interact(ui, heart_id, heart, Sense::Click);
    attach_tooltip(ui, heart_r, sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    // A favourite keeps its heart on show without hovering.
    const float v = sound.is_favorite ? 1.0f : reveal;
    if (v > 0.0f) {
        // The hover amounts of all three buttons are stored under the card's id, so their names
        // must differ from each other and from "h" and "reveal".
        const float favh = animate(ui, id, "favh", heart_r.hovered);
        const float hx = center_x(heart), hy = center_y(heart);
        p->AddCircleFilled(ImVec2(hx, hy), 13.0f, black(clamp01(v * (0.3f + 0.2f * favh))).word());
        if (sound.is_favorite) {
            paint_radial_glow(p, hx, hy, 16.0f, scale_brightness(t.contrast, color_with_alpha(kFavoriteOrange, 0.25f)));
            paint_icon(ui.gui, p, heart, Icon::HeartSolid, 14.0f,
                       faded(scale_brightness(t.contrast, opaque(kFavoriteOrange)), v * o));
        } else {
            paint_icon(ui.gui, p, heart, Icon::Heart, 14.0f, faded(lerp_color(white(0.7f), opaque(kWhite), clamp01(favh)), v * o));
        }
    }
    if (heart_r.clicked_or_activated()) click_favorite(app, sound, center_x(heart), center_y(heart));

    // 18. Actions.
    const Rect more = rect_from(c.max_x - kActionsInset, c.max_y - kActionsInset + slide, c.max_x - kActionsInset + kButton,
                                c.max_y - kActionsInset + slide + kButton);
    const Response more_r = interact(ui, gui::widget_id(id, "more"), more, Sense::Click);
    attach_tooltip(ui, more_r, "Actions");
    if (reveal > 0.0f) {
        const float moreh = animate(ui, id, "moreh", more_r.hovered);
        kit::fill_rect(ui, more, std::round(std::min(radius_of(13.0f, t.roundness), 13.0f)), white(0.08f * moreh * reveal));
        paint_icon(ui.gui, p, more, Icon::More, 15.0f, faded(lerp_color(t.text3, t.text, clamp01(moreh)), reveal));
    }
    if (more_r.clicked_or_activated()) open_sound_menu(app, sound, more.min_x, more.max_y + 4.0f);

    // 19. Play.
    const float pv = playing ? 1.0f : reveal;
    // Grows from about 36 to 42 points as it appears, and its click area grows with it. The
    // further 6 percent on hover below changes only the painted disc.
    const float side = (0.86f + 0.14f * pv) * kPlaySide;
    const Rect play = rect_around(center_x(art), center_y(art), side, side);
    const Response play_r = interact(ui, gui::widget_id(id, "play"), play, Sense::Click);
    attach_tooltip(ui, play_r, playing ? "Pause" : "Play");
    if (pv > 0.0f) {
        const float playh = animate(ui, id, "playh", play_r.hovered, kPlayHoverTime);
        const float radius = side / 2.0f * (1.0f + 0.06f * playh);
        const float px = center_x(play), py = center_y(play);
        Color32 ink = white(pv);
        // A dark accent would swallow the icon's contrast, so it gets the same dark disc and white
        // icon as a card that is not playing.
        if (playing && !dark) {
            paint_accent_glow(p, t, play, radius, 1.0f);
            paint_accent_dot(p, t, px, py, radius);
            ink = faded(content_on_accent(t), pv);
        } else {
            paint_shadow(p, play, radius, 6.0f, 18.0f, 0.0f, black(clamp01(0.35f * pv)));
            p->AddCircleFilled(ImVec2(px, py), radius,
                               faded(lerp_color(color_with_alpha(kPlayDark, 0.62f), color_with_alpha(kPlayDarkHover, 0.82f),
                                                clamp01(playh)),
                                     pv)
                                   .word());
        }
        // Half a point inside the edge, so that the 1 point line ends exactly at the disc's rim.
        p->AddCircle(ImVec2(px, py), radius - 0.5f, white((0.18f + 0.12f * playh) * pv).word(), 0, 1.0f);
        paint_icon(ui.gui, p, play, playing ? Icon::Pause : Icon::Play, 15.0f, ink);
    }
    // The same call is made whether the button shows Play or Pause.
    if (play_r.clicked_or_activated()) play_from_list(app, sound);

    // A right click on a button opens the menu too (and does not press it).
    for (const Response* b : {&heart_r, &more_r, &play_r}) {
        if (b->secondary_clicked) {
            open_sound_menu(app, sound, b->has_pointer ? b->pointer_x : center_x(c),
                            b->has_pointer ? b->pointer_y : center_y(c));
        }
    }
    // Can only be worked out once all three buttons have been registered. It keeps a press on a
    // button from also opening, marking or dragging the card.
    const bool over_button = heart_r.contains_pointer || more_r.contains_pointer || play_r.contains_pointer;
    handle_card_response(app, response, sound, index, over_button);
    if (app.script) {
        // Gives names such as "card-3-play". The card itself, with the empty suffix, is aimed at
        // through its name line, because the middle of the art belongs to the play button.
        register_script_targets("card-" + std::to_string(index),
                                {{"", rect_from(c.min_x + kTextLeft, y1 - 6.0f, c.max_x - kTextLeft, y1 + 6.0f)},
                                 {"-play", play},
                                 {"-fav", heart},
                                 {"-more", more}});
    }
}

// Only the middle of each place is recorded, so a place must not have another widget over its
// centre.
void register_script_targets(const std::string& base, std::initializer_list<std::pair<const char*, Rect>> places) {
    for (const auto& [suffix, r] : places) gui::set_script_target(base + suffix, center_x(r), center_y(r));
}

}  // namespace nb
