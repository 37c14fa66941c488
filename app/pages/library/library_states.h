#pragma once
// The library page's states around its sounds: the loading placeholders,
// the error and empty states, the import progress panel and the summary of
// the last file import.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// The shimmering boxes shown while the first list loads.
void draw_loading_placeholders(App& app, Ui& ui, const Rect& body, bool list_mode);

// "Library unavailable" with its retry.
void draw_library_error(App& app, Ui& ui, const Rect& body);

// The empty state for the view and filters, with its action.
void draw_library_empty(App& app, Ui& ui, const Rect& body);

// The panel of running link imports at `top`; gives how far the page moves down.
float draw_import_progress(App& app, Ui& ui, const Rect& page, float top);

// The banner saying the library file cannot be written, at `top`; gives how
// far the page moves down.
float draw_library_notice(App& app, Ui& ui, const Rect& page, float top);

// The banner saying how many sounds have no file, at `top`; gives how far
// the page moves down.
float draw_library_files_notice(App& app, Ui& ui, const Rect& page, float top);

// The summary of the last file import at `top`; gives how far the page moves down.
float draw_import_summary(App& app, Ui& ui, const Rect& page, float top);

}  // namespace nb
