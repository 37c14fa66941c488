/*
 * Wraps nlohmann's JSON writer and parser in their non-throwing modes and picks the JSON form of a
 * double.
 */
#include "core/json_util.h"

#include <cmath>

namespace nb {

std::string json_dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> json_parse(std::string_view text) {
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json json_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    constexpr double kTwo53 = 9007199254740992.0;
    // The bound also keeps the cast within the 64-bit range; 2^53 itself stays a double.
    if (std::trunc(value) == value && std::fabs(value) < kTwo53) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

}  // namespace nb
