#pragma once
// The bridge to DaVinci Resolve: a Python script, run with the system's
// Python and Resolve's scripting module on its path, places a file on an
// audio track of the open timeline and answers one line, "OK:" or "ERR:"
// followed by a message for the user.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nb {

// Resolve offers at most this many audio tracks; a request outside 1 to this
// is refused before Python runs.
inline constexpr std::uint32_t kResolveMaxAudioTrack = 24;

extern const char* const RESOLVE_BRIDGE_SCRIPT;

// "RESOLVE_SCRIPT_API", else Resolve's Linux install location.
std::string resolve_scripting_folder();
// "RESOLVE_SCRIPT_LIB", else Resolve's Linux install location.
std::string resolve_scripting_library();

// Reads the script's answer: the last line of standard output that begins
// with "OK:" (success) or "ERR:" (failure) decides; without one, "Resolve
// didn't answer (<last line of standard error, or "no output">)".
Result<std::string> parse_resolve_answer(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Places `path` on audio track `track` (0 means 1) at the playhead; dry run
// only checks, align lines it up with the video under the playhead by
// waveform, mute_a1 mutes audio track 1 after aligning. Blocks until Python
// has ended.
Result<std::string> add_to_resolve(const std::string& path, std::uint32_t track, bool dry_run, bool align,
                                   bool mute_a1);

}  // namespace nb
