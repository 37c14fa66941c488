#pragma once
// The sidebar's data: the built-in category tree with counts, the user's
// collections and the six built-in smart collections. Every route function
// here takes the database mutex of CoreState for all of its statements; the
// functions that take a Database expect the caller to hold it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "core/db.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

struct CategoryTreeEntry {
    std::string_view name;
    std::vector<std::string_view> subcategories;
};

// The 8 built-in categories in sidebar order.
const std::vector<CategoryTreeEntry>& category_tree();

struct SmartCollection {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view icon;
    std::string_view query;
};

// The 6 built-in saved queries in sidebar order.
const std::array<SmartCollection, 6>& smart_collection_table();

// Number of sounds per category text. A failure to prepare is an error; a
// failure while reading rows keeps the counts read so far.
Result<std::map<std::string, std::int64_t>> category_counts(Database& db);

// {"categories": [CategoryInfo x 8], "totalCount": sum of all counts}.
Json category_tree_json(const std::map<std::string, std::int64_t>& counts);

// Every collection with its "sound_count", newest first.
Result<std::vector<Json>> list_collections(Database& db);

// The rows of "SELECT * FROM collections WHERE id = ?" as generic row objects.
Result<std::vector<Json>> collection_by_id(Database& db, std::int64_t id);

// {"id", "name", "description", "icon", "query"}.
Json smart_collection_json(const SmartCollection& row);

// The counting form of a smart collection's query: FROM-part without order
// (and so without limit) behind "SELECT COUNT(*) as count FROM".
std::string smart_collection_count_sql(const SmartCollection& row);

// The sound id of a "soundId" body value: a number truncated toward zero
// (saturating), a text read like parseInt; none for anything else.
std::optional<std::int64_t> sound_id_from_body(const Json& value);

// GET /api/categories
RouteResult get_categories(CoreState& core);
// GET /api/collections
RouteResult get_collections(CoreState& core);
// POST /api/collections
RouteResult create_collection(CoreState& core, const Json& body);
// POST /api/collections/{id}/sounds
RouteResult add_sound_to_collection(CoreState& core, std::int64_t collection_id, const Json& body);
// DELETE /api/collections/{id}/sounds/{soundId}; `body` may name the
// library the change is for (library_identity.h).
RouteResult remove_sound_from_collection(CoreState& core, std::int64_t collection_id, std::int64_t sound_id,
                                         const Json& body = Json());
// GET /api/smart-collections
RouteResult smart_collections(CoreState& core, const QueryMap& query);

}  // namespace nb
