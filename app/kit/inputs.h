#pragma once
// The two text boxes: a one-line field and a box of about four lines. Both
// draw their own dark rounded body, a hairline border and an accent focus
// ring that fades in while they have the keyboard focus, and place the GUI
// toolkit's text editor inside without a frame of its own.
#include <string>
#include <string_view>

#include "app/kit/ui.h"

namespace nb {

struct EditResponse {
    Rect rect;
    bool changed = false;      // the text was edited this frame
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool submitted = false;    // a one-line field lost the focus by Enter
};

// The widget id is the editor's: give it the focus with `request_text_focus`
// and ask with `Ui::input().has_focus(id)`.
EditResponse text_field(Ui& ui, WidgetId id, std::string& text, std::string_view hint, float width, float height,
                        float text_size);
// Enter types a new line.
EditResponse text_area(Ui& ui, WidgetId id, std::string& text, std::string_view hint, float width);

// Puts the keyboard focus on the field `id` from the next frame on.
void request_text_focus(Ui& ui, WidgetId id);

}  // namespace nb
