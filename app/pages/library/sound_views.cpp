#include "app/pages/library/sound_views.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/text.h"

namespace nb {

void draw_sound_views(App& app, Ui& ui, const Rect& area) {
    if (!area.has_area()) return;
    constexpr float kRowHeight = 52.0f;
    app.grid_columns = 1;
    ImGui::SetCursorScreenPos(ImVec2(area.min_x, area.min_y));
    ImGui::BeginChild("library-rows", ImVec2(area.width(), area.height()), false, ImGuiWindowFlags_NoBackground);
    const float origin_y = ImGui::GetCursorScreenPos().y;
    const float scroll = ImGui::GetScrollY();
    const std::size_t n = app.sounds.size();
    ImGui::Dummy(ImVec2(area.width(), float(n) * kRowHeight));
    const std::size_t first = std::size_t(std::max(0.0f, std::floor(scroll / kRowHeight)));
    const std::size_t end = std::min(n, std::size_t(std::ceil((scroll + area.height()) / kRowHeight)) + 1);
    for (std::size_t i = first; i < end; ++i) {
        const float y = origin_y + float(i) * kRowHeight + kRowHeight / 2;
        paint_text_line(ui.gui, ui.painter(), area.min_x + 20, y, app.sounds[i].name, semibold(13.5f), app.theme.text,
                        area.width() - 40);
    }
    ImGui::EndChild();
}

}  // namespace nb
