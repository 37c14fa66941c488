#include "core/downloads.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "core/converter/output_names.h"
#include "core/js.h"
#include "core/safety.h"
#include "platform/file_times.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

// File names are bytes on this system; the interface gets valid text.
std::string valid_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) utf8_append(out, utf8_next(bytes, pos));
    return out;
}

bool is_listed_extension(const std::string& ext) {
    return ext == ".mp3" || ext == ".mp4" || ext == ".wav" || ext == ".m4a";
}

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Milliseconds since 1970, rounded towards the past also before it.
std::int64_t floor_millis(std::int64_t ns) {
    std::int64_t ms = ns / 1000000;
    if (ns % 1000000 < 0) --ms;
    return ms;
}

void ensure_folder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up as an empty listing
}

struct Listed {
    Json file;
    std::int64_t created_ns = 0;
};

// The names a delete request carries: "names" when it is an array (its
// strings only), else "name" when it is a string.
std::vector<std::string> requested_names(const Json& body) {
    std::vector<std::string> names;
    if (!body.is_object()) return names;
    if (auto it = body.find("names"); it != body.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_string()) names.push_back(v.get<std::string>());
        }
        return names;
    }
    if (auto it = body.find("name"); it != body.end() && it->is_string()) names.push_back(it->get<std::string>());
    return names;
}

}  // namespace

RouteResult list_downloads(CoreState& core) {
    const std::string& folder = core.paths.downloads_dir;
    ensure_folder(folder);

    std::vector<Listed> listed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string raw_name = it->path().filename().string();
        const std::string ext = js_to_lower_case(js_extname(raw_name));
        if (!is_listed_extension(ext)) continue;

        const std::string full = folder + "/" + raw_name;
        auto stamp = platform::file_stamp(full);
        if (!stamp) continue;

        SidecarFields sidecar = read_media_sidecar(full);
        Json file = Json::object();
        file["name"] = valid_text(raw_name);
        file["path"] = valid_text(full);
        file["size"] = stamp->size;
        file["format"] = ext.substr(1);
        file["createdAt"] = rfc3339_utc_millis(floor_millis(stamp->created_ns));
        file["sourceUrl"] = optional_text(sidecar.source_url);
        file["title"] = optional_text(sidecar.title);
        file["bitrate"] = optional_text(sidecar.bitrate);
        file["sourceFile"] = optional_text(sidecar.source_file);
        listed.push_back(Listed{std::move(file), stamp->created_ns});
    }

    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.created_ns > b.created_ns; });
    Json files = Json::array();
    for (auto& entry : listed) files.push_back(std::move(entry.file));
    Json reply = Json::object();
    reply["files"] = std::move(files);
    return ok_response(std::move(reply));
}

RouteResult downloads_folder(CoreState& core) {
    ensure_folder(core.paths.downloads_dir);
    Json reply = Json::object();
    reply["path"] = valid_text(core.paths.downloads_dir);
    return ok_response(std::move(reply));
}

RouteResult delete_downloads(CoreState& core, const Json& body) {
    const std::string& folder = core.paths.downloads_dir;
    std::int64_t deleted = 0;
    // A file that stays after the user asked to delete it must not be
    // answered as a success; the other names are still removed.
    std::optional<std::string> failure;
    const std::vector<std::string> names = requested_names(body);
    // A name that is no file of the folder is the caller's mistake: the
    // request is refused before anything is removed.
    for (const std::string& name : names) {
        if (has_nul(name)) return error_response(400, kNulNameError);
        const std::string base = path_basename(name);
        if (base.empty() || base == ".") continue;
        if (!safe_join(folder, base)) return error_response(400, "Path escapes allowed directory");
    }
    for (const std::string& name : names) {
        const std::string base = path_basename(name);
        if (base.empty() || base == ".") continue;  // the folder itself: never removed
        auto target = safe_join(folder, base);
        if (!target) return std::move(target).take_error();

        // unlink never follows a link: a link in the folder that points
        // elsewhere is removed, its target is not; folders are never removed.
        if (platform::file_stamp(*target)) {
            if (::unlink(target->c_str()) == 0) ++deleted;
            else if (errno != ENOENT && !failure) failure = "Could not delete " + base + ": " + os_error_text(errno);
        }
        ::unlink(sidecar_path(*target).c_str());
    }
    if (failure) return err(std::move(*failure));
    Json reply = Json::object();
    reply["deleted"] = deleted;
    return ok_response(std::move(reply));
}

}  // namespace nb
