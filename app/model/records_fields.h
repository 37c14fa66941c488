#pragma once
// How the interface's records are read from JSON: one conversion per field
// type, and a table of fields per record. Shared by the general decoders and
// the page reader, which must read a sound exactly as they do.
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/model/records.h"

namespace nb::ui::records_detail {

// The numbers of a raw JSON list of numbers ("[0,0.25,1]") as floats, read
// straight from its text as the page reader reads a waveform; none for
// anything else, which the general parser then reads.
std::optional<std::vector<float>> raw_floats(std::string_view text);

// One conversion per field type; each names the expected kind on failure.
template <class T>
struct Convert;

template <>
struct Convert<std::string> {
    static Result<std::string> from(const Json& v) {
        if (!v.is_string()) return err("must be a text");
        return v.get<std::string>();
    }
};

template <>
struct Convert<std::int64_t> {
    static Result<std::int64_t> from(const Json& v) {
        // Non-negative integers are parsed as unsigned; only those that fit a
        // signed 64-bit value are accepted. Floating-point values (even 3.0) fail.
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return err("is out of range");
            }
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return err("must be an integer");
    }
};

template <>
struct Convert<double> {
    static Result<double> from(const Json& v) {
        if (!v.is_number()) return err("must be a number");
        return v.get<double>();
    }
};

template <>
struct Convert<float> {
    static Result<float> from(const Json& v) {
        if (!v.is_number()) return err("must be a number");
        return nearest_float(v.get<double>());
    }
};

template <>
struct Convert<bool> {
    static Result<bool> from(const Json& v) {
        if (!v.is_boolean()) return err("must be true or false");
        return v.get<bool>();
    }
};

template <>
struct Convert<Sound> {
    static Result<Sound> from(const Json& v) {
        Result<Sound> s = sound_from_json(v);
        if (!s) return err("is not a sound (" + s.error() + ")");
        return s;
    }
};

template <class T>
struct Convert<std::vector<T>> {
    static Result<std::vector<T>> from(const Json& v) {
        if (json_is_raw(v)) {
            if constexpr (std::is_same_v<T, float>) {
                if (auto numbers = raw_floats(json_raw_text(v))) return std::move(*numbers);
            }
            return from(json_expanded(v));
        }
        if (!v.is_array()) return err("must be a list");
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            Result<T> item = Convert<T>::from(v[i]);
            if (!item) return err("item " + std::to_string(i) + " " + item.error());
            out.push_back(std::move(item).value());
        }
        return out;
    }
};

template <class T>
struct Convert<std::optional<T>> {
    static Result<std::optional<T>> from(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        Result<T> inner = Convert<T>::from(v);
        if (!inner) return std::move(inner).take_error();
        return std::optional<T>(std::move(inner).value());
    }
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <class Rec>
struct FieldSpec {
    std::string_view key;
    bool required;
    Status (*assign)(Rec&, const Json&);
    // For a text member: sets it from a text without making a JSON value.
    void (*assign_text)(Rec&, std::string_view) = nullptr;
};

template <auto Member>
void assign_member_text(typename MemberOf<decltype(Member)>::Class& rec, std::string_view text) {
    rec.*Member = std::string(text);
}

template <auto Member>
constexpr auto text_assigner() {
    using T = typename MemberOf<decltype(Member)>::Type;
    using Setter = void (*)(typename MemberOf<decltype(Member)>::Class&, std::string_view);
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        return static_cast<Setter>(&assign_member_text<Member>);
    } else {
        return static_cast<Setter>(nullptr);
    }
}

template <auto Member>
Status assign_member(typename MemberOf<decltype(Member)>::Class& rec, const Json& v) {
    using T = typename MemberOf<decltype(Member)>::Type;
    Result<T> converted = Convert<T>::from(v);
    if (!converted) return std::move(converted).take_error();
    rec.*Member = std::move(converted).value();
    return {};
}

// A key that must be present.
template <auto Member>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Class> required(std::string_view key) {
    return {key, true, &assign_member<Member>, text_assigner<Member>()};
}

// A key that may be absent; the field then keeps its initial value (empty
// text, zero, false, an empty list or nothing).
template <auto Member>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Class> defaulted(std::string_view key) {
    return {key, false, &assign_member<Member>, text_assigner<Member>()};
}

// A value another program wrote into a download's sidecar: any kind is read,
// a text as it is and anything else as its JSON text, so one odd sidecar never
// makes the whole list unreadable.
template <auto Member>
Status assign_loose_text(typename MemberOf<decltype(Member)>::Class& rec, const Json& v) {
    if (v.is_null()) rec.*Member = std::nullopt;
    else if (v.is_string()) rec.*Member = v.get<std::string>();
    else rec.*Member = json_dump(v);
    return {};
}

template <auto Member>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Class> loose_text(std::string_view key) {
    return {key, false, &assign_loose_text<Member>, &assign_member_text<Member>};
}

template <class Rec, std::size_t N>
Result<Rec> decode_record(const Json& value, std::string_view record,
                          const std::array<FieldSpec<Rec>, N>& fields) {
    std::string name(record);
    if (!value.is_object()) return err(name + ": expected an object");
    Rec rec{};
    std::bitset<N> seen;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != key) continue;
            Status assigned = fields[i].assign(rec, it.value());
            if (!assigned) return err(name + ": \"" + key + "\" " + assigned.error());
            seen.set(i);
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !seen.test(i)) {
            return err(name + ": missing \"" + std::string(fields[i].key) + "\"");
        }
    }
    return rec;
}

inline constexpr std::array<FieldSpec<Sound>, 19> kSoundFields{{
    required<&Sound::id>("id"),
    required<&Sound::name>("name"),
    defaulted<&Sound::filename>("filename"),
    required<&Sound::filepath>("filepath"),
    required<&Sound::category>("category"),
    defaulted<&Sound::subcategory>("subcategory"),
    defaulted<&Sound::tags>("tags"),
    defaulted<&Sound::description>("description"),
    defaulted<&Sound::duration>("duration"),
    defaulted<&Sound::file_size>("file_size"),
    defaulted<&Sound::waveform_data>("waveform_data"),
    defaulted<&Sound::youtube_url>("youtube_url"),
    defaulted<&Sound::youtube_title>("youtube_title"),
    defaulted<&Sound::youtube_channel>("youtube_channel"),
    defaulted<&Sound::times_played>("times_played"),
    defaulted<&Sound::last_played_at>("last_played_at"),
    defaulted<&Sound::is_favorite>("is_favorite"),
    defaulted<&Sound::created_at>("created_at"),
    defaulted<&Sound::updated_at>("updated_at"),
}};

}  // namespace nb::ui::records_detail
