#include "app/pages/settings/cards/appearance_cards.h"

#include "app/pages/settings/option_card_grid.h"
#include "app/pages/settings/preview_painters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

const std::vector<SettingOption>& palette_options() {
    static const std::vector<SettingOption> options = {
        {"none", "None"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)", "Aurora"},
        {"linear-gradient(135deg, #0a0a0a 0%, #1a0a0a 40%, #2d1117 80%, #1a0505 100%)", "Ember"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1628 40%, #0d2137 70%, #0a0a0a 100%)", "Ocean"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a0d 40%, #0d2a12 70%, #0a0a0a 100%)", "Forest"},
        {"linear-gradient(135deg, #0a0a0a 0%, #1a0d1a 30%, #2d1127 60%, #1a0a05 100%)", "Sunset"},
        {"linear-gradient(135deg, #0a0a14 0%, #14082a 40%, #1a0a3d 70%, #0a0a14 100%)", "Cosmic"},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #1a0a2d 50%, #2d0a1a 75%, #0a0a0a 100%)", "Neon"},
    };
    return options;
}

void show_typeface_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> fonts = {
        {"sf-pro", "Segoe UI"}, {"rounded", "Bahnschrift"}, {"serif", "Georgia"}, {"compact", "Arial"}, {"mono", "Mono"}};
    settings_segmented_row(app, ui, {true, "Font", std::nullopt, "font"}, fonts, app.settings.font_family, set_font_family);
}

void show_surface_tone_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> tones = {
        {"true-black", "Charcoal"}, {"dark-gray", "Graphite"}, {"midnight", "Midnight"}};
    const Theme theme = ui.theme;
    apply_picked_option(app, &AppSettings::background_color,
                        option_card_grid(app, ui, "tone", 3, 44.0f, tones, app.settings.background_color,
                                       [theme](ImDrawList* p, const Rect& r, std::string_view v) {
                                           paint_surface_swatch(theme, p, r, v);
                                       }));
}

void show_palette_card(App& app, Ui& ui) {
    apply_picked_option(app, &AppSettings::theme_gradient,
                        option_card_grid(app, ui, "palette", 4, 44.0f, palette_options(), app.settings.theme_gradient,
                                       paint_palette_preview));
}

void show_text_and_contrast_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> sizes = {{"compact", "Compact"}, {"default", "Default"}, {"large", "Large"}};
    static const std::vector<SettingOption> presence = {{"subtle", "Subtle"}, {"balanced", "Balanced"}, {"vivid", "Vivid"}};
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
