/*
 * Draws a switch, a slider and a segmented control anew in each frame. A call reserves its
 * rectangle, asks `interact` what happened there, paints back to front and reports the change,
 * while the caller keeps the value. Animations are keyed by widget id and a short name, so an id
 * has to stay the same from frame to frame. The slider's two conversion functions are inverses
 * apart from steps and limits, and the segment widths are measured by the same sums that later
 * place the contents.
 */
#include "app/kit/toggles.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/look/theme.h"

namespace nb {

namespace {

using gui::FontFamily;
using kit::white;

// 56 of 255, about 22% black, shared by both knobs and the selected segment.
constexpr std::uint8_t kShadowAlpha = 0x38;

// The switch.
constexpr float kToggleWidth = 40.0f;
constexpr float kToggleHeight = 24.0f;
// Half the switch's height, at which the ends are full half circles.
constexpr float kTrackRadius = 12.0f;
constexpr float kTrackOffAlpha = 0.11f;
constexpr float kToggleGlow = 0.6f;
constexpr float kDarkAccentVeil = 0.28f;
constexpr float kKnobWidth = 20.0f;
constexpr float kKnobPressedWidth = 23.0f;
constexpr float kKnobHeight = 20.0f;
constexpr float kKnobInset = 2.0f;
constexpr float kKnobTravel = 36.0f;  // the knob's left edge runs over this, less its width
constexpr float kKnobRadius = 10.0f;

// The slider.
constexpr float kSliderHeight = 16.0f;
constexpr float kSliderTrackHalf = 2.0f;
constexpr float kSliderTrackRadius = 2.0f;
constexpr float kSliderTrackAlpha = 0.12f;
// Equal to the knob's radius, so at either end the resting knob just touches the end of the track.
constexpr float kSliderInset = 6.0f;
constexpr float kDarkFillAlpha = 0.55f;
constexpr float kSliderKnob = 6.0f;
constexpr float kSliderKnobGrow = 0.14f;
constexpr float kFocusRingGap = 2.0f;
constexpr float kFocusRingWidth = 3.0f;
constexpr float kFocusRingAlpha = 0.35f;

// The segmented control.
constexpr float kSegLabelSize = 12.0f;
// The distance from an icon's left edge to its label: 14 for the icon and 5 of space.
// `kSegIconOnly` is the icon without that space.
constexpr float kSegIconGap = 19.0f;
constexpr float kSegIconOnly = 14.0f;
// Both sides together; the contents are centred, so 9 points fall on each side.
constexpr float kSegPad = 18.0f;
constexpr float kSegMinWidth = 30.0f;
// Twice `kSegInset`; the two have to change together.
constexpr float kSegTrackPad = 6.0f;
constexpr float kSegHeight = 32.0f;
constexpr float kSegTrackRadius = 10.0f;
// Half the control's height, as `kSegMaxRadius` is half of a segment's 26 points.
constexpr float kSegTrackMaxRadius = 16.0f;
constexpr std::uint8_t kSegTrackAlpha = 0x2e;
constexpr float kSegBorderAlpha = 0.062f;
constexpr float kSegRadius = 7.5f;
constexpr float kSegMaxRadius = 13.0f;
constexpr float kSegInset = 3.0f;
// Measured from the control's top, not a height: `kSegHeight` less `kSegInset`.
constexpr float kSegBottom = 29.0f;
constexpr float kSegPressScale = 0.97f;
constexpr float kSegSelectedTop = 0.15f;
constexpr float kSegSelectedBottom = 0.09f;
constexpr float kSegAccentAlpha = 0.1f;
constexpr float kSegLineAlpha = 0.14f;
constexpr float kSegLineMinInset = 3.0f;
constexpr float kSegHoverAlpha = 0.05f;
constexpr float kSegIconSize = 14.0f;
constexpr float kTopToBottom = 180.0f;

}  // namespace

// Paints the state it is given and only reports the click. The knob starts to move once the caller
// passes the new `on`.
bool toggle_switch(Ui& ui, WidgetId id, bool on) {
    const Theme& t = ui.theme;
    const Rect r = allocate(ui, kToggleWidth, kToggleHeight);
    const Response resp = interact(ui, id, r, Sense::Click);
    const float k = animate(ui, id, "k", on, kOpenTime);
    const float e = ease_out(k);

    const float o = std::trunc(std::min(std::clamp(t.roundness * kTrackRadius, 0.0f, kMaxCornerRadius), kTrackRadius));
    // The off track fades out while the accent fades in over it: at `e` = 0.25 its alpha is
    // 0.0825.
    kit::fill_rect(ui, r, o, white((1.0f - e) * kTrackOffAlpha));
    Color32 knob_fill = opaque(kWhite);
    if (e > 0) {
        const bool dark = kit::accent_is_dark(ui);
        // On a pale accent the knob turns dark as the switch turns on, as a label would.
        if (!dark) knob_fill = lerp_color(knob_fill, content_on_accent(t), e);
        // The glow lies under the fill, so it is painted first. A dark accent gets no glow but a
        // white veil over the fill, which sets it off from the background.
        if (!dark) paint_accent_glow(ui.painter(), ui.theme, r, o, kToggleGlow * e);
        paint_accent_fill(ui.painter(), ui.theme, r, o, e);
        if (dark) kit::fill_rect(ui, r, o, white(kDarkAccentVeil * e));
    }
    // The knob widens toward the middle while held. Switched on, it spans 18 to 38 at rest and 15
    // to 38 when held, so the gap of 2 to the track's end stays; switched off, its left edge stays
    // instead.
    const float kw = resp.held ? kKnobPressedWidth : kKnobWidth;
    const float left = r.min_x + kKnobInset + e * (kKnobTravel - kw), top = r.min_y + kKnobInset;
    const Rect knob = rect_from(left, top, left + kw, top + kKnobHeight);
    paint_shadow(ui.painter(), knob, kKnobRadius, 1.0f, 2.0f, 0.0f, Color32{0, 0, 0, kShadowAlpha});
    kit::fill_rect(ui, knob, std::min(std::clamp(t.roundness * kKnobRadius, 0.0f, kMaxCornerRadius), kKnobRadius),
                   knob_fill);
    return resp.clicked_or_activated();
}

float slider_knob_x(float value, float left, float width, float min, float max) {
    // An empty or reversed range puts the knob at the left end and avoids dividing by zero.
    const float t = min < max ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    return left + kSliderInset + t * (width - 2 * kSliderInset);
}

// Undoes `slider_knob_x`: with `left` 0, `width` 112 and a range of 0 to 100, a pointer at 31
// gives (31 - 6) / 100, so 25.
float slider_value_at(float pointer_x, float left, float width, float min, float max, float step) {
    const float span = width - 2 * kSliderInset;
    // A track no wider than its two insets has no room to move and gives `min`.
    const float t = span > 0 ? std::clamp((pointer_x - left - kSliderInset) / span, 0.0f, 1.0f) : 0.0f;
    float v = min + t * (max - min);
    // Steps count from zero, not from `min`. In a range of 2 to 12 with step 5, a raw 8 becomes
    // 10, and a raw 2 becomes 0, which the clamp below lifts back to 2.
    if (step > 0) v = std::round(v / step) * step;
    // `std::clamp` is undefined when its upper limit is below the lower one, so a reversed range
    // is made to give `min`.
    return std::clamp(v, min, std::max(min, max));
}

SliderChange slider(Ui& ui, WidgetId id, float value, float min, float max, float step, float width) {
    const Theme& t = ui.theme;
    const Rect r = allocate(ui, width, kSliderHeight);
    const Response resp = interact(ui, id, r, Sense::ClickAndDrag);
    const float cy = center_y(r);

    SliderChange change;
    if ((resp.dragged || resp.clicked) && resp.has_pointer) {
        // Set in each frame of a drag, even when the value comes out the same.
        change.changed = true;
        change.value = slider_value_at(resp.pointer_x, r.min_x, width, min, max, step);
        // The local copy is replaced so that fill and knob already follow the pointer in this
        // frame, before the caller has stored the value.
        value = change.value;
    }

    kit::fill_rect(ui, rect_from(r.min_x, cy - kSliderTrackHalf, r.max_x, cy + kSliderTrackHalf), kSliderTrackRadius,
                   white(kSliderTrackAlpha));
    const float kx = slider_knob_x(value, r.min_x, width, min, max);
    if (kx - r.min_x > 1) {
        // Ends at the knob's centre, where the knob painted later covers the edge.
        const Rect fill = rect_from(r.min_x, cy - kSliderTrackHalf, kx, cy + kSliderTrackHalf);
        if (!kit::accent_is_dark(ui)) paint_accent_fill(ui.painter(), ui.theme, fill, kSliderTrackRadius, 1.0f);
        else kit::fill_rect(ui, fill, kSliderTrackRadius, white(kDarkFillAlpha));
    }
    // Dragging counts too, so the knob stays enlarged, 6 to 6.84 points, when the pointer leaves
    // the slider's rectangle.
    const float a = animate(ui, id, "h", resp.hovered || resp.dragged);
    const float kr = kSliderKnob * (1.0f + kSliderKnobGrow * a);
    paint_shadow(ui.painter(), rect_around(kx, cy, 2 * kr, 2 * kr), kr, 1.0f, 2.0f, 0.0f, Color32{0, 0, 0, kShadowAlpha});
    ui.painter()->AddCircleFilled(ImVec2(kx, cy), kr, opaque(kWhite).word());
    if (resp.has_focus && ui.gui.focused) {
        ui.painter()->AddCircle(ImVec2(kx, cy), kr + kFocusRingGap,
                                kit::contrasted(ui, color_with_alpha(t.accent_rgb, kFocusRingAlpha)).word(), 0,
                                kFocusRingWidth);
    }
    return change;
}

// A 30-point label with an icon gives 30 + 19 + 18 = 67, an icon alone 14 + 18 = 32, and a 5-point
// label without an icon 23, raised to 30. The sums must match those in `segmented_control`, or the
// contents no longer fit their segments.
std::vector<float> segment_widths(Ui& ui, const std::vector<SegmentOption>& options, bool icon_only) {
    std::vector<float> widths;
    widths.reserve(options.size());
    for (const auto& o : options) {
        const float lw = icon_only ? 0.0f : kit::text_width(ui, o.label, medium(kSegLabelSize));
        const float g = lw > 0 ? kSegIconGap : kSegIconOnly;
        widths.push_back(std::max(lw + (o.icon ? g : 0.0f) + kSegPad, kSegMinWidth));
    }
    return widths;
}

std::optional<std::string> segmented_control(Ui& ui, WidgetId id, const std::vector<SegmentOption>& options,
                                             std::string_view selected, bool icon_only, bool fixed, float width) {
    const Theme& t = ui.theme;
    const std::vector<float> natural = segment_widths(ui, options, icon_only);
    float total = kSegTrackPad;
    for (float w : natural) total += w;
    const Rect r = allocate(ui, fixed ? width : total, kSegHeight);

    const float track_radius =
        std::round(std::min(std::clamp(t.roundness * kSegTrackRadius, 0.0f, kMaxCornerRadius), kSegTrackMaxRadius));
    kit::fill_rect(ui, r, track_radius, Color32{0, 0, 0, kSegTrackAlpha});
    kit::stroke_rect_inside(ui, r, track_radius, white(kSegBorderAlpha));

    const float d = std::min(std::clamp(t.roundness * kSegRadius, 0.0f, kMaxCornerRadius), kSegMaxRadius);
    const float n = float(std::max<std::size_t>(options.size(), 1));
    std::optional<std::string> clicked;
    float x = r.min_x + kSegInset;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const SegmentOption& o = options[i];
        // With `fixed`, the segments share the width equally whatever their labels: 206 points and
        // four options give 50 each.
        const float s = fixed ? (width - kSegTrackPad) / n : natural[i];
        const Rect seg = rect_from(x, r.min_y + kSegInset, x + s, r.min_y + kSegBottom);
        x += s;
        // The id comes from the position, not the key, so when options are reordered a hover fade
        // stays with its place in the row.
        const WidgetId sid = gui::widget_id(id, std::int64_t(i));
        const Response resp = interact(ui, sid, seg, Sense::Click);
        const bool is_selected = o.key == selected;
        const float a = animate(ui, sid, "h", resp.hovered && !is_selected);
        // Only the painting shrinks. Clicks are still tested against the full `seg`, so a press
        // near the edge does not slip off it.
        const Rect painted = resp.held ? scale_rect(seg, kSegPressScale) : seg;

        Color32 ink;
        if (is_selected) {
            paint_shadow(ui.painter(), painted, d, 1.0f, 2.0f, 0.0f, Color32{0, 0, 0, kShadowAlpha});
            paint_gradient_rect(ui.painter(), painted, d, kTopToBottom, white(kSegSelectedTop), white(kSegSelectedBottom));
            if (!kit::accent_is_dark(ui))
                kit::fill_rect(ui, painted, d, kit::contrasted(ui, color_with_alpha(t.accent_rgb, kSegAccentAlpha)));
            // The highlight along the top starts and ends past the rounded corners, where it would
            // otherwise stick out.
            const float inset = std::max(d, kSegLineMinInset);
            kit::line(ui, painted.min_x + inset, painted.min_y + 0.5f, painted.max_x - inset, painted.min_y + 0.5f,
                      white(kSegLineAlpha));
            ink = t.text;
        } else {
            if (a > 0) kit::fill_rect(ui, painted, d, white(kSegHoverAlpha * a));
            ink = lerp_color(t.text3, t.text2, a);
        }

        const float lw = icon_only ? 0.0f : kit::text_width(ui, o.label, medium(kSegLabelSize));
        const float g = lw > 0 ? kSegIconGap : kSegIconOnly;
        // Centres icon and label as one block: 30 + 19 = 49 points in a segment of 67 leave 9 on
        // either side.
        float cx = center_x(painted) - (lw + (o.icon ? g : 0.0f)) / 2;
        const float cy = center_y(painted);
        if (o.icon) {
            kit::paint_icon_at(ui, rect_from(cx, cy - kSegIconSize / 2, cx + kSegIconSize, cy + kSegIconSize / 2),
                               *o.icon, kSegIconSize, ink);
            cx += g;
        }
        // The label is allowed one point more than its measured width, as slack against being cut.
        if (icon_only) attach_tooltip(ui, resp, o.label);
        else kit::paint_text_line(ui, cx, cy, o.label, medium(kSegLabelSize), ink, lw + 1.0f);
        // Kept until after the loop, so the remaining segments are still painted in the frame of
        // the click. Clicking the selected segment reports nothing.
        if (resp.clicked_or_activated() && !is_selected) clicked = o.key;
    }
    return clicked;
}

}  // namespace nb
