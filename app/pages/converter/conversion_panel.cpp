/*
 * Draws the converter's "New conversion" card and starts conversions from pasted links or chosen
 * files. draw_conversion_panel lays out the header, the tab switch and one of two tab bodies, then
 * paints the card's background behind them and passes the card's bottom edge on to the queue card.
 * The widgets read and write app.converter directly, so a pick made in one row already decides
 * which rows follow in the same frame. The text helpers near the end depend only on their
 * arguments, except downloads_folder_text, which reads the backend's paths.
 */
#include "app/pages/converter/conversion_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/kit/inputs.h"
#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/model/converter_requests.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/converter/queue_card.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "platform/file_dialog.h"
#include "platform/home.h"
#include "platform/gui/script_targets.h"
#include "base/os_error.h"

namespace nb {

namespace {

constexpr float kCardInset = 16.0f;
constexpr float kHeaderRow = 34.0f;
constexpr float kGap = 14.0f;
constexpr float kDropZoneHeight = 118.0f;
constexpr float kConvertHeight = 42.0f;
constexpr float kOptionRowHeight = 32.0f;
constexpr float kDropHoverTime = 0.14f;
constexpr float kDropPressTime = 0.10f;
constexpr float kConvertTime = 0.12f;
// Opacity factor of the convert button while there is no supported link and nothing is converting.
constexpr float kDimmed = 0.42f;


// Built on the first call and kept, so the returned reference stays valid. The value "files"
// selects the files tab; any other stored value shows the links tab.
const std::vector<SegmentOption>& tab_options() {
    static const std::vector<SegmentOption> options = {{"links", "From links", Icon::Link},
                                                       {"files", "From files", Icon::Upload}};
    return options;
}
const std::vector<SegmentOption>& link_format_options() {
    static const std::vector<SegmentOption> options = {{"mp3", "MP3", std::nullopt}, {"mp4", "MP4", std::nullopt}};
    return options;
}
// Serves both tabs, which share cv.bitrate: a bitrate picked for links is also the one shown for
// MP3 files.
const std::vector<SegmentOption>& bitrate_options() {
    static const std::vector<SegmentOption> options = {
        {"128", "128k", std::nullopt}, {"192", "192k", std::nullopt}, {"320", "320k", std::nullopt}};
    return options;
}
const std::vector<SegmentOption>& quality_options() {
    static const std::vector<SegmentOption> options = {
        {"720", "720p", std::nullopt}, {"1080", "1080p", std::nullopt}, {"best", "Best", std::nullopt}};
    return options;
}
const std::vector<SegmentOption>& file_format_options() {
    static const std::vector<SegmentOption> options = {
        {"wav", "WAV", std::nullopt}, {"mp3", "MP3", std::nullopt}, {"m4a", "M4A", std::nullopt}};
    return options;
}

// The panel sets item spacing to zero while it draws, so this height is the whole gap.
void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// The 32 px tile spans x to x + 32 and the text starts 11 px later, at x + 43, which is why its
// width is cut to w - 44. Without a backend core the second line is empty.
void draw_header(Ui& ui, const App& app, float x, float w) {
    const Rect row = allocate(ui, w, kHeaderRow);
    const float cy = center_y(row);
    const Rect tile = rect_around(x + 16.0f, cy, 32.0f, 32.0f);
    paint_icon_tile(ui, tile, app.converter.converter_tab == "files" ? Icon::Wand : Icon::Link, 15.0f);
    kit::paint_text_line(ui, tile.max_x + 11.0f, cy - 8.0f, "New conversion", bold(14.5f), ui.theme.text, w - 44.0f);
    const std::string where =
        app.backend.core ? saved_to_text(app.backend.core->paths.downloads_dir, platform::home_dir()) : "";
    kit::paint_text_line(ui, tile.max_x + 11.0f, cy + 9.5f, where, proportional(11.5f), ui.theme.text4, w - 44.0f);
}

void draw_drop_zone(App& app, Ui& ui, float w) {
    const Theme& t = ui.theme;
    const Rect zone = allocate(ui, w, kDropZoneHeight);
    const WidgetId id = scoped_id("drop-zone");
    const Response resp = interact(ui, id, zone, Sense::Click);
    // Files dragged over light the zone just as the pointer does, since either one drives the same
    // animation.
    const float hover = animate(ui, id, "h", resp.hovered || app.files_hovering, kDropHoverTime);
    const float press = animate(ui, id, "p", resp.held, kDropPressTime);
    // Only the drawing shrinks, to 98.5 % at full press; the clickable rectangle remains `zone`.
    const Rect z = scale_rect(zone, 1.0f - 0.015f * press);
    // The radius follows the theme but never exceeds half the height, beyond which the corners
    // would overlap. At roundness 1 it is 14; at 5 the 70 is clamped to 60 and then cut to 59 by
    // the unpressed height of 118.
    const float r = std::round(std::min(std::clamp(14.0f * t.roundness, 0.0f, 60.0f), z.height() / 2));
    const Color32 tint08 = accent_tint(t.contrast, t.accent_rgb, 0.08f);
    kit::fill_rect(ui, z, r, lerp_color(Color32{0, 0, 0, 26}, tint08, hover));
    if (hover > 0.0f) {
        paint_glow_clipped(ui.painter(), center_x(z), center_y(z), 0.6f * z.width(),
                           accent_tint(t.contrast, t.accent_rgb, hover * 0.1f), z, r);
    }
    paint_dashed_rounded_rect(ui, z, r,
                                         lerp_color(kit::white(0.16f), accent_tint(t.contrast, t.accent_rgb, 0.65f), hover));
    // The tile rises with the hover, its centre going from 34 to 31 px below the top, and the two
    // text lines follow because they hang from tile.max_y.
    const float tile_cy = z.min_y + 34.0f - 3.0f * hover;
    const Rect tile = rect_around(center_x(z), tile_cy, 36.0f, 36.0f);
    paint_icon_tile(ui, tile, Icon::Upload, 16.0f);
    const std::string_view title = "Drop files here, or click to choose";
    const std::string_view kinds = "MP3 \u00B7 WAV \u00B7 M4A \u00B7 FLAC \u00B7 OGG \u00B7 MOV \u00B7 MP4 \u2026";
    const float tw = kit::text_width(ui, title, semibold(13.0f));
    kit::paint_text_line(ui, center_x(z) - tw / 2, tile.max_y + 17.0f, title, semibold(13.0f), t.text, w);
    const float kw = kit::text_width(ui, kinds, proportional(11.0f));
    kit::paint_text_line(ui, center_x(z) - kw / 2, tile.max_y + 35.0f, kinds, proportional(11.0f), t.text4, w);
    if (resp.hovered) set_cursor(ui, gui::CursorShape::PointingHand);
    if (resp.clicked_or_activated()) choose_files_to_convert(app);
}

// Two conditions steer the button. `enabled` needs a supported link and drives the hover and press
// animation, while `clickable` only needs that no conversion is running and drives the cursor and
// the click.
void draw_convert_button(App& app, Ui& ui, float w) {
    const Theme& t = ui.theme;
    ConverterState& cv = app.converter;
    const std::size_t n = count_supported_links(cv.links_text);
    const bool enabled = n > 0 && !cv.converting;
    // Without a supported link the button still answers, with the reason it cannot start.
    const bool clickable = !cv.converting;
    const Rect area = allocate(ui, w, kConvertHeight);
    const WidgetId id = scoped_id("convert");
    // The hit test uses the resting area, not the lifted and scaled `r`, so the button cannot
    // slide out from under the pointer and make the hover flicker.
    const Response resp = interact(ui, id, area, Sense::Click);
    const float hover = animate(ui, id, "h", enabled && resp.hovered, kConvertTime);
    const float press = animate(ui, id, "p", enabled && resp.held, kConvertTime);
    // The lift fades out as the press grows, so a fully pressed button is back at its resting
    // height.
    const float lift = t.control_lift * hover * (1.0f - press);
    // Goes from 1 at rest to the theme's press_scale at full press.
    const float s = 1.0f - press * (1.0f - t.press_scale);
    const Rect r = rect_around(center_x(area), center_y(area) + lift, area.width() * s, area.height() * s);
    const float rr = std::min(std::clamp(12.0f * t.roundness, 0.0f, 60.0f), r.height() / 2);
    // A running conversion keeps full opacity even if the link field has been emptied meanwhile.
    const float f = (n == 0 && !cv.converting) ? kDimmed : 1.0f;
    ImDrawList* p = ui.painter();
    paint_shadow(p, r, rr, 4.0f, 12.0f, 0.0f, kit::faded(Color32{0, 0, 0, 66}, f));
    const bool dark = kit::accent_is_dark(ui);
    Color32 label_color = kit::white(1.0f);
    // A dark accent gets no glow and no accent fill; the button is then a near-white gradient with
    // the surface colour as its label.
    if (!dark) {
        paint_accent_glow(p, t, r, rr, f * (0.6f + 0.4f * hover));
        // Without a partner colour the gradient ends in the accent moved 22 % towards white: a
        // channel of 100 becomes 100 + 155 * 0.22, cut to 134.
        const Rgb second = t.accent_gradient ? t.partner_rgb
                                             : Rgb{std::uint8_t(t.accent_rgb.r + (255 - t.accent_rgb.r) * 0.22f),
                                                   std::uint8_t(t.accent_rgb.g + (255 - t.accent_rgb.g) * 0.22f),
                                                   std::uint8_t(t.accent_rgb.b + (255 - t.accent_rgb.b) * 0.22f)};
        const Color32 from = scale_brightness(t.contrast, opaque(t.accent_rgb));
        const Color32 to = scale_brightness(t.contrast, opaque(second));
        paint_gradient_rect(p, r, rr, 120.0f, kit::faded(from, f), kit::faded(to, f));
        // The label colour is chosen against the middle of the gradient, which is where the label
        // sits.
        label_color = content_on_fill(lerp_color(from, to, 0.5f), t.surface0);
    } else {
        paint_gradient_rect(p, r, rr, 180.0f, kit::white(0.96f * f), kit::white(0.8f * f));
        label_color = t.surface0;
    }
    // The press darkening replaces the hover lightening, so the two never stack. Its alpha peaks
    // at 0.12 * 255, cut to 30.
    if (press > 0.0f) {
        kit::fill_rect(ui, r, rr, Color32{0, 0, 0, std::uint8_t(std::min(press * 0.12f, 1.0f) * 255.0f)});
    } else if (hover > 0.0f) {
        kit::fill_rect(ui, r, rr, kit::white(hover * 0.1f));
    }
    // Keeps the highlight line on the straight part of the top edge, clear of the rounded corners.
    const float inset = std::max(rr, 4.0f);
    kit::line(ui, r.min_x + inset, r.min_y + 1.0f, r.max_x - inset, r.min_y + 1.0f, kit::white(0.3f * f));

    const std::string label = convert_button_label(n, cv.converting);
    const float label_alpha = (cv.converting || n > 0) ? 1.0f : 0.7f;
    const Color32 c = kit::faded(label_color, label_alpha);
    const float lw = kit::text_width(ui, label, bold(13.0f));
    // Icon, gap and label are centred as one group, so the label starts 15 + 8 = 23 px after x0.
    const float group = 15.0f + 8.0f + lw;
    const float x0 = center_x(r) - group / 2;
    const float cy = center_y(r);
    if (cv.converting) {
        // The spinner moves only when frames are drawn, so each frame asks for the next while
        // converting.
        ui.gui.request_repaint();
        p->AddCircle(ImVec2(x0 + 7.5f, cy), 6.1f, kit::faded(c, 0.3f).word(), 0, 1.8f);
        // One turn takes 0.72 of gui.time: at 0.18 the arc starts a quarter turn in. The arc
        // itself is a quarter circle over a faint full ring.
        const float start = float(std::fmod(ui.gui.time / 0.72, 1.0)) * 6.2831853f;
        p->PathArcTo(ImVec2(x0 + 7.5f, cy), 6.1f, start, start + 1.5707963f, 10);
        p->PathStroke(c.word(), 0, 1.8f);
    } else {
        kit::paint_icon_at(ui, rect_around(x0 + 7.5f, cy, 15.0f, 15.0f), Icon::Download, 15.0f, c);
    }
    kit::paint_text_line(ui, x0 + 23.0f, cy, label, bold(13.0f), c, lw + 1.0f);
    // Named only once it can be clicked, so that a script's click waits for it.
    if (app.script && clickable) gui::set_script_target("converter-convert", center_x(area), center_y(area));
    if (clickable && resp.hovered) set_cursor(ui, gui::CursorShape::PointingHand);
    if (clickable && resp.clicked_or_activated()) convert_links(app);
}

void draw_links_tab(App& app, Ui& ui, float w) {
    ConverterState& cv = app.converter;
    field_label(ui.gui, ui.theme, "Links");
    const EditResponse edit = text_area(ui, scoped_id("links"), cv.links_text, "Paste one link per line\u2026", w);
    if (app.script) gui::set_script_target("converter-links", center_x(edit.rect), center_y(edit.rect));
    // The final false ignores key repeat, so holding Ctrl+Enter starts one conversion rather than
    // one per repeat.
    if (edit.has_focus && ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) {
        convert_links(app);
    }
    // The row takes space only while there is an error, so the options below move down by 23 px
    // when one appears.
    if (cv.link_error) {
        space(7.0f);
        const Rect row = allocate(ui, w, 16.0f);
        const Color32 red = converter::error_text_color(ui.theme);
        kit::paint_icon_at(ui, rect_from(row.min_x, center_y(row) - 6.5f, row.min_x + 13.0f, center_y(row) + 6.5f),
                           Icon::Alert, 12.0f, red);
        kit::paint_text_line(ui, row.min_x + 18.0f, center_y(row), *cv.link_error, medium(11.5f), red, w - 18.0f);
    }
    space(kGap);
    if (auto pick = segmented_option_row(ui, w, "Format", "fmt", link_format_options(), cv.link_format)) {
        cv.link_format = *pick;
    }
    // The format pick is stored just above, so this row switches in the same frame. The hidden
    // setting keeps its value for when its format is chosen again.
    if (cv.link_format == "mp3") {
        if (auto pick = segmented_option_row(ui, w, "Bitrate", "br", bitrate_options(), cv.bitrate)) cv.bitrate = *pick;
    } else if (auto pick = segmented_option_row(ui, w, "Quality", "q", quality_options(), cv.video_quality)) {
        cv.video_quality = *pick;
    }
    space(8.0f);
    draw_convert_button(app, ui, w);
    space(10.0f);
    const Rect row = allocate(ui, w, 16.0f);
    const std::string_view note = "Supports TikTok \u00B7 Instagram \u00B7 YouTube";
    const float nw = kit::text_width(ui, note, medium(11.0f));
    kit::paint_text_line(ui, center_x(row) - nw / 2, center_y(row), note, medium(11.0f), ui.theme.text4, w);
}

void draw_files_tab(App& app, Ui& ui, float w) {
    ConverterState& cv = app.converter;
    draw_drop_zone(app, ui, w);
    space(kGap);
    if (auto pick = segmented_option_row(ui, w, "Convert to", "ffmt", file_format_options(), cv.file_format)) {
        cv.file_format = *pick;
    }
    if (cv.file_format == "mp3") {
        // A stored bitrate other than 128 or 192 is shown as 320, and cv.bitrate itself changes
        // only when the user picks. The view refers to cv.bitrate's own text, so the assignment
        // must come after the control has used it.
        const std::string_view shown = (cv.bitrate == "128" || cv.bitrate == "192") ? std::string_view(cv.bitrate) : "320";
        if (auto pick = segmented_option_row(ui, w, "Bitrate", "fbr", bitrate_options(), shown)) cv.bitrate = *pick;
    }
    const Rect row = allocate(ui, w, 30.0f);
    const float cy = center_y(row);
    kit::paint_icon_at(ui, rect_from(row.min_x, cy - 6.5f, row.min_x + 13.0f, cy + 6.5f), Icon::Info, 12.0f,
                       ui.theme.text4);
    kit::paint_text_line(ui, row.min_x + 20.0f, cy, file_format_description(cv.file_format), proportional(11.5f),
                         ui.theme.text3, w - 20.0f);
}

}  // namespace

namespace {

// Shortens a path under the home folder to start with "~". Trailing slashes of home are dropped
// first, so home "/home/u/" turns "/home/u/Music" into "~/Music" and "/home/u" into "~".
std::string shown_folder(std::string_view folder, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // The character after the prefix must be a slash or the end, otherwise "/home/u2" would pass
    // as lying in "/home/u". An empty home or a bare "/" leaves the folder as it is.
    const bool in_home = home.size() > 1 && folder.starts_with(home) &&
                         (folder.size() == home.size() || folder[home.size()] == '/');
    if (!in_home) return std::string(folder);
    return "~" + std::string(folder.substr(home.size()));
}

}  // namespace

std::string saved_to_text(std::string_view folder, std::string_view home) {
    return "Saved to " + shown_folder(folder, home);
}

// Gives a phrase that still reads well inside a sentence when there is no backend core to ask for
// the path.
std::string downloads_folder_text(const App& app) {
    if (!app.backend.core) return "the downloads folder";
    return shown_folder(app.backend.core->paths.downloads_dir, platform::home_dir());
}

// A running conversion wins over the count. Otherwise 0 gives "Convert", 1 gives "Convert 1 link"
// and 3 gives "Convert 3 links".
std::string convert_button_label(std::size_t supported, bool converting) {
    if (converting) return "Converting\u2026";
    if (supported == 0) return "Convert";
    return "Convert " + std::to_string(supported) + " link" + (supported == 1 ? "" : "s");
}

// The WAV text doubles as the answer for an unknown format.
std::string_view file_format_description(std::string_view format) {
    if (format == "mp3") return "Constant-bitrate MP3 at 48 kHz, tags and cover art removed";
    if (format == "m4a") return "AAC 256k at 48 kHz \u2014 small files that play everywhere";
    return "48 kHz \u00B7 24-bit PCM \u2014 imports cleanly into DaVinci Resolve";
}

// Draws a label on the left and a segmented control at the right edge of the same row, and returns
// the control's pick, if any. The caller stores it; nothing is written here.
std::optional<std::string> segmented_option_row(Ui& ui, float width, std::string_view label, std::string_view id,
                                                const std::vector<SegmentOption>& options, std::string_view current) {
    // Saved before allocate moves the cursor below the row, because the control has to go back to
    // the row's top.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect row = allocate(ui, width, kOptionRowHeight);
    kit::paint_text_line(ui, row.min_x, center_y(row), label, medium(12.5f), ui.theme.text2, width);
    // The control's width is worked out beforehand to align it right: 6 px plus, for each option,
    // its label and 18 px, at least 30. Labels 20 and 8 px wide give 6 + 38 + 30 = 74.
    float control = 6.0f;
    for (const auto& o : options) control += std::max(kit::text_width(ui, o.label, medium(12.0f)) + 18.0f, 30.0f);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(row.max_x - control, at.y));
    // The copy supplies the terminating zero that a string_view does not promise.
    ImGui::PushID(std::string(id).c_str());
    auto picked = segmented_control(ui, scoped_id(id), options, current, false, false, 0.0f);
    ImGui::PopID();
    // Puts the cursor back below the row, so the height of the control has no effect on where the
    // next row starts.
    ImGui::SetCursorScreenPos(after);
    space(10.0f);
    return picked;
}

void choose_files_to_convert(App& app) {
    platform::FileDialogSpec desc;
    desc.title = "Choose files to convert";
    desc.filter_name = "Audio and video";
    desc.multiple = true;
    for (auto ext : kConvertibleExtensions) desc.extensions.emplace_back(ext);
    // Adds the upper-case form of each extension too, so a filter that minds case still matches
    // names such as "CLIP.MP4".
    for (auto ext : kConvertibleExtensions) {
        desc.extensions.push_back(converter::upper_case(ext));
    }
    auto chosen = platform::choose_files(desc);
    // Two layers are unpacked: a failed dialog leaves a warning notice, while a success that holds
    // no files ends without a message.
    if (!chosen) {
        app.converter.converter_notice = std::make_pair(NoticeKind::Warning, without_os_error_codes(chosen.error()));
        return;
    }
    if (*chosen) convert_files(app, **chosen);
}

// Draws the card at the column's top and lets the content decide its height. The calls nest
// strictly: channels split and merged, group begun and ended, style pushed and popped, so an early
// return in between would leave ImGui's state unbalanced.
void draw_conversion_panel(App& app, Ui& ui, const Rect& column) {
    const Theme& t = ui.theme;
    const float x = column.min_x + kCardInset;
    const float w = column.width() - 2.0f * kCardInset;
    ImDrawList* painter = ui.painter();
    // The card's glass goes behind its content, whose height is known only
    // after drawing it.
    painter->ChannelsSplit(2);
    // Content goes to channel 1 and the background later to channel 0; the merge puts channel 0
    // first, hence underneath.
    painter->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(x, column.min_y + kCardInset));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    draw_header(ui, app, x, w);
    space(kGap);
    // Stored before the branch below, so a click on a tab shows its body in the same frame.
    if (auto tab = segmented_control(ui, scoped_id("converter-tab"), tab_options(), app.converter.converter_tab, false,
                                     true, w)) {
        app.converter.converter_tab = *tab;
    }
    space(kGap);
    if (app.converter.converter_tab == "files") {
        draw_files_tab(app, ui, w);
    } else {
        draw_links_tab(app, ui, w);
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so its lower edge is that of the content;
    // the inset matches the one at the top.
    const float bottom = ImGui::GetItemRectMax().y + kCardInset;
    painter->ChannelsSetCurrent(0);
    // A floating theme gets a glass panel; otherwise the card has no panel, just a hairline along
    // its lower edge.
    if (t.floating) {
        paint_glass_panel(ui, t.roundness, rect_from(column.min_x, column.min_y, column.max_x, bottom));
    } else {
        kit::line(ui, column.min_x, bottom - 0.5f, column.max_x, bottom - 0.5f, kit::white(0.062f));
    }
    painter->ChannelsMerge();
    // Comes after the merge, so the queue card does not draw into the split channels, and takes
    // `bottom` to know where this card ends.
    draw_queue_card(app, ui, column, bottom);
}

}  // namespace nb
