/*
 * Finds which fields of a sound differ from what a caller read earlier, and builds the 409 answer
 * that refuses a change on that ground. Keys gathered by the comparison are meant to be passed on
 * to the refusal.
 */
#include "core/sound_base.h"

#include "core/library_identity.h"

namespace nb {

namespace {

// A value as the caller of a route reads it back from the reply's text.
Json as_read(const Json& value) {
    // The round trip through text brings the record to the form a parsed request has; a value
    // whose text does not parse is compared as it stands.
    auto read = json_parse(json_dump(value));
    return read ? std::move(*read) : value;
}

// A window keeps a sound's duration and size as numbers, 0 when none.
bool is_number_or_none(const Json& value) { return value.is_number() || value.is_null(); }
double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

bool same_value(const Json& now, const Json& read) {
    // One side must be a number: null against 0 is equal, 0 against "" is not.
    if ((now.is_number() || read.is_number()) && is_number_or_none(now) && is_number_or_none(read)) {
        return number_or_zero(now) == number_or_zero(read);
    }
    return now == read;
}

}  // namespace

std::vector<std::string> fields_changed_since(const Json& record, const Json& base) {
    std::vector<std::string> changed;
    if (!base.is_object()) return changed;
    for (auto it = base.begin(); it != base.end(); ++it) {
        // A key the record lacks counts as null, so a base of null or 0 for it is no change.
        auto now = record.find(it.key());
        if (!same_value(now == record.end() ? Json(nullptr) : as_read(*now), it.value())) changed.push_back(it.key());
    }
    return changed;
}

RouteResult changed_since_read(CoreState& core, std::string text, const std::vector<std::string>& changed,
                               Json record, const std::optional<std::string>& library) {
    if (auto refused = refuse_change_of_other_library(core, library)) return std::move(*refused);
    Json body = Json::object();
    body["error"] = std::move(text);
    Json keys = Json::array();
    for (const auto& key : changed) keys.push_back(key);
    body["changed"] = std::move(keys);
    body["sound"] = std::move(record);
    put_library(body, library);
    return ApiResponse{std::move(body), 409};
}

}  // namespace nb
