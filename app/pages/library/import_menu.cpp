/*
 * Fills an already open popup with one of two views: two action rows with a drop hint, or a small
 * form for one link. app.import_links_mode picks the view, and choosing the link row sets it, so
 * the form appears from the next call on. No import starts here: choices travel back in
 * ImportMenuOutputs, made anew on each call, and the caller acts on them after drawing. The typed
 * link lives in the App, so it outlasts the frame.
 */
#include "app/pages/library/import_menu.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/kit/draw.h"
#include "app/kit/buttons.h"
#include "app/kit/inputs.h"
#include "app/kit/menus.h"
#include "app/paint/import_painters.h"
#include "app/pages/library/library_toolbar.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {
constexpr float kContentInset = 12.0f;
constexpr float kRowGap = 2.0f;
constexpr float kHintSize = 11.0f;
constexpr float kHintTextLeft = 28.0f;
constexpr float kHintIconLeft = 9.0f;
constexpr float kHintIconSize = 12.0f;
// The text starts 28 from the left, so taking 38 off the wrap width leaves 10 free at the right.
constexpr float kHintIconRoom = 38.0f;
constexpr float kHintPad = 8.0f;
constexpr float kHintLineHeight = 17.05f;
constexpr float kLinkHeaderHeight = 34.0f;
constexpr float kButtonGap = 6.0f;

// Names a control for scripted clicks ("click @import-link-submit").
void target(const Ui&, std::string_view name, const Rect& r) { gui::set_script_target(name, center_x(r), center_y(r)); }

// For the window tests: where the rows are, or the link typed so far; once per change.
void log_menu(const Ui& ui, const std::string& line) {
    gui::FrameLog& log = gui::FrameLog::instance();
    // Both views share this one `last`, so going from the form back to the rows logs the rows
    // again even if they have not moved.
    static std::string last;
    if (log.enabled() && line != last) log.frame_line(ui.gui.frame, last = line);
}

std::string box_text(const Rect& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f,%.0f,%.0f,%.0f", r.min_x, r.min_y, r.max_x, r.max_y);
    return text;
}

}  // namespace

// Sets `cancel` and `submitted` on a press and otherwise leaves them alone, so a link already
// submitted with Enter survives this call.
void show_import_link_buttons(Ui& ui, const std::string& text, bool& cancel, std::optional<std::string>& submitted) {
    ButtonSpec quit;
    quit.label = "Cancel";
    quit.kind = ButtonKind::Quiet;
    quit.small = true;
    ButtonSpec go;
    go.label = "Import";
    go.kind = ButtonKind::Primary;
    go.icon = Icon::Download;
    go.small = true;
    const std::string trimmed(trim_unicode_whitespace(text));
    go.enabled = !trimmed.empty();
    const float wc = pill_button_width(ui, quit), wi = pill_button_width(ui, go);
    // Pushes the pair to the right edge. With 240 available and buttons of 60 and 80, room is 240
    // - 146 = 94; a narrower area gives 0 and the pair starts at the left.
    const float room = std::max(ImGui::GetContentRegionAvail().x - (wc + wi + kButtonGap), 0.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Snaps the start to 1/32 of a pixel: 10.02 becomes 321/32 = 10.03125.
    const float x = at.x + std::round(room * 32.0f) / 32.0f;
    const float h = pill_button_height(quit);
    const Rect cancel_rect = rect_from(x, at.y, x + wc, at.y + h);
    const Rect import_rect = rect_from(cancel_rect.max_x + kButtonGap, at.y, cancel_rect.max_x + kButtonGap + wi, at.y + h);
    // The buttons sit at hand-made rects, so the space is reserved in one piece: the empty room on
    // the left plus both buttons.
    allocate(ui, import_rect.max_x - at.x, h);
    target(ui, "import-link-cancel", cancel_rect);
    target(ui, "import-link-submit", import_rect);
    if (paint_pill_button(ui, quit, cancel_rect, interact(ui, scoped_id("import-link-cancel"), cancel_rect, Sense::Click))
            .clicked_or_activated())
        cancel = true;
    // interact() is not told whether the button is enabled, so go.enabled is tested too; without
    // it a press could submit blank text.
    if (paint_pill_button(ui, go, import_rect, interact(ui, scoped_id("import-link-submit"), import_rect, Sense::Click))
            .clicked_or_activated() &&
        go.enabled)
        submitted = trimmed;
}

void show_import_link_panel(Ui& ui, float width, std::string& text, std::optional<std::string>& submitted,
                            bool& cancel) {
    const Theme& t = ui.theme;
    const float a = width - kContentInset * 2;
    const Rect strip = allocate(ui, a, kLinkHeaderHeight);
    const float cy = center_y(strip);
    const Rect tile = rect_from(strip.min_x, cy - 15, strip.min_x + 30, cy + 15);
    paint_icon_tile(ui, tile, Icon::Link, 14.0f);
    // Text starts 40 into the strip, after the tile and a gap of 10, so a limit of a - 44 stops it
    // 4 short of the edge.
    kit::paint_text_line(ui, tile.max_x + 10, cy - 7.5f, "Import from link", bold(13.0f), t.text, a - 44);
    kit::paint_text_line(ui, tile.max_x + 10, cy + 9, "The audio is added to your library", proportional(11.0f), t.text4,
                         a - 44);
    allocate(ui, 1.0f, 12.0f);
    const WidgetId field_id = scoped_id("import-link-field");
    const EditResponse field = text_field(ui, field_id, text, "https://\u2026", a, 34.0f, 12.5f);
    target(ui, "import-link-field", field.rect);
    log_menu(ui, "import menu link \"" + text + "\"");
    // The field keeps the keyboard while the panel shows.
    if (!field.has_focus && !field.lost_focus) request_text_focus(ui, field_id);
    if (field.submitted) {
        // Enter goes by the same rule as the Import button: trimmed text, and nothing at all when
        // that is empty.
        std::string trimmed(trim_unicode_whitespace(text));
        if (!trimmed.empty()) submitted = std::move(trimmed);
    }
    allocate(ui, 1.0f, 10.0f);
    show_import_link_buttons(ui, text, cancel, submitted);
}

ImportMenuOutputs show_import_menu_items(App& app, Ui& ui, float width) {
    ImportMenuOutputs out;
    if (app.import_links_mode) {
        show_import_link_panel(ui, width, app.import_links_text, out.links, out.close);
        return out;
    }
    const Response files = menu_action_row(ui, scoped_id("import-files"), Icon::Folder, "Add audio files\u2026",
                                           "MP3 files from this computer");
    target(ui, "import-files", to_rect(files.rect));
    if (files.clicked_or_activated()) out.pick_files = true;
    allocate(ui, 1.0f, kRowGap);
    const Response link = menu_action_row(ui, scoped_id("import-link"), Icon::Link, "Import from link\u2026",
                                          "Paste a YouTube link");
    target(ui, "import-link", to_rect(link.rect));
    log_menu(ui, "import menu files=" + box_text(to_rect(files.rect)) + " link=" + box_text(to_rect(link.rect)));
    if (link.clicked_or_activated()) {
        // The mode was already read above, so the rest of this frame still draws the rows.
        app.import_links_mode = true;
        // The field does not exist yet, hence a request that waits for it. The name must stay
        // equal to the one in show_import_link_panel().
        request_text_focus_when_shown(ui, scoped_id("import-link-field"));
    }
    menu_separator(ui);
    const Theme& t = ui.theme;
    const float strip = width - kContentInset;
    // Laid out before any space is taken, because the row's height comes from the wrapped text.
    const TextLayout hint = layout_wrapped_text(ui.gui.fonts, "You can also drop files anywhere in the window.",
                                                proportional(kHintSize), t.text4, strip - kHintIconRoom, kHintLineHeight);
    const Rect r = allocate(ui, strip, hint.height + kHintPad);
    kit::paint_icon_at(ui, rect_from(r.min_x + kHintIconLeft, r.min_y + 1, r.min_x + kHintIconLeft + 13, r.min_y + 14),
                       Icon::Download, kHintIconSize, t.text4);
    paint_text_layout(ui.gui, ui.painter(), hint, r.min_x + kHintTextLeft, r.min_y);
    return out;
}

}  // namespace nb
