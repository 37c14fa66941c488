#pragma once
// Turning a failed tool run into the texts of the job's record: a
// plain-language sentence when the user can fix it alone, with the tool's own
// words kept apart for whoever asks for the details.
#include <optional>
#include <string>
#include <string_view>

namespace nb {

// The explanation for the failures a user can fix (unreadable browser
// sign-ins, a site that wants a signed-in viewer, a site that cannot be
// reached), or none. `browser` is the
// job's chosen browser, "" for none.
std::optional<std::string> explain_ytdlp_error(std::string_view failure, std::string_view browser);

// What a failed job says: `text` is what the user reads (the explanation
// when there is one, else the tool's words); `details` holds the tool's
// words whole when an explanation stands in their place.
struct FailureText {
    std::string text;
    std::optional<std::string> details;

    bool operator==(const FailureText&) const = default;
};

// The failure as it stands, with the explanation for `browser` when there is
// one.
FailureText explain_failure(std::string failure, std::string_view browser);

// A job's final failure: terminal escape codes removed, trimmed, cut to its
// last 4,000 UTF-16 units, then explained (or, for TikTok's temporary blocks,
// a notice given) with the cleaned text as the details.
FailureText finish_failure(std::string_view failure, std::string_view browser);

// The end of `text` within `max_units` UTF-16 units, never splitting a
// character.
std::string keep_last_utf16_units(std::string_view text, std::size_t max_units);

}  // namespace nb
