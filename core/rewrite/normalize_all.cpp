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
#include "core/library_health.h"
#include "core/library_identity.h"
#include "core/library_store.h"
#include "core/ordered_pool.h"
#include "core/rewrite/level_sound.h"
#include "core/rewrite/rewrite_file.h"
#include "core/router/request_values.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"
#include "platform/processors.h"

namespace nb {

namespace {

// ffmpeg levels a sound on one core, so as many run at once as the program
// has processors to run them on.
std::size_t rewrite_workers() { return platform::usable_processors(); }

// The library as a normalisation found it, to tell a sound deleted while
// the run went on from one whose whole library another process replaced
// meanwhile: every library a replacement puts in place has an identity of
// its own (library_identity.h), a library put back from its own export,
// with the very rows listed, included.
class ListedLibrary {
public:
    // The library in place. The caller holds the database mutex.
    Status list(Database& db) {
        auto identity = library_identity(db);
        if (!identity) return std::move(identity).take_error();
        identity_ = std::move(*identity);
        return {};
    }
    // The library a request names, checked to be the one in place.
    void list(std::optional<std::string> identity) { identity_ = std::move(identity); }

    const std::optional<std::string>& identity() const { return identity_; }

    // Whether the library was replaced since it was listed. Unsure (a
    // database error), it was not.
    bool replaced(CoreState& core) {
        if (replaced_) return true;
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (auto same = library_in_place_is(core.db, identity_); same && !*same) replaced_ = true;
        return replaced_;
    }

    bool known_replaced() const { return replaced_; }

private:
    std::optional<std::string> identity_;  // set before the workers start
    std::atomic<bool> replaced_{false};
};

// The answer of a normalisation whose library was replaced on the way. The
// sounds it levelled were levelled in the library replaced, and went with
// it: the library in place holds none of them levelled, whatever it holds
// (put back from its own export, it holds every sound as it was).
std::string library_replaced_run_text(std::size_t levelled, std::size_t listed) {
    std::string text = std::string(kLibraryReplacedRunText) + "; ";
    if (levelled == 0) return text + "none of the " + std::to_string(listed) + " sounds were levelled";
    return text + "the sounds it levelled went with the library it replaced: normalize again";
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

    // Each sound levelled takes its place under the sound file lock: where
    // the file system takes none, every one would be refused after its
    // ffmpeg passes, so that is found out before any.
    {
        SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
        if (!file_lock.held()) return error_response_owned(kSoundFilesUnlockedStatus, file_lock.error());
    }

    struct Target {
        SoundRowRead row;
        std::string path;
    };
    std::vector<Target> targets;
    ListedLibrary listed;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // The whole library is whichever is in place; sounds named by id
        // are those of the library the request names, or this program read,
        // and are bound to it, not to what is in place by the next read.
        if (all) {
            if (auto st = listed.list(core.db); !st) return std::move(st).take_error();
        } else {
            ChangeLibrary library = library_of_change(core, body);
            if (library.refused) return std::move(*library.refused);
            listed.list(std::move(library.identity));
        }
        // Every sound levelled is recorded in a write transaction: a library
        // that cannot be written now would refuse each one after its ffmpeg
        // passes, so that is found out before any, as the lock above is.
        {
            WriteTransaction writing(core.db);
            if (auto st = writing.begin(); !st) {
                WriteRefusal refusal = write_refusal(core.db, st.error());
                return error_response_owned(refusal.status, std::move(refusal.text));
            }
        }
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
                targets.push_back({sound_row_read(target->first, sound, listed.identity()), std::move(target->second)});
            }
        }
    }

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    auto level = [&](std::size_t i) -> Levelled {
        // Another library's sounds are never levelled for this one.
        if (listed.known_replaced()) return {.row_went = true};
        Levelled outcome = level_sound(core, program, targets[i].row, targets[i].path);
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
        const std::int64_t id = targets[i].row.id;
        const std::string& path = targets[i].path;
        Json entry = Json::object();
        entry["id"] = id;
        entry["name"] = path_basename(path);
        entry["error"] = std::move(*outcome.failure);
        failed.push_back(std::move(entry));
    }

    rewrite_stage("normalize-levelled");
    // The sounds left are another library's: the run answers for what it
    // did not do, not for sounds it took as deleted. Asked once more here:
    // a library put back from its own export after the last sound was put
    // in place holds the sounds as they were before the run.
    if (listed.replaced(core)) {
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
