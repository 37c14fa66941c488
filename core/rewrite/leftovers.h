#pragma once
// The leftovers of a rewrite that a killed process left: its work files
// beside the sounds (".nbw-<tag>.<ext>", and "<file>.trim.<ext>",
// "<file>.norm.<ext>" as earlier versions named them), and a settings
// save's work file in the program's own folder. Removed at start-up unless a
// live process still writes one (it holds its lock), a row names it, a
// rewrite's note names it as the old file it keeps (pending_rewrites.h), or
// it may hold the audio a row beside it tells of while the row's own file
// does not: the old file of a rewrite whose note a library file put back by
// hand never held. That one goes back under the sound's name where nothing
// stands there and it is the very file the row records, and is kept
// otherwise (never put back by its size and length alone); either is told.
// A leftover never takes a name another file holds.
#include "core/core_state.h"

namespace nb {

// Start-up: settles the rewrites that died between their rename and their
// record, then removes the temporary files of trims and normalisations that
// runs killed part-way left in the library folder. A file that a live
// process still writes, or that a row or a note names, stays; so does one
// whose audio a row may tell of, as above.
void remove_rewrite_leftovers(CoreState& core);

}  // namespace nb
