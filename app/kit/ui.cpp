#include "app/kit/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/kit/popup.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

// The tooltip: a small dark card beside the pointer.
constexpr float kTooltipFontSize = 12.0f;
constexpr float kTooltipPadX = 8.0f;
constexpr float kTooltipPadY = 5.0f;
constexpr float kTooltipOffsetX = 12.0f;
constexpr float kTooltipOffsetY = 18.0f;
constexpr float kTooltipMaxWidth = 320.0f;
constexpr float kTooltipRadius = 7.0f;

// For the window tests: the hover text shown, once per change, its line
// breaks written as "\n" so that it stays one line of the log.
void log_tooltip(const Ui& ui, const std::string& text) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    std::string line = "tooltip \"";
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else line += c;
    }
    line += "\"";
    static std::string last;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
}

}  // namespace

ImDrawList* Ui::painter() const { return ImGui::GetWindowDrawList(); }

WidgetId scoped_id(std::string_view name) {
    return ImGui::GetID(name.data(), name.data() + name.size());
}

Rect allocate(Ui&, float width, float height) {
    width = std::max(0.0f, width);
    height = std::max(0.0f, height);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The toolkit starts the next line at the whole pixel toward zero, which
    // above the top of the screen is the pixel below. A scrolled page would
    // then grow by a pixel for each place of a fractional height above the
    // screen, and its height, and where its end is, would change with how far
    // it is scrolled. The next line starts at the whole pixel above instead,
    // wherever it lies; on screen that is where the toolkit puts it.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float line_height = std::max(window->DC.CurrLineSize.y, height);  // after SameLine, the line's
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float max_before = window->DC.CursorMaxPos.y;
    ImGui::Dummy(ImVec2(width, height));
    if (!window->SkipItems) {
        const float next = std::floor(at.y + line_height + spacing);
        window->DC.CursorPos.y = next;
        window->DC.CursorMaxPos.y = std::max(max_before, next - spacing);
    }
    return rect_from(at.x, at.y, at.x + width, at.y + height);
}

float available_width() { return ImGui::GetContentRegionAvail().x; }

Response interact(Ui& ui, WidgetId id, const Rect& rect, Sense sense) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 cmin = painter->GetClipRectMin(), cmax = painter->GetClipRectMax();
    const bool layer_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    return ui.input().interact(id, to_area(rect), gui::Area{cmin.x, cmin.y, cmax.x, cmax.y}, sense, layer_hovered,
                               ImGui::GetCurrentWindow()->ID);
}

float animate(Ui& ui, WidgetId id, const char* sub, bool on, float base_seconds) {
    return ui.gui.animate_bool(id, sub, on, std::max(base_seconds * ui.theme.motion_speed, kMinAnimationTime));
}

void attach_tooltip(Ui& ui, const Response& response, std::string_view text) {
    if (auto wait = ui.input().want_tooltip(response, text); wait && *wait > 0.0) ui.gui.request_repaint_after(*wait);
}

void set_cursor(Ui& ui, gui::CursorShape shape) { ui.input().set_cursor(shape); }

void finish_kit_frame(Ui& ui) {
    const auto& tip = ui.input().tooltip();
    if (!tip) return;
    ImFont* font = ui.gui.fonts.font(gui::FontFamily::Proportional, kTooltipFontSize);
    if (!font) return;
    const std::string text = shown_text(ui.gui.fonts, tip->text, proportional(kTooltipFontSize));
    log_tooltip(ui, text);
    const ImVec2 text_size = font->CalcTextSizeA(kTooltipFontSize, FLT_MAX, kTooltipMaxWidth, text.c_str());
    const ImVec2 box(text_size.x + 2 * kTooltipPadX, text_size.y + 2 * kTooltipPadY);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    float x = tip->x + kTooltipOffsetX, y = tip->y + kTooltipOffsetY;
    if (x + box.x > display.x) x = std::max(0.0f, display.x - box.x);
    if (y + box.y > display.y) y = std::max(0.0f, tip->y - box.y - 4.0f);
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const float radius = std::round(std::clamp(ui.theme.roundness * kTooltipRadius, 0.0f, 60.0f));
    // The menus' fill and hairline.
    const MenuFrame look = menu_frame(ui.theme.contrast, ui.theme.roundness);
    painter->AddRectFilled(ImVec2(x, y), ImVec2(x + box.x, y + box.y), look.fill.word(), radius);
    painter->AddRect(ImVec2(x + 0.5f, y + 0.5f), ImVec2(x + box.x - 0.5f, y + box.y - 0.5f), look.stroke.word(), radius,
                     0, look.stroke_width);
    painter->AddText(font, kTooltipFontSize, ImVec2(x + kTooltipPadX, y + kTooltipPadY), ui.theme.text2.word(),
                     text.c_str(), nullptr, kTooltipMaxWidth);
}

gui::Area to_area(const Rect& r) { return gui::Area{r.min_x, r.min_y, r.max_x, r.max_y}; }
Rect to_rect(const gui::Area& a) { return rect_from(a.min_x, a.min_y, a.max_x, a.max_y); }

Rect rect_from(float min_x, float min_y, float max_x, float max_y) {
    Rect r;
    r.min_x = min_x;
    r.min_y = min_y;
    r.max_x = max_x;
    r.max_y = max_y;
    return r;
}

Rect rect_around(float cx, float cy, float width, float height) {
    return rect_from(cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2);
}

Rect intersect_rect(const Rect& a, const Rect& b) {
    return rect_from(std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
                     std::min(a.max_y, b.max_y));
}

Rect scale_rect(const Rect& r, float s) { return rect_around(center_x(r), center_y(r), r.width() * s, r.height() * s); }


float center_x(const Rect& r) { return (r.min_x + r.max_x) / 2; }
float center_y(const Rect& r) { return (r.min_y + r.max_y) / 2; }

}  // namespace nb
