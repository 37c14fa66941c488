#pragma once
// The leftovers of a rewrite that a killed process left: its work files
// beside the sounds (".nbw-<tag>.<ext>", and "<file>.trim.<ext>",
// "<file>.norm.<ext>" as earlier versions named them), and a settings
// save's work file in the program's own folder. Removed at start-up unless a
// live process still writes one (it holds its lock), a row names it, or a
// rewrite's note names it as the old file it keeps (pending_rewrites.h).
#include "core/core_state.h"

namespace nb {

// Start-up: settles the rewrites that died between their rename and their
// record, then removes the temporary files of trims and normalisations that
// runs killed part-way left in the library folder. A file that a live
// process still writes, or that a row or a note names, stays.
void remove_rewrite_leftovers(CoreState& core);

}  // namespace nb
