#pragma once
// What window suites ask of a library around a run of the program: its audio
// files imported as the program imports them, and its sounds as a reader of
// the list's reply sees them. Header-only.
#include <string>
#include <vector>

#include "base/json_util.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/test_support.h"

namespace nb::test {

// The reply of the file import the program makes for these paths.
inline ApiResponse import_paths(const CoreHandle& core, const std::vector<std::string>& files) {
    Json body = Json::object();
    body["paths"] = files;
    return handle_api_request(core, "POST", "/api/import/paths", {}, body);
}

// Imports a tone of `seconds` for each of `names` (".mp3" added), written in
// `dir`, the first `step` Hz above 300 and each next one `step` Hz higher:
// each sound has a file and a waveform of its own. The reply of the import.
inline ApiResponse import_tones(const CoreHandle& core, const TempDir& dir, const std::vector<std::string>& names,
                                const std::string& seconds, int step = 110) {
    std::vector<std::string> files;
    int frequency = 300;
    for (const std::string& name : names) {
        files.push_back(dir.file(name + ".mp3"));
        write_file(files.back(), mp3_tone_bytes(frequency += step, seconds));
    }
    return import_paths(core, files);
}

// The library's sounds in the list's default order (newest first).
inline Json listed_sounds(const CoreHandle& core, int limit = 5000) {
    const ApiResponse r = handle_api_request(core, "GET", "/api/sounds", {{"limit", std::to_string(limit)}}, Json());
    return json_expanded(r.body).value("sounds", Json::array());
}

}  // namespace nb::test
