#include "app/model/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nb::ui {

float nearest_float(double value) {
    // Past FLT_MAX, values below FLT_MAX + half an ulp still round down to
    // FLT_MAX; the tie and everything above round to infinity (FLT_MAX is odd).
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    double magnitude = std::fabs(value);
    if (std::isnan(value) || magnitude <= static_cast<double>(FLT_MAX)) return static_cast<float>(value);
    float edge = magnitude < limit ? FLT_MAX : std::numeric_limits<float>::infinity();
    return std::signbit(value) ? -edge : edge;
}

namespace {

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

// A number written as up to fifteen digits with at most one "." among them,
// advancing `p` past it; none for any other form. Its double is the quotient
// of two integers that a double holds exactly, and division rounds that as
// from_chars rounds the text, without from_chars' cost: a page of 5,000
// sounds holds a million such numbers.
std::optional<double> plain_decimal(const char*& p, const char* end) {
    static constexpr std::array<double, 16> kPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* q = p;
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the ".", -1 before one
    for (; q != end; ++q) {
        if (*q >= '0' && *q <= '9') {
            if (++count > 15) return std::nullopt;
            digits = digits * 10 + static_cast<std::uint64_t>(*q - '0');
            if (fraction >= 0) ++fraction;
        } else if (*q == '.' && fraction < 0 && count > 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    if (count == 0 || fraction == 0) return std::nullopt;
    p = q;
    const double whole = static_cast<double>(digits);
    return fraction > 0 ? whole / kPowers[static_cast<std::size_t>(fraction)] : whole;
}

// The numbers of a raw array of plain numbers ("[0,0.25,1]") as floats, read
// straight from its text; none for anything else.
std::optional<std::vector<float>> raw_floats(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<float> out;
    const char* p = text.data() + 1;
    const char* const end = text.data() + text.size() - 1;
    if (p == end) return out;
    out.reserve(static_cast<std::size_t>(std::count(p, end, ',')) + 1);
    for (;;) {
        const char* next = p;
        std::optional<double> value = plain_decimal(next, end);
        if (!value || (next != end && *next != ',')) {
            // Any other form ("1e5", "-0.5") as from_chars reads it.
            double parsed = 0;
            auto [stop, ec] = std::from_chars(p, end, parsed);
            if (ec != std::errc() || stop == p) return std::nullopt;
            value = parsed;
            next = stop;
        }
        out.push_back(nearest_float(*value));
        if (next == end) return out;
        if (*next != ',') return std::nullopt;
        p = next + 1;
    }
}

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
};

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
    return {key, true, &assign_member<Member>};
}

// A key that may be absent; the field then keeps its initial value (empty
// text, zero, false, an empty list or nothing).
template <auto Member>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Class> defaulted(std::string_view key) {
    return {key, false, &assign_member<Member>};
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
    return {key, false, &assign_loose_text<Member>};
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

constexpr std::array<FieldSpec<Sound>, 19> kSoundFields{{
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

// "created_at" is written by the core but not read here.
constexpr std::array<FieldSpec<Collection>, 5> kCollectionFields{{
    required<&Collection::id>("id"),
    required<&Collection::name>("name"),
    defaulted<&Collection::description>("description"),
    defaulted<&Collection::color>("color"),
    defaulted<&Collection::sound_count>("sound_count"),
}};

constexpr std::array<FieldSpec<CategoryInfo>, 3> kCategoryInfoFields{{
    required<&CategoryInfo::name>("name"),
    required<&CategoryInfo::count>("count"),
    defaulted<&CategoryInfo::subcategories>("subcategories"),
}};

constexpr std::array<FieldSpec<ImportJob>, 6> kImportJobFields{{
    required<&ImportJob::id>("id"),
    required<&ImportJob::url>("url"),
    required<&ImportJob::status>("status"),
    required<&ImportJob::progress>("progress"),
    defaulted<&ImportJob::error>("error"),
    defaulted<&ImportJob::sound>("sound"),
}};

constexpr std::array<FieldSpec<FileImportResult>, 5> kFileImportResultFields{{
    required<&FileImportResult::original_name>("originalName"),
    required<&FileImportResult::display_name>("displayName"),
    required<&FileImportResult::category>("category"),
    required<&FileImportResult::status>("status"),
    defaulted<&FileImportResult::error>("error"),
}};

constexpr std::array<FieldSpec<ConvertJob>, 9> kConvertJobFields{{
    required<&ConvertJob::id>("id"),
    required<&ConvertJob::url>("url"),
    required<&ConvertJob::format>("format"),
    required<&ConvertJob::status>("status"),
    required<&ConvertJob::progress>("progress"),
    required<&ConvertJob::message>("message"),
    defaulted<&ConvertJob::file_path>("filePath"),
    defaulted<&ConvertJob::file_name>("fileName"),
    defaulted<&ConvertJob::error>("error"),
}};

constexpr std::array<FieldSpec<DownloadFile>, 9> kDownloadFileFields{{
    required<&DownloadFile::name>("name"),
    required<&DownloadFile::path>("path"),
    required<&DownloadFile::size>("size"),
    required<&DownloadFile::format>("format"),
    required<&DownloadFile::created_at>("createdAt"),
    loose_text<&DownloadFile::source_url>("sourceUrl"),
    loose_text<&DownloadFile::title>("title"),
    loose_text<&DownloadFile::bitrate>("bitrate"),
    loose_text<&DownloadFile::source_file>("sourceFile"),
}};

}  // namespace

Result<Sound> sound_from_json(const Json& value) { return decode_record(value, "Sound", kSoundFields); }

Result<Collection> collection_from_json(const Json& value) {
    return decode_record(value, "Collection", kCollectionFields);
}

Result<CategoryInfo> category_info_from_json(const Json& value) {
    return decode_record(value, "CategoryInfo", kCategoryInfoFields);
}

Result<ImportJob> import_job_from_json(const Json& value) {
    return decode_record(value, "ImportJob", kImportJobFields);
}

Result<FileImportResult> file_import_result_from_json(const Json& value) {
    return decode_record(value, "FileImportResult", kFileImportResultFields);
}

Result<ConvertJob> convert_job_from_json(const Json& value) {
    return decode_record(value, "ConvertJob", kConvertJobFields);
}

Result<DownloadFile> download_file_from_json(const Json& value) {
    return decode_record(value, "DownloadFile", kDownloadFileFields);
}

}  // namespace nb::ui
