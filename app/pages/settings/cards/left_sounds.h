#pragma once
// The sounds an action left as it was, each with its reason, under the
// action's outcome: the notice names only the first few, so a "Show all"
// button opens the whole list in the page, one row a sound, its name and
// reason wrapped to the width the card has.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// From the layout's place, between `left` and `right`; takes the room it
// shows in and leaves the layout under it. Draws nothing without sounds.
void show_left_sounds(App& app, Ui& ui, float left, float right);

}  // namespace nb
