/*
 * Builds the bodies of the typeface, surface tone, palette and text cards from shared row and grid
 * helpers. Each card passes its option list, the current setting and the means to write a new one:
 * segmented rows, sliders and toggles get a setter function, while option grids return a pick that
 * apply_picked_option receives with the field it belongs to. The option lists are static, since
 * they are needed again on every frame.
 */
#include "app/pages/settings/cards/appearance_cards.h"

#include "app/look/fonts.h"

#include "app/pages/settings/option_card_grid.h"
#include "app/pages/settings/preview_painters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

void show_typeface_card(App& app, Ui& ui) {
    // The stored values stay as they are; each is named by the installed
    // font it draws with here.
    static const std::vector<SettingOption> fonts = [] {
        // Built once, on the first draw, so the names stay fixed for the rest of the run; the
        // order here is the order of the options.
        std::vector<SettingOption> out;
        for (const char* value : {"sf-pro", "rounded", "serif", "compact", "mono"}) out.push_back({value, typeface_name(value)});
        return out;
    }();
    settings_segmented_row(app, ui, {true, "Font", std::nullopt, "font"}, fonts, app.settings.font_family, set_font_family);
}

void show_surface_tone_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> tones = {
        {"true-black", "Charcoal"}, {"dark-gray", "Graphite"}, {"midnight", "Midnight"}};
    // The painter captures its own copy of the theme, so it holds no reference into ui.
    const Theme theme = ui.theme;
    apply_picked_option(app, &AppSettings::background_color,
                        option_card_grid(app, ui, "tone", 3, 44.0f, tones, app.settings.background_color,
                                       [theme](ImDrawList* p, const Rect& r, std::string_view v) {
                                           paint_surface_swatch(theme, p, r, v);
                                       }));
}

void show_palette_card(App& app, Ui& ui) {
    // The options come from the same list that the look presets take their gradients from, so a
    // preset's palette is also one of the choices here.
    apply_picked_option(app, &AppSettings::theme_gradient,
                        option_card_grid(app, ui, "palette", 4, 44.0f, palette_options(), app.settings.theme_gradient,
                                       paint_palette_preview));
}

void show_text_and_contrast_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> sizes = {{"compact", "Compact"}, {"default", "Default"}, {"large", "Large"}};
    static const std::vector<SettingOption> presence = {{"subtle", "Subtle"}, {"balanced", "Balanced"}, {"vivid", "Vivid"}};
    // A reference, not a copy: a row further down sees any change that a row above made in the
    // same frame.
    const AppSettings& s = app.settings;
    settings_segmented_row(app, ui, {true, "Text size", std::nullopt, "fontSize"}, sizes, s.font_size, set_font_size);
    settings_slider_row(app, ui, {false, "Text brightness", "Lifts dimmer labels without flattening the hierarchy.", "fb"},
                        s.font_brightness, kBrightnessRange, set_font_brightness);
    settings_slider_row(app, ui, {false, "Interface brightness", std::nullopt, "ub"}, s.ui_brightness, kBrightnessRange,
                        set_ui_brightness);
    settings_segmented_row(app, ui, {false, "Colour presence", "How strongly the accent tints surfaces.", "ci"}, presence,
                           s.color_intensity, set_color_intensity);
    settings_toggle_row(app, ui, {false, "Tint interface surfaces", "Blends a trace of the accent colour into panels.", "tint"},
                        s.tinted_surfaces, set_tinted_surfaces);
}

}  // namespace nb
