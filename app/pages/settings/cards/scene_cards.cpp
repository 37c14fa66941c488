/*
 * Draws the switch for the animated backdrop, with its shuffle button, and the card that picks and
 * tunes the scene. The switch and the style grid write to the settings themselves and then mark
 * them changed, while the tuning rows are each given a setter to call. The scene card puts both of
 * its parts in inset panels, then fades all it has drawn in one step when the backdrop is off.
 * Both cards share the animated_background setting, which picking a style also turns on.
 */
#include "app/pages/settings/cards/scene_cards.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/text.h"
#include "app/kit/toggles.h"
#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/cards/look_rules.h"
#include "app/pages/settings/option_card_grid.h"
#include "app/pages/settings/preview_painters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

namespace {

constexpr float kWideGrid = 560.0f;
// The share of opacity taken away, not what is left: a fully faded card is drawn at 1 - 0.55 =
// 0.45.
constexpr float kOffFade = 0.55f;
constexpr float kOffFadeTime = 0.2f;
constexpr float kPanelGap = 16.0f;
// Seconds between preview frames, which limits the repaints asked for here to about 20 a second.
constexpr double kPreviewFrameDelay = 0.05;

constexpr SliderRange kIntensityRange{10.0f, 100.0f, 1.0f, format_percent};
constexpr SliderRange kSoftnessRange{0.0f, 100.0f, 1.0f, format_percent};
constexpr SliderRange kSaturationRange{60.0f, 160.0f, 1.0f, format_percent};
constexpr SliderRange kHueShiftRange{-180.0f, 180.0f, 1.0f, format_degrees};

ImVec2 v2(float x, float y) { return ImVec2(x, y); }
Color32 white(float a) { return color_with_alpha(kWhite, a); }

// The first string of a pair is the value stored in bg_animation_style and handed to the preview
// painter; the second is the label. Changing a value would break its match with settings already
// stored.
const std::vector<SettingOption>& scene_styles() {
    static const std::vector<SettingOption> styles = {{"studio", "Studio"},     {"aurora", "Aurora"},
                                                      {"waves", "Waves"},       {"spectrum", "Spectrum"},
                                                      {"horizon", "Horizon"},   {"orbit", "Orbit"}};
    return styles;
}

// Lays out the previews in three columns from 560 px of width and in two below that. The tiles
// share one time value taken at the start, so they all show the same moment.
void show_scene_style_grid(App& app, Ui& ui, bool animated) {
    const Theme theme = ui.theme;
    const float time = float(app.frame_time);
    const int columns = available_width() >= kWideGrid ? 3 : 2;
    const auto picked = option_card_grid(app, ui, "scene", columns, 58.0f, scene_styles(), app.settings.bg_animation_style,
                                         [theme, time](ImDrawList* p, const Rect& r, std::string_view v) {
                                             paint_scene_preview(theme, time, p, r, v);
                                         });
    if (picked) {
        // Choosing a scene also switches the backdrop on, so the choice is visible at once.
        app.settings.bg_animation_style = *picked;
        app.settings.animated_background = true;
        mark_settings_changed(app);
    }
    // Without this the previews would move only when something else causes a repaint. With the
    // backdrop off no frames are requested.
    if (animated) ui.gui.request_repaint_after(kPreviewFrameDelay);
}

void show_scene_parameters(App& app, Ui& ui) {
    static const std::vector<SettingOption> depth = {{"soft", "Soft"}, {"layered", "Layered"}, {"immersive", "Immersive"}};
    static const std::vector<SettingOption> texture = {
        {"none", "Clean"}, {"grid", "Grid"}, {"grain", "Grain"}, {"scanlines", "Lines"}};
    static const std::vector<SettingOption> speed = {{"slow", "Slow"}, {"default", "Default"}, {"fast", "Fast"}};
    // A reference to the live settings, so a row reads its value as it stands when the row is
    // drawn. Changes go through the setter passed with it.
    const AppSettings& s = app.settings;
    settings_slider_row(app, ui, {true, "Intensity", std::nullopt, "bi"}, s.bg_intensity, kIntensityRange, set_bg_intensity);
    settings_slider_row(app, ui, {false, "Softness", std::nullopt, "bs"}, s.bg_softness, kSoftnessRange, set_bg_softness);
    settings_slider_row(app, ui, {false, "Saturation", std::nullopt, "bsat"}, s.bg_saturation, kSaturationRange,
                        set_bg_saturation);
    settings_slider_row(app, ui, {false, "Colour shift", std::nullopt, "bh"}, s.bg_hue_shift, kHueShiftRange,
                        set_bg_hue_shift);
    settings_segmented_row(app, ui, {false, "Depth", std::nullopt, "bd"}, depth, s.bg_depth, set_bg_depth);
    settings_segmented_row(app, ui, {false, "Texture", std::nullopt, "bt"}, texture, s.bg_texture, set_bg_texture);
    settings_segmented_row(app, ui, {false, "Scene speed", std::nullopt, "bsp"}, speed, s.bg_animation_speed,
                           set_bg_animation_speed);
    settings_toggle_row(app, ui, {false, "Blend the accent colour into the scene", std::nullopt, "bfa"},
                        s.bg_follow_accent, set_bg_follow_accent);
    settings_toggle_row(app, ui,
                        {false, "Keep animating when the window is hidden",
                         "Leave off to save power when Nimbrel is in the background.", "bab"},
                        s.bg_animate_in_background, set_bg_animate_in_background);
}

// An inset panel behind what `body` draws at the full width.
template <typename Body>
void inset_panel(Ui& ui, Body&& body) {
    const float width = available_width();
    ImDrawList* p = ui.painter();
    ImDrawListSplitter layers;
    // The panel's height is known only after the body has been drawn. The body therefore goes to
    // channel 1 and the background, drawn later, to channel 0, which ends up underneath after the
    // merge.
    layers.Split(p, 2);
    layers.SetCurrentChannel(p, 1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    // The group becomes ImGui's last item when it ends, so this is the lower edge of everything
    // the body laid out.
    const float bottom = ImGui::GetItemRectMax().y;
    layers.SetCurrentChannel(p, 0);
    const float radius = std::clamp(16.0f * ui.theme.roundness, 0.0f, 60.0f);
    p->AddRectFilled(v2(top.x, top.y), v2(top.x + width, bottom), white(0.032f).word(), std::round(radius));
    p->AddRect(v2(top.x + 0.5f, top.y + 0.5f), v2(top.x + width - 0.5f, bottom - 0.5f), white(0.07f).word(),
               std::round(radius), 0, 1.0f);
    // Keeps the highlight line clear of the rounded corners, and at least 6 px from the sides when
    // the corners are square.
    const float m = std::max(radius, 6.0f);
    p->AddLine(v2(top.x + m, top.y + 1.0f), v2(top.x + width - m, top.y + 1.0f), white(0.06f).word(), 1.0f);
    // The merge must come before anything else is drawn to this list. Channels split commands and
    // indices but share one vertex buffer, so the caller's fade by vertex position still covers
    // the panel.
    layers.Merge(p);
    ImGui::Dummy(v2(0.0f, kPanelGap));
}

}  // namespace

void show_animated_background_card(App& app, Ui& ui) {
    ButtonSpec surprise;
    surprise.icon = Icon::Shuffle;
    surprise.label = "Surprise me";
    surprise.small = true;
    // Measured before the row is made, because the row has to reserve the button, an 8 px gap and
    // 40 px for the switch.
    const float bw = pill_button_width(ui, surprise);
    const RowFrame frame = settings_row_frame(
        ui, {true, "Animated background", "Adds a slow, GPU-light scene behind the workspace.", "anim-bg"},
        bw + 8.0f + 40.0f);
    const float middle = center_y(frame.control);
    const bool flipped = draw_at(frame.control.max_x - 40.0f, middle - 12.0f, [&] {
        return toggle_switch(ui, scoped_id("anim-bg-switch"), app.settings.animated_background);
    });
    const float bh = pill_button_height(surprise);
    // The button ends 48 px from the right edge: 40 for the switch and 8 for the gap.
    const Rect button = rect_from(frame.control.max_x - 48.0f - bw, middle - bh / 2.0f, frame.control.max_x - 48.0f,
                                  middle + bh / 2.0f);
    log_control(ui, "scene-surprise", button);
    const bool rolled =
        paint_pill_button(ui, surprise, button, interact(ui, scoped_id("scene-surprise"), button, Sense::Click))
            .clicked_or_activated();
    // Both controls are drawn before either result is applied, so they show the same state within
    // a frame.
    if (flipped) {
        app.settings.animated_background = !app.settings.animated_background;
        mark_settings_changed(app);
    }
    if (rolled) surprise_scene(app);
}

void show_scene_card(App& app, Ui& ui) {
    // Kept in a local because the style grid can turn the setting on halfway through this
    // function. Testing the setting again at the end could then skip the restore of the hovered
    // window.
    const bool animated = app.settings.animated_background;
    // Runs from 0 with the backdrop on to 1 with it off, over 0.2 s in either direction.
    const float f = std::clamp(animate(ui, scoped_id("scene-off"), "f", !animated, kOffFadeTime), 0.0f, 1.0f);
    ImDrawList* p = ui.painter();
    // Taken before the heading is painted, so the heading fades with the panels.
    const int mark = p->VtxBuffer.Size;
    // Off: nothing in the card may react to the pointer.
    ImGuiContext& g = *GImGui;
    ImGuiWindow* hovered = g.HoveredWindow;
    if (!animated) g.HoveredWindow = nullptr;

    const float width = available_width();
    const Rect heading = allocate(ui, width, 14.0f);
    paint_text_line(ui.gui, p, heading.min_x + 2.0f, center_y(heading), "SCENE", bold(10.0f), ui.theme.text4, width - 2.0f);
    ImGui::Dummy(v2(0.0f, 8.0f));
    inset_panel(ui, [&] { show_scene_style_grid(app, ui, animated); });
    inset_panel(ui, [&] { show_scene_parameters(app, ui); });

    // This must run on every path out of the function. A null left here would take the hover away
    // from widgets drawn later in the frame too.
    if (!animated) g.HoveredWindow = hovered;
    fade_and_move_vertices(*ui.painter(), mark, std::clamp(1.0f - kOffFade * f, 0.0f, 1.0f), 0.0f, 0.0f);
}

}  // namespace nb
