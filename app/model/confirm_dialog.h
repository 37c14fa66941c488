#pragma once
// The one modal confirmation: what asks for it, and what confirming or
// cancelling does. Drawing belongs to the dialog layer.
#include <string>

#include "app/model/app.h"

namespace nb {

// A red confirmation, not yet shown and not busy.
ConfirmDialog new_confirm_dialog(std::string title, std::string message, std::string confirm_label,
                                 DialogAction action);

// Asks "Delete sound?" for the sound, replacing any dialog that was open.
void ask_delete_sound(App& app, const ui::Sound& sound);

// The body of the trim request: "id", "startTime", "endTime" (a value that
// is not finite is sent as null), and under "base" the "duration" and
// "file_size" of the audio the range was chosen on.
Json trim_request_body(const DialogAction& action);

// Carries out a confirmed action: sends its request (the dialog stays, busy,
// until the reply closes it), or, for the library replacement, drops the
// dialog and starts the archive import.
void run_dialog_action(App& app, const DialogAction& action);

enum class DialogDecision { None, Confirm, Cancel };

// Cancel drops the dialog; confirm makes it busy and runs its action.
void apply_dialog_decision(App& app, DialogDecision decision);

}  // namespace nb
