/*
 * Turns a view into its debug text, parses the script settings and answers questions about a
 * running drag-out. Both parsers work without throwing on malformed text: empty steps vanish and a
 * bad start number becomes 40. The drag-out checks read a path shared with the drop source's
 * callback, so they take its mutex.
 */
#include "app/model/app_parts.h"

#include "core/js.h"

namespace nb {

std::string view_debug_text(const View& view) {
    switch (view.kind) {
        case ViewKind::All: return "All";
        case ViewKind::Favorites: return "Favorites";
        case ViewKind::Recent: return "Recent";
        case ViewKind::Converter: return "Converter";
        case ViewKind::Settings: return "Settings";
        case ViewKind::Collection: return "Collection(" + std::to_string(view.collection_id) + ")";
    }
    return "All";
}

namespace {

bool is_unicode_whitespace(char32_t c) {
    // JavaScript's set differs from the White_Space property by two characters.
    if (c == 0x85) return true;
    // Must come before the call below, whose JavaScript set includes U+FEFF.
    if (c == 0xFEFF) return false;
    return is_js_whitespace(c);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) { return trim_utf8(text, &is_unicode_whitespace); }

std::vector<std::string> parse_script_steps(const std::string& value) {
    std::vector<std::string> steps;
    std::size_t start = 0;
    for (;;) {
        std::size_t semi = value.find(';', start);
        std::string_view piece = std::string_view(value).substr(
            start, semi == std::string::npos ? std::string_view::npos : semi - start);
        std::string_view trimmed = trim_unicode_whitespace(piece);
        // Copies the piece, since the view points into `value`; "a; ;b" gives "a" and "b".
        if (!trimmed.empty()) steps.emplace_back(trimmed);
        // Tested after the piece is stored, so text behind the last ";" still counts.
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return steps;
}

std::uint32_t parse_script_start(const std::optional<std::string>& value) {
    constexpr std::uint32_t fallback = 40;
    if (!value) return fallback;
    std::string_view text = *value;
    // Drops one sign only: "+7" gives 7, while "++7" fails at the second "+" and gives 40.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at each digit, so `n` stays far below the 64-bit limit however long the text;
        // "4294967296" gives 40.
        if (n > 0xFFFFFFFFull) return fallback;
    }
    return static_cast<std::uint32_t>(n);
}

bool is_own_drag_out_path(const DragOut& drag, std::string_view path) {
    if (drag.dragging && *drag.dragging == path) return true;
    if (!drag.shared) return false;
    // Held until the comparison is done; `dragging` above is read outside this lock.
    std::lock_guard lock(drag.shared->mutex);
    return drag.shared->path && *drag.shared->path == path;
}

bool drag_out_in_flight(const DragOut& drag) {
    if (!drag.shared) return false;
    std::lock_guard lock(drag.shared->mutex);
    return drag.shared->path && !drag.shared->path->empty();
}

}  // namespace nb
