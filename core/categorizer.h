#pragma once
// The two categorisers of the library.
//
// The file-name half gives an imported file its display name and one of eight
// broad categories from nothing but its name. The title half turns a title
// with description and tags (a link's metadata, or a bare file name) into a
// category and subcategory of the built-in tree, a file stem, tags and a
// one-sentence description. Both halves are pure and safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"

namespace nb {

// ---- File-name half ---------------------------------------------------------

// One row of the keyword table of the file-name categoriser: the first row
// with a keyword contained in the lower-cased name gives the category.
struct KeywordCategory {
    std::string_view category;
    std::vector<std::string_view> keywords;
};

// The keyword table in its deciding order.
const std::vector<KeywordCategory>& keyword_categories();

// "Door Slam" from "01 - door_slam-final.mp3"; never empty ("Untitled Sound").
std::string display_name_from_file(std::string_view file_name);

// One of the eight categories of the keyword table, or "Uncategorized".
std::string category_from_file_name(std::string_view file_name);

// ---- Title half -------------------------------------------------------------

struct MediaItem {
    std::string title;
    std::string description;
    std::vector<std::string> tags;
};

struct MediaAnalysis {
    std::string file_stem;    // lower case letters, digits and '-', at most 60 UTF-16 units, never empty
    std::string category;     // a rule's category, or "Cinematic"
    std::string subcategory;  // a rule's subcategory, or "Epic"
    std::vector<std::string> tags;  // at most 6, lower case, distinct
    std::string description;
};

// One row of the rule table: the pattern as written (before the case and
// word-boundary rewriting), its category and subcategory.
struct KeywordRule {
    std::string_view pattern;
    std::string_view category;
    std::string_view subcategory;
};

// The 52 rules in the order they are tried.
const std::vector<KeywordRule>& keyword_rules();

// The words dropped from titles and given tags (compared lower-cased and whole).
const std::vector<std::string_view>& title_stopwords();

// The title without bracketed parts and stopwords, keeping only ASCII letters,
// digits, '-' and white space.
std::string clean_media_title(std::string_view title);

// Never fails: every input, the empty one included, gives a full analysis.
MediaAnalysis categorize_media_item(const MediaItem& item);

// The analysis of a bare file name: its last extension removed, '-' and '_'
// read as spaces, no description and no tags. Unlike a link's title, a file
// name keeps the letters, marks and digits of every script (composed, NFC).
MediaAnalysis categorize_file_name(std::string_view file_name);

// ---- Route ------------------------------------------------------------------

// POST /api/sounds/{id}/recategorize: runs the categoriser again on a stored
// sound and overwrites its name, category, subcategory, tags and description.
// Answers the updated Sound, 404 {"error": "Sound not found"} (also for a
// row replaced by another library's after it was read, which is left as it
// is), or the database error text. `body` may name the library the change
// is for (library_identity.h).
RouteResult recategorize_sound(CoreHandle core, std::int64_t id, const Json& body = Json());

}  // namespace nb
