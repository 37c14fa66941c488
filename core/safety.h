#pragma once
// Safe file names from outside names, and paths that must stay inside the
// folder they are meant for.
//
// Incoming names (file names of dropped files, link titles, names sent by the
// interface) may use both '/' and '\' as separators; both are honoured when a
// name is taken apart. Full paths are resolved the way this system's file
// functions see them: absolute when they start with '/', '/' as separator.
#include <string>
#include <string_view>

#include "base/result.h"

namespace nb {

// The last component of a name after dropping trailing '/' and '\'.
// "a/b\c" -> "c", "///" -> "".
std::string path_basename(std::string_view path);

// The extension of the last component with its dot, case unchanged, or "" when
// there is none: "boom.MP3" -> ".MP3", ".mp3" -> "", "a." -> ".", ".." -> "".
std::string js_extname(std::string_view path);

// Compatibility decomposition with canonical ordering of combining marks, the
// form every imported name is stored in. Malformed UTF-8 comes out as U+FFFD.
std::string nfkd(std::string_view text);

// Canonical composition: a letter and its accents, or a Hangul syllable's
// jamo, become one character again. The form names are shown in.
std::string nfc(std::string_view text);

// Removes characters that are unsafe or unwanted in file names: the nine
// characters " * / : < > ? \ |, control characters U+0000..U+001F,
// U+2600..U+27BF, U+1F000..U+1FFFF, U+200D, U+FE00..U+FE0F, and every
// character of `extra` (for example U"@#").
std::string strip_unsafe_file_chars(std::string_view text, std::u32string_view extra = {});

// Every run of '.' becomes one '.'.
std::string collapse_dots(std::string_view text);

// A safe file name from an incoming name: the cleaned stem (compatibility-
// decomposed, unsafe characters removed, dots and white space collapsed,
// trimmed, at most 120 UTF-16 units, never starting with '.') followed by the
// lower-cased extension. `fallback_stem` replaces a stem that ends up empty.
std::string sanitize_file_name(std::string_view name, std::string_view fallback_stem);

// `path` resolved against `base` (and, when both are relative, the current
// folder; "/" when that cannot be read) and normalised lexically: "." dropped,
// ".." removing the previous component, nothing read from disk.
std::string resolve_path(std::string_view base, std::string_view path);

// True when the text holds a NUL: the system would see only the part before
// it, a different path or name than the one checked.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
inline constexpr std::string_view kNulPathError = "Invalid path: it contains a NUL character";
inline constexpr std::string_view kNulNameError = "Invalid file name: it contains a NUL character";
inline constexpr std::string_view kNulTextError = "Invalid text: it contains a NUL character";

// True when `candidate` is `folder` or lies inside it, comparing the resolved
// components exactly. Relative inputs are taken against the current folder.
// Never true when either holds a NUL.
bool path_is_within(std::string_view folder, std::string_view candidate);

// The path of `name` inside `folder`, or the error
// "Path escapes allowed directory" when the name leads anywhere else.
// Both '/' and '\' in `name` count as separators.
Result<std::string> safe_join(std::string_view folder, std::string_view name);

}  // namespace nb
