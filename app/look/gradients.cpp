/*
 * Parses the text of a CSS linear gradient into an angle and stops, and paints gradients in two
 * ways. A rectangle gets a strip of quads laid across the gradient line, larger than the rectangle
 * and clipped to it. Any other shape is first filled in white and then recoloured vertex by
 * vertex. Both ways use the same line through the centre, with a length that depends on the angle
 * and the size.
 */
#include "app/look/gradients.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "app/look/theme.h"

namespace nb {

namespace {

constexpr std::string_view kPrefix = "linear-gradient(";

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number as written in the palette texts ("135", "-45.5", "+30").
std::optional<float> parse_number(std::string_view s) {
    // std::from_chars does not accept a leading plus, so it is removed here. A second sign is
    // refused, since "+-5" would otherwise be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be used up: "12px" stops after the 12 and gives none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one, so the result has at
// least one element and parts[0] can be read.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::optional<GradientStop> parse_stop(std::string_view part) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < part.size();) {
        while (i < part.size() && is_space(part[i])) ++i;
        std::size_t j = i;
        while (j < part.size() && !is_space(part[j])) ++j;
        if (j > i) words.push_back(part.substr(i, j - i));
        i = j;
    }
    if (words.size() < 2) return std::nullopt;
    const auto rgb = parse_hex_color(words[0]);
    // Words hold at least one character, so back() has something to read.
    if (!rgb || words[1].back() != '%') return std::nullopt;
    const auto percent = parse_number(words[1].substr(0, words[1].size() - 1));
    if (!percent) return std::nullopt;
    // "#112240 40% 60%" becomes a stop at 0.4, the third word being ignored. Percentages outside 0
    // to 100 are kept as they are.
    return GradientStop{*percent / 100.0f, opaque(*rgb)};
}

Color32 faded(Color32 c, float f) { return fade_color_if(true, c, f); }

}  // namespace

std::optional<GradientStop> next_gradient_stop(std::span<const std::string_view> parts, std::size_t* next) {
    while (*next < parts.size()) {
        // The index moves on before the part is parsed, so a part that fails is not read again and
        // the loop comes to an end.
        const std::string_view part = parts[(*next)++];
        if (auto stop = parse_stop(part)) return stop;
    }
    return std::nullopt;
}

std::optional<LinearGradient> parse_linear_gradient(std::string_view text) {
    text = trim(text);
    if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    if (text.empty() || text.back() != ')') return std::nullopt;
    text.remove_suffix(1);
    const std::vector<std::string_view> parts = split(text, ',');
    const std::string_view first = trim(parts[0]);
    // The length is tested first because size() - 3 would wrap around for a shorter text and make
    // substr throw.
    if (first.size() < 3 || first.substr(first.size() - 3) != "deg") return std::nullopt;
    const auto angle = parse_number(trim(first.substr(0, first.size() - 3)));
    if (!angle) return std::nullopt;
    LinearGradient gradient;
    gradient.angle = *angle;
    const std::span<const std::string_view> rest(parts.data() + 1, parts.size() - 1);
    std::size_t next = 0;
    while (auto stop = next_gradient_stop(rest, &next)) gradient.stops.push_back(*stop);
    if (gradient.stops.size() < 2) return std::nullopt;
    return gradient;
}

float gradient_position(const Rect& bounds, float angle_deg, float x, float y) {
    const float a = angle_deg * std::numbers::pi_v<float> / 180.0f;
    const float w = bounds.width(), h = bounds.height();
    const float cx = (bounds.min_x + bounds.max_x) * 0.5f, cy = (bounds.min_y + bounds.max_y) * 0.5f;
    // The length at which opposite corners land on 0 and 1: at 90 degrees a 200 by 100 rectangle
    // gives 200, at 45 degrees a 100 by 100 one about 141. The minimum of 1 avoids dividing by
    // zero for an empty rectangle.
    const float length = std::max(h * std::fabs(std::cos(a)) + w * std::fabs(std::sin(a)), 1.0f);
    // The cosine is subtracted because y grows downwards while an angle of 0 points up. At 90
    // degrees and a width of 200, the left edge gives -100 / 200 + 0.5 = 0.
    const float t = ((x - cx) * std::sin(a) - (y - cy) * std::cos(a)) / length + 0.5f;
    return std::clamp(t, 0.0f, 1.0f);
}

GradientMesh linear_gradient_mesh(const Rect& rect, float angle_deg, std::span<const GradientStop> stops) {
    GradientMesh mesh;
    if (stops.size() < 2) return mesh;
    const float a = angle_deg * std::numbers::pi_v<float> / 180.0f;
    const float w = rect.width(), h = rect.height();
    const float cx = (rect.min_x + rect.max_x) * 0.5f, cy = (rect.min_y + rect.max_y) * 0.5f;
    const float dx = std::sin(a), dy = -std::cos(a);  // along the line
    const float nx = std::cos(a), ny = std::sin(a);   // across it
    const float m = std::fabs(h * std::cos(a)) + std::fabs(w * std::sin(a));
    // A corner is at most about 0.71 times the longer side away from the centre, so twice that
    // side covers the rectangle at every angle.
    const float half = 2.0f * std::max(w, h);
    // Position 0.5 is the centre, and 0 and 1 lie half a line length to either side of it.
    auto pair = [&](float position, Color32 color) {
        const float px = cx + (position - 0.5f) * m * dx, py = cy + (position - 0.5f) * m * dy;
        mesh.vertices.push_back({px - half * nx, py - half * ny, color});
        mesh.vertices.push_back({px + half * nx, py + half * ny, color});
    };
    // The outer pairs repeat the end colours, which fills the rectangle where the first stop lies
    // after 0 or the last one before 1.
    pair(-1.0f, stops.front().color);
    for (const GradientStop& s : stops) pair(s.position, s.color);
    pair(2.0f, stops.back().color);
    // Pairs start at even indices. Two stops make four pairs, so 8 vertices, three quads and 18
    // indices.
    for (std::uint32_t q = 0; q + 3 < mesh.vertices.size(); q += 2)
        mesh.indices.insert(mesh.indices.end(), {q, q + 1, q + 2, q + 1, q + 2, q + 3});
    return mesh;
}

void paint_linear_gradient(ImDrawList* painter, const Rect& rect, float angle_deg,
                           std::span<const GradientStop> stops) {
    if (!painter || stops.size() < 2 || !rect.has_area()) return;
    const GradientMesh mesh = linear_gradient_mesh(rect, angle_deg, stops);
    // Passing true intersects with the clip already set, so the oversized strip stays inside both
    // the rectangle and the surrounding area.
    painter->PushClipRect(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), true);
    add_mesh(painter, mesh.vertices, mesh.indices);
    painter->PopClipRect();
}

void paint_gradient_shape(ImDrawList* painter, float pixels_per_point,
                          const std::function<void(ImDrawList*)>& fill_white, const Rect& bounds, float angle_deg,
                          Color32 c0, Color32 c1) {
    if (!painter) return;
    // Only vertices from here on are recoloured; what the painter already held keeps its colours.
    const int first = painter->VtxBuffer.Size;
    // The toolkit feathers edges over one unit; one physical pixel is 1 / ppp of them.
    const float fringe = painter->_FringeScale;
    // At 2 pixels per point the fringe is 0.5. The old value is restored right after the fill, so
    // later shapes are feathered as before.
    if (pixels_per_point > 0.0f) painter->_FringeScale = 1.0f / pixels_per_point;
    fill_white(painter);
    painter->_FringeScale = fringe;
    for (int i = first; i < painter->VtxBuffer.Size; ++i) {
        ImDrawVert& v = painter->VtxBuffer[i];
        const float t = gradient_position(bounds, angle_deg, v.pos.x, v.pos.y);
        // The white fill's alpha tells how much of the shape a vertex covers: 255 inside gives 1,
        // and 0 at the outer rim keeps that vertex transparent. This is why fill_white has to draw
        // in opaque white.
        const float coverage = float(v.col >> IM_COL32_A_SHIFT) / 255.0f;
        v.col = faded(lerp_color(c0, c1, t), coverage).word();
    }
}

}  // namespace nb
