/*
 * Turns titles into file names, reserves them against both the disk and other running jobs, and
 * writes and reads the JSON record beside a result. Reservations are held in
 * core.converter.reserved_paths under converter_mutex, from reserve_output_path until
 * release_output_path. The sidecar writer and reader share key names, which must change together;
 * a bitrate written as null is read back as absent.
 */
#include "core/converter/output_names.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "base/files.h"
#include "base/new_files.h"
#include "core/core_state.h"
#include "core/js.h"
#include "core/safety.h"

namespace nb {

namespace {

// Looks at the entry itself without following links, so a symbolic link whose target is gone still
// counts as taken.
bool entry_exists(const std::string& path) {
    std::error_code ec;
    // Failures other than absence count as "no entry": the name stays usable.
    auto status = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::exists(status);
}

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

std::optional<std::string> sidecar_text(const Json& value) {
    if (!js_truthy(value)) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return json_dump(value);
}

}  // namespace

// The order matters. Removing characters can bring dots or spaces together ("a.@.b" becomes
// "a..b"), so collapsing comes afterwards, and trimming precedes the cut so that leading spaces do
// not use up the 150 units.
std::string sanitize_title_for_file(std::string_view title) {
    std::string text = strip_unsafe_file_chars(title, U"@#");
    text = collapse_dots(text);
    text = js_collapse_whitespace(text, ' ');
    text = truncate_utf16_units(js_trim(text), 150);
    if (text.empty()) return "media";
    return text;
}

std::string default_link_name(std::int64_t millis) { return "media_" + std::to_string(millis); }
std::string default_file_name(std::int64_t millis) { return "audio_" + std::to_string(millis); }

ReservedOutput reserve_output_path(CoreState& core, std::string_view wanted, std::string_view extension) {
    const std::string base = sanitize_title_for_file(wanted);
    const std::string ext(extension);
    std::string stem = base;
    std::uint64_t n = 1;
    // The disk checks run under the lock too, so two jobs asking at the same
    // moment can never be handed the same name.
    std::lock_guard lock(core.converter_mutex);
    while (true) {
        std::string candidate = join(core.paths.downloads_dir, stem + "." + ext);
        // The set is needed beside the disk checks because a reserved name has no file until its
        // job moves the result in.
        bool taken = entry_exists(candidate) || entry_exists(candidate + ".part") ||
                     core.converter.reserved_paths.count(candidate) > 0;
        if (!taken) {
            core.converter.reserved_paths.insert(candidate);
            return ReservedOutput{stem, candidate};
        }
        // Numbers are added to base, not to the previous stem, giving "Rain (1)" and then "Rain
        // (2)". They come after the 150-unit cut, so a stem can be slightly longer than that.
        stem = base + " (" + std::to_string(n) + ")";
        ++n;
    }
}

// Touches only the set, not the disk. Once a result has been moved in, the file itself keeps the
// name taken.
void release_output_path(CoreState& core, const std::string& path) {
    std::lock_guard lock(core.converter_mutex);
    core.converter.reserved_paths.erase(path);
}

std::string sidecar_path(const std::string& result_path) { return result_path + ".meta.json"; }

Json media_sidecar_to_json(const MediaSidecar& sidecar) {
    Json object = Json::object();
    if (sidecar.source_url) object["sourceUrl"] = *sidecar.source_url;
    if (sidecar.source_file) object["sourceFile"] = *sidecar.source_file;
    object["title"] = sidecar.title;
    object["format"] = sidecar.format;
    if (sidecar.bitrate) object["bitrate"] = *sidecar.bitrate;
    else object["bitrate"] = nullptr;
    object["convertedAt"] = sidecar.converted_at;
    return object;
}

Status write_media_sidecar(const std::string& result_path, const MediaSidecar& sidecar) {
    // Made as any new file is (the user's umask decides who may read it).
    return replace_file(sidecar_path(result_path), json_dump(media_sidecar_to_json(sidecar)), 0666);
}

SidecarFields read_media_sidecar(const std::string& result_path) {
    SidecarFields fields;
    auto text = read_whole_file(sidecar_path(result_path));
    if (!text) return fields;
    auto parsed = json_parse(*text);
    if (!parsed || !parsed->is_object()) return fields;
    // Each key is looked up separately, so one missing or falsy value leaves the other fields
    // intact.
    auto field = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed->find(key);
        if (it == parsed->end()) return std::nullopt;
        return sidecar_text(*it);
    };
    fields.source_url = field("sourceUrl");
    fields.title = field("title");
    fields.bitrate = field("bitrate");
    fields.source_file = field("sourceFile");
    return fields;
}

std::string rfc3339_utc_millis(std::int64_t unix_millis) {
    std::int64_t seconds = unix_millis / 1000;
    std::int64_t millis = unix_millis % 1000;
    // Division truncates toward zero, so moments before 1970 need a borrow: -1 gives 0 seconds and
    // -1 ms, corrected to -1 second and 999 ms, which prints as "1969-12-31T23:59:59.999Z".
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

}  // namespace nb
