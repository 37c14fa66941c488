#pragma once
// The borderless windows that the page, the sidebar and the transport bar are
// drawn into, and the page transition applied to what a window drew.
#include <imgui.h>

#include "app/layout/page_layout.h"
#include "app/model/app_parts.h"

struct ImGuiWindow;

namespace nb {

// Begins a window without decoration, background or padding over `rect`,
// kept behind windows that open later (menus, panels, dialogs). Always pair
// with end_area_window.
ImGuiWindow* begin_area_window(const char* id, const Rect& rect, ImGuiWindowFlags extra_flags = 0);
void end_area_window();

// Multiplies the opacity of what `window` drew from its vertex
// `first_vertex` on, and of everything the child windows inside it (scroll
// areas) drew this frame, by `opacity`, and moves it by (dx, dy). Clip
// rectangles stay where they are.
void fade_and_move_window(ImGuiWindow* window, int first_vertex, float opacity, float dx, float dy);

// The vertices of a draw list from `first` on: moved by (dx, dy) and their
// premultiplied colours multiplied by `opacity`.
void fade_and_move_vertices(ImDrawList& list, int first, float opacity, float dx, float dy);

}  // namespace nb
