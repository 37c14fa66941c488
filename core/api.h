#pragma once
// The request contract shared by every route: a reply is a JSON body and a
// status; a route may instead give an error, which the transport answers with
// the status its condition carries, else 500 (error_reply).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json_util.h"
#include "base/result.h"

namespace nb {

struct ApiResponse {
    Json body;
    std::uint16_t status = 200;
};

using QueryMap = std::map<std::string, std::string>;
using RouteResult = Result<ApiResponse>;

inline ApiResponse ok_response(Json body) { return ApiResponse{std::move(body), 200}; }

inline ApiResponse error_response(std::uint16_t status, std::string_view message) {
    Json body = Json::object();
    body["error"] = std::string(message);
    return ApiResponse{std::move(body), status};
}

inline ApiResponse error_response_owned(std::uint16_t status, std::string message) {
    Json body = Json::object();
    body["error"] = std::move(message);
    return ApiResponse{std::move(body), status};
}

// The reply to a failure: its text, with the status its condition carries,
// else 500.
inline ApiResponse error_reply(Error error) {
    return error_response_owned(error.status != 0 ? error.status : 500, std::move(error.message));
}

// The value of `key`, or "" when absent: an absent key and an empty value mean the same.
inline std::string query_param(const QueryMap& query, const std::string& key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

}  // namespace nb
