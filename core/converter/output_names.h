#pragma once
// Names of the Link Converter's results in the downloads folder, the
// reservation that keeps two running jobs from taking one name, and the
// sidecar file that records where each result came from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_util.h"
#include "base/result.h"

namespace nb {

struct CoreState;

// A title made safe as a file stem: unsafe characters, "@" and "#" removed,
// dots and white space collapsed, trimmed, at most 150 UTF-16 units; "media"
// when nothing is left.
std::string sanitize_title_for_file(std::string_view title);

// The names used when a job has no usable one.
std::string default_link_name(std::int64_t millis);  // "media_<millis>"
std::string default_file_name(std::int64_t millis);  // "audio_<millis>"

struct ReservedOutput {
    std::string stem;  // the file name without extension, e.g. "Rain (1)"
    std::string path;  // downloads folder / "<stem>.<extension>"
};

// Takes a name in the downloads folder that no entry, no ".part" file and no
// running job's reservation uses: the cleaned name, else "<name> (1)",
// "<name> (2)", ... and records it as reserved. Takes the conversion queue's
// lock itself; the caller must not hold it.
ReservedOutput reserve_output_path(CoreState& core, std::string_view wanted, std::string_view extension);

// Gives a reservation back; nothing happens when the path is not reserved.
void release_output_path(CoreState& core, const std::string& path);

// ---- Sidecar files ----

// "<result path>.meta.json".
std::string sidecar_path(const std::string& result_path);

// What a sidecar records. Exactly one of the two sources is set.
struct MediaSidecar {
    std::optional<std::string> source_url;   // link jobs
    std::optional<std::string> source_file;  // file jobs: the source's file name
    std::string title;
    std::string format;
    std::optional<std::string> bitrate;  // only for mp3 results
    std::string converted_at;            // UTC, RFC 3339 with milliseconds
};

// The sidecar's JSON object, keys in their fixed order.
Json media_sidecar_to_json(const MediaSidecar& sidecar);

// Writes the compact JSON beside the result, creating or replacing the file.
// Error: the system's text.
Status write_media_sidecar(const std::string& result_path, const MediaSidecar& sidecar);

// The four keys the downloads listing shows. A key whose value is not truthy
// (JavaScript's sense) is absent; a truthy value of another JSON kind than
// string comes back as its JSON text (a number 320 as "320").
struct SidecarFields {
    std::optional<std::string> source_url;
    std::optional<std::string> title;
    std::optional<std::string> bitrate;
    std::optional<std::string> source_file;
};

// Reads the sidecar of a result. A missing, unreadable or malformed sidecar
// (or one that holds no object) gives all four fields absent.
SidecarFields read_media_sidecar(const std::string& result_path);

// A moment as "2025-01-31T14:03:09.120Z": UTC, exactly three fraction digits.
std::string rfc3339_utc_millis(std::int64_t unix_millis);

}  // namespace nb
