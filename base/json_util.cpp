/*
 * Lets a JSON tree carry text that is already serialized, held as binary values marked with one of
 * two subtypes: one for a complete value, one for a run of array items. Writing splices such text
 * in unparsed: trees without any go to the library's dump, the others through PieceWriter.
 * JsonTextWriter builds the text and take_raw wraps it as a value, while json_expanded parses it
 * back into ordinary nodes. The remaining functions bound nesting, estimate size and choose how
 * numbers are stored.
 */
#include "base/json_util.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace nb {

namespace {

// The subtype alone tells raw text from ordinary binary data, so these two must differ from each
// other and from any other subtype put into a value.
constexpr std::uint64_t kRawSubtype = 0x4e42524a;       // "NBRJ"
constexpr std::uint64_t kRawItemsSubtype = 0x4e425249;  // "NBRI"

// is_binary has to come first, as get_binary throws on any other kind of value.
bool has_subtype(const Json& value, std::uint64_t subtype) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == subtype;
}

// The view points into the value's own bytes and lasts only as long as the value stays alive and
// unchanged.
std::string_view binary_text(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Visits the tree until the first raw text, so a tree without any is walked in full, one call deep
// per level.
bool holds_raw(const Json& value) {
    if (value.is_binary()) return json_is_raw(value) || json_is_raw_items(value);
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) {
            if (holds_raw(item)) return true;
        }
    }
    return false;
}

// Text that needs no escaping inside a JSON string: printable ASCII other
// than '"' and '\'.
bool plain_key(const std::string& key) {
    for (unsigned char c : key) {
        // Bytes above ASCII count as not plain too, because the serializer has to check them as
        // UTF-8 and replace broken sequences.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

using Serializer = nlohmann::detail::serializer<Json>;

// Small pieces are gathered and handed on in one; raw texts go straight on.
class PieceWriter {
public:
    PieceWriter(void (*put)(void*, std::string_view), void* sink)
        : put_(put), sink_(sink), plain_(nlohmann::detail::output_adapter<char, std::string>(buffer_), ' ',
                                         Json::error_handler_t::replace) {}
    // The last gathered piece reaches the sink only here, so the output is complete once the
    // writer is destroyed.
    ~PieceWriter() { flush(); }

    void write(const Json& value) {
        if (json_is_raw(value)) {
            pass_on(json_raw_text(value));
        } else if (value.is_object()) {
            buffer_ += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) buffer_ += ',';
                first = false;
                if (plain_key(it.key())) {
                    buffer_ += '"';
                    buffer_ += it.key();
                    buffer_ += '"';
                } else {
                    // plain_ writes into buffer_ as well, so its output keeps its place among the
                    // pieces added directly.
                    plain_.dump(Json(it.key()), false, false, 0);
                }
                buffer_ += ':';
                write(it.value());
            }
            buffer_ += '}';
        } else if (value.is_array()) {
            buffer_ += '[';
            bool first = true;
            for (const auto& item : value) {
                // A run of items brings its own inner commas and needs one only in front: 1, the
                // run "2,3", an empty run and 4 give [1,2,3,4]. The empty run is skipped before
                // `first` changes, so it leaves no stray comma.
                if (json_is_raw_items(item)) {
                    const std::string_view items = json_raw_items_text(item);
                    if (items.empty()) continue;
                    if (!first) buffer_ += ',';
                    first = false;
                    pass_on(items);
                    continue;
                }
                if (!first) buffer_ += ',';
                first = false;
                write(item);
            }
            buffer_ += ']';
        } else {
            plain_.dump(value, false, false, 0);
        }
    }

private:
    void flush() {
        if (buffer_.empty()) return;
        put_(sink_, buffer_);
        buffer_.clear();
    }
    void pass_on(std::string_view text) {
        // What was gathered so far must go out first, or the raw text would overtake it.
        flush();
        if (!text.empty()) put_(sink_, text);
    }

    void (*put_)(void*, std::string_view);
    void* sink_;
    std::string buffer_;
    Serializer plain_;
};

}  // namespace

namespace detail {

void json_write_to(const Json& value, void (*put)(void*, std::string_view), void* sink) {
    if (!holds_raw(value)) {
        put(sink, value.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    // The temporary writer is destroyed at the end of this statement, which flushes it before the
    // function returns.
    PieceWriter(put, sink).write(value);
}

}  // namespace detail

std::string json_dump(const Json& value, int indent) {
    if (!holds_raw(value)) return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    // Indenting needs the structure, so raw texts are parsed first; compact output copies them as
    // they stand.
    if (indent >= 0) return json_expanded(value).dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    json_write(value, [&out](std::string_view text) { out += text; });
    return out;
}

namespace {

// Lets the library's serializer append to a writer's bytes.
class ByteSink : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ByteSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write_character(char c) override { bytes_.push_back(static_cast<std::uint8_t>(c)); }
    void write_characters(const char* s, std::size_t length) override {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s);
        bytes_.insert(bytes_.end(), p, p + length);
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

}  // namespace

// The sink refers to this writer's own bytes_, so what the serializer writes lands in the buffer
// that take_raw hands out.
JsonTextWriter::JsonTextWriter()
    : serializer_(std::make_shared<ByteSink>(bytes_), ' ', Json::error_handler_t::replace) {}

void JsonTextWriter::value(const Json& v) {
    // The serializer would print raw text as binary data, so such a value goes through json_dump.
    if (holds_raw(v)) {
        raw(json_dump(v));
    } else {
        serializer_.dump(v, false, false, 0);
    }
}

void JsonTextWriter::string(std::string_view text) {
    // Nothing is written until the whole text has been looked at, so handing it to the serializer
    // midway leaves no half-written string.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            serializer_.dump(Json(std::string(text)), false, false, 0);
            return;
        }
    }
    put('"');
    raw(text);
    put('"');
}

void JsonTextWriter::integer(std::int64_t n) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    raw(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
}

Json JsonTextWriter::take_raw() {
    Json out = Json::binary(std::move(bytes_), kRawSubtype);
    // A moved-from vector has unspecified content; clearing it lets the writer start again from
    // empty.
    bytes_.clear();
    return out;
}

// The text is copied but not checked, so the caller must pass one complete JSON value: compact
// output repeats it byte for byte.
Json json_raw(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRawSubtype);
}

bool json_is_raw(const Json& value) { return has_subtype(value, kRawSubtype); }

std::string_view json_raw_text(const Json& value) {
    if (!json_is_raw(value)) return {};
    return binary_text(value);
}

Json json_raw_items(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kRawItemsSubtype); }

bool json_is_raw_items(const Json& value) { return has_subtype(value, kRawItemsSubtype); }

std::string_view json_raw_items_text(const Json& value) {
    if (!json_is_raw_items(value)) return {};
    return binary_text(value);
}

Json json_expanded(Json value) {
    // Text that does not parse becomes null instead of an error.
    if (json_is_raw(value)) return json_parse(json_raw_text(value)).value_or(Json());
    if (value.is_array()) {
        Json out = Json::array();
        for (auto& item : value) {
            if (!json_is_raw_items(item)) {
                out.push_back(json_expanded(std::move(item)));
                continue;
            }
            const std::string_view text = json_raw_items_text(item);
            if (text.empty()) continue;
            std::string whole;
            whole.reserve(text.size() + 2);
            whole += '[';
            whole += text;
            whole += ']';
            // The brackets turn the run into an array the parser accepts, so "2,3" yields two
            // elements. A run that does not parse yields a single null, however many items it
            // held.
            Json items = json_parse(whole).value_or(Json::array({Json()}));
            for (auto& one : items) out.push_back(std::move(one));
        }
        return out;
    }
    if (value.is_object()) {
        for (auto& item : value) item = json_expanded(std::move(item));
    }
    return value;
}

// Counts open brackets outside strings without checking the syntax: "[[1]]" passes a limit of 2
// and exceeds a limit of 1. Closing brackets without a partner are ignored, so the count cannot
// wrap below zero.
bool json_text_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

JsonExtent json_extent(const Json& value) {
    JsonExtent out;
    // An explicit stack replaces recursion, so deep nesting uses heap rather than call stack. The
    // outermost container is level 1, and a lone scalar leaves the depth at 0.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, level] = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            out.depth = std::max(out.depth, level);
            out.text_bytes += 2;
            for (auto it = v->begin(); it != v->end(); ++it) {
                // The 4 covers two quotes, a colon and a comma. {"a":[1]} counts 2 + 5 for the
                // object, 3 for the array and 8 for the number: 18 bytes at depth 2.
                out.text_bytes += it.key().size() + 4;
                pending.emplace_back(&it.value(), level + 1);
            }
        } else if (v->is_array()) {
            out.depth = std::max(out.depth, level);
            out.text_bytes += 2 + v->size();
            for (const auto& item : *v) pending.emplace_back(&item, level + 1);
        } else if (v->is_string()) {
            // Escapes are not counted, so the total is an estimate and not the exact length.
            out.text_bytes += v->get_ref<const std::string&>().size() + 2;
        } else if (v->is_binary()) {
            out.text_bytes += v->get_binary().size();
        } else {
            out.text_bytes += v->is_number_float() ? 24 : 8;
        }
    }
    return out;
}

std::optional<Json> json_parse(std::string_view text) {
    // Checked before parsing, because holds_raw and json_expanded recurse once per level of the
    // result.
    if (json_text_too_deep(text)) return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json json_number(double value) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) return nullptr;
    constexpr double kTwo53 = 9007199254740992.0;
    // Below 2^53 every whole double converts exactly, so 3.0 is stored as the integer 3; 2.5 and
    // 2^53 itself stay doubles.
    if (std::trunc(value) == value && std::fabs(value) < kTwo53) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

}  // namespace nb
