#pragma once
// What window suites ask of a library around a run of the program: its audio
// files imported as the program imports them, and its sounds as a reader of
// the list's reply sees them. Header-only.
#include <string>
#include <vector>

#include "base/json_util.h"
#include "core/transport.h"

namespace nb::test {

// The reply of the file import the program makes for these paths.
inline ApiResponse import_paths(const CoreHandle& core, const std::vector<std::string>& files) {
    Json body = Json::object();
    body["paths"] = files;
    return handle_api_request(core, "POST", "/api/import/paths", {}, body);
}

// The library's sounds in the list's default order (newest first).
inline Json listed_sounds(const CoreHandle& core, int limit = 5000) {
    const ApiResponse r = handle_api_request(core, "GET", "/api/sounds", {{"limit", std::to_string(limit)}}, Json());
    return json_expanded(r.body).value("sounds", Json::array());
}

}  // namespace nb::test
