#include "core/cjk_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "core/js.h"

namespace nb {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Sorted and apart. Every letter or number whose compatibility decomposition
// holds one of these lies in them too, so a word typed in either form is
// spaced alike.
constexpr CodeRange kCjkRanges[] = {
    {0x1100, 0x11FF},    // Hangul jamo
    {0x2E80, 0x9FFF},    // radicals, CJK symbols, kana, bopomofo, enclosed and compatibility forms, ideographs
    {0xA960, 0xA97F},    // Hangul jamo extended A
    {0xAC00, 0xD7FF},    // Hangul syllables, jamo extended B
    {0xF900, 0xFAFF},    // compatibility ideographs
    {0xFE30, 0xFE4F},    // compatibility forms
    {0xFF61, 0xFFDC},    // half-width kana and Hangul
    {0x1AFF0, 0x1B2FF},  // kana supplements, Nushu
    {0x1F200, 0x1F2FF},  // enclosed ideographic supplement
    {0x20000, 0x323AF},  // ideographs beyond the basic plane
};

// The bytes that start the UTF-8 form of the ranges' code points, ascending.
const std::vector<unsigned char>& cjk_lead_bytes() {
    static const std::vector<unsigned char> leads = [] {
        std::vector<unsigned char> out;
        for (const CodeRange& r : kCjkRanges) {
            std::string first, last;
            utf8_append(first, r.first);
            utf8_append(last, r.last);
            for (unsigned lead = static_cast<unsigned char>(first[0]); lead <= static_cast<unsigned char>(last[0]);
                 ++lead) {
                if (out.empty() || out.back() < lead) out.push_back(static_cast<unsigned char>(lead));
            }
        }
        return out;
    }();
    return leads;
}

}  // namespace

bool is_cjk_code_point(char32_t c) {
    const auto* it = std::upper_bound(std::begin(kCjkRanges), std::end(kCjkRanges), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(kCjkRanges) && c <= std::prev(it)->last;
}

bool has_cjk(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Every range lies beyond ASCII.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (is_cjk_code_point(utf8_next(text, pos))) return true;
    }
    return false;
}

std::string cjk_spaced(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    bool after_cjk = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const bool cjk = is_cjk_code_point(utf8_next(text, pos));
        if (start > 0 && (cjk || after_cjk) && out.back() != ' ') out += ' ';
        out.append(text.substr(start, pos - start));
        after_cjk = cjk;
    }
    return out;
}

const std::string& cjk_glob_class() {
    static const std::string bracket = [] {
        std::string out = "[";
        for (const CodeRange& r : kCjkRanges) {
            utf8_append(out, r.first);
            out += '-';
            utf8_append(out, r.last);
        }
        out += ']';
        return out;
    }();
    return bracket;
}

std::string has_cjk_sql(const std::string& expr) {
    return "(length(" + expr + ") <> length(CAST(" + expr + " AS BLOB)) AND " + expr + " GLOB '*" +
           cjk_glob_class() + "*')";
}

std::string cjk_spaced_sql(const std::string& expr) {
    // Taking each character by its place (substr(text, k, 1)) walks the text
    // from its start every time: a cost growing with the square of its
    // length. Instead the text, quoted as a JSON string, is cut before every
    // byte that may start such a character (the quoting escapes ASCII alone,
    // so no cut falls inside an escape): a piece of that array can hold such
    // a character only at its start, and each piece is read once, so the cost
    // grows with the length alone. The pieces are joined in the array's order.
    std::string pieces = "json_quote(" + expr + ")";
    for (unsigned char lead : cjk_lead_bytes()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", lead);
        const std::string byte = std::string("CAST(x'") + hex + "' AS TEXT)";
        pieces = "replace(" + pieces + ", " + byte + ", '\",\"' || " + byte + ")";
    }
    std::string first_is_cjk;
    for (const CodeRange& r : kCjkRanges) {
        if (!first_is_cjk.empty()) first_is_cjk += " OR ";
        first_is_cjk += "unicode(v) BETWEEN " + std::to_string(r.first) + " AND " + std::to_string(r.last);
    }
    return "CASE WHEN " + has_cjk_sql(expr) + " THEN (SELECT group_concat(CASE WHEN " + first_is_cjk +
           " THEN ' ' || substr(v, 1, 1) || ' ' || substr(v, 2) ELSE v END, '') FROM (SELECT value AS v FROM "
           "json_each('[' || " + pieces + " || ']') ORDER BY key)) ELSE " + expr + " END";
}

}  // namespace nb
