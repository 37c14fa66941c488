#pragma once
// "settings.json": the interface's preferences, stored as one free JSON object
// that the core merges key by key and never interprets.
#include <string>

#include "base/json_util.h"
#include "core/paths.h"
#include "base/result.h"

namespace nb {

// The stored object, or {} when the file is missing, unreadable, not JSON or
// not an object. Never writes.
Json read_settings(const std::string& settings_path);

// Shallow merge of the body's entries into the stored object (existing keys
// keep their place, new ones go last), written through "settings.json.tmp",
// flushed to disk and renamed over the old file. A body that is not an object
// rewrites the stored object unchanged. Gives the merged object, or the
// operating system's error text with the old file left whole.
Result<Json> patch_settings(const AppPaths& paths, const Json& body);

// The file form: two-space indentation, ": " after keys, UTF-8, no final
// line break; {} for an empty object.
std::string settings_file_text(const Json& settings);

}  // namespace nb
