#include "app/pages/converter/converter_parts.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shapes.h"

namespace nb::converter {

namespace {

constexpr float kSmallButtonHeight = 28.0f;
constexpr float kPillHeight = 20.0f;
constexpr float kPi = 3.14159265f;
constexpr double kCheckDrawIn = 0.4;
constexpr double kSweepPeriod = 1.25;
constexpr float kSweepSegment = 0.35f;  // of the track's width
constexpr float kDash = 5.0f;
constexpr float kDashGap = 4.0f;


}  // namespace

PlacedButton button_at_right(Ui& ui, const ButtonSpec& desc, float right, float cy, std::string_view id) {
    ButtonSpec s = desc;
    s.small = true;
    const float w = pill_button_width(ui, s);
    const Rect r = rect_from(right - w, cy - kSmallButtonHeight / 2, right, cy + kSmallButtonHeight / 2);
    const Response resp = interact(ui, scoped_id(id), r, Sense::Click);
    paint_pill_button(ui, s, r, resp);
    if (resp.hovered && s.tooltip) attach_tooltip(ui, resp, *s.tooltip);
    return PlacedButton{r, s.enabled && !s.busy && resp.clicked_or_activated()};
}

float radius_for(const Theme& theme, float base, float cap) {
    return std::round(std::min(cap, std::clamp(base * theme.roundness, 0.0f, 60.0f)));
}

Rect paint_count_pill(Ui& ui, float left, float cy, std::string_view text, float pad, float min_width) {
    const TextFont font = semibold(11.0f);
    const float tw = kit::text_width(ui, text, font);
    const Rect r = rect_from(left, cy - kPillHeight / 2, left + std::max(tw + pad, min_width), cy + kPillHeight / 2);
    const float radius = radius_for(ui.theme, 10.0f, 10.0f);
    kit::fill_rect(ui, r, radius, kit::white(0.06f));
    kit::stroke_rect_inside(ui, r, radius, kit::white(0.05f));
    kit::paint_text_line(ui, center_x(r) - tw / 2, cy, text, font, ui.theme.text3, tw + 1.0f);
    return r;
}

void paint_icon_tile(Ui& ui, const Rect& rect, Icon icon, float icon_size) {
    const Theme& t = ui.theme;
    const float radius = std::min(std::clamp(9.0f * t.roundness, 0.0f, 60.0f), rect.height() / 2);
    const bool dark = kit::accent_is_dark(ui);
    if (dark) {
        kit::fill_rect(ui, rect, radius, kit::white(0.9f));
    } else {
        paint_accent_fill(ui.painter(), t, rect, radius, 1.0f);
    }
    kit::stroke_rect_inside(ui, rect, radius, kit::white(0.12f));
    kit::paint_icon_at(ui, rect, icon, icon_size, dark ? t.surface0 : kit::white(1.0f));
}

void paint_check_mark(Ui& ui, float cx, float cy, double seconds_since) {
    const float f = float(std::clamp(seconds_since / kCheckDrawIn, 0.0, 1.0));
    if (f < 1.0f) ui.gui.request_repaint();
    const Color32 green = scale_brightness(ui.theme.contrast, Color32{0x30, 0xD1, 0x58, 0xFF});
    const ImVec2 a = ImVec2(cx - 5.0f, cy + 0.5f), b = ImVec2(cx - 1.5f, cy + 4.0f), c = ImVec2(cx + 5.5f, cy - 4.0f);
    const float first = 0.35f;  // the short stroke's share of the drawing
    ImDrawList* p = ui.painter();
    if (f <= first) {
        const float k = f / first;
        p->AddLine(a, ImVec2(a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k), green.word(), 2.0f);
        return;
    }
    const float k = (f - first) / (1.0f - first);
    const ImVec2 points[3] = {a, b, ImVec2(b.x + (c.x - b.x) * k, b.y + (c.y - b.y) * k)};
    p->AddPolyline(points, 3, green.word(), ImDrawFlags_None, 2.0f);
}

void paint_progress_bar(Ui& ui, const Rect& rect, float fraction) {
    const float r = rect.height() / 2;
    kit::fill_rect(ui, rect, r, kit::white(0.08f));
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    if (f <= 0.0f) return;
    const Rect fill = rect_from(rect.min_x, rect.min_y, rect.min_x + rect.width() * f, rect.max_y);
    paint_accent_fill(ui.painter(), ui.theme, fill, r, 1.0f);
}

void paint_indeterminate_progress(Ui& ui, const Rect& rect) {
    ui.gui.request_repaint();
    const float r = rect.height() / 2;
    kit::fill_rect(ui, rect, r, kit::white(0.08f));
    const double phase = std::fmod(ui.gui.time, kSweepPeriod) / kSweepPeriod;
    const float e = ease_sweep(float(phase));
    const float seg = rect.width() * kSweepSegment;
    const float x0 = rect.min_x - seg + (rect.width() + seg) * e;
    const Rect s = rect_from(std::max(x0, rect.min_x), rect.min_y, std::min(x0 + seg, rect.max_x), rect.max_y);
    if (s.has_area()) paint_accent_fill(ui.painter(), ui.theme, s, r, 1.0f);
}

void paint_dashed_rounded_rect(Ui& ui, const Rect& rect, float radius, Color32 color) {
    std::vector<Point> outline;
    rounded_rect_outline(grow_rect(rect, -0.5f), radius, outline);
    if (outline.size() < 2) return;
    outline.push_back(outline.front());
    ImDrawList* p = ui.painter();
    bool drawing = true;
    float left = kDash;
    for (std::size_t i = 1; i < outline.size(); ++i) {
        Point a = outline[i - 1];
        const Point b = outline[i];
        float seg = std::hypot(b.x - a.x, b.y - a.y);
        while (seg > 0.0f) {
            const float step = std::min(seg, left);
            const float k = step / seg;
            const Point m{a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k};
            if (drawing) p->AddLine(ImVec2(a.x, a.y), ImVec2(m.x, m.y), color.word(), 1.0f);
            a = m;
            seg -= step;
            left -= step;
            if (left <= 0.0f) {
                drawing = !drawing;
                left = drawing ? kDash : kDashGap;
            }
        }
    }
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Color32 error_text_color(const Theme& theme) {
    return scale_brightness(theme.contrast, opaque(kDangerText));
}

}  // namespace nb::converter
