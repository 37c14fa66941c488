/*
 * Cuts a request path into segments, checks the leading "api" and passes the rest to the router.
 * Router errors and thrown exceptions both end as an ApiResponse, but only exceptions are logged
 * to standard error.
 */
#include "core/transport.h"

#include <cstdio>
#include <exception>

#include "core/router/router.h"

namespace nb {

// Slashes at both ends are dropped, but a doubled inner one leaves an empty segment: "/api//x/"
// gives "api", "", "x".
std::vector<std::string> split_request_path(const std::string& path) {
    std::size_t begin = path.find_first_not_of('/');
    std::string trimmed;
    if (begin != std::string::npos) {
        std::size_t end = path.find_last_not_of('/');
        trimmed = path.substr(begin, end - begin + 1);
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = trimmed.find('/', start);
        // Pushing before the exit test means even "" or "/" yields one empty segment, so the
        // caller's front() is valid.
        segments.push_back(trimmed.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

ApiResponse handle_api_request(const CoreHandle& core, const std::string& method, const std::string& path,
                               const QueryMap& query, const Json& body, const std::function<bool()>& give_way) {
    // The last line of defence: a worker never lets anything escape, so one
    // bad request can never take the program down.
    try {
        std::vector<std::string> segments = split_request_path(path);
        if (segments.front() != "api") return error_response(404, "Not found");
        // For "/api" alone this leaves an empty list, which the router receives as is.
        segments.erase(segments.begin());
        RouteResult result = route_api_request(core, method, segments, query, body, give_way);
        if (!result) return error_reply(std::move(result).take_error());
        return std::move(result).value();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Request failed unexpectedly: %s %s: %s\n", method.c_str(), path.c_str(), e.what());
        return error_response_owned(500, std::string("Unexpected failure: ") + e.what());
    } catch (...) {
        std::fprintf(stderr, "Request failed unexpectedly: %s %s\n", method.c_str(), path.c_str());
        return error_response(500, "Unexpected failure");
    }
}

}  // namespace nb
