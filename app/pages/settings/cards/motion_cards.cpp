/*
 * Builds the rows of two settings cards, one for motion and one for effects. Each row is given its
 * texts, its choices, the current value and the setter that stores a new one. Both functions run
 * anew each frame and keep no state beyond their option lists, so the rows show whatever the
 * settings hold at that moment. Rows appear in the order of the calls.
 */
#include "app/pages/settings/cards/motion_cards.h"

#include "app/pages/settings/settings_rows.h"

namespace nb {

void show_motion_card(App& app, Ui& ui) {
    // Each pair is the stored value, then its label. The lists are static, so they are built on
    // the first call and not again every frame.
    static const std::vector<SettingOption> speed = {{"off", "Off"}, {"fast", "Fast"}, {"default", "Default"}, {"slow", "Slow"}};
    static const std::vector<SettingOption> character = {{"quiet", "Quiet"}, {"fluid", "Fluid"}, {"expressive", "Expressive"}};
    static const std::vector<SettingOption> transition = {{"none", "None"}, {"fade", "Fade"},   {"slide", "Slide"},
                                                          {"blur", "Blur"}, {"rise", "Rise"}, {"swing", "Swing"}};
    // These values are compared as plain text elsewhere: the motion preview tests for "lift",
    // "glow" and "border". A value renamed only here would silently leave its tiles without that
    // effect.
    static const std::vector<SettingOption> hover = {{"none", "None"}, {"lift", "Lift"}, {"glow", "Glow"}, {"border", "Border"}};
    // Read-only on purpose of the rows' design: changes go through the setter handed to each row,
    // not through this reference.
    const AppSettings& s = app.settings;
    settings_segmented_row(app, ui, {true, "Speed", "Scales every transition and animation in the app.", "speed"}, speed,
                           s.animation_speed, set_animation_speed);
    settings_segmented_row(app, ui, {false, "Character", "How far elements travel on hover and press.", "char"}, character,
                           s.motion_character, set_motion_character);
    // std::nullopt stands for a missing explanation; this row and the next have only a title.
    settings_segmented_row(app, ui, {false, "View transition", std::nullopt, "pt"}, transition, s.page_transition,
                           set_page_transition);
    settings_segmented_row(app, ui, {false, "Card hover", std::nullopt, "ch"}, hover, s.card_hover_effect,
                           set_card_hover_effect);
    settings_toggle_row(app, ui,
                        {false, "Stagger card entrance",
                         "Fades cards in one after another, capped so large libraries stay instant.", "stagger"},
                        s.card_stagger, set_card_stagger);
}

void show_effects_card(App& app, Ui& ui) {
    static const std::vector<SettingOption> entrance = {
        {"rise", "Rise"}, {"pop", "Pop"}, {"cascade", "Cascade"}, {"drop", "Drop"}, {"flip", "Flip"}};
    static const std::vector<SettingOption> click = {
        {"none", "None"}, {"ripple", "Ripple"}, {"sparkle", "Sparkle"}, {"confetti", "Confetti"}};
    static const std::vector<SettingOption> playing = {{"still", "Still"}, {"dance", "Dance"}, {"breathe", "Breathe"}};
    const AppSettings& s = app.settings;
    settings_segmented_row(app, ui, {true, "Card entrance", "How cards arrive when you open a view.", "entrance"}, entrance,
                           s.entrance_style, set_entrance_style);
    settings_segmented_row(app, ui, {false, "Click effect", "A little feedback wherever you click.", "click"}, click,
                           s.click_effect, set_click_effect);
    settings_segmented_row(app, ui,
                           {false, "Playing sound",
                            "Dance bounces the card's waveform to the music; Breathe pulses its glow.", "playanim"},
                           playing, s.playing_animation, set_playing_animation);
    // An on/off setting needs no option list; the row takes the bool and its setter directly.
    settings_toggle_row(app, ui,
                        {false, "Celebrations", "Hearts for favourites, confetti for finished imports and new looks.",
                         "celebrate"},
                        s.celebrations, set_celebrations);
}

}  // namespace nb
