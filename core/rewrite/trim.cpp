#include "core/rewrite/trim.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/sound_time/sound_clock.h"
#include "core/sound_time/sound_cut.h"
#include "core/sound_time/trim_handles.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/media_input.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/fed_tracks.h"
#include "core/rewrite/ffmpeg_failure.h"
#include "core/rewrite/listed_length.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/rewrite/rewrite_file.h"
#include "core/rewrite/source_audio.h"
#include "core/router/request_values.h"
#include "core/safety.h"
#include "core/sound_base.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"

namespace nb {

namespace {

// No sound of a library lasts a day; a time beyond it is a caller's mistake
// (and ffmpeg cannot take times as large as a double can hold).
constexpr double kLongestTrimSeconds = 24 * 3600;

// A trim refused after it listed the sound at its length: the refusal
// carries the sound as it is now (as a refusal of a base that no longer
// holds does, see sound_base.h), so that the window's base is what the
// library lists.
RouteResult refused_with_sound(CoreState& core, std::int64_t id, const std::optional<std::string>& library,
                               int status, std::string text) {
    Json body = Json::object();
    body["error"] = std::move(text);
    std::lock_guard<std::mutex> lock(core.db_mutex);
    if (!refuse_change_of_other_library(core, library)) {
        if (auto sound = fetch_sound_json(core.db, id); sound && *sound) {
            body["sound"] = std::move(**sound);
            put_library(body, library);
        }
    }
    return ApiResponse{std::move(body), static_cast<std::uint16_t>(status)};
}

// What a failure is answered with: the status of its condition (a full
// disk, a folder this user may not change), else 500.
template <class T>
int status_of_failure(const Result<T>& failed) {
    return failed.error_status() != 0 ? failed.error_status() : 500;
}

constexpr const char* kTrimAudioChangedText =
    "This sound's audio was changed elsewhere after the range was chosen, so nothing was trimmed. Choose the "
    "range again on the sound as it is now.";

}  // namespace

RouteResult trim_sound(CoreState& core, const Json& body) {
    std::optional<std::int64_t> id;
    std::optional<double> start, end;
    using namespace rewrite;
    if (body.is_object()) {
        if (auto it = body.find("id"); it != body.end()) id = json_id(*it);
        start = member_number(body, "startTime");
        end = member_number(body, "endTime");
    }
    if (!id || *id == 0 || !start || !end) return error_response(400, "Missing id, startTime, or endTime");
    // An empty or reversed range would give ffmpeg a zero or negative
    // length and leave the sound without audio.
    if (!(*start >= 0 && *start < *end)) {
        return error_response(400, "startTime must be 0 or more and less than endTime");
    }
    if (!(*end <= kLongestTrimSeconds)) return error_response(400, "startTime and endTime must lie within 24 hours");
    if (!(*end - *start >= kShortestTrimSeconds)) return error_response(400, kTrimTooShortText);

    const Json* base = body.contains(kBaseKey) ? &body[kBaseKey] : nullptr;
    if (base && !base->is_object()) return error_response(400, "base must be an object");

    // A rewrite that died with its new file in place has its sound's old
    // file put back before the row is read.
    settle_pending_rewrites(core);
    std::string path;
    SoundRowRead row;
    double listed = 0;
    // A rewrite renames its file over the sound's and records it in the row
    // under this lock held alone: held shared while the row is read and the
    // file opened, the file opened is the audio the row checked describes.
    std::optional<SoundFileLock> reading;
    if (base) {
        reading.emplace(core.paths.library_dir, SoundFileLock::Mode::Shared);
        if (!reading->held()) return error_response_owned(kSoundFilesUnlockedStatus, reading->error());
    }
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        ChangeLibrary library = library_of_change(core, body);
        if (library.refused) return std::move(*library.refused);
        auto sound = fetch_sound_json(core.db, *id);
        if (!sound) return std::move(sound).take_error();
        if (!*sound) return error_response(404, "Sound not found");
        // The range was chosen on the audio the caller read: on other audio
        // it would keep a part the user never chose.
        if (auto changed = base ? fields_changed_since(**sound, *base) : std::vector<std::string>{}; !changed.empty()) {
            return changed_since_read(core, kTrimAudioChangedText, changed, std::move(**sound), library.identity);
        }
        auto fp = (*sound)->find("filepath");
        if (fp == (*sound)->end() || !fp->is_string()) return error_response(404, "Sound not found");
        path = fp->get<std::string>();
        if (auto d = (*sound)->find("duration"); d != (*sound)->end() && d->is_number()) listed = d->get<double>();
        row = sound_row_read(*id, **sound, std::move(library.identity));
    }

    SoundFile source = open_sound_file(core, path);
    if (base && !source.unreachable) {
        if (auto refused = refuse_base_unlike_file(core, *base, row, path, source.fd, kTrimAudioChangedText)) {
            return std::move(*refused);
        }
    }
    reading.reset();
    if (source.unreachable) {
        return error_response_owned(source.unreachable->status, std::move(source.unreachable->text));
    }
    auto encoding = audio_encoding_for(path);
    if (!encoding) return err(unsupported_type_text(path));
    // A read of the sound's file that fails, wherever it is met, stops the
    // trim before anything changes: what was read before it is not the
    // sound, and its length no length to list or cut by.
    const auto unread = [&](Error failure) -> RouteResult { return unread_sound_file(std::move(failure), path); };
    auto tools_input = tool_input(source.fd, path);
    if (!tools_input) return unread(std::move(tools_input).take_error());
    const ToolInput input = *tools_input;
    // ffmpeg would resample a rate no audio has until its time-out.
    if (auto stated = check_stated_audio(path); !stated) return unread(std::move(stated).take_error());

    // A start at or past the end would leave a file with no audio in it.
    // When nothing can measure the sound, the check of the result below
    // still keeps the sound from being lost.
    auto measure = sound_length(path);
    if (!measure) return unread(std::move(measure).take_error());
    const std::optional<double> here = *measure;
    const double measured = here ? *here : probe_duration(core.paths.tools_dir, input, false);
    const bool known = std::isfinite(measured) && measured > 0;
    // Opened here and holding nothing that decodes, nor stating a length:
    // there is no range to keep, and the tools would only say so slowly.
    if (here && *here == 0) return error_response(400, "startTime is at or past the end of the sound (0 s)");
    // An end handle at the listed end, or past it, means the end of the
    // audio, whatever the listing or a header states of it.
    const bool to_the_end = trim_reaches_the_end(*end, listed) || (known && *end >= measured);
    // A length its timing lets decode is no length to list or cut by.
    auto source_audio = read_source_audio(path, here);
    if (!source_audio) return unread(std::move(source_audio).take_error());
    const SourceAudio& audio = *source_audio;
    if (audio.hidden_by_timing) {
        return error_response_owned(
            409, hidden_audio_text(measured, *audio.hidden_by_timing) + "; the sound was left as it was");
    }
    bool corrected = false;
    if (known && std::fabs(measured - listed) > length_slack(measured)) {
        if (const auto read = identity_of(source.fd)) {
            corrected = correct_listed_length(core, row, path, *read, measured);
        }
    }
    const std::optional<std::string> library = row.library;
    auto refused = [&](int status, std::string text) -> RouteResult {
        if (!corrected) return error_response_owned(static_cast<std::uint16_t>(status), std::move(text));
        return refused_with_sound(core, *id, library, status, std::move(text));
    };
    if (known && *start >= measured) {
        return refused(400, "startTime is at or past the end of the sound (" +
                                js_number_to_string(std::round(measured * 1000) / 1000) + " s)");
    }
    if (known && measured - *start < kShortestTrimSeconds) return refused(400, kTrimTooShortText);

    // Every track is decoded here and handed to ffmpeg cut at the samples
    // chosen, each on the same seconds of the file: ffmpeg only encodes them.
    auto fed = open_fed_tracks(source.fd, path, *encoding, 0);
    if (!fed) {
        return refused(status_of_failure(fed), fed.error() + "; the sound was left as it was");
    }
    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    auto rewrite = start_rewrite(source.fd, path, *encoding);
    if (!rewrite) {
        if (sound_gone(core, row, path)) return error_response(404, "Sound not found");
        return refused(status_of_failure(rewrite), rewrite.error() + "; the sound was left as it was");
    }
    rewrite->row = std::move(row);
    const std::string& temp = rewrite->temp.path;
    keep_range(*fed, *encoding, audio.unstated_priming, *start, to_the_end ? std::nullopt : end);
    double through = *end;
    if (known) through = to_the_end ? measured : std::min(*end, measured);
    std::vector<std::string> args = encoding->trim_args;
    for (auto& a : encoding_fit_args(*encoding, fed->listed().rate, through - *start)) args.push_back(std::move(a));
    for (auto& a : rewrite->output_args(*encoding)) args.push_back(std::move(a));

    auto run = run_ffmpeg_on_tracks(program, *fed, input, *encoding, args, rewrite->pass_fds(), kToolTimeout);
    // What the new file holds is measured before it replaces anything: a
    // result that does not probe as audio never takes the sound's place.
    // Measured by its name only while the name still stands for it.
    auto checked = still_reserved(rewrite->temp.fd, temp)
                       ? rewrite_outcome(core.paths.tools_dir, run, temp, input)
                       : Result<double>(err(replaced_text(temp)));
    if (!checked) {
        ::unlink(temp.c_str());
        // Another process may have deleted the sound while ffmpeg read it,
        // or put something else at its name.
        if (sound_gone(core, rewrite->row, path)) return error_response(404, "Sound not found");
        if (auto unreachable = unreachable_file(core, path)) {
            return error_response_owned(unreachable->status, std::move(unreachable->text));
        }
        return refused(status_of_failure(checked), checked.error() + "; the sound was left as it was");
    }
    // The range chosen, from its start to the end chosen or to the end of
    // what decodes, is what the new file must hold, and all that was handed
    // over of it: a hand-over cut short keeps less than was chosen.
    for (const double kept : {through - *start, fed->listed().seconds_handed()}) {
        if (auto whole = check_length(*checked, kept, true); !whole) {
            ::unlink(temp.c_str());
            return refused(409, whole.error() + "; the sound was left as it was");
        }
    }
    std::optional<Json> sound;
    Placing placing = place_rewrite(core, path, *rewrite, *checked, [&]() -> Status {
        auto row = fetch_sound_json(core.db, *id);
        if (!row) return std::move(row).take_error();
        sound = std::move(*row);
        return {};
    });
    if (placing.failure) return error_response_owned(placing.status, std::move(*placing.failure));
    if (placing.placed == Placed::Gone) return error_response(404, "Sound not found");
    if (placing.placed == Placed::Changed) {
        // ffmpeg read the file that was there, whatever took its name
        // since: a file gone, or something else at its name, is told so.
        if (!file_exists(path)) return error_response(404, "Sound not found");
        if (auto unreachable = unreachable_file(core, path)) {
            return error_response_owned(unreachable->status, std::move(unreachable->text));
        }
        return error_response(409, kRewriteConflictText);
    }
    if (placing.placed == Placed::Replaced) return error_response(409, kLibraryReplacedText);
    if (!sound) return ok_response(Json(nullptr));
    return ok_response(std::move(*sound));
}

}  // namespace nb
