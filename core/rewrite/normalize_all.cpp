#include "core/rewrite/normalize_all.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "core/library.h"
#include "core/library_store.h"
#include "core/ordered_pool.h"
#include "core/rewrite/level_sound.h"
#include "core/rewrite/request_values.h"
#include "core/rewrite/rewrite_file.h"
#include "core/safety.h"
#include "core/tools.h"
#include "platform/processors.h"

namespace nb {

namespace {

// ffmpeg levels a sound on one core, so as many run at once as the program
// has processors to run them on.
std::size_t rewrite_workers() { return platform::usable_processors(); }

// The library as a normalisation found it, to tell a sound deleted while
// the run went on from one whose whole library another process replaced
// meanwhile. A replacement puts its rows in place of all others in one
// transaction: once made, no row listed stands as it was (its id with the
// time it was made; ids are never given twice, so the same id made at
// another time is another library's sound), and rows never listed stand in
// the library. A deletion leaves every row it did not delete.
class ListedLibrary {
public:
    // The caller holds the database mutex.
    Status list(Database& db) {
        auto stmt = db.prepare("SELECT id, created_at FROM sounds ORDER BY id");
        if (!stmt) return std::move(stmt).take_error();
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) return {};
            rows_.emplace_back(stmt->column_int64(0), made_at(*stmt));
        }
    }

    // Whether the library was replaced since it was listed; asked once a
    // sound's row went. Unsure (a database error), it was not.
    bool replaced(CoreState& core) {
        if (replaced_) return true;
        std::lock_guard<std::mutex> own(mutex_);
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("SELECT created_at FROM sounds WHERE id = ?");
        if (!stmt) return false;
        // Rows found deleted stay behind: each is asked for once a run.
        for (; standing_ < rows_.size(); ++standing_) {
            stmt->reset();
            if (!stmt->bind(1, rows_[standing_].first)) return false;
            auto row = stmt->step();
            if (!row) return false;
            if (!*row) continue;
            if (made_at(*stmt) == rows_[standing_].second) return false;
            replaced_ = true;
            return true;
        }
        auto any = core.db.prepare("SELECT 1 FROM sounds LIMIT 1");
        if (!any) return false;
        auto row = any->step();
        replaced_ = row && *row;
        return replaced_;
    }

    bool known_replaced() const { return replaced_; }

private:
    static std::optional<std::string> made_at(const Statement& stmt) {
        const int column = stmt.column_count() - 1;
        return stmt.column_is_null(column) ? std::nullopt : std::optional<std::string>(stmt.column_text(column));
    }

    std::vector<std::pair<std::int64_t, std::optional<std::string>>> rows_;
    std::size_t standing_ = 0;  // the first row listed not found deleted
    std::mutex mutex_;
    std::atomic<bool> replaced_{false};
};

// The answer of a normalisation whose library was replaced on the way.
std::string library_replaced_run_text(std::size_t levelled, std::size_t listed) {
    const std::size_t left = listed - levelled;
    std::string text = std::string(kLibraryReplacedRunText) + "; ";
    if (levelled == 0) return text + "none of the " + std::to_string(listed) + " sounds were levelled";
    return text + std::to_string(left) + " of the " + std::to_string(listed) + " sounds " +
           (left == 1 ? "was" : "were") + " not levelled";
}

}  // namespace

RouteResult normalize_sounds(CoreState& core, const Json& body) {
    return normalize_sounds_with(core, body, rewrite_workers());
}

RouteResult normalize_sounds_with(CoreState& core, const Json& body, std::size_t workers) {
    // Only a request that names no ids at all means the whole library; a
    // list that is malformed or names nothing usable must never grow into it.
    using namespace rewrite;
    bool all = false;
    std::vector<std::int64_t> ids;
    if (body.is_null()) {
        all = true;
    } else if (!body.is_object()) {
        return error_response(400, "Invalid request body");
    } else if (auto it = body.find("ids"); it == body.end()) {
        all = true;
    } else if (!it->is_array()) {
        return error_response(400, "ids must be an array of sound ids");
    } else {
        // A sound listed twice is levelled once: twice would level it again.
        std::set<std::int64_t> seen;
        for (const auto& v : *it) {
            if (auto id = json_id(v); id && seen.insert(*id).second) ids.push_back(*id);
        }
    }

    struct Target {
        std::int64_t id;
        std::string path;
        Json added;
    };
    std::vector<Target> targets;
    ListedLibrary listed;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (auto st = listed.list(core.db); !st) return std::move(st).take_error();
        std::vector<Json> sounds;
        if (all) {
            auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds");
            if (!rows) return std::move(rows).take_error();
            sounds = std::move(rows).value();
        } else {
            for (auto id : ids) {
                if (auto sound = fetch_sound_json_lenient(core.db, id); sound && !sound->is_null()) {
                    sounds.push_back(std::move(*sound));
                }
            }
        }
        for (const auto& sound : sounds) {
            if (auto target = sound_id_and_path(sound)) {
                targets.push_back({target->first, std::move(target->second), added_at(sound)});
            }
        }
    }

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    auto level = [&](std::size_t i) -> Levelled {
        // Another library's sounds are never levelled for this one.
        if (listed.known_replaced()) return {.row_went = true};
        Levelled outcome = level_sound(core, program, targets[i].id, targets[i].path, targets[i].added);
        if (outcome.row_went) listed.replaced(core);
        return outcome;
    };
    // A sound whose levelling threw (out of memory, most likely) fails
    // alone: the others are still levelled and the reply still sent.
    auto take = [&](std::optional<OrderedPool<Levelled>>& pool, std::size_t i) -> Levelled {
        try {
            return pool ? pool->take(i) : level(i);
        } catch (const std::exception& e) {
            return {false, std::string("Unexpected failure: ") + e.what()};
        } catch (...) {
            return {false, std::string("Unexpected failure")};
        }
    };
    // Each sound is levelled and put in place by whichever worker ran its
    // ffmpeg, so no finished file waits behind a slower one and the workers
    // may run as far ahead as the list goes; the outcomes are read in the
    // list's order, which keeps the reply the same as one sound at a time.
    std::optional<OrderedPool<Levelled>> pool;
    if (workers > 1 && targets.size() > 1) pool.emplace(targets.size(), workers, targets.size(), level);

    std::int64_t normalized = 0;
    Json failed = Json::array();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Levelled outcome = take(pool, i);
        if (outcome.done) ++normalized;
        if (!outcome.failure) continue;
        const std::int64_t id = targets[i].id;
        const std::string& path = targets[i].path;
        Json entry = Json::object();
        entry["id"] = id;
        entry["name"] = path_basename(path);
        entry["error"] = std::move(*outcome.failure);
        failed.push_back(std::move(entry));
    }

    // The sounds left are another library's: the run answers for what it
    // did not do, not for sounds it took as deleted.
    if (listed.known_replaced()) {
        const auto levelled = static_cast<std::size_t>(normalized);
        return error_response_owned(409, library_replaced_run_text(levelled, targets.size()));
    }
    // A failure is never answered as a plain success: each sound that could
    // not be levelled is listed with the reason.
    Json reply = Json::object();
    reply["success"] = failed.empty();
    reply["normalized"] = normalized;
    if (!failed.empty()) reply["failed"] = std::move(failed);
    return ok_response(std::move(reply));
}

}  // namespace nb
