/*
 * Keeps one token in a single-row table to tell one library from the next, and compares it with
 * the token a change by id was made against. Reading the token is the base: the comparison, the
 * memory in core.library_read and the refusals all go through library_identity. A refusal is an
 * optional answer, empty when the change may go on, so callers must look at it before they write.
 */
#include "core/library_identity.h"

#include <string_view>

#include "core/jobs.h"
#include "core/rewrite/normalize_all.h"
#include "core/rewrite/rewrite_file.h"

namespace nb {

namespace {

// One row at most (only = 1), so the identity is one read by the table's key.
constexpr const char* kIdentityTable =
    "CREATE TABLE IF NOT EXISTS library_identity (only INTEGER PRIMARY KEY CHECK (only = 1), token TEXT NOT NULL)";

// Row 1 is the only key, so `replace` decides who wins on a conflict: with false a stored token
// stays and the new one is dropped, with true the new one takes its place.
Status put_identity(Database& db, bool replace) {
    if (auto st = db.exec(kIdentityTable); !st) return st;
    auto stmt = db.prepare(replace ? "INSERT OR REPLACE INTO library_identity (only, token) VALUES (1, ?)"
                                   : "INSERT OR IGNORE INTO library_identity (only, token) VALUES (1, ?)");
    if (!stmt) return std::move(stmt).take_error();
    // 122 random bits: no two libraries are ever given the same.
    if (auto st = stmt->bind(1, new_job_id()); !st) return st;
    return stmt->run();
}

}  // namespace

Result<std::optional<std::string>> library_identity(Database& db) {
    using Identity = std::optional<std::string>;
    auto stmt = db.prepare(std::string("SELECT ") + kLibraryIdentitySql);
    if (!stmt) {
        // No table: a library of an earlier version that was never opened
        // to be written.
        const std::string failure = stmt.error();
        auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'library_identity'");
        if (!table) return err(failure);
        auto has_table = table->step();
        // Only a table known to be absent means "no identity"; otherwise the first failure is
        // reported, not that of this lookup.
        if (!has_table || *has_table) return err(failure);
        return Identity{};
    }
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // The scalar subquery gives a row even when the table is empty, so the NULL is what tells that
    // no token is stored.
    if (!*row || stmt->column_is_null(0)) return Identity{};
    return Identity{stmt->column_text(0)};
}

Result<bool> library_in_place_is(Database& db, const std::optional<std::string>& read) {
    auto identity = library_identity(db);
    if (!identity) return std::move(identity).take_error();
    // Two empty optionals are equal, so a library without a token matches a read that found none;
    // a token never matches an empty one.
    return *identity == read;
}

Status ensure_library_identity(Database& db) { return put_identity(db, false); }

Status give_new_library_identity(Database& db) { return put_identity(db, true); }

std::optional<std::optional<std::string>> remember_library_read(CoreState& core) {
    // Unsure (a database error), the program keeps what it knew: a change
    // by id is then refused rather than let through.
    auto identity = library_identity(core.db);
    if (!identity) return std::nullopt;
    // Copied before the move below empties it.
    core.library_read = *identity;
    return std::move(*identity);
}

std::optional<RouteResult> refuse_change_of_other_library(CoreState& core, const std::optional<std::string>& library) {
    auto same = library_in_place_is(core.db, library);
    if (!same) return RouteResult(std::move(same).take_error());
    if (*same) return std::nullopt;
    return RouteResult(error_response(409, kLibraryReplacedSinceReadText));
}

std::optional<RouteResult> refuse_change_of_unread_library(CoreState& core) {
    return refuse_change_of_other_library(core, core.library_read);
}

ChangeLibrary library_of_change(CoreState& core, const Json& body) {
    ChangeLibrary change;
    const auto named = body.is_object() ? body.find(kLibraryField) : body.end();
    if (!body.is_object() || named == body.end()) {
        change.identity = core.library_read;
    } else if (named->is_string()) {
        // A null falls through with `identity` empty, which matches only a library without a
        // token; a missing field means core.library_read instead.
        change.identity = named->get<std::string>();
    } else if (!named->is_null()) {
        change.refused = RouteResult(
            error_response(400, std::string(kLibraryField) + " must be the text a list of the library gave"));
        return change;
    }
    change.refused = refuse_change_of_other_library(core, change.identity);
    return change;
}

// NULL can be bound because kInLibraryRead compares with IS, under which NULL matches NULL.
DbValue library_param(const std::optional<std::string>& library) {
    return library ? DbValue(*library) : DbValue(DbNull{});
}

void put_library(Json& body, const std::optional<std::string>& library) {
    // Null is written out, since library_of_change reads an absent field differently.
    body[kLibraryField] = library ? Json(*library) : Json(nullptr);
}

bool tells_library_replaced(const ApiResponse& response) {
    if (response.status != 409 || !response.body.is_object()) return false;
    auto it = response.body.find("error");
    if (it == response.body.end() || !it->is_string()) return false;
    const std::string_view text = it->get_ref<const std::string&>();
    // The last text is matched as a prefix, so more may follow it.
    return text == kLibraryReplacedSinceReadText || text == kLibraryReplacedText ||
           text.starts_with(kLibraryReplacedRunText);
}

}  // namespace nb
