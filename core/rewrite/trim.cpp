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
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/media_input.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/ffmpeg_failure.h"
#include "core/rewrite/listed_length.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/rewrite/rewrite_file.h"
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

// Below this an encoder may write no audio frame at all (AAC frames last
// 23 ms, MP3 ones 26 ms), so a shorter range could leave the sound empty.
constexpr double kShortestTrimSeconds = 0.05;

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
    const ToolInput input = tool_input(source.fd, path);
    // ffmpeg would resample a rate no audio has until its time-out.
    if (auto stated = check_stated_audio(path); !stated) return err(stated.error() + "; the sound was left as it was");

    // A start at or past the end would leave a file with no audio in it.
    // When nothing can measure the sound, the check of the result below
    // still keeps the sound from being lost.
    const std::optional<double> here = sound_length(path);
    const double measured = here ? *here : probe_duration(core.paths.tools_dir, input, false);
    if (std::isfinite(measured) && measured > 0 && std::fabs(measured - listed) > length_slack(measured)) {
        if (const auto read = identity_of(source.fd)) correct_listed_length(core, row, path, *read, measured);
        // The range was chosen on the length listed: one to its end keeps
        // the sound to its end.
        if (listed > 0 && *end >= listed) end = std::max(*end, measured);
    }
    if (std::isfinite(measured) && measured > 0 && *start >= measured) {
        return error_response_owned(400, "startTime is at or past the end of the sound (" +
                                             js_number_to_string(std::round(measured * 1000) / 1000) + " s)");
    }
    if (std::isfinite(measured) && measured > 0 && measured - *start < kShortestTrimSeconds) {
        return error_response(400, kTrimTooShortText);
    }

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    auto rewrite = start_rewrite(source.fd, path, *encoding);
    if (!rewrite) {
        if (sound_gone(core, row, path)) return error_response(404, "Sound not found");
        return err(rewrite.error() + "; the sound was left as it was");
    }
    rewrite->row = std::move(row);
    const std::string& temp = rewrite->temp.path;
    const double length = *end - *start;
    // The start comes after the input so ffmpeg decodes up to it exactly.
    std::vector<std::string> args = input.input_args();
    args.insert(args.end(), {"-ss", js_number_to_string(*start), "-t", js_number_to_string(length)});
    args.insert(args.end(), encoding->trim_args.begin(), encoding->trim_args.end());
    for (auto& a : rewrite->output_args(*encoding)) args.push_back(std::move(a));

    auto run = run_process_captured(program, args, std::nullopt, kToolTimeout, rewrite->pass_fds());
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
        return err(checked.error() + "; the sound was left as it was");
    }
    // A range past the end keeps what there is up to the end.
    if (std::isfinite(measured) && measured > 0) {
        if (auto whole = check_length(*checked, std::min(*end, measured) - *start, true); !whole) {
            ::unlink(temp.c_str());
            return error_response_owned(409, whole.error() + "; the sound was left as it was");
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
