/*
 * Opens menus and other popups as borderless ImGui windows that draw their own shadow, fill and
 * border. Whether a popup is open is held by the Ui's input state under its id; the functions here
 * ask that state and pass changes on to it. The two begin functions choose a position from the
 * window's last known size and share one routine that opens the window and paints its frame. The
 * caller adds the contents after a begin that returned true, and then calls end_popup.
 */
#include "app/kit/popup.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/kit/draw.h"
#include "app/look/theme.h"

namespace nb {

namespace {

constexpr float kMenuMargin = 6.0f;
constexpr float kMenuRadius = 14.0f;
constexpr Rgb kMenuFill{0x18, 0x1B, 0x22};
constexpr float kMenuFillAlpha = 0.97f;
constexpr float kMenuStrokeAlpha = 0.1f;
constexpr float kMenuShadowDy = 24.0f;
constexpr float kMenuShadowBlur = 64.0f;
constexpr std::uint8_t kMenuShadowAlpha = 128;
// Between the control and the popup it opens.
constexpr float kAnchorGap = 4.0f;
// Must equal the number of PushStyleVar calls in begin_layer; both places that pop rely on it.
constexpr int kPopupStyleVars = 4;

// The same id must always give the same name, since the window's last size is looked up by it. The
// name takes 24 characters, for id 42 "##popup-000000000000002a", and so fits the buffer.
std::string window_name(WidgetId id) {
    char name[40];
    std::snprintf(name, sizeof name, "##popup-%016llx", static_cast<unsigned long long>(id));
    return name;
}

// On true the window and its style variables stay open until end_popup. On false both are already
// closed, so end_popup must not be called.
bool begin_layer(Ui& ui, WidgetId id, float x, float y, float min_width, const MenuFrame& frame) {
    if (!ui.input().popup_open(id)) return false;
    ImGui::SetNextWindowPos(ImVec2(std::round(x), std::round(y)));
    // min_width is meant for the contents, so both margins are added: 180 with a margin of 6 gives
    // a window at least 192 wide.
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width + 2 * frame.inner_margin, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.inner_margin, frame.inner_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav;
    ImGui::Begin(window_name(id).c_str(), nullptr, kFlags);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const Rect r = rect_from(window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                             window->Pos.y + window->Size.y);
    // Asked only after Begin, when the window's actual rectangle is known. On refusal the window
    // still needs its End, and the styles their pop.
    if (!ui.input().keep_popup(id, to_area(r))) {
        ImGui::End();
        ImGui::PopStyleVar(kPopupStyleVars);
        return false;
    }
    // Drawn in the order of the frame, above the page and the layers drawn before.
    ImGui::BringWindowToDisplayFront(window);
    ImDrawList* dl = window->DrawList;
    // The shadow reaches well past the window: lift the window's clip for it.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The false replaces the current clip instead of intersecting with it. On a 1920 wide display
    // the range runs from -1920 to 3840.
    dl->PushClipRect(ImVec2(-display.x, -display.y), ImVec2(2 * display.x, 2 * display.y), false);
    paint_shadow(ui.painter(), r, frame.corner_radius, frame.shadow_dy, frame.shadow_blur, frame.shadow_spread, frame.shadow);
    dl->PopClipRect();
    kit::fill_rect(ui, r, frame.corner_radius, frame.fill);
    kit::stroke_rect_inside(ui, r, frame.corner_radius, frame.stroke, frame.stroke_width);
    return true;
}

}  // namespace

// Contrast scales only the fill; the border and shadow keep fixed colours. The radius is rounded
// to a whole number: a roundness of 0.75 gives 10.5 and so 11.
MenuFrame menu_frame(float contrast, float roundness) {
    MenuFrame f;
    f.inner_margin = kMenuMargin;
    f.outer_margin = 0.0f;
    f.corner_radius = std::round(std::clamp(roundness * kMenuRadius, 0.0f, kMaxCornerRadius));
    f.fill = scale_brightness(contrast, color_with_alpha(kMenuFill, kMenuFillAlpha));
    f.stroke_width = 1.0f;
    f.stroke = color_with_alpha(kWhite, kMenuStrokeAlpha);
    f.shadow_dx = 0.0f;
    f.shadow_dy = kMenuShadowDy;
    f.shadow_blur = kMenuShadowBlur;
    f.shadow_spread = 0.0f;
    f.shadow = Color32{0, 0, 0, kMenuShadowAlpha};
    return f;
}

bool popup_is_open(Ui& ui, WidgetId id) { return ui.input().popup_open(id); }
void open_popup(Ui& ui, WidgetId id, const Rect& anchor) { ui.input().open_popup(id, to_area(anchor)); }
void toggle_popup(Ui& ui, WidgetId id, const Rect& anchor) { ui.input().toggle_popup(id, to_area(anchor)); }
void close_popup(Ui& ui, WidgetId id) { ui.input().close_popup(id); }

// On a display 800 high, an anchor from 700 to 730 and a popup 300 high would end at 1034, so it
// goes above and starts at 396. If there is no room above either, it stays below. Before the
// window first exists no size is known, and it opens below unshifted.
bool begin_popup_below(Ui& ui, WidgetId id, const Rect& anchor, float min_width, const MenuFrame& frame) {
    if (!ui.input().popup_open(id)) return false;
    float x = anchor.min_x, y = anchor.max_y + kAnchorGap;
    // Flip above or shift left by last frame's size when the window would run out.
    if (ImGuiWindow* last = ImGui::FindWindowByName(window_name(id).c_str())) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        if (y + last->Size.y > display.y && anchor.min_y - kAnchorGap - last->Size.y >= 0.0f)
            y = anchor.min_y - kAnchorGap - last->Size.y;
        // When the popup is wider than the display, its left edge stays at 0 and the right side
        // runs out.
        if (x + last->Size.x > display.x) x = std::max(0.0f, display.x - last->Size.x);
    }
    return begin_layer(ui, id, x, y, min_width, frame);
}

// With no anchor to keep clear of, the popup is shifted instead of flipped: at y 700 with a height
// of 300 on a display 800 high it moves to 500.
bool begin_popup_at(Ui& ui, WidgetId id, float x, float y, float min_width, const MenuFrame& frame) {
    if (!ui.input().popup_open(id)) return false;
    if (ImGuiWindow* last = ImGui::FindWindowByName(window_name(id).c_str())) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        if (x + last->Size.x > display.x) x = std::max(0.0f, display.x - last->Size.x);
        if (y + last->Size.y > display.y) y = std::max(0.0f, display.y - last->Size.y);
    }
    return begin_layer(ui, id, x, y, min_width, frame);
}

// Call exactly once for each begin that returned true. The styles were pushed before Begin, so
// they are popped after End; until then the zero item spacing also applies to the contents.
void end_popup(Ui&) {
    ImGui::End();
    ImGui::PopStyleVar(kPopupStyleVars);
}

}  // namespace nb
