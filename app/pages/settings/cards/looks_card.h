#pragma once
// The Looks section: the eight looks as picture cards, "Surprise me" and
// the one-step "Undo".
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

void show_looks_section(App& app, Ui& ui);

// The grid of look cards for a width: 4 columns from 700 px, else 2.
int looks_grid_columns(float width);

}  // namespace nb
