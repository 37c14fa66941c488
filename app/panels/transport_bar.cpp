#include "app/panels/transport_bar.h"

#include <imgui.h>

#include "platform/gui/gui_context.h"

namespace nb {

namespace {
constexpr float kNameSize = 13.0f;
constexpr float kNameLeft = 20.0f;
}  // namespace

void draw_transport_bar(App& app, Ui& ui, const Rect& rect, bool /*at_top*/) {
    ImDrawList* painter = ui.painter();
    painter->AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), app.theme.surface2.word());
    ImFont* font = ui.gui.fonts.font(gui::FontFamily::Medium, kNameSize);
    if (!font || !app.current) return;
    painter->AddText(font, kNameSize, ImVec2(rect.min_x + kNameLeft, (rect.min_y + rect.max_y - kNameSize) * 0.5f),
                     app.theme.text.word(), app.current->name.c_str());
}

}  // namespace nb
