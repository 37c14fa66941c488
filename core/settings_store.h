#pragma once
// "settings.json": the interface's preferences, stored as one free JSON object
// that the core merges key by key and never interprets.
#include <string>

#include "base/json_util.h"
#include "core/paths.h"
#include "base/result.h"

namespace nb {

// The stored object, or {} when the file is missing, unreadable, not JSON or
// not an object. A leading UTF-8 byte-order mark is skipped. Never writes.
Json read_settings(const std::string& settings_path);

// The key of GET /api/settings's reply that carries, once, the notice that an
// unreadable settings file was kept aside. No setting uses it.
inline constexpr const char* kSettingsNoticeKey = "settingsNotice";

// GET /api/settings: the stored object, read under the same lock. A file that holds something but no
// JSON object is first renamed with the date ("settings.unreadable-<date>.json",
// so nothing replaces it), and the reply is {} plus the notice that says where
// it went.
Result<Json> load_settings(const AppPaths& paths);

// Shallow merge of the body's entries into the stored object (existing keys
// keep their place, new ones go last), written to a temporary file of this
// save's own (a hidden work file's name, see work_lock.h), flushed to disk
// and renamed over the old file. The read, merge and rename hold
// "settings.json.lock" (flock), so saves of several processes follow one
// another. A body that is not an object
// rewrites the stored object unchanged. A file that does not parse is kept
// aside as load_settings keeps it before the new one is written. Gives the merged object, or the
// operating system's error text with the old file left whole.
Result<Json> patch_settings(const AppPaths& paths, const Json& body);

// The file form: two-space indentation, ": " after keys, UTF-8, no final
// line break; {} for an empty object.
std::string settings_file_text(const Json& settings);

}  // namespace nb
