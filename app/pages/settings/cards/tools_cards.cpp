/*
 * Draws the cards for track placement, browser sign-ins, library upkeep, import and export, and
 * the archive zone. Action rows share one pattern: describe the button, measure it so the row can
 * reserve its width, draw it, start the work on a click, then show the outcome below under the
 * same row name. Busy flags on the app feed back into the buttons and the zone while work runs.
 * File choices pass through one helper that turns a failed dialog into a notice. Actions that
 * rewrite or replace the library ask first.
 */
#include "app/pages/settings/cards/tools_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/menus.h"
#include "app/kit/text.h"
#include "app/kit/toggles.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/model/library_actions.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/paint/activity.h"
#include "platform/file_dialog.h"

namespace nb {

namespace {

constexpr float kBrowserWidth = 150.0f;
constexpr float kModeWidth = 130.0f;
constexpr float kZoneHeight = 72.0f;
// Taken off all four sides, so of the 72 px the zone reserves, 48 px are the visible, clickable
// box.
constexpr float kZoneInset = 12.0f;
constexpr float kDash = 6.0f;
constexpr float kDashPitch = 10.0f;
constexpr float kCornerInset = 9.0f;
// Half a pixel less than the corner inset. The arcs then end 0.5 px inside the box, exactly where
// the straight edges run.
constexpr float kCornerRadius = 8.5f;

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// A pill button right-aligned in a row's control area.
bool row_button(Ui& ui, const RowFrame& frame, const ButtonSpec& spec, std::string_view id) {
    // Measures the same spec that the caller used to reserve the row's width, so the spec must not
    // change between the two calls.
    const float w = pill_button_width(ui, spec), h = pill_button_height(spec);
    const float middle = center_y(frame.control);
    const Rect r = rect_from(frame.control.max_x - w, middle - h / 2.0f, frame.control.max_x, middle + h / 2.0f);
    log_control(ui, id, r);
    return paint_pill_button(ui, spec, r, interact(ui, scoped_id(id), r, Sense::Click)).clicked_or_activated();
}

// A chosen path for the dialog's caller, or none when cancelled; a dialog
// that could not run is reported under the row that asked.
std::optional<std::vector<std::string>> ask_for_files(App& app, std::string_view row,
                                                      const platform::FileDialogSpec& spec) {
    auto chosen = platform::choose_files(spec);
    // Only a dialog that failed to run is reported. A list that came back empty is passed on as it
    // is, so a caller that needs a path has to check for that.
    if (!chosen) {
        show_settings_outcome(app, row, NoticeKind::Error, chosen.error());
        return std::nullopt;
    }
    return std::move(chosen).value();
}

// A straight edge drawn as 6 px dashes every 10 px.
void dashed_line(ImDrawList* p, float x0, float y0, float x1, float y1, Color32 c) {
    const float length = std::hypot(x1 - x0, y1 - y0);
    // Guards the division below, which would otherwise be by zero for an edge without length.
    if (length <= 0.0f) return;
    const float dx = (x1 - x0) / length, dy = (y1 - y0) / length;
    for (float at = 0.0f; at < length; at += kDashPitch) {
        // The last dash is cut at the end of the edge. A 25 px edge gets dashes at 0 to 6, 10 to
        // 16 and 20 to 25.
        const float end = std::min(at + kDash, length);
        p->AddLine(v2(x0 + dx * at, y0 + dy * at), v2(x0 + dx * end, y0 + dy * end), c.word(), 1.0f);
    }
}

void dashed_outline(ImDrawList* p, const Rect& z, Color32 c) {
    // A fully transparent colour would show nothing, so the work is skipped.
    if (c.a == 0) return;
    // Moves the lines half a pixel inwards, so that a 1 px stroke covers one row of pixels instead
    // of straddling two.
    const float l = z.min_x + 0.5f, t = z.min_y + 0.5f, r = z.max_x - 0.5f, b = z.max_y - 0.5f;
    dashed_line(p, z.min_x + kCornerInset, t, z.max_x - kCornerInset, t, c);
    dashed_line(p, z.min_x + kCornerInset, b, z.max_x - kCornerInset, b, c);
    dashed_line(p, l, z.min_y + kCornerInset, l, z.max_y - kCornerInset, c);
    dashed_line(p, r, z.min_y + kCornerInset, r, z.max_y - kCornerInset, c);
    struct Corner {
        float cx, cy, start;
    };
    // Each corner has the centre of its arc and a start angle in degrees. The y axis points down,
    // so -90 is straight up and the angles grow clockwise: the top right arc runs from -90 to 0.
    const Corner corners[4] = {{z.max_x - kCornerInset, z.min_y + kCornerInset, -90.0f},
                               {z.max_x - kCornerInset, z.max_y - kCornerInset, 0.0f},
                               {z.min_x + kCornerInset, z.max_y - kCornerInset, 90.0f},
                               {z.min_x + kCornerInset, z.min_y + kCornerInset, 180.0f}};
    for (const Corner& k : corners) {
        ImVec2 points[7];
        // Seven points 15 degrees apart span the quarter circle, from 0 to 6 x 15 = 90. The
        // corners are solid; only the straight edges are dashed.
        for (int i = 0; i < 7; ++i) {
            const float a = (k.start + 15.0f * float(i)) * 3.14159265f / 180.0f;
            points[i] = v2(k.cx + kCornerRadius * std::cos(a), k.cy + kCornerRadius * std::sin(a));
        }
        p->AddPolyline(points, 7, c.word(), 0, 1.0f);
    }
}

// Asks for the archive and merges it, or asks before it replaces the library.
void choose_archive(App& app) {
    const auto chosen = ask_for_files(app, kArchiveRow, {"Choose a .zip export", "Nimbrel export", {"zip"}, false});
    // Covers both a dialog that failed, already reported by then, and one closed without a choice.
    // It also makes the front() below valid.
    if (!chosen || chosen->empty()) return;
    const std::string& path = chosen->front();
    // Only the exact word "replace" leads to the question; every other mode merges straight away,
    // without asking.
    if (app.settings_page.archive_import_mode == "replace") {
        ask_replace_library(app, path);
    } else {
        start_library_archive_import(app, path, "merge");
    }
}

}  // namespace

// The full list, with an empty value standing for no browser. The dropdown in
// show_downloads_browser_card leaves Safari out, so the list and the menu differ by that entry.
// The reference stays valid because the list is static.
const std::vector<SettingOption>& browser_choices() {
    static const std::vector<SettingOption> choices = {
        {"", "Don't use"}, {"chrome", "Chrome"}, {"safari", "Safari"},   {"firefox", "Firefox"},  {"brave", "Brave"},
        {"edge", "Edge"},  {"opera", "Opera"},   {"vivaldi", "Vivaldi"}, {"chromium", "Chromium"}};
    return choices;
}

// Matches the stored values, not the labels, and gives any value without a sentence of its own the
// general advice at the end. The results are literals, so the returned view never dangles.
std::string_view browser_hint(std::string_view value) {
    if (value.empty()) return "Pick the browser where you're signed in to TikTok, Instagram or YouTube.";
    if (value == "firefox") return "Uses the sign-ins from your Firefox profile.";
    if (value == "safari")
        return "Safari needs Nimbrel to have Full Disk Access (System Settings \u2192 Privacy & Security).";
    return "Close the browser before downloading. Chrome and Edge often block this; Firefox works best.";
}

// Both sliders share one track range but write separate fields, so the two actions can aim at the
// same track or at different ones.
void show_resolve_card(App& app, Ui& ui) {
    const AppSettings& s = app.settings;
    settings_slider_row(app, ui,
                        {true, "Add to Resolve track",
                         "Where \u201CAdd to Resolve\u201D places the sound. Missing tracks are created.", "resolve-track"},
                        s.resolve_track, kTrackRange, set_resolve_track);
    settings_slider_row(app, ui,
                        {false, "Auto-Align track",
                         "Where \u201CAdd & Auto-Align\u201D places the sound before syncing it to the video.",
                         "resolve-align-track"},
                        s.resolve_align_track, kTrackRange, set_resolve_align_track);
    settings_toggle_row(app, ui,
                        {false, "Mute audio track 1 after aligning",
                         "Turns off A1 (usually the camera audio) so only the aligned sound plays.", "resolve-mute"},
                        s.resolve_mute_a1, set_resolve_mute_a1);
}

void show_downloads_browser_card(App& app, Ui& ui) {
    std::vector<DropdownOption> options;
    for (const auto& choice : browser_choices()) {
        if (choice.value != "safari") options.push_back(DropdownOption{choice.value, choice.label});
    }
    // A copy, so the hint and the dropdown keep using the old choice until this frame is done,
    // even though a pick overwrites the setting below.
    const std::string current = app.settings.download_browser;
    const RowFrame frame =
        settings_action_row(ui, {true, "Use sign-ins from", browser_hint(current), "browser"}, kBrowserWidth);
    log_control(ui, "browser", frame.control);
    const auto picked = draw_at(frame.control.min_x, frame.control.min_y, [&] {
        return dropdown(ui, scoped_id("browser-dropdown"), options, current, !current.empty(), kBrowserWidth);
    });
    // Nothing is written unless a choice was made, so drawing the card does not mark the settings
    // as changed.
    if (picked) {
        app.settings.download_browser = *picked;
        mark_settings_changed(app);
    }
}

// Pairs an action that rewrites files with one that only looks. The first click leads to a
// question and the second starts its scan at once; keep that difference when adding actions here.
void show_library_maintenance_card(App& app, Ui& ui) {
    ButtonSpec normalize;
    normalize.label = "Normalize all";
    normalize.kind = ButtonKind::Danger;
    normalize.small = true;
    // Has to be set before the width is measured below, since the whole spec goes into that
    // measurement.
    normalize.busy = app.normalizing;
    const RowFrame first = settings_action_row(
        ui,
        {true, "Normalize volume", "Levels every sound toward \u221216 LUFS. Rewrites the original files.", kNormalizeRow},
        pill_button_width(ui, normalize));
    // The outcome's place moves only when the dialog is confirmed.
    if (row_button(ui, first, normalize, kNormalizeRow)) ask_normalize_all(app);
    show_status_below(app, ui, kNormalizeRow);

    ButtonSpec scan;
    scan.label = "Scan";
    scan.small = true;
    scan.busy = app.finding_duplicates;
    const RowFrame second = settings_action_row(
        ui, {false, "Find duplicates", "Scans for similar sounds by duration and file size. Read-only.", kDuplicatesRow},
        pill_button_width(ui, scan));
    if (row_button(ui, second, scan, kDuplicatesRow)) start_duplicate_scan(app);
    // Comes right after its own row and uses the same name, so the outcome appears beneath the
    // action it belongs to.
    show_status_below(app, ui, kDuplicatesRow);
}

void show_import_export_card(App& app, Ui& ui) {
    ButtonSpec browse;
    browse.icon = Icon::Upload;
    browse.label = "Browse\u2026";
    browse.enabled = !app.settings_importing;
    const RowFrame first = settings_action_row(
        ui, {true, "Add MP3 files", "Each file is auto-categorized and renamed on import.", kAddMp3Row},
        pill_button_width(ui, browse));
    // The flag is tested again here as well as in the spec, so a click during an import cannot
    // open the dialog. The button has its own id, "browse", while messages use the row's name.
    if (row_button(ui, first, browse, "browse") && !app.settings_importing) {
        if (auto chosen = ask_for_files(app, kAddMp3Row, {"Add MP3 files", "MP3 audio", {"mp3", "MP3"}, true}))
            import_files_from_settings(app, *chosen);
    }
    show_status_below(app, ui, kAddMp3Row);

    ButtonSpec exporting;
    exporting.icon = Icon::Download;
    exporting.label = "Export";
    exporting.small = true;
    exporting.busy = app.exporting;
    const RowFrame second = settings_action_row(
        ui,
        {false, "Export library", "Saves every sound and its metadata as a .zip in your Downloads folder.", kExportRow},
        pill_button_width(ui, exporting));
    // Starts without a question, since exporting only reads the library; the button shows as busy
    // through app.exporting.
    if (row_button(ui, second, exporting, kExportRow)) start_library_export(app);
    show_status_below(app, ui, kExportRow);
}

void show_library_archive_card(App& app, Ui& ui) {
    SettingsPageState& page = app.settings_page;
    // Read before the control is drawn, so after a switch of mode the sentence above changes on
    // the next frame.
    const bool replace = page.archive_import_mode == "replace";
    const RowFrame mode = settings_action_row(
        ui,
        {true, "Mode",
         replace ? "Replaces your entire library with the archive contents."
                 : "Adds new sounds and keeps everything you already have.",
         "archive-mode"},
        kModeWidth);
    static const std::vector<SegmentOption> modes = {{"merge", "Merge", std::nullopt}, {"replace", "Replace", std::nullopt}};
    float natural = 0.0f;
    for (float w : segment_widths(ui, modes, false)) natural += w;
    // The control takes its natural width or 130 px, whichever is larger, and grows to the left.
    // With segments adding up to 150 px it starts 150 px from the right edge.
    const float mode_left = mode.control.max_x - std::max(natural, kModeWidth);
    const Rect mode_rect = rect_from(mode_left, mode.control.min_y, mode.control.max_x, mode.control.max_y);
    // Logs the right half of the control under its own name, which matches Replace being the
    // second of the two segments.
    log_control(ui, "mode-replace", rect_from(center_x(mode_rect), mode_rect.min_y, mode_rect.max_x, mode_rect.max_y));
    const auto picked = draw_at(mode_left, mode.control.min_y, [&] {
        return segmented_control(ui, scoped_id("archive-mode"), modes, page.archive_import_mode, false, true,
                                 std::max(natural, kModeWidth));
    });
    // The mode lives in the page's state and not in the settings, so nothing is marked as changed.
    // choose_archive reads it from there.
    if (picked) page.archive_import_mode = *picked;

    const Theme& theme = ui.theme;
    const Rect area = allocate(ui, available_width(), kZoneHeight);
    log_row(ui, kArchiveRow, area);
    const Rect zone = rect_from(area.min_x + kZoneInset, area.min_y + kZoneInset, area.max_x - kZoneInset,
                                area.min_y + kZoneHeight - kZoneInset);
    const bool busy = app.settings_importing;
    const WidgetId id = scoped_id(kArchiveRow);
    // The zone is registered even during an import; the busy flag is what later keeps a click from
    // doing anything.
    const Response response = interact(ui, id, zone, Sense::Click);
    log_control(ui, kArchiveRow, zone);
    // Eases between 0 and 1 over 0.15 s and drives both colours below. During an import the target
    // is 0, so the highlight fades out even with the pointer still over the zone.
    const float h = std::clamp(animate(ui, id, "h", response.hovered && !busy, 0.15f), 0.0f, 1.0f);
    Color32 outline = lerp_color(color_with_alpha(kWhite, 0.115f),
                                 scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.34f)), h);
    Color32 content = lerp_color(theme.text3, theme.text, h);
    if (busy) {
        outline = kit::faded(outline, 0.5f);
        content = kit::faded(content, 0.5f);
    }
    ImDrawList* p = ui.painter();
    dashed_outline(p, zone, outline);
    const std::string_view label = busy ? "Importing\u2026" : "Choose a .zip export";
    const float label_w = text_width(ui.gui.fonts, label, proportional(12.5f));
    // Centres icon and label as one block: 15 px of icon, 8 px of gap, then the text. The icon's
    // middle is therefore 7.5 px in and the text starts at 23.
    const float block_left = center_x(zone) - (15.0f + 8.0f + label_w) / 2.0f;
    const float cy = center_y(zone);
    if (busy) {
        paint_accent_spinner(ui.gui, p, theme, block_left + 7.5f, cy, 14.0f);
    } else {
        paint_icon(ui.gui, p, rect_around(block_left + 7.5f, cy, 15.0f, 15.0f), Icon::Upload, 15.0f, content);
    }
    paint_text_line(ui.gui, p, block_left + 23.0f, cy, label, proportional(12.5f), content, label_w + 1.0f);

    // Handled after the zone is painted, so the dialog opens only once this frame's drawing of it
    // is complete.
    if (response.clicked_or_activated() && !busy) choose_archive(app);
    show_status_below(app, ui, kArchiveRow);
}

}  // namespace nb
