/*
 * Turns the core's JSON replies into the interface's typed records, each through a constant table
 * that ties keys to members and that decode_record walks. Lists of sounds first try the page
 * reader on their raw text and fall back to the general decoder, whose answer or error then
 * stands. Job and file import decoders also strip system error codes from the texts a user sees.
 * The functions share no mutable state, so they can be called in any order.
 */
#include "app/model/records.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "app/model/records_fields.h"
#include "app/model/records_page.h"
#include "base/os_error.h"

namespace nb::ui {

using namespace records_detail;

float nearest_float(double value) {
    // Past FLT_MAX, values below FLT_MAX + half an ulp still round down to
    // FLT_MAX; the tie and everything above round to infinity (FLT_MAX is odd).
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    double magnitude = std::fabs(value);
    // NaN fails every comparison, so it is tested by itself; it and all values in range are cast
    // directly. Casting a finite double beyond the float range would be undefined, hence the
    // manual edge below: 1e39 gives infinity and -1e39 gives -infinity.
    if (std::isnan(value) || magnitude <= static_cast<double>(FLT_MAX)) return static_cast<float>(value);
    float edge = magnitude < limit ? FLT_MAX : std::numeric_limits<float>::infinity();
    return std::signbit(value) ? -edge : edge;
}

namespace {

// "created_at" is written by the core but not read here.
constexpr std::array<FieldSpec<Collection>, 5> kCollectionFields{{
    required<&Collection::id>("id"),
    required<&Collection::name>("name"),
    defaulted<&Collection::description>("description"),
    defaulted<&Collection::color>("color"),
    defaulted<&Collection::sound_count>("sound_count"),
}};

// "subcategories" may be absent, which leaves an empty list, but a null there fails the record
// because the member is not optional.
constexpr std::array<FieldSpec<CategoryInfo>, 3> kCategoryInfoFields{{
    required<&CategoryInfo::name>("name"),
    required<&CategoryInfo::count>("count"),
    defaulted<&CategoryInfo::subcategories>("subcategories"),
}};

// "sound" is decoded by sound_from_json, so a malformed sound fails the whole job; null or an
// absent key leaves it empty.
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

// The last four accept any JSON kind: a bitrate of 320 is kept as the text "320", and null clears
// the member.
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

// `library` has no row in kSoundFields, so a decoded sound leaves here without one and the caller
// must set it.
Result<Sound> sound_from_json(const Json& value) { return decode_record(value, "Sound", kSoundFields); }

Result<std::vector<Sound>> sounds_from_json(const Json& value) {
    if (json_is_raw(value)) {
        // None means only that the fast reader gave up, for instance at an escaped quote in a
        // name, not that the page is bad.
        if (auto sounds = read_page_text(json_raw_text(value))) return std::move(*sounds);
        return list_from_json(json_expanded(value), &sound_from_json);
    }
    // Looking at the first item is enough to choose this path: read_page_parts checks each item
    // and gives up on a mixed list.
    if (value.is_array() && !value.empty() && json_is_raw_items(value.front())) {
        if (auto sounds = read_page_parts(value)) return std::move(*sounds);
        return list_from_json(json_expanded(value), &sound_from_json);
    }
    return list_from_json(value, &sound_from_json);
}

Result<Collection> collection_from_json(const Json& value) {
    return decode_record(value, "Collection", kCollectionFields);
}

Result<CategoryInfo> category_info_from_json(const Json& value) {
    return decode_record(value, "CategoryInfo", kCategoryInfoFields);
}

// A job's failure is shown to the user: the system's error numbers stay in
// the reply and the log.
Result<ImportJob> import_job_from_json(const Json& value) {
    auto job = decode_record(value, "ImportJob", kImportJobFields);
    // The result is tested before its optional error, so a failed decode passes through with its
    // diagnostic unchanged.
    if (job && job->error) job->error = without_os_error_codes(*job->error);
    return job;
}

Result<FileImportResult> file_import_result_from_json(const Json& value) {
    auto result = decode_record(value, "FileImportResult", kFileImportResultFields);
    if (result && result->error) result->error = without_os_error_codes(*result->error);
    return result;
}

Result<ConvertJob> convert_job_from_json(const Json& value) {
    auto job = decode_record(value, "ConvertJob", kConvertJobFields);
    if (job) {
        if (job->error) job->error = without_os_error_codes(*job->error);
        // The message is a required member, so it is cleaned even when the job carries no error.
        job->message = without_os_error_codes(job->message);
    }
    return job;
}

Result<DownloadFile> download_file_from_json(const Json& value) {
    return decode_record(value, "DownloadFile", kDownloadFileFields);
}

std::string failure_headline(std::string_view error) {
    // Without a blank line find gives npos and substr keeps the whole text; "No access\n\nexit 1"
    // becomes "No access".
    std::string out(error.substr(0, error.find("\n\n")));
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

}  // namespace nb::ui
