#pragma once
// What a caller read of a sound before changing it. A change by id may name,
// under "base", fields of the sound as its caller read them: the detail
// panel's Save the fields it changes, as the panel showed them, and its trim
// the duration and size of the audio its range was chosen on. The change is
// made only while the sound still is so; otherwise nothing is changed, and
// the refusal (409) carries the sound as it is now under "sound", so that a
// window shows it at once, with the library it was read from
// (kLibraryField), and the fields that changed under "changed". A change
// that names no base (the console, a script) is made as before.
#include <optional>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "core/api.h"
#include "core/core_state.h"

namespace nb {

inline constexpr const char* kBaseKey = "base";

// The keys of `base` (an object) whose values the sound `record` (as
// fetch_sound_json gives it) no longer has, compared as a reader of the
// reply reads them: text with malformed UTF-8 replaced, numbers by value
// with none as 0.
std::vector<std::string> fields_changed_since(const Json& record, const Json& base);

// The refusal of a change for `library` (the one library_of_change gave)
// whose base no longer holds, with `record`, the sound as it is now, read
// after the change's library was checked. Another library put in place
// since may have given the record: the change is then refused as one of a
// library replaced, so that the record is never taken for a sound of
// `library`. The caller holds the database mutex.
RouteResult changed_since_read(CoreState& core, std::string text, const std::vector<std::string>& changed,
                               Json record, const std::optional<std::string>& library);

}  // namespace nb
