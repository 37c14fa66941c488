#include "app/pages/settings/cards/tools_cards.h"

#include "app/pages/settings/settings_rows.h"

namespace nb {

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

}  // namespace nb
