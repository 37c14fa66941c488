#pragma once
// Turning a failed tool run into one readable text for the job's record, with
// a plain-language explanation in front when the user can fix it alone.
#include <optional>
#include <string>
#include <string_view>

namespace nb {

// The explanation for the failures a user can fix (unreadable browser
// sign-ins, a site that wants a signed-in viewer, a site that cannot be
// reached), or none. `browser` is the
// job's chosen browser, "" for none.
std::optional<std::string> explain_ytdlp_error(std::string_view failure, std::string_view browser);

// A job's final failure text: terminal escape codes removed, trimmed, cut to
// its last 4,000 UTF-16 units, then the explanation (or, for TikTok's
// temporary blocks, a notice) in front, separated by an empty line.
std::string finish_failure_text(std::string_view failure, std::string_view browser);

// The end of `text` within `max_units` UTF-16 units, never splitting a
// character.
std::string keep_last_utf16_units(std::string_view text, std::size_t max_units);

}  // namespace nb
