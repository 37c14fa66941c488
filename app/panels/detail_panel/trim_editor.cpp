/*
 * Shows the trim card: a header that folds it, the selected range over a waveform, two sliders,
 * and the preview, reset and apply buttons. Box and sliders read the same trim_start and trim_end
 * in app.detail, and slider moves write them back, so the box picks up a change on the next frame.
 * Button clicks are collected while drawing and acted on after the card is closed. Applying only
 * opens a confirmation dialog here.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/audio/player.h"
#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/kit/toggles.h"
#include "app/look/theme.h"
#include "app/model/detail.h"
#include "app/model/format.h"
#include "app/pages/library/sound_card.h"
#include "app/paint/waveform.h"
#include "app/panels/detail_panel/detail_parts.h"
#include "core/sound_time/trim_handles.h"

namespace nb {

namespace {

constexpr float kHeaderHeight = 30.0f;
constexpr float kBoxHeight = 52.0f;
// Width of the label column. The waveform box and both sliders start after it, and their shared
// time axis depends on all of them using this value.
constexpr float kSliderLeft = 40.0f;
// In seconds: a preview counts as finished once it is within this distance of its end.
constexpr float kPreviewSlack = 0.01;

void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// The header row; whether it was clicked.
bool show_trim_header(Ui& ui, const DetailState& d, float width) {
    const Theme& t = ui.theme;
    const Rect row = allocate(ui, width, kHeaderHeight);
    const WidgetId id = scoped_id("trim-header");
    const Response resp = interact(ui, id, row, Sense::Click);
    const float h = animate(ui, id, "h", resp.hovered);
    // The hover tint reaches a few pixels beyond the row on each side; the click area stays the
    // row itself.
    if (h > 0.0f) {
        kit::fill_rect(ui, rect_from(row.min_x - 4.0f, row.min_y - 2.0f, row.max_x + 4.0f, row.max_y + 2.0f),
                       detail_radius(t, 9.0f), kit::white(0.035f * h));
    }
    const float cy = center_y(row);
    paint_icon_badge(ui, rect_from(row.min_x, cy - 11.0f, row.min_x + 22.0f, cy + 11.0f), Icon::Sliders, 12.0f, false);
    const Rect title = kit::paint_text_line(ui, row.min_x + 31.0f, cy, "Trim audio", bold(13.0f), t.text, width - 140.0f);
    if (trim_range_edited(d)) {
        // The chip sits in its own little layout at the title's end.
        const ImVec2 back = ImGui::GetCursorScreenPos();
        // The chip is placed by the layout cursor and not by a rectangle, so the cursor is moved
        // here and put back afterwards; otherwise the content below would start from the chip.
        ImGui::SetCursorScreenPos(ImVec2(title.max_x + 10.0f, cy - 12.0f));
        ImGui::BeginGroup();
        // The width limit runs from the chip's start to 28 px before the row's end, which keeps it
        // off the chevron.
        chip(ui, scoped_id("trim-edited"), std::nullopt, "Edited", false, row.max_x - 28.0f - title.max_x - 10.0f);
        ImGui::EndGroup();
        ImGui::SetCursorScreenPos(back);
    }
    const float o = animate(ui, id, "open", d.trim_open, 0.15f);
    // The chevron turns from right to down as the card opens.
    const float cx = row.max_x - 8.0f;
    // Fully open is a quarter turn. There the tip at (2.5, 0) maps to (0, 2.5), and since y grows
    // downward on screen the chevron points down.
    const float angle = o * 1.5707963f;
    const float c = std::cos(angle), s = std::sin(angle);
    const Color32 ink = lerp_color(t.text4, t.text2, h);
    const float a = 2.5f, b = 4.0f;  // half width and half height of the ">"
    auto at = [&](float x, float y) { return ImVec2(cx + x * c - y * s, cy + x * s + y * c); };
    ui.painter()->AddPolyline(std::array<ImVec2, 3>{at(-a, -b), at(a, 0.0f), at(-a, b)}.data(), 3, ink.word(), 0, 1.6f);
    log_detail_rect("trim-header", row);
    return resp.clicked_or_activated();
}

// The box stands over the sliders' tracks and shares their time axis: the
// waveform runs between the knobs' ends, and a handle stands where the
// knob of its slider stands.
void show_waveform_box(App& app, Ui& ui, const DetailState& d, float width) {
    const Theme& t = ui.theme;
    const Rect row = allocate(ui, width, kBoxHeight);
    const Rect box = rect_from(row.min_x + kSliderLeft, row.min_y, row.max_x, row.max_y);
    const double duration = d.sound.duration;
    const float span = static_cast<float>(duration);
    // Both ends come from the slider's own knob formula with the box's left edge and width, which
    // equal those of the sliders. That is what lines the waveform up with the knobs.
    const float x0 = slider_knob_x(0.0f, box.min_x, box.width(), 0.0f, 1.0f);
    const float x1 = slider_knob_x(1.0f, box.min_x, box.width(), 0.0f, 1.0f);
    kit::fill_rect(ui, box, detail_radius(t, 10.0f), Color32{0, 0, 0, 0x38});
    kit::stroke_rect_inside(ui, box, detail_radius(t, 10.0f), kit::white(0.06f));
    WaveformView view;
    view.colors = waveform_colors(app, d.sound.category, false);
    view.colors.unplayed = kit::faded(view.colors.unplayed, 0.8f);
    view.colors.unplayed_end.reset();
    view.colors.played = opaque(kWhite);
    view.colors.played_end.reset();
    view.style = "mirror";
    if (d.sound.waveform_data) view.peaks = std::span<const float>(*d.sound.waveform_data);
    view.bar_width = 2.0f;
    view.gap = 1.0f;
    view.dot_texture = waveform_dot_texture(ui.gui);
    paint_waveform(ui.painter(), rect_from(x0, box.min_y + 6.0f, x1, box.max_y - 6.0f), view);
    // Without a positive length there is no time axis to place handles on, so just the box and
    // waveform remain. Written as a negation, the test also catches NaN.
    if (!(duration > 0.0)) return;
    const auto at = [&](double seconds) {
        return slider_knob_x(static_cast<float>(seconds), box.min_x, box.width(), 0.0f, span);
    };
    const float s0 = at(d.trim_start), s1 = at(d.trim_end);
    const Color32 dim{0, 0, 0, 0x6b};
    ImDrawList* dl = ui.painter();
    const float left = box.min_x + 1.0f, right = box.max_x - 1.0f;
    // Darkens what lies before the selection, 1 px inside the border. The clamp and the test skip
    // a rectangle that would have no width; the part after the selection is treated the same way.
    if (std::min(s0, right) > left) {
        dl->AddRectFilled(ImVec2(left, box.min_y + 1.0f), ImVec2(std::min(s0, right), box.max_y - 1.0f), dim.word());
    }
    if (std::max(s1, left) < right) {
        dl->AddRectFilled(ImVec2(std::max(s1, left), box.min_y + 1.0f), ImVec2(right, box.max_y - 1.0f), dim.word());
    }
    dl->AddRectFilled(ImVec2(s0, box.min_y), ImVec2(s1, box.max_y), accent_tint(t.contrast, t.accent_rgb, 0.12f).word());
    const Color32 handle = is_dark_rgb(t.accent_rgb) ? t.text : t.accent;
    for (float x : {s0, s1}) {
        kit::line(ui, x, box.min_y, x, box.max_y, handle, 2.0f);
        kit::fill_rect(ui, rect_around(x, center_y(box), 6.0f, 16.0f), 3.0f, handle);
    }
    log_detail_rect("trim-handles", rect_from(s0, box.min_y, s1, box.max_y));
    // The line needs both a running preview and a position from the player, which may have none to
    // give.
    if (d.preview_until) {
        if (auto p = preview_position(app.player)) {
            const float x = at(*p);
            kit::line(ui, x, box.min_y, x, box.max_y, opaque(kWhite));
        }
    }
}

void show_trim_sliders(Ui& ui, DetailState& d, float width) {
    const Theme& t = ui.theme;
    for (int index = 0; index < 2; ++index) {
        const Rect row = allocate(ui, width, 18.0f);
        kit::paint_text_line(ui, row.min_x, center_y(row), index == 0 ? "Start" : "End", medium(11.5f), t.text3,
                             kSliderLeft);
        const ImVec2 back = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(row.min_x + kSliderLeft, row.min_y + 1.0f));
        ImGui::BeginGroup();
        // The slider gives where along the sound the pointer is; the time
        // there is the handles' own rule, so that the last place is the
        // sound's end itself.
        const double value = index == 0 ? d.trim_start : d.trim_end;
        const double length = d.sound.duration;
        // The slider works on a fraction from 0 to 1, so second 3 of a 12 second sound sits at
        // 0.25. A zero length gives 0 instead of a division by zero.
        const float along = length > 0.0 ? static_cast<float>(value / length) : 0.0f;
        const SliderChange change =
            slider(ui, gui::widget_id(scoped_id("trim"), index), along, 0.0f, 1.0f, 0.0f, width - kSliderLeft);
        ImGui::EndGroup();
        log_detail_rect(index == 0 ? "trim-start" : "trim-end", rect_from(row.min_x + kSliderLeft, row.min_y + 1.0f,
                                                                           row.max_x, row.min_y + 17.0f));
        // The row was already allocated, and the slider was placed by hand inside it, so its
        // effect on the cursor is undone.
        ImGui::SetCursorScreenPos(back);
        // The stored time is written on a real change alone. Writing it each frame would send the
        // double through the float fraction and could shift a time nobody touched.
        if (change.changed) {
            const double time = trim_handle_time(change.value, length);
            if (index == 0) set_trim_start(d, time);
            else set_trim_end(d, time);
        }
        space(8.0f);
    }
}

// Carries the clicks out of the drawing code, so that show_trim_card can act on them once its
// layout is finished.
struct TrimClicks {
    bool preview = false;
    bool reset = false;
    bool apply = false;
};

TrimClicks show_trim_buttons(Ui& ui, const DetailState& d, float width) {
    // Reset and apply make sense only for a changed range, so both depend on this; the preview
    // button doesn't.
    const bool edited = trim_range_edited(d);
    ButtonSpec preview;
    preview.icon = d.preview_until ? Icon::Pause : Icon::Play;
    preview.label = d.preview_until ? "Stop" : "Preview";
    preview.small = true;
    ButtonSpec reset;
    reset.label = "Reset";
    reset.small = true;
    reset.enabled = edited;
    ButtonSpec apply;
    apply.label = "Apply trim";
    apply.kind = ButtonKind::Danger;
    apply.small = true;
    apply.enabled = edited;
    const Rect row = allocate(ui, width, 28.0f);
    const float pw = pill_button_width(ui, preview), rw = pill_button_width(ui, reset), aw = pill_button_width(ui, apply);
    const Rect pr = rect_from(row.min_x, row.min_y, row.min_x + pw, row.max_y);
    const Rect rr = rect_from(pr.max_x + 8.0f, row.min_y, pr.max_x + 8.0f + rw, row.max_y);
    // Free space between reset and apply, which pushes apply to the right end. With a width of 376
    // and buttons of 80, 60 and 100 it is 120, so apply runs from 276 to 376. Held at 0 in a
    // narrow card, where the buttons keep their 8 px gaps and run past the row instead of
    // overlapping.
    const float rest = std::max(width - pw - rw - aw - 16.0f, 0.0f);
    const float ax = rr.max_x + 8.0f + std::floor(rest * 32.0f) / 32.0f;
    const Rect ar = rect_from(ax, row.min_y, ax + aw, row.max_y);
    log_detail_rect("preview", pr);
    log_detail_rect("reset", rr);
    log_detail_rect("apply-trim", ar);
    TrimClicks clicks;
    clicks.preview = paint_pill_button(ui, preview, pr, interact(ui, scoped_id("trim-preview"), pr, Sense::Click))
                         .clicked_or_activated();
    clicks.reset =
        paint_pill_button(ui, reset, rr, interact(ui, scoped_id("trim-reset"), rr, Sense::Click)).clicked_or_activated();
    clicks.apply =
        paint_pill_button(ui, apply, ar, interact(ui, scoped_id("trim-apply"), ar, Sense::Click)).clicked_or_activated();
    return clicks;
}

void show_trim_note(Ui& ui, float width) {
    const Theme& t = ui.theme;
    const TextLayout note = layout_wrapped_text(ui.gui.fonts,
                                                "Applying a trim rewrites the original file and cannot be undone.",
                                                proportional(11.0f), t.text4, width - 20.0f, 16.5f);
    // Allocated after wrapping, since the height depends on how many lines the note takes at this
    // width.
    const Rect row = allocate(ui, width, note.height);
    kit::paint_icon_at(ui, rect_from(row.min_x, row.min_y + 1.0f, row.min_x + 13.0f, row.min_y + 14.0f), Icon::Info,
                       12.0f, t.text4);
    paint_text_layout(ui.gui, ui.painter(), note, row.min_x + 19.0f, row.min_y);
}

// Why the last trim failed, inside the card beside the controls it came
// from, where the user looks after pressing "Apply trim".
void show_trim_error(Ui& ui, DetailState& d, float width) {
    if (!d.trim_error) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const PlacedBanner placed = draw_notice_banner_at(ui, scoped_id("detail-trim-error"), NoticeKind::Error,
                                                      *d.trim_error, at.x, at.x + width, at.y);
    log_detail_rect("trim-error", rect_from(at.x, at.y, at.x + width, placed.bottom));
    // Cleared after drawing, as the banner has just been given this text.
    if (placed.dismissed) d.trim_error.reset();
}

}  // namespace

void show_trim_card(App& app, Ui& ui, float width) {
    DetailState& d = *app.detail;
    const DetailCard card = begin_detail_card(ui, width, 12.0f);
    const float inner = width - 24.0f;
    // The fold takes effect for the rest of this frame, while the chevron, already drawn, begins
    // to turn on the next one.
    if (show_trim_header(ui, d, inner)) d.trim_open = !d.trim_open;
    if (!d.trim_open) {
        // A failed trim stays visible with the card folded, so folding can't hide the message.
        if (d.trim_error) {
            space(10.0f);
            show_trim_error(ui, d, inner);
        }
        // The early return still has to end the card, or the draw list would stay split and the
        // group open.
        end_detail_card(ui, card);
        return;
    }
    const Theme& t = ui.theme;
    space(12.0f);
    const Rect range = allocate(ui, inner, 17.0f);
    kit::paint_text_line(ui, range.min_x, center_y(range),
                         format_duration(d.trim_start) + " \u2013 " + format_duration(d.trim_end), semibold(11.5f),
                         t.text2, inner);
    const std::string selected = format_duration(d.trim_end - d.trim_start) + " selected";
    const float sw = kit::text_width(ui, selected, proportional(11.5f));
    kit::paint_text_line(ui, range.max_x - sw, center_y(range), selected, proportional(11.5f), t.text4, sw + 1.0f);
    space(8.0f);
    show_waveform_box(app, ui, d, inner);
    space(12.0f);
    show_trim_sliders(ui, d, inner);
    space(4.0f);
    const TrimClicks clicks = show_trim_buttons(ui, d, inner);
    space(10.0f);
    if (d.trim_error) {
        show_trim_error(ui, d, inner);
        space(10.0f);
    }
    show_trim_note(ui, inner);
    end_detail_card(ui, card);

    if (clicks.preview) {
        const bool running = d.preview_until.has_value();
        // preview_until serves as both the running flag and the end time. It is cleared first, so
        // a failed play_preview leaves it empty and the button keeps offering "Preview". A
        // successful start takes over the end handle's time as it is at the click.
        d.preview_until.reset();
        if (running) {
            stop_preview(app.player);
        } else if (play_preview(app.player, d.sound.filepath, 1.0f, d.trim_start)) {
            d.preview_until = d.trim_end;
        }
    }
    if (d.preview_until) {
        const auto p = preview_position(app.player);
        if (p && *p < *d.preview_until - kPreviewSlack) {
            // The end is found by polling the position once per frame, so repaints have to be
            // requested while the preview runs, even when there is no input. With an end at 5.0 it
            // goes on at 4.98 and is stopped at 4.995, or as soon as the player reports no
            // position.
            ui.gui.request_repaint();
        } else {
            stop_preview(app.player);
            d.preview_until.reset();
        }
    }
    if (clicks.reset) {
        // The full range of the sound; the edited state then follows from comparing times, so no
        // separate flag is reset here.
        d.trim_start = 0.0;
        d.trim_end = d.sound.duration;
    }
    // Nothing is written to the audio file at this point; the dialog is built from the current
    // draft range.
    if (clicks.apply) app.dialog = trim_confirm_dialog(d);
}

}  // namespace nb
