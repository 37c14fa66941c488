/*
 * Paints small pictures of option values straight into an ImGui draw list and keeps nothing
 * between calls. The public painters pick colours and shapes from the value text and mostly fall
 * back to a default look for a value they don't know. paint_scene_preview clips to its rect, lays
 * a backdrop and passes on to one of six scene painters; five of these take their motion from the
 * given time, through scene_swing or a turning angle. The same inputs therefore give the same
 * picture, and a scene moves only when the caller draws it again with a later time.
 */
#include "app/pages/settings/preview_painters.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/look/gradients.h"
#include "app/look/mesh.h"
#include "app/look/theme.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/paint/shapes.h"

namespace nb {

namespace {

constexpr std::string_view kNonePalette = "linear-gradient(135deg, #0b0d10 0%, #171a20 100%)";


// Empty rects and fully transparent colours add no vertices, so callers may pass sizes that have
// shrunk to nothing.
void fill(ImDrawList* painter, const Rect& r, Color32 c, float radius = 0.0f) {
    if (!r.has_area() || c.a == 0) return;
    painter->AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), c.word(), corner_radius(radius));
}

void outline(ImDrawList* painter, const Rect& r, Color32 c, float radius) {
    if (!r.has_area() || c.a == 0) return;
    // Half a pixel in, so the 1-px stroke stays inside the shape.
    painter->AddRect(ImVec2(r.min_x + 0.5f, r.min_y + 0.5f), ImVec2(r.max_x - 0.5f, r.max_y - 0.5f), c.word(),
                     corner_radius(radius), 0, 1.0f);
}


// Takes red, green and blue from the high byte down: 0x5EEAD4 becomes 0x5E, 0xEA, 0xD4. The
// narrowing casts drop the higher bits.
Color32 hex(std::uint32_t rgb) {
    return opaque(Rgb{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
}

// All four channels × k, rounded and capped.
Color32 times(Color32 c, float k) { return fade_color_if(true, c, k); }

float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// A single point has no segment to draw. The line is left open, which the arches and the broken
// rings rely on.
void polyline(ImDrawList* painter, const std::vector<ImVec2>& points, Color32 c, float width) {
    if (c.a == 0 || points.size() < 2) return;
    painter->AddPolyline(points.data(), int(points.size()), c.word(), ImDrawFlags_None, width);
}

// Clips to the rect, within the clip already set, until the end of the scope, so no exit can leave
// the clip stack unbalanced. A copy would pop a second time.
struct ClipTo {
    ImDrawList* painter;
    ClipTo(ImDrawList* p, const Rect& r) : painter(p) {
        painter->PushClipRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), true);
    }
    ~ClipTo() { painter->PopClipRect(); }
};

// Draws three arches, each the upper half of an ellipse in 40 segments. They are about 1.13 to
// 1.25 times as wide as the rect, so their feet fall outside it and the caller's clip cuts them
// off.
void paint_waves(ImDrawList* painter, const Rect& r, Color32 accent, float time) {
    const Color32 u = lerp_color(accent, hex(0x5EEAD4), 0.24f);
    struct Arch {
        float offset, strength, phase;
    };
    const float centre = (r.min_x + r.max_x) / 2.0f;
    for (const Arch a : {Arch{12, 1.0f, 0}, Arch{23, 0.7f, 2}, Arch{34, 0.45f, 4}}) {
        // One way takes 6 seconds and the full back and forth 12; the phases keep the arches from
        // moving in step.
        const float d = scene_swing((a.phase + time) / 6.0f);
        const float e = (0.94f + 0.1f * d) * 1.2f * r.width();
        std::vector<ImVec2> points;
        for (int j = 0; j <= 40; ++j) {
            const float k = 2.0f * float(j) / 40.0f - 1.0f;
            // k runs from -1 to 1 along the arch. For the first arch at d = 0 the feet lie 25 px
            // below the top and the crown, where k is 0, at 25 - 17 = 8. The max stops a rounding
            // error from giving the square root of a negative number.
            points.push_back(ImVec2(centre - e / 2.0f + e * float(j) / 40.0f,
                                r.min_y + a.offset + 13.0f + 9.0f * d - 17.0f * std::sqrt(std::max(0.0f, 1.0f - k * k))));
        }
        polyline(painter, points, times(u, a.strength), 1.0f);
    }
}

void paint_orbit(ImDrawList* painter, const Rect& r, Color32 accent, float time) {
    struct Ring {
        float diameter, strength, period;
        bool backward;
    };
    const float cx = r.min_x + 0.62f * r.width();
    const float cy = r.min_y + 0.48f * r.height();
    for (const Ring ring : {Ring{68, 1.0f, 8, false}, Ring{50, 0.75f, 8, true}, Ring{32, 0.55f, 5, false}}) {
        float turn = time / ring.period;
        // Keeps just the fraction of a turn, so the angle stays below 360 however long the program
        // runs. At time 10 with period 8, 1.25 turns become 90 degrees: a forward ring starts at
        // 225 and a backward one at 45.
        turn = (turn - std::floor(turn)) * 360.0f;
        const float start = (ring.backward ? -turn : turn) + 135.0f;
        std::vector<ImVec2> points;
        for (int k = 0; k <= 36; ++k) {
            // The 37 points cover 270 degrees, and the quarter left open is what makes the turning
            // visible.
            const float a = radians(start + 270.0f * float(k) / 36.0f);
            points.push_back(ImVec2(cx + std::cos(a) * ring.diameter / 2.0f, cy + std::sin(a) * ring.diameter / 2.0f));
        }
        polyline(painter, points, times(accent, 0.58f * ring.strength), 1.0f);
    }
}

// Each beam is a slanted line that sways sideways by 13 px while its tilt goes from 18 to 24
// degrees.
void paint_studio(ImDrawList* painter, const Rect& r, Color32 accent, float time) {
    struct Beam {
        float x, strength, phase;
    };
    const float h = r.height();
    const float middle = (r.min_y + r.max_y) / 2.0f;
    for (const Beam b : {Beam{0.07f, 1.0f, 0}, Beam{0.31f, 0.75f, 2}, Beam{0.57f, 0.56f, 4}, Beam{0.82f, 0.38f, 1}}) {
        const float c = scene_swing((b.phase + time) / 7.0f);
        const float cx = r.min_x + b.x * r.width() + 13.0f * c - 5.0f;
        const float g = std::tan(radians(18.0f + 6.0f * c));
        // The ends lie a full height above and below the middle, twice the rect's height in all,
        // so the blunt line ends stay outside the clip even as the beam tilts.
        const ImVec2 from = ImVec2(cx + g * h, middle - h);
        const ImVec2 to = ImVec2(cx - g * h, middle + h);
        painter->AddLine(from, to, times(accent, 0.3f * b.strength).word(), 10.0f);
        // The narrow, stronger stroke over the wide, faint one gives the beam a bright core with
        // softer edges.
        painter->AddLine(from, to, times(accent, 0.5f * b.strength).word(), 4.0f);
    }
}

void paint_aurora(ImDrawList* painter, const Rect& r, Color32 accent, float time) {
    const Color32 v = lerp_color(accent, hex(0x30D5C8), 0.48f);
    struct Ribbon {
        float x, strength, phase;
    };
    for (const Ribbon rb : {Ribbon{-0.08f, 1.0f, 0}, Ribbon{0.26f, 0.8f, 3}, Ribbon{0.61f, 0.58f, 5}}) {
        const float g = scene_swing((rb.phase + time) * 0.125f);
        // Swings between -12 and 8 degrees, so a ribbon leans first one way and then the other.
        const float slant = std::tan(radians(20.0f * g - 12.0f));
        const float l = slant * r.height() / 2.0f;
        const float m = r.min_x + rb.x * r.width() + 15.0f * g - 6.0f;
        const float e = 0.34f * r.width();
        std::vector<MeshVertex> vertices;
        // Three columns of a top and a bottom vertex. Just the middle column has colour, so
        // blending between the vertices fades the ribbon out to both sides.
        for (const float f : {0.0f, 0.5f, 1.0f}) {
            const Color32 c = f == 0.5f ? times(v, 0.55f * rb.strength) : kTransparent;
            vertices.push_back({m + f * e + l, r.min_y, c});
            vertices.push_back({m + f * e - l, r.max_y, c});
        }
        // Four triangles join the columns pairwise. Even numbers are top vertices and odd ones
        // bottom vertices, so the push order above must stay as it is.
        const std::uint32_t indices[] = {0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5};
        add_mesh(painter, vertices, indices);
    }
}

// The one scene without motion: a gradient of its own over the common backdrop, a grid of 18 by 14
// px, and a horizon at 45% of the height made of a wide faint line under a thin bright one.
void paint_horizon(ImDrawList* painter, const Rect& r, Color32 accent) {
    paint_gradient_rect(painter, r, 0.0f, 180.0f, hex(0x090B0F), hex(0x131A27));
    const Color32 across = times(accent, 0.26f);
    for (float y = r.min_y; y < r.max_y; y += 14.0f) painter->AddLine(ImVec2(r.min_x, y), ImVec2(r.max_x, y), across.word(), 1.0f);
    const Color32 down = times(accent, 0.22f);
    for (float x = r.min_x; x < r.max_x; x += 18.0f) painter->AddLine(ImVec2(x, r.min_y), ImVec2(x, r.max_y), down.word(), 1.0f);
    const float y = r.min_y + 0.45f * r.height();
    painter->AddLine(ImVec2(r.min_x, y), ImVec2(r.max_x, y), times(accent, 0.2f).word(), 4.0f);
    painter->AddLine(ImVec2(r.min_x, y), ImVec2(r.max_x, y), times(accent, 0.7f).word(), 1.0f);
}

void paint_spectrum(ImDrawList* painter, const Rect& r, Color32 accent, float time) {
    // The bars get at most 6 px: a width of 200 would allow 11 and is capped, while 104 gives 3.
    const float g = std::min((r.width() - 68.0f) / 12.0f, 6.0f);
    // At a width of 68 or less no bar fits. Written as a negation, the test also turns away NaN.
    if (!(g > 0.0f)) return;
    const float middle = (r.min_y + r.max_y) / 2.0f;
    for (int k = 0; k < 12; ++k) {
        // Spreads the bars so that the first begins 12 px from the left edge and the last ends 12
        // px from the right one, whatever the bar width.
        const float cx = r.min_x + 12.0f + float(k) * (r.width() - 24.0f - g) / 11.0f + g / 2.0f;
        // Every third bar is tall and the remaining fourth ones are medium. Bar 12 fits both rules
        // and is tall because three is tested first.
        const float factor = (k + 1) % 3 == 0 ? 0.72f : ((k + 1) % 4 == 0 ? 0.54f : 0.4f);
        // Each bar runs 0.09 s ahead of the one to its left, so the swell seems to travel across
        // the row.
        const float s = scene_swing((0.09f * float(k) + time) / 2.8f);
        const float h = (0.48f + 0.52f * s) * factor * r.height();
        fill(painter, Rect{cx - g / 2.0f, middle - h / 2.0f, cx + g / 2.0f, middle + h / 2.0f},
             times(accent, 0.55f + 0.45f * s), std::round(g / 2.0f));
    }
}

}  // namespace

float scene_swing(float x) {
    // std::fmod keeps the sign of x, hence the correction below: -0.5 becomes 1.5 and folds to
    // 0.5, just as 1.5 itself does.
    float s = std::fmod(x, 2.0f);
    if (s < 0.0f) s += 2.0f;
    s = s < 1.0f ? s : 2.0f - s;
    return ease_in_out(s);
}

std::array<float, 90> waveform_preview_peaks() {
    std::array<float, 90> peaks{};
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const float b = float(k) / 90.0f;
        // The first factor rises from 0.5 at the start to 1 in the middle. The two sine weights
        // add up to 1, so a peak stays within 0 to 1; at k = 45 it is about 0.49.
        peaks[k] = (1.0f - std::fabs(b - 0.5f)) * (0.4f * std::fabs(std::sin(5.0f * b)) + 0.6f * std::fabs(std::sin(18.0f * b)));
    }
    return peaks;
}

// A dark accent would hardly show on the dark preview, so the played part turns white and loses
// its gradient. An end colour is set only where a gradient is wanted.
WaveformColors waveform_preview_colors(const Theme& theme, std::string_view waveform_color) {
    WaveformColors c;
    const bool dark = is_dark_rgb(theme.accent_rgb);
    c.played = dark ? opaque(kWhite) : theme.accent;
    if (theme.accent_gradient && !dark) c.played_end = theme.partner;
    if (waveform_color == "category") {
        c.unplayed = scale_brightness(theme.contrast, color_with_alpha(Rgb{0xFF, 0x45, 0x3A}, 0.8f));
    } else if (waveform_color == "rainbow") {
        c.unplayed = color_with_alpha(Rgb{0x5E, 0xEB, 0xFF}, 0.8f);
        c.unplayed_end = color_with_alpha(Rgb{0xEC, 0x48, 0x99}, 0.8f);
    } else if (waveform_color == "accent" && !dark) {
        c.unplayed = scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.7f));
        if (theme.accent_gradient) c.unplayed_end = scale_brightness(theme.contrast, color_with_alpha(theme.partner_rgb, 0.7f));
    } else {
        // Also catches "accent" when the accent is dark, so the rest of the wave stays visible as
        // grey.
        c.unplayed = Color32{120, 120, 120, 120};
    }
    return c;
}

// Paints the outer tone with a panel of the inner tone set 10 px into it. Any value other than the
// two tested, "true-black" included, keeps the starting colours.
void paint_surface_swatch(const Theme& theme, ImDrawList* painter, const Rect& rect, std::string_view value) {
    std::uint32_t outer = 0x08090b, inner = 0x14181c;
    if (value == "midnight") {
        outer = 0x080b12;
        inner = 0x141a24;
    } else if (value == "dark-gray") {
        outer = 0x111316;
        inner = 0x1d2126;
    }
    fill(painter, rect, scale_brightness(theme.contrast, hex(outer)));
    fill(painter, grow_rect(rect, -10.0f), scale_brightness(theme.contrast, hex(inner)), 5.0f);
}

void paint_palette_preview(ImDrawList* painter, const Rect& rect, std::string_view value) {
    const auto gradient = parse_linear_gradient(value == "none" ? kNonePalette : value);
    if (!gradient) return;
    paint_linear_gradient(painter, rect, gradient->angle, gradient->stops);
}

void paint_layout_preview(const Theme& theme, ImDrawList* painter, const Rect& rect, std::string_view value) {
    const float r = theme.roundness;
    paint_gradient_rect(painter, rect, 0.0f, 160.0f, scale_brightness(theme.contrast, hex(0x282C3C)), theme.surface0);
    const bool floating = value == "floating";
    // The margin is what separates the two layouts: at 0 the same formulas put the panels edge to
    // edge. In a floating rect 112 wide, the sidebar covers 6 to 30 and the main panel 36 to 106.
    const float m = floating ? 6.0f : 0.0f;
    const float panel_radius = floating ? std::min(std::max(8.0f * r, 0.0f), 60.0f) : 0.0f;
    const Rect sidebar{rect.min_x + m, rect.min_y + m, rect.min_x + m + 0.24f * (rect.width() - 2.0f * m), rect.max_y - m};
    const Rect main{sidebar.max_x + m, rect.min_y + m, rect.max_x - m, rect.max_y - m};
    for (const auto& [panel, alpha] : {std::pair{sidebar, 0.10f}, std::pair{main, 0.08f}}) {
        // Has to come before the fill, or the shadow would darken the panel it belongs to.
        if (floating) paint_shadow(painter, panel, panel_radius, 3.0f, 10.0f, 0.0f, Color32{0, 0, 0, 89});
        fill(painter, panel, color_with_alpha(kWhite, alpha), panel_radius);
        outline(painter, panel, color_with_alpha(kWhite, 0.08f), panel_radius);
    }
    // The 20 px are two margins of 6 and two gaps of 4; a main panel 70 wide gets cards of about
    // 16.7.
    const float card_w = (main.width() - 20.0f) / 3.0f;
    const float card_radius = std::round(std::min(std::max(4.0f * r, 0.0f), 60.0f));
    for (int k = 0; k < 3; ++k) {
        const float x = main.min_x + 6.0f + float(k) * (card_w + 4.0f);
        fill(painter, Rect{x, main.min_y + 18.0f, x + card_w, main.max_y - 8.0f}, color_with_alpha(kWhite, 0.07f), card_radius);
    }
}

void paint_card_art_preview(const Theme& theme, bool category_colors, ImDrawList* painter, const Rect& rect,
                            std::string_view value) {
    fill(painter, rect, color_with_alpha(kWhite, 0.2f));
    static constexpr std::string_view kNames[] = {"Cinematic", "UI / Digital", "Foley"};
    static constexpr float kBars[] = {0.4f, 0.8f, 0.55f, 0.95f, 0.5f, 0.3f};
    const float w = (rect.width() - 24.0f) / 3.0f;
    const float radius = std::min(std::max(6.0f * theme.roundness, 0.0f), 60.0f);
    for (int j = 0; j < 3; ++j) {
        const float left = rect.min_x + 8.0f + float(j) * (w + 4.0f);
        const Rect card{left, rect.min_y + 8.0f, left + w, rect.max_y - 8.0f};
        // The name and number of each sample are fixed, so what changes between the pictures comes
        // from the mode, the theme and the category switch.
        const auto colors = card_colors(theme.contrast, theme.accent_rgb, value, kNames[j], 23757 + 7919 * j, category_colors);
        if (colors) {
            paint_gradient_rect(painter, card, radius, 160.0f, fade_color_if(true, colors->tint, 1.4f),
                                fade_color_if(true, colors->glow, 1.3f));
        } else {
            // A mode that gives no colours for the card shows as a plain, faint panel.
            fill(painter, card, color_with_alpha(kWhite, 0.05f), radius);
        }
        const float middle = (card.min_y + card.max_y) / 2.0f;
        for (int i = 0; i < 6; ++i) {
            // Six bars over five equal steps, with the outer two centred 5 px from the card's
            // edges.
            const float x = card.min_x + 5.0f + float(i) * (card.width() - 10.0f) / 5.0f;
            const float h = kBars[i] * card.height() * 0.55f;
            fill(painter, Rect{x - 0.75f, middle - h / 2.0f, x + 0.75f, middle + h / 2.0f}, color_with_alpha(kWhite, 0.65f), 1.0f);
        }
    }
}

void paint_waveform_preview(const Theme& theme, std::string_view waveform_color, ImDrawList* painter, const Rect& rect,
                            std::string_view value) {
    fill(painter, rect, Color32{0, 0, 0, 0x33});
    const auto peaks = waveform_preview_peaks();
    // The style comes from the card's own value but the colours from the current colour setting,
    // so all style cards share one colouring and differ only in shape.
    WaveformView view;
    view.colors = waveform_preview_colors(theme, waveform_color);
    view.style = value;
    view.peaks = peaks;
    view.progress = 0.35f;
    view.bar_width = 2.0f;
    view.gap = 1.5f;
    paint_waveform(painter, Rect{rect.min_x + 10.0f, rect.min_y + 8.0f, rect.max_x - 10.0f, rect.max_y - 8.0f}, view);
}

void paint_scene_preview(const Theme& theme, float time, ImDrawList* painter, const Rect& rect, std::string_view value) {
    if (!rect.has_area()) return;
    // Several scenes draw past the rect on purpose, so the clip must be in place before any of
    // them runs.
    ClipTo clip(painter, rect);
    paint_gradient_rect(painter, rect, 0.0f, 145.0f, hex(0x0A0C10), hex(0x141822));
    const Color32 a = theme.accent;
    if (value == "waves") paint_waves(painter, rect, a, time);
    else if (value == "studio") paint_studio(painter, rect, a, time);
    else if (value == "aurora") paint_aurora(painter, rect, a, time);
    else if (value == "horizon") paint_horizon(painter, rect, a);
    else if (value == "spectrum") paint_spectrum(painter, rect, a, time);
    else paint_orbit(painter, rect, a, time);
}

}  // namespace nb
