#pragma once
// What routes read of a request's body.
#include <cstdint>
#include <limits>
#include <optional>

#include "base/json_util.h"

namespace nb {

// A JSON integer that fits a signed 64-bit id.
inline std::optional<std::int64_t> json_id(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

inline std::optional<double> member_number(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace nb
