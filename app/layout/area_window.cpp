/*
 * Opens bare toolkit windows over a given rectangle and alters vertices that a window has already
 * drawn. The fade edits finished draw lists, so it has to run after the content is drawn and
 * before the frame is rendered. It walks the toolkit's window list and passes each matching draw
 * list to the vertex loop.
 */
#include "app/layout/area_window.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/look/theme.h"

namespace nb {

namespace {

constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoFocusOnAppearing;


}  // namespace

ImGuiWindow* begin_area_window(const char* id, const Rect& rect, ImGuiWindowFlags extra_flags) {
    ImGui::SetNextWindowPos(ImVec2(rect.min_x, rect.min_y));
    ImGui::SetNextWindowSize(ImVec2(std::max(rect.width(), 0.0f), std::max(rect.height(), 0.0f)));
    // The 1 by 1 minimum lets a thin area keep its size instead of growing to the style's minimum.
    // Begin stores padding and border in the window, so the styles can be popped at once and the
    // content sees the caller's values.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::Begin(id, nullptr, kAreaFlags | extra_flags);
    ImGui::PopStyleVar(3);
    return ImGui::GetCurrentWindow();
}

void end_area_window() { ImGui::End(); }

void fade_and_move_vertices(ImDrawList& list, int first, float opacity, float dx, float dy) {
    const bool fade = opacity < 1.0f;
    const bool move = dx != 0.0f || dy != 0.0f;
    if (!fade && !move) return;
    const float f = std::clamp(opacity, 0.0f, 1.0f);
    for (int i = std::max(first, 0); i < list.VtxBuffer.Size; ++i) {
        ImDrawVert& v = list.VtxBuffer.Data[i];
        v.pos.x += dx;
        v.pos.y += dy;
        if (fade) v.col = fade_color_if(true, Color32::from_word(v.col), f).word();
    }
}

void fade_and_move_window(ImGuiWindow* window, int first_vertex, float opacity, float dx, float dy) {
    if (!window || (opacity >= 1.0f && dx == 0.0f && dy == 0.0f)) return;
    // Children at any depth share the outermost window as their root, so one flat pass finds them;
    // `window` must itself be a root, or nothing matches.
    for (ImGuiWindow* w : GImGui->Windows) {
        // Child windows are begun anew each frame, so all they hold is this frame's.
        if (!w->Active || w->RootWindow != window || (w->Flags & ImGuiWindowFlags_Popup)) continue;
        fade_and_move_vertices(*w->DrawList, w == window ? first_vertex : 0, opacity, dx, dy);
    }
}

}  // namespace nb
