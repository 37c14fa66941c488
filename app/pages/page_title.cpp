/*
 * Paints the title text that page_title gives for the app's state at a fixed offset inside the
 * area, straight into the draw list, so it takes no room in the layout.
 */
#include "app/pages/page_title.h"

#include <imgui.h>

#include "app/shell/frame.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {
constexpr float kTitleSize = 28.0f;
constexpr float kTitleLeft = 32.0f;
constexpr float kTitleTop = 28.0f;
}  // namespace

void draw_page_title(App& app, Ui& ui, const Rect& area) {
    ImFont* font = ui.gui.fonts.font(gui::FontFamily::Bold, kTitleSize);
    // Without the bold face the page goes without a title.
    if (!font) return;
    const std::string title = page_title(app);
    ui.painter()->AddText(font, kTitleSize, ImVec2(area.min_x + kTitleLeft, area.min_y + kTitleTop),
                                        app.theme.text.word(), title.c_str());
}

}  // namespace nb
