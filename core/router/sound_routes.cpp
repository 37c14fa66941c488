#include "core/router/sound_routes.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "core/deleting_files.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/router/match_sets.h"
#include "core/safety.h"
#include "core/sound_base.h"
#include "core/sound_file_lock.h"
#include "core/sound_row.h"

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

// The editable columns the table declares NOT NULL: a null for them is the
// caller's mistake, refused before it reaches the database.
bool refuses_null(const std::string& key) { return key == "name" || key == "category"; }

// Tags are stored as the JSON text of a list of texts, and read back as no
// tags when they are anything else: a value that would be (a text such as
// "door, wood", a number) is refused rather than lost without a word. A
// text holding such a list is stored as it is, and null reads back as no
// tags.
bool is_tag_list(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) {
        auto parsed = json_parse(value.get_ref<const std::string&>());
        return parsed && parsed->is_array() && is_tag_list(*parsed);
    }
    if (!value.is_array()) return false;
    for (const auto& tag : value) {
        if (!tag.is_string()) return false;
    }
    return true;
}

// Fields the full-text index does not hold: writing only these leaves every
// search's matches as they were.
bool outside_full_text(const std::string& key) { return key == "is_favorite" || key == "subcategory"; }

// Runs `write`, which changes none of the text the full-text index holds
// and adds or removes no sound, keeping the matches of recent searches for
// the state after it: a play counted or a favorite marked does not make the
// next first letter typed gather its matches again. Called with the
// database mutex held.
template <class Write>
Status keeping_matches(CoreState& core, Write write) {
    auto before = core.db.data_stamp();
    if (auto st = write(); !st) return st;
    if (auto after = core.db.data_stamp(); before && after) carry_match_sets(core.match_sets, *before, *after);
    return {};
}

// The editable fields a PATCH names under "base", as the sound has them now.
struct BaseNow {
    Json base = Json::object();  // the editable fields of the request's base
    // Each field's stored value, which the update's condition binds: a
    // change that another process makes between this read and the update
    // is not undone either.
    std::vector<std::pair<std::string_view, DbValue>> stored;
    std::vector<std::string> changed;
};

// None when no row has the id, or the base names no editable field. The
// caller holds the database mutex.
Result<std::optional<BaseNow>> read_base_now(Database& db, std::int64_t id, const Json& base) {
    BaseNow now;
    std::string columns;
    for (auto f : kEditableFields) {
        auto it = base.find(f);
        if (it == base.end()) continue;
        now.base[std::string(f)] = *it;
        columns += (columns.empty() ? "" : ", ") + std::string(f);
        now.stored.emplace_back(f, DbNull{});
    }
    if (columns.empty()) return std::optional<BaseNow>{};
    auto stmt = db.prepare("SELECT " + columns + " FROM sounds WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, id); !st) return std::move(st).take_error();
    auto stepped = stmt->step();
    if (!stepped) return std::move(stepped).take_error();
    if (!*stepped) return std::optional<BaseNow>{};
    for (std::size_t i = 0; i < now.stored.size(); ++i) now.stored[i].second = column_value(*stmt, static_cast<int>(i));
    auto shown = sound_row_to_json(*stmt);
    if (!shown) return std::move(shown).take_error();
    now.changed = fields_changed_since(*shown, now.base);
    return std::optional<BaseNow>(std::move(now));
}

// The refusal of a PATCH for `library` whose base no longer holds, with the
// sound as it is.
RouteResult refuse_changed_fields(CoreState& core, std::int64_t id, const std::vector<std::string>& changed,
                                  const std::optional<std::string>& library) {
    auto sound = fetch_sound_json(core.db, id);
    if (!sound) return std::move(sound).take_error();
    return changed_since_read(core,
                              "The sound's " + joined_with_and(changed) +
                                  " changed since it was read, so nothing was saved: read it again and make the "
                                  "change anew",
                              changed, *sound ? std::move(**sound) : Json(nullptr), library);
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
            if (it.value().is_null() && refuses_null(it.key())) {
                return error_response_owned(400, it.key() + " cannot be null");
            }
            if (it.key() == "tags" && !is_tag_list(it.value())) {
                return error_response(400, R"(tags must be a list of texts, such as ["door", "wood"])");
            }
        }
    }
    auto update = build_sound_update(body, id);
    if (!update) return error_response(400, "No valid fields to update");
    const auto base = body.find(kBaseKey);
    const bool has_base = base != body.end();
    if (has_base && !base->is_object()) return error_response(400, "base must be an object");

    bool text_unchanged = true;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (is_editable_field(it.key()) && !outside_full_text(it.key())) text_unchanged = false;
    }
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ChangeLibrary library = library_of_change(core, body);
    if (library.refused) return std::move(*library.refused);
    update->sql += kInLibraryRead;
    update->params.push_back(library_param(library.identity));
    if (has_base) {
        auto now = read_base_now(core.db, id, *base);
        if (!now) return std::move(now).take_error();
        if (*now) {
            if (!(*now)->changed.empty()) return refuse_changed_fields(core, id, (*now)->changed, library.identity);
            for (auto& [key, value] : (*now)->stored) {
                update->sql += " AND " + std::string(key) + " IS ?";
                update->params.push_back(std::move(value));
            }
        }
    }
    const auto run = [&]() -> Status {
        auto stmt = core.db.prepare(update->sql);
        if (!stmt) return std::move(stmt).take_error();
        if (auto st = stmt->bind_all(update->params); !st) return st;
        return stmt->run();
    };
    if (auto st = text_unchanged ? keeping_matches(core, run) : run(); !st) return std::move(st).take_error();
    if (core.db.changes() == 0) {
        if (auto refused = refuse_change_of_other_library(core, library.identity)) return std::move(*refused);
        if (has_base) {
            auto now = read_base_now(core.db, id, *base);
            if (!now) return std::move(now).take_error();
            // Changed and changed back between the read and the update: still
            // not what the caller read, whatever it looks like now.
            if (*now) {
                std::vector<std::string> changed = std::move((*now)->changed);
                if (changed.empty()) {
                    for (auto it = (*now)->base.begin(); it != (*now)->base.end(); ++it) changed.push_back(it.key());
                }
                return refuse_changed_fields(core, id, changed, library.identity);
            }
        }
    }

    // Read back under the same lock so the reply shows this very update.
    auto sound = fetch_sound_json(core.db, id);
    if (!sound) return std::move(sound).take_error();
    if (!*sound) return ok_response(Json(nullptr));
    return ok_response(std::move(**sound));
}

RouteResult count_play(CoreState& core, std::int64_t id, const Json& request) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ChangeLibrary library = library_of_change(core, request);
    if (library.refused) return std::move(*library.refused);
    auto st = keeping_matches(core, [&]() -> Status {
        auto stmt = core.db.prepare(
            "UPDATE sounds SET times_played = times_played + 1, last_played_at = CURRENT_TIMESTAMP WHERE id = ?" +
            kInLibraryRead);
        if (!stmt) return std::move(stmt).take_error();
        if (auto bound = stmt->bind_all({id, library_param(library.identity)}); !bound) return bound;
        return stmt->run();
    });
    if (!st) return std::move(st).take_error();
    if (core.db.changes() == 0) {
        if (auto refused = refuse_change_of_other_library(core, library.identity)) return std::move(*refused);
    }
    Json body = Json::object();
    body["success"] = true;
    return ok_response(std::move(body));
}

RouteResult delete_sound(CoreState& core, std::int64_t id, const Json& request) {
    std::optional<Json> found;
    SoundRowRead row;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        ChangeLibrary library = library_of_change(core, request);
        if (library.refused) return std::move(*library.refused);
        auto read = fetch_sound_json(core.db, id);
        if (!read) return std::move(read).take_error();
        found = std::move(*read);
        if (found) row = sound_row_read(id, *found, std::move(library.identity));
    }
    if (!found) return error_response(404, "Sound not found");
    sound_change_stage("delete-read");

    // A replacement of the library swaps the rows, and looks at the files it
    // keeps, under the sound file lock: with it held from the row to the
    // file, a replacement never keeps a file whose row is going. Taken
    // before the database mutex, as every holder of both takes them. The
    // mutex is then held for the row and the file together, so no other
    // request sees the sound half deleted or reuses its file name meanwhile.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return error_response_owned(kSoundFilesUnlockedStatus, file_lock.error());
    std::lock_guard<std::mutex> lock(core.db_mutex);
    // A rewrite that died with its new file in place gets its old one back
    // first: a start beside this delete, which settles such a rewrite
    // without this lock, would put it back after the move below, a file
    // without its row.
    rewrite::settle_pending_rewrites_held(core);

    // The file is moved aside before the row goes: a folder this user may
    // not change refuses it while the sound is whole, and a process killed
    // between the steps leaves the file where the next start finds it and
    // puts it back or removes it as the row says (deleting_files.h). Only a
    // file inside the library folder goes; a NUL would make the system see
    // a different (shorter) path than the one checked.
    std::optional<FileAside> aside;
    auto path_it = found->find("filepath");
    if (path_it != found->end() && path_it->is_string()) {
        const std::string path = path_it->get<std::string>();
        if (path.find('\0') == std::string::npos && path_is_within(core.paths.library_dir, path)) {
            auto moved = set_file_aside(path);
            if (!moved) return error_reply(std::move(moved).take_error());
            aside = std::move(moved).value();
        }
    }
    sound_change_stage("delete-file-aside");
    // A refusal keeps the sound whole: its file goes back under its name.
    const auto keep = [&](ApiResponse reply) -> RouteResult {
        if (!aside) return reply;
        if (auto back = put_file_back(*aside); !back) {
            reply.body["error"] = reply.body.value("error", std::string()) + " " + back.error() + ".";
        }
        return reply;
    };

    // Only the row that was read: another library put in place meanwhile may
    // have given its id to a sound of its own, which stays with its file.
    auto stmt = core.db.prepare("DELETE FROM sounds WHERE " + kSameSoundRow);
    if (!stmt) return keep(error_reply(std::move(stmt).take_error()));
    if (auto st = stmt->bind_all(same_sound_row_params(row)); !st) return keep(error_reply(std::move(st).take_error()));
    // Nothing was removed where it fails: a library busy in another program
    // is told so.
    if (auto st = stmt->run(); !st) return keep(error_reply(std::move(st).take_error()));
    if (core.db.changes() == 0) {
        auto standing = row_standing(core.db, row);
        if (!standing) return keep(error_reply(std::move(standing).take_error()));
        if (*standing == RowStanding::OtherLibrary) return keep(error_response(409, kLibraryReplacedSinceReadText));
        return keep(error_response(404, "Sound not found"));
    }
    sound_change_stage("delete-row-removed");
    if (aside) remove_file_aside(*aside);
    Json body = Json::object();
    body["success"] = true;
    return ok_response(std::move(body));
}

}  // namespace nb
