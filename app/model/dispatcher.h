#pragma once
// Applies the core's replies to the App, on the interface thread, by the tag
// of the request they answer; and the small readers of reply bodies that
// every reply handler shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"
#include "app/model/backend.h"
#include "app/model/records.h"

namespace nb {

// Applies one reply. May send further requests; keeps no state of its own.
void handle_api_response(App& app, ApiReply reply);

// Applies replies in the order given.
void handle_api_responses(App& app, std::vector<ApiReply> replies);

// Takes every waiting reply off the channel first, then applies them in
// arrival order (replies that arrive meanwhile wait for the next call).
void drain_backend_responses(App& app);

// ---- Readers of reply bodies ----

// A status from 200 to 299.
bool reply_succeeded(const ApiReply& reply);

// The body's "error" when it is a JSON string (also when empty), else the fallback.
std::string reply_error_text(const ApiReply& reply, std::string_view fallback);

// The member "results" as a list of import results, or none when it is
// missing or one element does not decode.
std::optional<std::vector<ui::FileImportResult>> parse_import_results(const ApiReply& reply);

// The member "jobIds" as texts, or none when it is missing, not an array or
// holds anything but strings.
std::optional<std::vector<std::string>> parse_job_ids(const ApiReply& reply);

// A member that is a JSON integer within the signed 64-bit range, else the fallback.
std::int64_t member_int(const Json& body, std::string_view key, std::int64_t fallback);

// "s" unless n is 1.
const char* plural_s(std::int64_t n);

// The categories and the collections asked for again.
void send_categories_reload(App& app);
void send_collections_reload(App& app);

// The replies of the imports and of the Settings screen's library actions
// (ImportFiles, ImportFilesFromSettings, ImportLinks, ImportStatus,
// NormalizeSounds, FindDuplicates, ExportLibrary, ImportLibraryArchive).
// False for any other tag.
bool handle_import_and_maintenance_reply(App& app, const ApiReply& reply);

}  // namespace nb
