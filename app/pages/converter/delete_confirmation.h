#pragma once
// Until the window's confirmation layer lands, the Converter page shows its
// own deletion confirmation and carries out its action. Replace with the
// dialog layer (and drop this file) once that is on main.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the open ConfirmDeleteDownloads dialog, if any, over `area`.
void draw_delete_confirmation(App& app, Ui& ui, const Rect& area);

// What confirming does: the selection is cleared, selection mode ends, and
// the names go to DELETE "/api/downloads"; the reply closes the dialog.
void confirm_delete_downloads(App& app);

}  // namespace nb
