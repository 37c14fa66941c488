#include "base/json_util.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace nb {

namespace {

constexpr std::uint64_t kRawSubtype = 0x4e42524a;  // "NBRJ"

bool holds_raw(const Json& value) {
    if (value.is_binary()) return json_is_raw(value);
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
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

using Serializer = nlohmann::detail::serializer<Json>;

void dump_with_raw(std::string& out, Serializer& plain, const Json& value) {
    if (json_is_raw(value)) {
        out += json_raw_text(value);
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (plain_key(it.key())) {
                out += '"';
                out += it.key();
                out += '"';
            } else {
                plain.dump(Json(it.key()), false, false, 0);
            }
            out += ':';
            dump_with_raw(out, plain, it.value());
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            dump_with_raw(out, plain, item);
        }
        out += ']';
    } else {
        plain.dump(value, false, false, 0);
    }
}

}  // namespace

std::string json_dump(const Json& value, int indent) {
    if (!holds_raw(value)) return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    if (indent >= 0) return json_expanded(value).dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    Serializer plain(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
    dump_with_raw(out, plain, value);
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

JsonTextWriter::JsonTextWriter()
    : serializer_(std::make_shared<ByteSink>(bytes_), ' ', Json::error_handler_t::replace) {}

void JsonTextWriter::value(const Json& v) {
    if (holds_raw(v)) {
        raw(json_dump(v));
    } else {
        serializer_.dump(v, false, false, 0);
    }
}

void JsonTextWriter::string(std::string_view text) {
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
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    raw(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
}

Json JsonTextWriter::take_raw() {
    Json out = Json::binary(std::move(bytes_), kRawSubtype);
    bytes_.clear();
    return out;
}

Json json_raw(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRawSubtype);
}

bool json_is_raw(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawSubtype;
}

std::string_view json_raw_text(const Json& value) {
    if (!json_is_raw(value)) return {};
    const auto& bytes = value.get_binary();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json json_expanded(Json value) {
    if (json_is_raw(value)) return json_parse(json_raw_text(value)).value_or(Json());
    if (value.is_object() || value.is_array()) {
        for (auto& item : value) item = json_expanded(std::move(item));
    }
    return value;
}

bool json_text_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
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
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, level] = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            out.depth = std::max(out.depth, level);
            out.text_bytes += 2;
            for (auto it = v->begin(); it != v->end(); ++it) {
                out.text_bytes += it.key().size() + 4;
                pending.emplace_back(&it.value(), level + 1);
            }
        } else if (v->is_array()) {
            out.depth = std::max(out.depth, level);
            out.text_bytes += 2 + v->size();
            for (const auto& item : *v) pending.emplace_back(&item, level + 1);
        } else if (v->is_string()) {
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
    if (json_text_too_deep(text)) return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json json_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    constexpr double kTwo53 = 9007199254740992.0;
    if (std::trunc(value) == value && std::fabs(value) < kTwo53) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

}  // namespace nb
