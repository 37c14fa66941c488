#pragma once
// The in-process request router: matches a method and the path segments after
// "api" to a route and runs its handler. It keeps no state between requests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"

namespace nb {

// The largest request body taken, counted as its compact JSON text.
inline constexpr std::size_t kMaxRequestBodyBytes = 16u << 20;

// Why a body is refused before any route sees it: 400 when it nests deeper
// than kMaxJsonDepth, 413 when it is larger than kMaxRequestBodyBytes.
std::optional<ApiResponse> refuse_request_body(const Json& body);

// Gives the route's reply, or an error that the transport answers with the
// status its condition carries, else 500 (error_reply). A request that
// matches no route is answered 404 {"error": "Not found"}. `give_way` as for
// handle_api_request.
RouteResult route_api_request(CoreHandle core, const std::string& method, const std::vector<std::string>& segments,
                              const QueryMap& query, const Json& body, const std::function<bool()>& give_way = {});

// An id segment of a path: parseInt of the text, -1 when it does not parse
// (so a bad id simply names no row).
std::int64_t path_id(const std::string& segment);

// The body of POST /api/resolve/add, each field falling back to its default
// when absent or of another JSON kind.
struct ResolveRequest {
    std::string path;
    std::uint32_t track = 3;
    bool dry_run = false;
    bool align = false;
    bool mute_a1 = false;
};

ResolveRequest parse_resolve_request(const Json& body);

// POST /api/resolve/add: 200 {"message"} or 409 {"error"}; never an error text.
RouteResult add_to_resolve_route(CoreState& core, const Json& body);

}  // namespace nb
