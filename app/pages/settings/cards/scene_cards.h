#pragma once
// The "Ambient scene" section: the framed card with the backdrop's switch
// and its own "Surprise me", then the unframed scene card with the style
// grid and the rows that tune the scene, faded and locked while the
// backdrop is off.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

void show_animated_background_card(App& app, Ui& ui);
void show_scene_card(App& app, Ui& ui);

}  // namespace nb
