/*
 * Normalises Unicode text, reduces a given name to one usable file name, and resolves paths by
 * their text to decide whether one lies inside a folder. sanitize_file_name splits off the
 * extension and sends the stem through the small text helpers in a fixed order. safe_join resolves
 * a name against its folder, then has path_is_within compare both as absolute paths whose "." and
 * ".." are already worked out. The file system is asked for the current folder alone, so no path
 * needs to exist. Nothing is kept between calls.
 */
#include "core/safety.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "core/js.h"
#include "core/unicode_forms.h"

namespace nb {

namespace {

bool is_name_separator(char c) { return c == '/' || c == '\\'; }

bool is_unsafe_file_char(char32_t c) {
    if (c < 0x20) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<':
        case '>': case '?': case '\\': case '|':
            return true;
        default:
            break;
    }
    // Bidirectional controls and zero-width characters can make a name read
    // as something it is not ("gpj.exe" shown backwards, two names that look
    // alike); they never belong in one.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
        c == 0x061C || c == 0xFEFF) {
        return true;
    }
    // Symbols and emoji go, and the variation selectors with them: U+2764 U+FE0F loses both
    // characters, where otherwise an invisible selector would stay in the name.
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace

std::string nfkd(std::string_view text) {
    const icu::Normalizer2* normalizer = nfkd_normalizer();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without a normalizer the text still passes through UTF-16, which turns ill-formed bytes into
    // U+FFFD; nfc hands back its input bytes untouched in that case.
    if (normalizer == nullptr) {
        std::string fallback;
        source.toUTF8String(fallback);
        return fallback;
    }
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    std::string out;
    (U_FAILURE(status) ? source : normalized).toUTF8String(out);
    return out;
}

std::string nfc(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc_normalizer();
    if (normalizer == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString composed = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

namespace {

std::string current_folder() {
    std::vector<char> buffer(4096);
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        // The buffer doubles from 4096 only while the path does not fit; the last try is at 2 MiB,
        // and any other error gives the root at once.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

// The normal components of an absolute, already normalised path.
std::vector<std::string_view> components(std::string_view normalized) {
    // The parts are views into the argument, so the caller's string must outlive them.
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < normalized.size()) {
        const std::size_t slash = normalized.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? normalized.size() : slash;
        if (end > pos) parts.push_back(normalized.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

}  // namespace

// Trailing separators are dropped first, so "a/b/" gives "b"; a path of separators alone gives an
// empty name.
std::string path_basename(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && is_name_separator(path[end - 1])) --end;
    path = path.substr(0, end);
    std::size_t start = end;
    while (start > 0 && !is_name_separator(path[start - 1])) --start;
    return std::string(path.substr(start));
}

std::string js_extname(std::string_view path) {
    const std::string base = path_basename(path);
    const std::size_t dot = base.rfind('.');
    // A leading dot starts a name, not an extension: ".profile" has none, while "a.tar.gz" gives
    // ".gz". ".." needs its own test because its last dot is at 1.
    if (dot == std::string::npos || dot == 0 || base == "..") return {};
    return base.substr(dot);
}

std::string strip_unsafe_file_chars(std::string_view text, std::u32string_view extra) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (is_unsafe_file_char(c) || extra.find(c) != std::u32string_view::npos) continue;
        utf8_append(out, c);
    }
    return out;
}

std::string collapse_dots(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back at the input, not the output, so a run of any length keeps its first dot:
        // "a...b" becomes "a.b".
        if (text[i] == '.' && i > 0 && text[i - 1] == '.') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string sanitize_file_name(std::string_view name, std::string_view fallback_stem) {
    const std::string base = path_basename(name);
    const std::string raw_ext = js_extname(base);
    const std::string ext = js_to_lower_case(raw_ext);
    // Cut by the length of the extension as written, since lower-casing can change its number of
    // bytes.
    std::string stem = base.substr(0, base.size() - raw_ext.size());

    // Decomposition comes first because it can produce characters the next steps remove: a
    // full-width slash becomes "/", and U+2025 becomes "..".
    stem = nfkd(stem);
    stem = strip_unsafe_file_chars(stem);
    stem = collapse_dots(stem);
    stem = js_collapse_whitespace(stem, ' ');
    stem = std::string(js_trim(stem));
    stem = truncate_utf16_units(stem, 120);

    // True for an empty stem as well as for dots alone, so the branch below can read stem[0].
    if (stem.find_first_not_of('.') == std::string::npos) {
        stem = std::string(fallback_stem);
    } else if (stem[0] == '.') {
        // One erase is enough, as collapse_dots left no two dots together: the stem "..name" is
        // ".name" by now and ends as "name".
        stem.erase(0, 1);
    }
    return stem + ext;
}

std::string resolve_path(std::string_view base, std::string_view path) {
    std::string joined;
    if (is_absolute(path)) {
        // An absolute path replaces the base entirely.
        joined = path;
    } else if (is_absolute(base)) {
        joined.append(base).append("/").append(path);
    } else {
        joined = current_folder();
        if (!is_absolute(joined)) joined = "/";
        joined.append("/").append(base).append("/").append(path);
    }

    // These views point into `joined`, which must not change until `out` is built.
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    const std::string_view all = joined;
    while (pos < all.size()) {
        const std::size_t slash = all.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? all.size() : slash;
        const std::string_view part = all.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing to drop, so "/a/../../b" resolves to "/b".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }

    std::string out;
    for (const std::string_view part : kept) out.append("/").append(part);
    return out.empty() ? std::string("/") : out;
}

bool path_is_within(std::string_view folder, std::string_view candidate) {
    // System calls end a path at its first NUL, so the path opened could differ from the one
    // compared here.
    if (has_nul(folder) || has_nul(candidate)) return false;
    // Relative inputs are taken against the current folder, as resolve_path
    // takes them, so a relative folder accepts the paths safe_join builds in it.
    const std::string folder_path = resolve_path("", folder);
    const std::string candidate_path = resolve_path("", candidate);
    const auto folder_parts = components(folder_path);
    const auto candidate_parts = components(candidate_path);
    // Also keeps the loop below from reading past the candidate's parts.
    if (candidate_parts.size() < folder_parts.size()) return false;
    // Whole components are compared, so "/lib" does not contain "/library/a" as a plain prefix
    // test would say. The folder itself counts as within.
    for (std::size_t i = 0; i < folder_parts.size(); ++i) {
        if (folder_parts[i] != candidate_parts[i]) return false;
    }
    return true;
}

Result<std::string> safe_join(std::string_view folder, std::string_view name) {
    // Incoming names may come from another system's paths: a '\' separates
    // there, so it separates here too rather than hiding a ".." in a name.
    std::string relative(name);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    std::string candidate = resolve_path(folder, relative);
    // With the folder "/lib", "a/../b" gives "/lib/b", but "../x" resolves to "/x" and is refused.
    // An absolute name passes only when it already points into the folder.
    if (!path_is_within(folder, candidate)) return err("Path escapes allowed directory");
    return candidate;
}

}  // namespace nb
