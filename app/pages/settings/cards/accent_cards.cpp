/*
 * Draws the two settings cards that choose the accent colour and the gradient's second colour, and
 * writes the choice into the settings as colour text. Each card allocates a row, paints the
 * swatches in it, lays the toolkit's colour button over the same row and hands the text that comes
 * back to a store function, which also marks the settings changed. The accent card adds a hex
 * field whose text in progress is kept in the page state while it is edited.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/kit/inputs.h"
#include "app/kit/text.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/pages/settings/cards/appearance_cards.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/settings_rows.h"
#include "app/paint/gradient_shapes.h"

namespace nb {

namespace {

struct Swatch {
    std::string_view name;
    // This text goes into the settings exactly as written here and is compared with them byte for
    // byte, so a change of letter case would leave saved choices unmarked.
    std::string_view color;
};

constexpr std::array<Swatch, 8> kSwatches = {{{"Blue", "#0A84FF"},
                                              {"Purple", "#BF5AF2"},
                                              {"Pink", "#FF375F"},
                                              {"Orange", "#FF9F0A"},
                                              {"Green", "#30D158"},
                                              {"Red", "#FF453A"},
                                              {"Cyan", "#64D2FF"},
                                              {"Teal", "#40C8E0"}}};

constexpr float kRowHeight = 52.0f;
constexpr float kSwatchSize = 28.0f;
// The offsets are from the row's left edge and depend on each other: the eighth swatch starts at
// 12 + 7 × 38 = 278 and ends at 306, the separator follows at 316.5, the custom button covers 327
// to 355 and the hex field starts at 365.
constexpr float kSwatchPitch = 38.0f;
constexpr float kSwatchLeft = 12.0f;
constexpr float kSeparatorX = 316.5f;
constexpr float kCustomLeft = 327.0f;
constexpr float kHexLeft = 365.0f;
constexpr float kHexWidth = 92.0f;

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// The row of eight swatches; gives the colour text of the one clicked.
std::optional<std::string_view> swatch_row(Ui& ui, const Rect& row, std::string_view salt, std::string_view compared,
                                           bool gradient_discs) {
    const Theme& theme = ui.theme;
    ImDrawList* p = ui.painter();
    const float v = center_y(row);
    std::optional<std::string_view> clicked;
    for (std::size_t k = 0; k < kSwatches.size(); ++k) {
        const Swatch& swatch = kSwatches[k];
        const float left = row.min_x + kSwatchLeft + kSwatchPitch * float(k);
        const Rect square = rect_from(left, v - kSwatchSize / 2.0f, left + kSwatchSize, v + kSwatchSize / 2.0f);
        // The salt keeps the ids of the two cards' rows apart, since both use the same swatch
        // names.
        const WidgetId id = gui::widget_id(scoped_id(salt), swatch.name);
        const Response response = interact(ui, id, square, Sense::Click);
        attach_tooltip(ui, response, swatch.name);
        const float t = std::clamp(animate(ui, id, "h", response.hovered, 0.16f), 0.0f, 1.0f);
        const Rgb rgb = parse_hex_color(swatch.color).value_or(kBlack);
        // The contrast factor changes only the painted colour; a click gives the table's own text,
        // so the factor never gets into the settings.
        const Color32 color = scale_brightness(theme.contrast, opaque(rgb));
        const bool selected = compared == swatch.color;
        const float cx = center_x(square), cy = center_y(square);
        if (selected) p->AddCircle(v2(cx, cy), 17.0f, color.word(), 32, 2.0f);
        // Full hover grows the disc from 14 to 15.4, still inside the selection ring, whose 2 px
        // stroke around radius 17 begins at 16. The clamp on t keeps it there.
        const float radius = 14.0f * (1.0f + 0.1f * t);
        if (gradient_discs) {
            paint_gradient_circle(p, cx, cy, radius, theme.accent, color);
        } else {
            p->AddCircleFilled(v2(cx, cy), radius, color.word(), 32);
        }
        if (selected) {
            // The check mark sits in the middle of the disc, where the gradient is about half
            // accent and half swatch colour, so its own colour is chosen against that mix.
            const Color32 under = gradient_discs ? lerp_color(theme.accent, color, 0.5f) : color;
            paint_icon(ui.gui, p, square, Icon::Check, 13.0f, content_on_fill(under, theme.surface0));
        }
        if (response.clicked_or_activated()) clicked = swatch.color;
    }
    p->AddLine(v2(row.min_x + kSeparatorX, v - 9.0f), v2(row.min_x + kSeparatorX, v + 9.0f),
               color_with_alpha(kWhite, 0.062f).word(), 1.0f);
    return clicked;
}

// The toolkit's colour button and its picker, 28 × 28 at `left`; gives the
// new colour text when the user changed the colour.
std::optional<std::string> custom_color_button(Ui& ui, const Rect& row, const char* id, std::string_view stored,
                                               Rgb fallback, std::string_view tooltip) {
    const Rgb start = custom_color_start(stored, fallback);
    // The picker's floats are rebuilt from the stored text each frame, so an edit lasts only if
    // the caller stores the text returned here.
    float rgb[3] = {float(start.r) / 255.0f, float(start.g) / 255.0f, float(start.b) / 255.0f};
    const float v = center_y(row);
    // The row has already been allocated, so the button is placed over it and the cursor is put
    // back afterwards; otherwise the next row would start beside the button instead of below.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(v2(row.min_x + kCustomLeft, v - kSwatchSize / 2.0f));
    // Popup names are resolved within the id stack, so opening and beginning "picker" must both
    // happen under this id. It also keeps the two cards' pickers apart.
    ImGui::PushID(id);
    const bool open_picker =
        ImGui::ColorButton("##custom", ImVec4(rgb[0], rgb[1], rgb[2], 1.0f), ImGuiColorEditFlags_NoTooltip,
                           v2(kSwatchSize, kSwatchSize));
    log_control(ui, id, rect_from(row.min_x + kCustomLeft, v - kSwatchSize / 2.0f, row.min_x + kCustomLeft + kSwatchSize,
                                  v + kSwatchSize / 2.0f));
    // The tooltip is a view that need not end in a null byte, hence the explicit length. It stays
    // away while the picker is open.
    if (ImGui::IsItemHovered() && !ImGui::IsPopupOpen("picker")) ImGui::SetTooltip("%.*s", int(tooltip.size()), tooltip.data());
    if (open_picker) ImGui::OpenPopup("picker");
    bool edited = false;
    // A window takes its padding, rounding and background when it begins, so these are pushed
    // before BeginPopup and popped whether or not the popup is open.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGui::ColorConvertU32ToFloat4(ui.theme.surface2.word()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v2(10.0f, 10.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, std::round(std::clamp(10.0f * ui.theme.roundness, 0.0f, 14.0f)));
    if (ImGui::BeginPopup("picker")) {
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        log_control(ui, std::string(id) + "-picker", rect_from(at.x, at.y, at.x + size.x, at.y + size.y));
        edited = ImGui::ColorPicker3("##picker", rgb, ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_DisplayRGB);
        // EndPopup may be called only when BeginPopup returned true.
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(saved);
    if (!edited) return std::nullopt;
    return picked_color_text(stored, fallback, rgb[0], rgb[1], rgb[2]);
}

void store_accent(App& app, std::string value) {
    app.settings.accent_color = std::move(value);
    mark_settings_changed(app);
}

// Picking a second colour also switches the fill to gradient, so a choice made while the fill is
// solid takes effect at once.
void store_partner(App& app, std::string value) {
    app.settings.accent_secondary = std::move(value);
    app.settings.accent_mode = "gradient";
    mark_settings_changed(app);
}

}  // namespace

Rgb custom_color_start(std::string_view stored, Rgb fallback) { return parse_hex_color(stored).value_or(fallback); }

// With "#0A84FF" stored, an untouched picker gives 10, 132 and 255 again and the result is none;
// moving red to 0.5 gives 127.5, rounded to 128, and so "#8084ff". When the stored text is no
// colour, even the unchanged fallback is returned, because it has not been stored yet.
std::optional<std::string> picked_color_text(std::string_view stored, Rgb fallback, float r, float g, float b) {
    auto byte = [](float f) { return static_cast<unsigned>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    const unsigned pr = byte(r), pg = byte(g), pb = byte(b);
    const Rgb start = custom_color_start(stored, fallback);
    // The picker hands back floats: the colour it started from comes back
    // as the same bytes, and that is no change of the stored text.
    if (pr == start.r && pg == start.g && pb == start.b && parse_hex_color(stored)) return std::nullopt;
    // Seven characters and the terminating null fill this exactly; the clamp in byte() keeps each
    // channel to two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", pr, pg, pb);
    return std::string(text);
}

bool is_accent_hex_text(std::string_view text) {
    // The size test comes first so that text[0] is never read from an empty text.
    return text.size() == 7 && text[0] == '#' && parse_hex_color(text).has_value();
}

void show_accent_color_card(App& app, Ui& ui) {
    const Rect row = allocate(ui, available_width(), kRowHeight);
    // The picked view points into the swatch table, not into the setting being overwritten, and is
    // copied before it is stored.
    if (auto picked = swatch_row(ui, row, "swatch", app.settings.accent_color, false)) store_accent(app, std::string(*picked));
    if (auto custom = custom_color_button(ui, row, "custom-accent", app.settings.accent_color, ui.theme.accent_rgb,
                                          "Custom accent colour"))
        store_accent(app, std::move(*custom));

    SettingsPageState& page = app.settings_page;
    // Read after the swatches and the button, so that with no edit in progress the field shows a
    // colour picked in this same frame.
    std::string text = page.accent_hex_edit.value_or(app.settings.accent_color);
    const EditResponse edit = draw_at(row.min_x + kHexLeft, center_y(row) - kSwatchSize / 2.0f, [&] {
        return text_field(ui, scoped_id("accent-hex"), text, "#0A84FF", kHexWidth, kSwatchSize, 11.5f);
    });
    if (edit.changed) {
        // Every edit is kept, but only a complete colour is applied: at "#0A8" the field shows
        // those four characters while the accent stays as it was.
        page.accent_hex_edit = text;
        if (is_accent_hex_text(text)) store_accent(app, text);
    }
    // Once the field is left, the unfinished text is dropped and the field shows the stored accent
    // again.
    if (edit.lost_focus || (!edit.has_focus && !edit.changed)) page.accent_hex_edit.reset();
}

void show_accent_gradient_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> modes = {{"solid", "Solid"}, {"gradient", "Gradient"}};
    settings_segmented_row(app, ui, {true, "Accent fill", std::nullopt, "amode"}, modes, app.settings.accent_mode,
                           set_accent_mode);
    // The swatches stay usable in solid mode too, as the mode row above does not hide this one.
    const Rect row = allocate(ui, available_width(), kRowHeight);
    ui.painter()->AddLine(v2(row.min_x, row.min_y + 0.5f), v2(row.max_x, row.min_y + 0.5f),
                          color_with_alpha(kWhite, 0.038f).word(), 1.0f);
    if (auto picked = swatch_row(ui, row, "swatch2", app.settings.accent_secondary, true))
        store_partner(app, std::string(*picked));
    if (auto custom = custom_color_button(ui, row, "custom-partner", app.settings.accent_secondary,
                                          ui.theme.partner_rgb, "Custom gradient colour"))
        store_partner(app, std::move(*custom));
}

}  // namespace nb
