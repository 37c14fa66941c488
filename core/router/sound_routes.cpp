#include "core/router/sound_routes.h"

#include <array>
#include <mutex>
#include <string_view>

#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"

namespace nb {

namespace {

// Only these names ever reach the SQL text; everything from the request
// travels as a bound parameter.
constexpr std::array<std::string_view, 6> kEditableFields = {"name", "category", "subcategory",
                                                             "tags", "description", "is_favorite"};

bool is_editable_field(const std::string& key) {
    for (auto f : kEditableFields) {
        if (key == f) return true;
    }
    return false;
}

}  // namespace

DbValue sound_field_param(const std::string& key, const Json& value) {
    if (key == "is_favorite") return std::int64_t{js_truthy(value) ? 1 : 0};
    if (value.is_null()) return DbNull{};
    if (value.is_boolean()) return std::int64_t{value.get<bool>() ? 1 : 0};
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    return json_dump(value);
}

std::optional<SoundUpdate> build_sound_update(const Json& body, std::int64_t id) {
    if (!body.is_object()) return std::nullopt;
    SoundUpdate update;
    update.sql = "UPDATE sounds SET ";
    bool any = false;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string& key = it.key();
        if (!is_editable_field(key)) continue;
        if (any) update.sql += ", ";
        update.sql += key;
        update.sql += " = ?";
        update.params.push_back(sound_field_param(key, it.value()));
        any = true;
    }
    if (!any) return std::nullopt;
    update.sql += ", updated_at = CURRENT_TIMESTAMP WHERE id = ?";
    update.params.push_back(id);
    return update;
}

RouteResult get_sound(CoreState& core, std::int64_t id) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto sound = fetch_sound_json(core.db, id);
    if (!sound) return std::move(sound).take_error();
    if (!*sound) return error_response(404, "Sound not found");
    return ok_response(std::move(**sound));
}

RouteResult patch_sound(CoreState& core, std::int64_t id, const Json& body) {
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (it.value().is_string() && has_nul(it.value().get_ref<const std::string&>())) {
                return error_response(400, kNulTextError);
            }
        }
    }
    auto update = build_sound_update(body, id);
    if (!update) return error_response(400, "No valid fields to update");

    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(update->sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(update->params); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();

    // Read back under the same lock so the reply shows this very update.
    auto sound = fetch_sound_json(core.db, id);
    if (!sound) return std::move(sound).take_error();
    if (!*sound) return ok_response(Json(nullptr));
    return ok_response(std::move(**sound));
}

RouteResult count_play(CoreState& core, std::int64_t id) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(
        "UPDATE sounds SET times_played = times_played + 1, last_played_at = CURRENT_TIMESTAMP WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, id); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    Json body = Json::object();
    body["success"] = true;
    return ok_response(std::move(body));
}

}  // namespace nb
