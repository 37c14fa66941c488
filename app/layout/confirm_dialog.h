#pragma once
// The modal confirmation above the page, the panels and the menus: a dimmed
// window, the dialog with its red badge, title, message, Cancel and the
// confirm button; busy (and deaf to cancelling) until the reply closes it.
#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/confirm_dialog.h"

namespace nb {

// Draws the App's dialog, when there is one, over `screen` and gives the
// user's decision of this frame.
DialogDecision show_confirm_dialog(App& app, Ui& ui, const Rect& screen);

// The frame's step: shows the dialog and carries out the decision.
void draw_confirm_dialog(App& app, Ui& ui, const Rect& screen);

// The dialog's size for a title and message of the given heights in a
// screen of `screen_width`.
float confirm_dialog_width(float screen_width);
float confirm_dialog_height(float title_height, float message_height);

}  // namespace nb
