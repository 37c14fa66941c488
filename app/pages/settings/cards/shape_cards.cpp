/*
 * Builds the settings cards for window layout, shape, card artwork, waveforms, card details and
 * bar positions. Changes take one of two routes: an option grid returns a pick, which goes to
 * apply_picked_option with the settings field it belongs to, while slider, segmented and toggle
 * rows are given the current value and a setter. The functions keep no state of their own beyond
 * constant option lists, which are built once. The order of the calls is the order on screen.
 */
#include "app/pages/settings/cards/shape_cards.h"

#include "app/pages/settings/option_card_grid.h"
#include "app/pages/settings/preview_painters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

namespace {

// A grid counts as wide from this much available width.
constexpr float kWideGrid = 560.0f;

}  // namespace

// The grid keeps two columns at every width, since there are just two layouts. It is drawn first,
// as an argument, and its result is then passed on with a pointer to the layout_style field.
void show_workspace_card(App& app, Ui& ui) {
    // The first string is the value stored in the settings, the second the label. Labels may be
    // reworded freely, but stored values have to stay as they are.
    static const std::vector<SettingOption> styles = {{"floating", "Floating glass"}, {"classic", "Classic edge-to-edge"}};
    // A copy, which the painter copies again, so the callback does not depend on the lifetime of
    // the Ui object.
    const Theme theme = ui.theme;
    apply_picked_option(app, &AppSettings::layout_style,
                        option_card_grid(app, ui, "layout-style", 2, 86.0f, styles, app.settings.layout_style,
                                       [theme](ImDrawList* p, const Rect& r, std::string_view v) {
                                           paint_layout_preview(theme, p, r, v);
                                       }));
}

// Lists the sliders first, then the segmented choices and the spotlight switch. The slider limits
// come from the header: roundness runs from 0 to 200, and the glass slider stops at 35, so it
// cannot be dragged down to a fully clear panel.
void show_shape_and_glass_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> density = {
        {"compact", "Compact"}, {"comfortable", "Comfortable"}, {"spacious", "Spacious"}};
    static const std::vector<SettingOption> headers = {{"large", "Large"}, {"compact", "Compact"}};
    // A reference to the live settings rather than a copy, so nothing shown here can lag behind a
    // change made elsewhere.
    const AppSettings& s = app.settings;
    settings_slider_row(app, ui, {true, "Roundness", "From crisp square corners to soft, bubbly ones.", "round"},
                        s.corner_radius, kRoundnessRange, set_corner_radius);
    settings_slider_row(app, ui,
                        {false, "Glass", "How see-through the floating panels are over the backdrop and ambient scene.",
                         "glass"},
                        s.panel_opacity, kGlassRange, set_panel_opacity);
    settings_slider_row(app, ui,
                        {false, "Accent glow", "Light around the play button, primary actions and the playing sound.",
                         "glow"},
                        s.accent_glow, kAccentGlowRange, set_accent_glow);
    settings_segmented_row(app, ui, {false, "Density", std::nullopt, "density"}, density, s.density, set_density);
    settings_segmented_row(app, ui, {false, "Page titles", std::nullopt, "header"}, headers, s.header_style,
                           set_header_style);
    settings_toggle_row(app, ui,
                        {false, "Pointer spotlight", "A soft light follows the pointer across cards and rows.", "spotlight"},
                        s.spotlight, set_spotlight);
}

// Shows the artwork styles as small previews. The painter also receives the category_colors
// switch, which is set in show_card_details_card, so the previews are painted with that choice
// taken into account.
void show_card_artwork_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> art = {
        {"category", "Category colours"}, {"accent", "Accent"}, {"spectrum", "Spectrum"}, {"mono", "Minimal"}};
    const Theme theme = ui.theme;
    const bool coding = app.settings.category_colors;
    // Four styles fill one line of four or two lines of two. A width of exactly 560 px already
    // counts as wide.
    const int columns = available_width() >= kWideGrid ? 4 : 2;
    apply_picked_option(app, &AppSettings::card_art,
                        option_card_grid(app, ui, "card-art", columns, 58.0f, art, app.settings.card_art,
                                       [theme, coding](ImDrawList* p, const Rect& r, std::string_view v) {
                                           paint_card_art_preview(theme, coding, p, r, v);
                                       }));
}

// Puts the waveform styles above a row for their colour. The two belong together: the tiles are
// painted with the colour chosen in the row beneath them.
void show_waveform_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> styles = {
        {"bars", "Bars"}, {"mirror", "Mirror"}, {"line", "Line"}, {"dots", "LED dots"}, {"smooth", "Smooth"}};
    static const std::vector<SettingOption> colours = {
        {"auto", "Auto"}, {"accent", "Accent"}, {"category", "Category"}, {"rainbow", "Rainbow"}};
    // Five styles fit on one line when wide; otherwise they break into a line of three and a line
    // of two.
    const int columns = available_width() >= kWideGrid ? 5 : 3;
    const Theme theme = ui.theme;
    // Read before the grid is drawn, so a colour picked in the row below reaches the tiles on the
    // next frame.
    const std::string colour = app.settings.waveform_color;
    apply_picked_option(app, &AppSettings::waveform_style,
                        option_card_grid(app, ui, "wave-style", columns, 48.0f, styles, app.settings.waveform_style,
                                         [theme, colour](ImDrawList* p, const Rect& r, std::string_view v) {
                                             paint_waveform_preview(theme, colour, p, r, v);
                                         }));
    // Passes false as its first value, unlike the opening rows of the cards built only from rows,
    // because the grid already stands above it.
    settings_segmented_row(app, ui, {false, "Waveform colour", std::nullopt, "wcol"}, colours,
                           app.settings.waveform_color, set_waveform_color);
}

// Offers size and surface as two independent choices; neither row looks at the other's value.
void show_card_surface_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> sizes = {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
    static const std::vector<SettingOption> surfaces = {{"solid", "Solid"}, {"glass", "Glass"}, {"gradient", "Gradient"}};
    settings_segmented_row(app, ui, {true, "Card size", std::nullopt, "cs"}, sizes, app.settings.card_size, set_card_size);
    settings_segmented_row(app, ui, {false, "Card surface", std::nullopt, "cst"}, surfaces, app.settings.card_style,
                           set_card_style);
}

// Holds independent on/off rows, each tied to one settings field. Adding a row takes a field, a
// setter and a row id that differs from the others here.
void show_card_details_card(App& app, Ui& ui) {
    const AppSettings& s = app.settings;
    settings_toggle_row(app, ui, {true, "Show tags on cards", std::nullopt, "tags"}, s.show_tags_on_cards,
                        set_show_tags_on_cards);
    settings_toggle_row(app, ui, {false, "Show category on cards", std::nullopt, "badges"}, s.show_category_badges,
                        set_show_category_badges);
    // This switch reaches further than its own row: show_card_artwork_card reads the same field
    // when it paints its previews.
    settings_toggle_row(app, ui,
                        {false, "Colour-code categories",
                         "Applies each category's colour to its dot in the sidebar and on cards.", "catc"},
                        s.category_colors, set_category_colors);
    settings_toggle_row(app, ui,
                        {false, "Preview on hover", "Plays two seconds of a sound after hovering it for half a second.",
                         "hover"},
                        s.hover_preview, set_hover_preview);
}

// Sets the sidebar, the transport bar and the visualiser. The position rows store plain words such
// as "left" or "top", which must match what the rest of the program compares against.
void show_layout_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> sides = {{"left", "Left"}, {"right", "Right"}};
    static const std::vector<SettingOption> transport = {{"bottom", "Bottom"}, {"top", "Top"}};
    static const std::vector<SettingOption> visualiser = {{"off", "Off"}, {"pulse", "Pulse"}, {"bars", "Meter"}};
    const AppSettings& s = app.settings;
    // The slider runs from 110 to 340, so the hint's 132 px lies inside it: settings from 110 up
    // to just under 132 are the ones it describes as the icon rail.
    settings_slider_row(app, ui, {true, "Sidebar width", "Below 132px the sidebar collapses to an icon rail.", "sw"},
                        s.sidebar_width, kSidebarWidthRange, set_sidebar_width);
    settings_segmented_row(app, ui, {false, "Sidebar position", std::nullopt, "sp"}, sides, s.sidebar_position,
                           set_sidebar_position);
    settings_segmented_row(app, ui, {false, "Transport position", std::nullopt, "tp"}, transport, s.transport_position,
                           set_transport_position);
    // The choice labelled "Meter" is stored as "bars", so search for the stored value and not the
    // label.
    settings_segmented_row(app, ui,
                           {false, "Now-playing visualiser",
                            "Pulse rings around the play button, or a live meter on the artwork.", "viz"},
                           visualiser, s.visualizer, set_visualizer);
}

}  // namespace nb
