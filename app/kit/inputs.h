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
// The toolkit's editor alone in `inner`, for a box its caller paints. With
// `cursor_to_end` the cursor is held after the text (the caller asks for it
// until the editor has the focus). Escape leaves it with the text it shows,
// never the text it held when it was focused.
EditResponse bare_text_editor(Ui& ui, WidgetId id, std::string& text, std::string_view hint, const Rect& inner,
                              float text_size, bool cursor_to_end);

// The editor that has the keyboard drops its own copy of the text, so a text
// changed from outside while it is edited shows from this frame on.
void forget_text_edit();

// Enter types a new line.
EditResponse text_area(Ui& ui, WidgetId id, std::string& text, std::string_view hint, float width);

// True while a text editor of the toolkit holds the keyboard (typing goes to
// it, not to the shortcuts).
bool text_editor_active();

// Puts the keyboard focus on the field `id` from the next frame on.
void request_text_focus(Ui& ui, WidgetId id);
// The same for a field first drawn next frame (the panel holding it opens
// then): what is typed from that frame on is typed into it.
void request_text_focus_when_shown(Ui& ui, WidgetId id);

}  // namespace nb
