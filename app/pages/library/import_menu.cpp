#include "app/pages/library/import_menu.h"

#include <imgui.h>

#include "app/kit/draw.h"
#include "app/kit/menus.h"
#include "app/pages/library/library_toolbar.h"

namespace nb {

namespace {
constexpr float kContentInset = 12.0f;
constexpr float kRowGap = 2.0f;
constexpr float kHintSize = 11.0f;
constexpr float kHintTextLeft = 28.0f;
constexpr float kHintIconLeft = 9.0f;
constexpr float kHintIconSize = 12.0f;
constexpr float kHintIconRoom = 38.0f;
constexpr float kHintPad = 8.0f;
constexpr float kHintLineHeight = 17.05f;
}  // namespace

ImportMenuOutputs show_import_menu_items(App& app, Ui& ui, float width) {
    ImportMenuOutputs out;
    // The link entry belongs to the import of links; until it is there the
    // link mode shows nothing but can be closed.
    if (app.import_links_mode) return out;
    if (menu_action_row(ui, scoped_id("import-files"), Icon::Folder, "Add audio files\u2026", "MP3 files from your Mac")
            .clicked_or_activated())
        out.pick_files = true;
    allocate(ui, 1.0f, kRowGap);
    if (menu_action_row(ui, scoped_id("import-link"), Icon::Link, "Import from link\u2026", "Paste a YouTube link")
            .clicked_or_activated())
        app.import_links_mode = true;
    menu_separator(ui);
    const Theme& t = ui.theme;
    const float strip = width - kContentInset;
    const TextLayout hint = layout_wrapped_text(ui.gui.fonts, "You can also drop files anywhere in the window.",
                                                proportional(kHintSize), t.text4, strip - kHintIconRoom, kHintLineHeight);
    const Rect r = allocate(ui, strip, hint.height + kHintPad);
    kit::paint_icon_at(ui, rect_from(r.min_x + kHintIconLeft, r.min_y + 1, r.min_x + kHintIconLeft + 13, r.min_y + 14),
                       Icon::Download, kHintIconSize, t.text4);
    paint_text_layout(ui.gui, ui.painter(), hint, r.min_x + kHintTextLeft, r.min_y);
    return out;
}

}  // namespace nb
