#pragma once
// A sound listed at a length its audio does not have is listed at its length
// when a trim or a levelling next reads its file. Such a listing was made
// before a sound's length was the length its audio decodes to: the bit
// rate's guess for an MP3 without a length header, or what a damaged header
// states.
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/json_util.h"
#include "core/api.h"
#include "core/core_state.h"
#include "core/rewrite/rewrite_file.h"
#include "core/sound_row.h"

namespace nb::rewrite {

// Lists the sound of `row` at `length`, the sound_length just measured of
// its file at `path` as that file was when `read`, where the listed length
// is off from it by more than length_slack. Only while the row stands and
// that file is still at its name, under the sound file lock held shared, so
// that no rewrite puts another file there meanwhile; where it cannot be
// done the listing stays as it was. A sound with a rewrite pending
// (pending_rewrites.h) is never listed anew: its file is about to be put
// back. True when the row was changed: a change refused after it answers
// with the sound as it now is, so that the window's base is the listing it
// now has. The row then records the file's identity (file_identity.h)
// where it lists the file's size.
bool correct_listed_length(CoreState& core, const SoundRowRead& row, const std::string& path, const FileIdentity& read,
                           double length);

// A change with a `base` (sound_base.h), checked against the row, is
// checked against the file it opened too, open as `opened` at `path`: a row
// that no longer tells of its file (changed by another program, or by hand)
// must not let the change cut audio the caller never saw. The file must be
// the one the row records (file_identity.h), and of the size the base
// names, if it names one; a row that records none is told by the size
// alone, and records the file's identity once that holds. Where the file is
// another, the sound is listed as its file is (size, length and waveform,
// and the file's identity), and the refusal, with `text`, carries it so
// listed, so that a change chosen on that goes through; none where the file
// is the one. Where a read of the file fails while it is measured, nothing
// of it is listed (neither its size, its length, its waveform nor its
// identity) and the refusal is that read's, as unread_sound_file tells it:
// the next look measures the file again. The caller holds the sound file
// lock shared and not the database mutex.
std::optional<RouteResult> refuse_base_unlike_file(CoreState& core, const Json& base, const SoundRowRead& row,
                                                   const std::string& path, const Fd& opened, const char* text);

}  // namespace nb::rewrite
