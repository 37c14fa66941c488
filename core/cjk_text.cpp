#include "core/cjk_text.h"

#include <algorithm>
#include <iterator>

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
    const std::string& cls = cjk_glob_class();
    // No loops in SQL that a trigger may run: json_each over an array as long
    // as the text numbers its characters, and substr takes each in turn.
    return "CASE WHEN " + has_cjk_sql(expr) + " THEN (SELECT group_concat(CASE WHEN c GLOB '" + cls +
           "' THEN ' ' || c || ' ' ELSE c END, '') FROM (SELECT substr(" + expr +
           ", j.key + 1, 1) AS c FROM json_each('[' || replace(hex(zeroblob(length(" + expr +
           "))), '00', '0,') || '0]') AS j ORDER BY j.key)) ELSE " + expr + " END";
}

}  // namespace nb
