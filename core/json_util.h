#pragma once
// One JSON type for the whole program: objects keep the insertion order of
// their keys, which replies, settings and sidecar files rely on.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nb {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing: invalid UTF-8 inside strings becomes U+FFFD.
std::string json_dump(const Json& value, int indent = -1);

// Parses without throwing; none when the text is not one complete JSON value.
std::optional<Json> json_parse(std::string_view text);

// A double the JavaScript way: null when not finite, an integer when whole and
// below 2^53 in magnitude (2.0 -> 2, -0.0 -> 0), else the double itself.
Json json_number(double value);

// True for JSON integers of either signedness (nlohmann keeps non-negative
// integers as unsigned).
inline bool json_is_integer(const Json& v) { return v.is_number_integer(); }

}  // namespace nb
