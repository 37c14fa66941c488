// The gallery's panels, notices and empty states. A dismissed notice stays
// away for the run and its dismissal, like a click on an empty state's
// button, is written to the frame log as a "panel ..." line.
#include <imgui.h>

#include <array>
#include <string>
#include <vector>

#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "gallery.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

// Draws the "panels" page: panel surfaces in the floating and the classic style, notice banners,
// and empty states. The sections are drawn anew in each frame, and clicks come back as the return
// values of the kit's draw calls, which report then writes to the frame log. Which notices are
// gone is kept in one static PanelValues, so it outlasts the frame. Probes mark the points where a
// test can sample a colour or click.
struct PanelValues {
    // One flag for each entry of notices in draw_notices, found by index. The loop does not check
    // the range, so another notice needs a larger array here.
    std::array<bool, 5> dismissed{};
};
// The static is made on the first call and lives until the program ends; nothing here resets it.
PanelValues& values() {
    static PanelValues v;
    return v;
}

// Unlike gallery_probe this does not drop repeats: a call writes a line, so it belongs behind a
// click and not in the plain drawing path.
void report(Gallery& g, const std::string& what) { gui::FrameLog::instance().frame_line(g.ctx.frame, "panel " + what); }

Rect part(const Rect& body, float from, float to) {
    // from and to are fractions of the body's height, and 10 px come off the bottom as a gap. With
    // a body 400 px high starting at 100, 0.34 to 0.67 gives 236 to 358, and the next part starts
    // at 368.
    return Rect{body.min_x, body.min_y + body.height() * from, body.max_x, body.min_y + body.height() * to - 10.0f};
}

void draw_surfaces(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Panel surfaces");
    // A copy, so that turning floating off for the second panel leaves the app's own theme as it
    // is.
    Theme classic = g.app.theme;
    classic.floating = false;
    Ui floating_ui{g.ctx, g.app.theme};
    Ui classic_ui{g.ctx, classic};
    const float radius = 14.0f * g.app.theme.roundness;
    const Rect a = part(body, 0.0f, 0.34f), b = part(body, 0.34f, 0.67f), c = part(body, 0.67f, 1.0f);
    paint_panel_surface(floating_ui, Rect{a.min_x + 16, a.min_y + 8, a.max_x - 16, a.max_y - 16}, radius, g.app.theme.surface2);
    paint_panel_surface(classic_ui, Rect{b.min_x + 16, b.min_y + 8, b.max_x - 16, b.max_y - 16}, radius, g.app.theme.surface2);
    gallery_probe(g, "floating-panel-inside", center_x(a), a.min_y + 60);
    // The panel ends 16 px above the part's bottom, so this lies 4 px below its edge. The classic
    // panel is probed at the same offset, which makes the two comparable.
    gallery_probe(g, "floating-panel-shadow", center_x(a), a.max_y - 16 + 4);
    gallery_probe(g, "classic-panel-inside", center_x(b), b.min_y + 60);
    gallery_probe(g, "classic-panel-below", center_x(b), b.max_y - 16 + 4);
    // A glass card on a page surface.
    paint_panel_surface(floating_ui, c, radius, g.app.theme.surface1);
    paint_glass_panel(floating_ui, g.app.theme.roundness,
                      Rect{c.min_x + 30, c.min_y + 30, c.max_x - 30, c.max_y - 30});
}

void draw_notices(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Notices");
    Ui ui{g.ctx, g.app.theme};
    // The banners follow the layout cursor, so it has to start at the body's top left.
    ImGui::SetCursorScreenPos(ImVec2(body.min_x, body.min_y));
    const struct {
        NoticeKind kind;
        const char* text;
    } notices[] = {
        {NoticeKind::Info, "Found 3 groups of similar sounds."},
        {NoticeKind::Success, "Imported 3 of 4 files \u2014 1 duplicate skipped \u00b7 1 needs a category."},
        {NoticeKind::Warning, "ffmpeg is still being downloaded. Conversions start as soon as it is ready."},
        {NoticeKind::Error,
         "Could not export the library: the folder could not be written to. Choose another folder and try again; "
         "nothing in the library was changed."},
        {NoticeKind::Info, ""},
    };
    for (std::size_t i = 0; i < std::size(notices); ++i) {
        // Skips the gap below the notice too, so the ones after it move up into its place.
        if (values().dismissed[i]) continue;
        const float top = ImGui::GetCursorScreenPos().y;
        // Named by index and not by position, so a notice keeps its id and probe names when one
        // above it goes.
        const std::string name = "notice-" + std::to_string(i);
        if (draw_notice_banner(ui, scoped_id(name), notices[i].kind, notices[i].text)) {
            // The banner has already been drawn in this frame; it is left out from the next one
            // on.
            values().dismissed[i] = true;
            report(g, name + " dismissed");
        }
        // Read before the Dummy below, so the spacer does not count towards the logged height.
        const float bottom = ImGui::GetCursorScreenPos().y;
        gallery_probe(g, name + "-dismiss", body.max_x - 17, top + 18);
        gallery_probe(g, name + "-fill", body.min_x + 4, top + 4);
        // Not a point: the x value carries the banner's height and y is unused.
        gallery_probe(g, name + "-height", bottom - top, 0);
        ImGui::Dummy(ImVec2(0, 10));
    }
}

void draw_empty_states(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Empty states");
    Ui ui{g.ctx, g.app.theme};
    EmptyStateSpec desc;
    desc.icon = Icon::Waveform;
    desc.title = "No sounds yet";
    desc.message = "Drop audio files anywhere in the window, or import them from your computer or from a link.";
    desc.hint = "Supported: MP3, WAV, FLAC, M4A and AAC";
    ButtonSpec button;
    button.icon = Icon::Plus;
    button.label = "Add sounds";
    button.kind = ButtonKind::Primary;
    desc.button = button;
    const Rect top = part(body, 0.0f, 0.45f);
    if (empty_state_panel(ui, top, desc)) report(g, "empty-state clicked");
    // Where the panel puts its button, from the same text layouts.
    const float ww = place_empty_state(top, 0, 0, std::nullopt, false).wrap_width;
    // The font sizes and the line height here have to match the panel's own, or the button probe
    // would miss the button.
    const TextLayout title = layout_wrapped_text(g.ctx.fonts, desc.title, semibold(16), Color32{}, ww);
    const TextLayout message = layout_wrapped_text(g.ctx.fonts, desc.message, proportional(12.5f), Color32{}, ww, 19.375f);
    const TextLayout hint = layout_wrapped_text(g.ctx.fonts, *desc.hint, proportional(11.5f), Color32{}, ww);
    const EmptyStatePlacement at = place_empty_state(top, title.height, message.height, hint.height, true);
    // 16 px below the button's top edge, so that a click there lands on it.
    gallery_probe(g, "empty-state-button", center_x(top), at.button_top + 16);
    gallery_probe(g, "empty-state-tile", center_x(top), center_y(at.tile));
    EmptyStateSpec error;
    error.icon = Icon::Alert;
    error.title = "The library could not be read";
    error.message = "Check that the disk is connected.";
    error.error = true;
    const Rect middle = part(body, 0.45f, 0.8f);
    empty_state_panel(ui, middle, error);
    // A fixed offset from the centre, with no placement worked out as for the first panel, so a
    // change to this panel's texts calls for a look at it.
    gallery_probe(g, "error-tile", center_x(middle), center_y(middle) - 40);
    const Rect bottom = part(body, 0.8f, 1.0f);
    empty_state_tile(ui, center_x(bottom), center_y(bottom), Icon::Download, "No downloads", "Converted files appear here");
    gallery_probe(g, "small-tile", center_x(bottom), center_y(bottom) - 26);
}

}  // namespace

void gallery_panel_sections(std::vector<GallerySection>& out) {
    out.push_back({"panels", "Panel surfaces", draw_surfaces});
    out.push_back({"panels", "Notices", draw_notices});
    out.push_back({"panels", "Empty states", draw_empty_states});
}

}  // namespace nb
