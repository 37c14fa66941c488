#include "core/rewrite/level_sound.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/library.h"
#include "core/sound_time/loudness.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/media_input.h"
#include "core/sound_time/sound_cut.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/fed_tracks.h"
#include "core/rewrite/ffmpeg_failure.h"
#include "core/rewrite/level_search.h"
#include "core/rewrite/listed_length.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/rewrite/rewrite_file.h"
#include "core/rewrite/source_audio.h"
#include "core/safety.h"
#include "core/tools.h"

namespace nb::rewrite {

namespace {

// What a normalisation tells of a sound it could not level. A sound deleted
// meanwhile, by this process or another, is nothing to level, and one whose
// file went or was swapped for something else is told so in the user's
// words: the failure of a tool or the system would only say it less clearly.
Levelled level_failure(const CoreState& core, bool deleted, const std::string& path, std::string text) {
    if (deleted) return {.row_went = true};
    if (auto unreachable = unreachable_file(core, path, false)) return {false, std::move(unreachable->text)};
    return {false, std::move(text)};
}

// Ends the reason of a sound that could be read but not levelled.
constexpr const char* kLeftAsItWas = "; the sound was left as it was";

// Every levelled sound is written at this rate.
constexpr int kLevelledRate = 44100;

// The sound's loudness as it will be written, resampled to the rate of the
// rewrite: what lies above that rate's band counts at the sound's own rate
// and is then dropped. Measured in this process; a file the libraries cannot
// decode is measured by ffmpeg, whose word on it is the failure, unless its
// header states what no audio has, which ffmpeg would resample until its
// time-out.
Result<LoudnessMeasure> measure_for_level(const std::string& program, const std::string& path,
                                          const ToolInput& input) {
    auto here = measure_loudness(path, kLevelledRate);
    if (!here) return unread_sound_file(std::move(here).take_error(), path);
    if (*here) return **here;
    if (auto stated = check_stated_audio(path); !stated) return unread_sound_file(std::move(stated).take_error(), path);
    // A damaged stretch is passed over however much of the file it is, as
    // the levelling itself passes it over.
    std::vector<std::string> args = {"-max_error_rate", "1"};
    for (auto& a : input.format_args()) args.push_back(std::move(a));
    for (auto& a : ebur128_measure_args(input.url())) args.push_back(std::move(a));
    auto run = run_process_captured(program, args, std::nullopt, kToolTimeout, {input.fd});
    if (!run) return err(run.error());
    if (run->code != 0) return err(ffmpeg_failure_reason(*run, input) + kLeftAsItWas);
    if (auto parsed = parse_ebur128_summary(run->stderr_text)) return *parsed;
    return err(std::string("ffmpeg could not measure the sound's loudness") + kLeftAsItWas);
}

// The encode a levelling's search keeps while it tries others. Each encode
// is written over the one before in the rewrite's work file, so the kept
// one goes aside, to a work file of its own, before another is made there,
// and comes back to the rewrite's work file when a later one was not kept.
class KeptEncode {
public:
    KeptEncode(Rewrite& rewrite, const std::string& path, const AudioEncoding& encoding)
        : rewrite_(rewrite), folder_(folder_of(path)), extension_(encoding.extension) {}
    KeptEncode(const KeptEncode&) = delete;
    KeptEncode& operator=(const KeptEncode&) = delete;
    ~KeptEncode() { drop_aside(); }

    // Before the next encode is written to the rewrite's work file: the
    // kept one there goes aside. Fails when no work file can be made for it.
    Status make_room() {
        if (!in_work_file_) return {};
        if (!aside_) {
            auto spare = create_work_file(folder_, extension_);
            if (!spare) return work_file_error(folder_, std::move(spare).take_error());
            aside_ = std::move(spare).value();
        }
        std::swap(rewrite_.temp, *aside_);
        in_work_file_ = false;
        return {};
    }

    // The encode just written to the rewrite's work file, by `run`, is the
    // one kept now.
    void keep(ToolOutput run) {
        run_ = std::move(run);
        in_work_file_ = true;
    }

    // Once the search is over: the run that wrote the kept encode, which is
    // then in the rewrite's work file alone; none when none was kept.
    const ToolOutput* settle() {
        if (run_ && !in_work_file_) {
            ::unlink(rewrite_.temp.path.c_str());
            std::swap(rewrite_.temp, *aside_);
            aside_.reset();
            in_work_file_ = true;
        }
        drop_aside();
        return run_ ? &*run_ : nullptr;
    }

    // Every encode goes: the sound is left as it was.
    void discard() {
        ::unlink(rewrite_.temp.path.c_str());
        drop_aside();
    }

private:
    void drop_aside() {
        if (aside_) ::unlink(aside_->path.c_str());
        aside_.reset();
    }

    Rewrite& rewrite_;
    const std::string folder_;
    const std::string extension_;
    std::optional<ToolOutput> run_;
    bool in_work_file_ = false;  // the kept encode is the one in the rewrite's work file
    std::optional<WorkFile> aside_;
};

}  // namespace

Levelled level_sound(CoreState& core, const std::string& program, const SoundRowRead& row, const std::string& path) {
    // A rewrite that died with its new file in place has its sound's old
    // file put back before the file is read.
    settle_pending_rewrites(core);
    SoundFile source = open_sound_file(core, path, false);
    if (source.unreachable) {
        if (row_gone(core, row)) return {.row_went = true};
        return {false, std::move(source.unreachable->text)};
    }
    auto failed = [&](std::string text) {
        return level_failure(core, row_gone(core, row), path, std::move(text));
    };
    auto encoding = audio_encoding_for(path);
    if (!encoding) return {};
    // A read of the sound's file that fails, wherever it is met, stops the
    // levelling: what was read before it is not the sound, and its length
    // and loudness are none to list or level by.
    const auto unread = [&](Error failure) { return failed(unread_sound_file(std::move(failure), path).message); };
    auto tools_input = tool_input(source.fd, path);
    if (!tools_input) return unread(std::move(tools_input).take_error());
    const ToolInput input = *tools_input;
    // What was measured must be what is rewritten: the file as it stood
    // before the measurement is the one the rewrite checks for at the end.
    const auto before = identity_of(source.fd);
    if (!before) return failed(os_error_text(errno));
    // The sound's length, which a levelling keeps. It is listed only where
    // the sound is left as it is: a levelling refused leaves the row as it
    // was, and one done records what its new file holds.
    auto measure = sound_length(path);
    if (!measure) return unread(std::move(measure).take_error());
    const std::optional<double> length = *measure;
    // Opened here and holding nothing that decodes, nor stating a length:
    // nothing to level, as for silence, without asking the tools.
    if (length && *length == 0) return {};
    auto source_audio = read_source_audio(path, length);
    if (!source_audio) return unread(std::move(source_audio).take_error());
    const SourceAudio& audio = *source_audio;
    if (audio.hidden_by_timing && length) {
        return failed(hidden_audio_text(*length, *audio.hidden_by_timing) + kLeftAsItWas);
    }
    // One gain for the whole sound: a sound with no measurable loudness
    // (silence) or already level is left as it is.
    auto measured = measure_for_level(program, path, input);
    if (!measured) return failed(measured.error());
    const std::optional<double> gain = levelling_gain(*measured, kLevelTarget);
    if (!gain) {
        if (length) correct_listed_length(core, row, path, *before, *length);
        return {};
    }
    auto rewrite = start_rewrite(source.fd, path, *encoding);
    if (!rewrite) return failed(rewrite.error() + kLeftAsItWas);
    rewrite->read = *before;
    rewrite->row = row;
    const std::string& temp = rewrite->temp.path;
    // Each encode is handed every track decoded here, at the rate every
    // levelled sound is written at: the samples whose loudness was measured,
    // each track in its place against the listed one. A raw stream's encoder
    // delay is left out, counted at that rate, where the new file's encoder
    // puts its own there again, so that the sound starts where it did.
    auto level_with = [&](double gain_db) -> Result<ToolOutput> {
        auto fed = open_fed_tracks(source.fd, path, *encoding, kLevelledRate);
        if (!fed) return std::move(fed).take_error();
        // The sound starts at its listed track's first sample: a track that
        // starts before it cannot keep its place and all of its audio.
        if (auto early = track_starting_before_the_listed(*fed)) {
            return err("The sound's file holds tracks that do not start together (" + *early +
                       "), and a levelling would lose what that track holds before the listed one starts");
        }
        keep_range(*fed, *encoding, audio.unstated_priming, 0, std::nullopt);
        // One gain for every track: tracks recorded together keep their
        // balance.
        std::vector<std::string> args = {"-af", volume_filter(gain_db)};
        args.insert(args.end(), encoding->normalize_args.begin(), encoding->normalize_args.end());
        for (auto& a : encoding_fit_args(*encoding, kLevelledRate, length.value_or(0))) args.push_back(std::move(a));
        for (auto& a : rewrite->output_args(*encoding)) args.push_back(std::move(a));
        return run_ffmpeg_on_tracks(program, *fed, input, *encoding, args, rewrite->pass_fds(), kToolTimeout);
    };
    LevelSearch search(*measured);
    // What is written is judged, not what was meant (see level_search.h).
    KeptEncode kept(*rewrite, path, *encoding);
    while (const std::optional<double> gain_db = search.next_gain()) {
        if (auto room = kept.make_room(); !room) {
            search.stop(room.error());
            break;
        }
        auto run = level_with(*gain_db);
        if (!run || run->code != 0) {
            kept.discard();
            return failed((run ? ffmpeg_failure_reason(*run, input, temp) : run.error()) + kLeftAsItWas);
        }
        // Measured by its name only while the name still stands for it.
        if (!still_reserved(rewrite->temp.fd, temp)) {
            kept.discard();
            return failed(replaced_text(temp));
        }
        // As the next normalisation will measure it. A file the libraries
        // cannot read is judged as any rewrite is (a failed write, or no
        // audio ffprobe can measure), and if it stands, by ffmpeg's meter.
        auto measured_written = measure_loudness(temp, kLevelledRate);
        if (!measured_written) {
            kept.discard();
            return unread(std::move(measured_written).take_error());
        }
        std::optional<LoudnessMeasure> written = *measured_written;
        if (!written) {
            if (auto checked = check_rewritten(core.paths.tools_dir, *run, temp); !checked) {
                kept.discard();
                return failed(checked.error() + kLeftAsItWas);
            }
            auto new_input = tool_input(rewrite->temp.fd, temp);
            if (!new_input) {
                kept.discard();
                return unread(std::move(new_input).take_error());
            }
            if (auto by_ffmpeg = measure_for_level(program, temp, *new_input)) {
                written = *by_ffmpeg;
            } else if (Error why = std::move(by_ffmpeg).take_error(); why.status != 0 || why.errnum != 0) {
                // A read of the new file that failed measured nothing: no
                // loudness to judge it by, and no try to go on from.
                kept.discard();
                return failed(std::move(why.message));
            }
        }
        if (search.judge(written)) kept.keep(std::move(*run));
    }
    const ToolOutput* kept_run = kept.settle();
    if (auto why = search.failure()) {
        ::unlink(temp.c_str());
        return failed(*why + kLeftAsItWas);
    }
    // Measured by its name only while the name still stands for it.
    auto checked = still_reserved(rewrite->temp.fd, temp)
                       ? check_rewritten(core.paths.tools_dir, *kept_run, temp)
                       : Result<double>(err(replaced_text(temp)));
    if (!checked) {
        ::unlink(temp.c_str());
        return failed(checked.error() + kLeftAsItWas);
    }
    if (length && *length > 0) {
        if (auto whole = check_length(*checked, *length); !whole) {
            ::unlink(temp.c_str());
            return failed(whole.error() + kLeftAsItWas);
        }
    }
    // Levelling keeps the length but not every sample: the row is told what
    // the new file holds as a trim tells it.
    const Placing placing = place_rewrite(core, path, *rewrite, *checked);
    if (placing.failure) return level_failure(core, row_gone(core, row), path, *placing.failure);
    if (placing.placed == Placed::Gone) return {.row_went = true};  // deleted meanwhile: nothing to level
    if (placing.placed == Placed::Changed) {
        // ffmpeg read the file that was there: a file gone since, or
        // something else at its name, is told so.
        if (auto unreachable = unreachable_file(core, path, false)) return {false, std::move(unreachable->text)};
        return {false, std::string(kRewriteConflictText)};
    }
    if (placing.placed == Placed::Replaced) return {false, std::string(kLibraryReplacedText), true};
    return {true, std::nullopt};
}

}  // namespace nb::rewrite
