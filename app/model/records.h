#pragma once
// The interface's typed copies of the records the core sends in its replies,
// and their decoders. They live in nb::ui because the core keeps job records
// of the same names (core/jobs.h) in its own shape.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "base/result.h"

namespace nb::ui {

// Which library a record was read from, as the reply it came in said
// (kLibraryField, core/library_identity.h): the library's identity, none for
// a library of an earlier version that was never given one.
struct LibraryRead {
    std::optional<std::string> identity;

    bool operator==(const LibraryRead&) const = default;
};

struct Sound {
    std::int64_t id = 0;
    std::string name;
    std::string filename;
    std::string filepath;
    std::string category;
    std::optional<std::string> subcategory;
    std::vector<std::string> tags;
    std::optional<std::string> description;
    double duration = 0.0;
    double file_size = 0.0;
    std::optional<std::vector<float>> waveform_data;
    std::optional<std::string> youtube_url;
    std::optional<std::string> youtube_title;
    std::optional<std::string> youtube_channel;
    std::int64_t times_played = 0;
    std::optional<std::string> last_played_at;
    bool is_favorite = false;
    std::string created_at;
    std::string updated_at;
    // Not of the sound's JSON: the library the reply it came in was read
    // from, which a change made from it names (library_shown.h gives every
    // sound of a reply its library). None only where the reply did not say:
    // nothing is changed from such a sound, and whatever shows it is closed.
    std::optional<LibraryRead> library;

    bool operator==(const Sound&) const = default;
};

struct Collection {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    std::int64_t sound_count = 0;

    bool operator==(const Collection&) const = default;
};

struct CategoryInfo {
    std::string name;
    std::int64_t count = 0;
    std::vector<std::string> subcategories;

    bool operator==(const CategoryInfo&) const = default;
};

struct ImportJob {
    std::string id;
    std::string url;
    std::string status;
    double progress = 0.0;
    std::optional<std::string> error;
    std::optional<Sound> sound;

    bool operator==(const ImportJob&) const = default;
};

struct FileImportResult {
    std::string original_name;
    std::string display_name;
    std::string category;
    std::string status;
    std::optional<std::string> error;

    bool operator==(const FileImportResult&) const = default;
};

struct ConvertJob {
    std::string id;
    std::string url;
    std::string format;
    std::string status;
    double progress = 0.0;
    std::string message;
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    std::optional<std::string> error;

    bool operator==(const ConvertJob&) const = default;
};

// What a failed job's row shows of its error: an explanation put in front
// of the tool's own words stands alone (they are kept for the hover text),
// on one line. A text with no explanation shows its first paragraph.
std::string failure_headline(std::string_view error);

struct DownloadFile {
    std::string name;
    std::string path;
    double size = 0.0;
    std::string format;
    std::string created_at;
    std::optional<std::string> source_url;
    std::optional<std::string> title;
    std::optional<std::string> bitrate;
    std::optional<std::string> source_file;

    bool operator==(const DownloadFile&) const = default;
};

// Each decoder takes one JSON object. Unknown keys are skipped unread; a known
// key of the wrong kind, a missing required key or a value that is not an
// object fails the record with a diagnostic text.
Result<Sound> sound_from_json(const Json& value);
Result<Collection> collection_from_json(const Json& value);
Result<CategoryInfo> category_info_from_json(const Json& value);
Result<ImportJob> import_job_from_json(const Json& value);
Result<FileImportResult> file_import_result_from_json(const Json& value);
Result<ConvertJob> convert_job_from_json(const Json& value);
Result<DownloadFile> download_file_from_json(const Json& value);

// Decodes a JSON array element by element with `decode`. Anything but an
// array fails, and so does the whole list when one element fails (with that
// first element's error); no partial list is produced.
template <class T>
Result<std::vector<T>> list_from_json(const Json& value, Result<T> (*decode)(const Json&)) {
    if (!value.is_array()) return err("expected a list");
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        Result<T> item = decode(value[i]);
        if (!item) return err("item " + std::to_string(i) + ": " + item.error());
        out.push_back(std::move(item).value());
    }
    return out;
}

// A list of Sounds, given as a JSON array or as the raw JSON text of one (the
// page of a sound search), with list_from_json's answer either way.
Result<std::vector<Sound>> sounds_from_json(const Json& value);

// The 32-bit float nearest to a double under IEEE rounding: magnitudes past the
// float range become infinities instead of undefined behaviour.
float nearest_float(double value);

}  // namespace nb::ui
