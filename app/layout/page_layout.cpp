/*
 * Splits the window rectangle into sidebar, page and transport bar, and turns the time since a
 * view change into an opacity and an offset for the page. Both layout styles share one path: the
 * classic bar takes its strip off the whole window before the sidebar is placed, while the
 * floating bar takes its band off the content column afterwards. Nothing is kept between calls, so
 * equal arguments give equal results.
 */
#include "app/layout/page_layout.h"

#include <algorithm>
#include <cmath>

#include "app/look/theme.h"

namespace nb {

namespace {

constexpr float kSidebarClampLow = 110.0f;
constexpr double kShortTransition = 0.24;  // seconds at motion factor 1
constexpr double kLongTransition = 0.52;   // "swing" and "rise"
constexpr float kSlideDistance = 10.0f;
constexpr float kSwingDistance = 36.0f;
constexpr float kFadeDistance = 4.0f;
constexpr float kRiseDistance = 26.0f;
constexpr float kEarlyOpacity = 2.2f;  // long transitions are opaque after 45 % of their time

Rect make_rect(float x0, float y0, float x1, float y1) { return Rect{x0, y0, x1, y1}; }

}  // namespace

float sidebar_drawn_width(float setting) {
    // Comparisons with NaN are false, so std::clamp would hand it on; it has to be caught first.
    if (std::isnan(setting)) return kSidebarMinWidth;
    // The outer max decides the lower end: 100 is clamped to 110 and then raised to 168, while 400
    // becomes 340.
    return std::max(std::clamp(setting, kSidebarClampLow, kSidebarMaxWidth), kSidebarMinWidth);
}

WindowLayout compute_window_layout(const AppSettings& settings, bool floating, bool has_track, Rect window) {
    WindowLayout out;
    // A zero margin lets the formulas below serve the classic layout too, where the parts touch
    // each other and the window's edges.
    const float m = floating ? kFloatingMargin : 0.0f;
    const float s = sidebar_drawn_width(settings.sidebar_width);
    const bool at_top = settings.transport_position == "top";
    out.transport_at_top = at_top;
    float top = window.min_y + m;
    float bottom = window.max_y - m;
    if (!floating && has_track) {
        if (at_top) {
            out.transport = make_rect(window.min_x, window.min_y, window.max_x, window.min_y + kClassicTransportHeight);
            top += kClassicTransportHeight;
        } else {
            out.transport = make_rect(window.min_x, window.max_y - kClassicTransportHeight, window.max_x, window.max_y);
            bottom -= kClassicTransportHeight;
        }
    }
    const float left = window.min_x + m;
    const float right = window.max_x - m;
    float content_left = 0.0f;
    float content_right = 0.0f;
    if (settings.sidebar_position == "right") {
        out.sidebar = make_rect(right - s, top, right, bottom);
        content_left = left;
        // In a floating window from 0 to 1000 with a sidebar of 200, the sidebar takes 790 to 990
        // and the content 10 to 780.
        content_right = right - s - m;
    } else {
        out.sidebar = make_rect(left, top, left + s, bottom);
        content_left = left + s + m;
        content_right = right;
    }
    float content_top = top;
    float content_bottom = bottom;
    if (floating && has_track) {
        if (at_top) {
            out.transport = make_rect(content_left, top, content_right, top + kFloatingTransportHeight);
            content_top = top + kFloatingTransportBand;
        } else {
            out.transport = make_rect(content_left, bottom - kFloatingTransportHeight, content_right, bottom);
            content_bottom = bottom - kFloatingTransportBand;
        }
    }
    out.content = make_rect(content_left, content_top, content_right, content_bottom);
    return out;
}

PageTransition page_transition(std::string_view kind, float motion, bool entrance_pending, double elapsed) {
    PageTransition out;
    if (kind == "none" || motion == 0.0f) return out;
    if (entrance_pending) {
        out.opacity = 0.0f;
        return out;
    }
    // A kind that matches no branch below fades in over the short time without an offset.
    const bool long_kind = kind == "swing" || kind == "rise";
    // The floor keeps the division below away from zero when the motion factor is tiny or
    // negative.
    const double d = std::max((long_kind ? kLongTransition : kShortTransition) * motion, 0.0001);
    const float t = static_cast<float>(std::clamp(elapsed / d, 0.0, 1.0));
    const float e = ease_out(t);
    if (kind == "slide") {
        out.offset_x = (1.0f - e) * kSlideDistance;
    } else if (kind == "swing") {
        const float u = t - 1.0f;
        // Runs from 0 at t = 0 to 1 at t = 1 but overshoots on the way: t = 0.7 gives about 1.08,
        // so the page swings roughly 3 points past its place and comes back.
        const float b = 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
        out.offset_x = (1.0f - b) * kSwingDistance;
    } else if (kind == "fade") {
        out.offset_y = (1.0f - e) * kFadeDistance;
    } else if (kind == "rise") {
        // A damped oscillation that has not quite settled at t = 1, so the end is pinned to 1 to
        // make the final offset exactly 0.
        const float q = t < 1.0f ? 1.0f - std::exp(-6.5f * t) * std::cos(11.0f * t) : 1.0f;
        out.offset_y = (1.0f - q) * kRiseDistance;
    }
    out.opacity = long_kind ? ease_out(std::min(kEarlyOpacity * t, 1.0f)) : e;
    // NaN would pass through the clamp as well, so an opacity that is not finite shows the page
    // instead.
    if (!std::isfinite(out.opacity)) out.opacity = 1.0f;
    out.opacity = std::clamp(out.opacity, 0.0f, 1.0f);
    return out;
}

}  // namespace nb
