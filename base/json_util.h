#pragma once
// One JSON type for the whole program: objects keep the insertion order of
// their keys, which replies, settings and sidecar files rely on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nb {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing: invalid UTF-8 inside strings becomes U+FFFD.
// Raw values (json_raw) are written as their text.
std::string json_dump(const Json& value, int indent = -1);

// A value kept as its own compact JSON text, for large values that mostly
// leave the core without being read (the waveforms of a page of sounds): it
// costs a copy of the text instead of one JSON value per number. The caller
// guarantees that `text` is exactly what json_dump writes for the value it
// stands for. Held as a binary value of its own subtype.
Json json_raw(std::string_view text);
bool json_is_raw(const Json& value);
// The text of a raw value; empty for any other value.
std::string_view json_raw_text(const Json& value);
// Items of an array kept as their own compact JSON text, joined by commas
// without brackets (empty for none): inside an array, such a run stands for
// its items in their place. A long list written in parts, on several threads,
// leaves as those parts instead of being joined into one text first. The
// caller guarantees that the text is what json_dump writes for those items,
// joined by commas. Held as a binary value of its own subtype.
Json json_raw_items(std::vector<std::uint8_t> text);
bool json_is_raw_items(const Json& value);
// The text of a run of raw items; empty for any other value.
std::string_view json_raw_items_text(const Json& value);
// The value with every raw value inside it parsed into what it stands for.
Json json_expanded(Json value);

// Hands json_dump(value)'s text to `sink` in pieces, in order; raw texts are
// handed over where they are, without being copied.
template <class Sink>
void json_write(const Json& value, Sink&& sink);

// Writes JSON text piece by piece, each value exactly as json_dump writes
// it, for large replies written straight from their source instead of built
// as values first. The text ends up as a raw value without being copied.
class JsonTextWriter {
public:
    JsonTextWriter();
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void value(const Json& v);
    // As value(Json(text)) without making the value.
    void string(std::string_view text);
    void raw(std::string_view text) {
        // As bytes of the vector's own type, so that the insert is one copy.
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        bytes_.insert(bytes_.end(), p, p + text.size());
    }
    void put(char c) { bytes_.push_back(static_cast<std::uint8_t>(c)); }
    // As value(Json(n)).
    void integer(std::int64_t n);
    void reserve(std::size_t size) { bytes_.reserve(size); }
    void clear() { bytes_.clear(); }
    std::size_t size() const { return bytes_.size(); }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    // What was written, as a raw value (json_raw); the writer is empty after.
    Json take_raw();
    // What was written; the writer is empty after.
    std::vector<std::uint8_t> take_bytes() { return std::exchange(bytes_, {}); }

private:
    std::vector<std::uint8_t> bytes_;
    nlohmann::detail::serializer<Json> serializer_;
};

namespace detail {
// The dumping behind json_write and json_dump, for any sink.
void json_write_to(const Json& value, void (*put)(void*, std::string_view), void* sink);
}  // namespace detail

template <class Sink>
void json_write(const Json& value, Sink&& sink) {
    detail::json_write_to(
        value, [](void* s, std::string_view text) { (*static_cast<std::remove_reference_t<Sink>*>(s))(text); },
        &sink);
}

// The deepest nesting of arrays and objects taken from outside. Serialising,
// copying and comparing a value recurse once per level, so a document nested
// a hundred thousand deep would end the program with a stack overflow.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses without throwing; none when the text is not one complete JSON value
// or nests arrays and objects deeper than kMaxJsonDepth.
std::optional<Json> json_parse(std::string_view text);

// True when the text opens more than `limit` arrays or objects inside one
// another (brackets inside strings do not count). Reads the text once and
// never recurses.
bool json_text_too_deep(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The nesting depth of a value (0 for a scalar, 1 for [] or {}) and about as
// many bytes as its compact text takes, measured without recursion.
struct JsonExtent {
    std::size_t depth = 0;
    std::size_t text_bytes = 0;
};
JsonExtent json_extent(const Json& value);

// A double the JavaScript way: null when not finite, an integer when whole and
// below 2^53 in magnitude (2.0 -> 2, -0.0 -> 0), else the double itself.
Json json_number(double value);

// True for JSON integers of either signedness (nlohmann keeps non-negative
// integers as unsigned).
inline bool json_is_integer(const Json& v) { return v.is_number_integer(); }

}  // namespace nb
