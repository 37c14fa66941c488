#pragma once
// The bodies of the "Motion" cards: motion and effects rows, the Playground
// and the Preview.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

void show_motion_card(App& app, Ui& ui);
void show_effects_card(App& app, Ui& ui);
// The six sample cards replaying the card entrance, with hearts that celebrate.
void show_playground_card(App& app, Ui& ui);
// Three tiles that react to hover and press as the cards do.
void show_motion_preview_card(App& app, Ui& ui);

// The width of a Playground sample card on a stage: at most 120, narrower
// so that all six with their gaps fit.
float playground_sample_width(float stage_width);

}  // namespace nb
