#pragma once
// The bodies of the "Motion" cards built from rows: motion and effects.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

void show_motion_card(App& app, Ui& ui);
void show_effects_card(App& app, Ui& ui);

}  // namespace nb
