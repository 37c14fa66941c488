/*
 * Gives each card a start time when it is first drawn, turns the time since then into progress,
 * and maps that through the style's curve to a pose. Start times live in the app's state by sound
 * id, and while an entrance is pending none is recorded and cards hold their first pose. Applying
 * a pose moves and scales shapes already painted; its alpha is left to the caller to use while
 * painting.
 */
#include "app/pages/library/card_entrance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/paint/layers.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

struct StyleTiming {
    std::string_view style;
    float duration_ms;
    double stagger;
};

constexpr StyleTiming kPop{"pop", 460.0f, 0.026};
constexpr StyleTiming kFlip{"flip", 520.0f, 0.032};
constexpr StyleTiming kDrop{"drop", 720.0f, 0.03};
constexpr StyleTiming kCascade{"cascade", 560.0f, 0.034};
constexpr StyleTiming kPlain{"", 440.0f, 0.022};

// A card first drawn this long after the entrance began is shown at rest.
constexpr double kLateCard = 0.12;
// One column (the list, a narrow grid) staggers faster.
constexpr double kSingleColumnStagger = 0.6;
// Alpha reaches 1 at this fraction of the entrance.
constexpr float kFadeEnd = 0.6f;
constexpr float kBackOvershoot = 1.70158f;

const StyleTiming& timing_of(std::string_view style) {
    for (const StyleTiming* t : {&kPop, &kFlip, &kDrop, &kCascade})
        if (style == t->style) return *t;
    return kPlain;
}

float ease_out_cubic(float t) { return 1.0f - std::pow(1.0f - t, 3.0f); }

// Four parabolas that meet at 1, each dipping less than the one before: to 0.75, 0.9375 and
// 0.984375 after the first rise from 0.
float ease_out_bounce(float x) {
    constexpr float k = 7.5625f, d = 2.75f;
    if (x < 1.0f / d) return k * x * x;
    if (x < 2.0f / d) {
        x -= 1.5f / d;
        return k * x * x + 0.75f;
    }
    if (x < 2.5f / d) {
        x -= 2.25f / d;
        return k * x * x + 0.9375f;
    }
    x -= 2.625f / d;
    return k * x * x + 0.984375f;
}

}  // namespace

EntranceTiming card_entrance_timing(std::string_view style, std::uint32_t row, std::uint32_t column,
                                    std::uint32_t index) {
    const StyleTiming& t = timing_of(style);
    EntranceTiming out;
    out.duration = t.duration_ms;
    out.stagger = t.stagger;
    // The cap bounds the wait: a cascade card in row 2, column 3 is at position 5, and none waits
    // longer than 12 * 0.034 = 0.408 s.
    out.stagger_index = std::min(style == kCascade.style ? row + column : index, kMaxStaggerIndex);
    return out;
}

EntrancePose card_entrance_transform(std::string_view style, float t, float d) {
    // Returns the exact rest pose, which the equality test in apply_entrance_pose needs; the flip
    // curve alone would still be slightly off 1 here.
    if (t >= 1.0f) return {};
    const float c = std::max(t, 0.0f);
    const float e = ease_out_cubic(c);
    EntrancePose pose;
    pose.alpha = ease_out_cubic(std::clamp(t / kFadeEnd, 0.0f, 1.0f));
    if (style == kPop.style) {
        const float s = std::min(c, 1.0f) - 1.0f;
        // The curve runs about a tenth past its goal before settling, so the scale goes from 0.9
        // to roughly 1.01 and back to 1.
        pose.scale = 0.9f + 0.1f * (1.0f + (kBackOvershoot + 1.0f) * s * s * s + kBackOvershoot * s * s);
    } else if (style == kFlip.style) {
        pose.offset_y = 0.6f * d * (1.0f - e);
        pose.scale = 0.6f + 0.4f * (1.0f - std::exp(-6.5f * c) * std::cos(11.0f * c));
    } else if (style == kDrop.style) {
        pose.offset_y = -4.5f * d * (1.0f - ease_out_bounce(std::min(c, 1.0f)));
    } else if (style == kCascade.style) {
        pose.offset_x = -1.4f * d * (1.0f - e);
        pose.offset_y = 1.4f * d * (1.0f - e);
        pose.scale = 0.97f + 0.03f * e;
    } else {
        pose.offset_y = d * (1.0f - e);
        pose.scale = 0.985f + 0.015f * e;
    }
    return pose;
}

EntrancePose card_entrance_pose(App& app, gui::GuiContext& ctx, std::int64_t id, std::uint32_t index,
                                std::uint32_t columns, float distance) {
    if (!app.settings.card_stagger || app.theme.motion_speed <= 0.0f) return {};
    // Zero columns count as one, which keeps the division below valid. With 3 columns, index 7 is
    // row 2, column 1.
    const std::uint32_t k = std::max(columns, 1u);
    const EntranceTiming timing = card_entrance_timing(app.settings.entrance_style, index / k, index % k, index);
    const double stagger = timing.stagger * (columns < 2 ? kSingleColumnStagger : 1.0);
    float progress = 0.0f;
    if (!app.entrance_pending) {
        auto it = app.entered_cards.find(id);
        if (it == app.entered_cards.end()) {
            // A start at minus infinity makes the progress infinite, so a late card is at rest now
            // and in later frames.
            const double start = app.entrance_start + kLateCard < app.clock
                                     ? -std::numeric_limits<double>::infinity()
                                     : app.entrance_start + stagger * double(timing.stagger_index);
            it = app.entered_cards.emplace(id, start).first;
        }
        // motion_speed multiplies the length: 440 ms at 0.5 lasts 0.22 s. The floor keeps the
        // divisor above zero.
        const double length = std::max(double(timing.duration) * double(app.theme.motion_speed) / 1000.0, 0.0001);
        progress = float(std::max(0.0, (app.clock - it->second) / length));
        if (progress >= 1.0f) return {};
    }
    ctx.request_repaint();
    return card_entrance_transform(app.settings.entrance_style, progress, distance);
}

void apply_entrance_pose(ImDrawList* painter, std::size_t mark, const Rect& rect, const EntrancePose& pose) {
    if (pose == EntrancePose{}) return;
    const float cx = (rect.min_x + rect.max_x) / 2.0f, cy = (rect.min_y + rect.max_y) / 2.0f;
    // Adding centre * (1 - scale) keeps the centre in place: at x 100 and scale 0.9, 90 + 10 is
    // 100 again.
    transform_shapes_since(painter, mark,
                           ShapeTransform{pose.scale, pose.offset_x + cx * (1.0f - pose.scale),
                                          pose.offset_y + cy * (1.0f - pose.scale)});
}

}  // namespace nb
