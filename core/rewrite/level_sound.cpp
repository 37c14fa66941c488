#include "core/rewrite/level_sound.h"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/library.h"
#include "core/loudness.h"
#include "core/media_analysis.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/ffmpeg_failure.h"
#include "core/rewrite/level_search.h"
#include "core/rewrite/rewrite_file.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"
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

// Every levelled sound is written at this rate.
constexpr int kLevelledRate = 44100;

// The sound's loudness as it will be written, resampled to the rate of the
// rewrite: what lies above that rate's band counts at the sound's own rate
// and is then dropped. Measured in this process; a file the libraries cannot
// decode is measured by ffmpeg, whose word on it is the failure.
Result<LoudnessMeasure> measure_for_level(const std::string& program, const std::string& path,
                                          const ToolInput& input) {
    if (auto here = measure_loudness(path, kLevelledRate)) return *here;
    std::vector<std::string> args = input.format_args();
    for (auto& a : ebur128_measure_args(input.url())) args.push_back(std::move(a));
    auto run = run_process_captured(program, args, std::nullopt, kToolTimeout, {input.fd});
    if (!run) return err(run.error());
    if (run->code != 0) return err(ffmpeg_failure_reason(*run, input, path_basename(path)));
    if (auto parsed = parse_ebur128_summary(run->stderr_text)) return *parsed;
    return err("ffmpeg could not measure the sound's loudness");
}

}  // namespace

Levelled level_sound(CoreState& core, const std::string& program, const SoundRowRead& row, const std::string& path) {
    const std::int64_t id = row.id;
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
    const ToolInput input = tool_input(source.fd, path);
    // What was measured must be what is rewritten: the file as it stood
    // before the measurement is the one the rewrite checks for at the end.
    const auto before = identity_of(source.fd);
    if (!before) return failed(os_error_text(errno));
    // One gain for the whole sound: a sound with no measurable loudness
    // (silence) or already level is left as it is.
    auto measured = measure_for_level(program, path, input);
    if (!measured) return failed(measured.error());
    const std::optional<double> gain = levelling_gain(*measured, kLevelTarget);
    if (!gain) return {};
    auto rewrite = start_rewrite(source.fd, path, *encoding);
    if (!rewrite) return failed(rewrite.error());
    rewrite->read = *before;
    rewrite->row = row;
    const std::string& temp = rewrite->temp.path;
    auto level_with = [&](double gain_db) {
        std::vector<std::string> args = input.input_args();
        args.insert(args.end(), {"-af", volume_filter(gain_db), "-ar", std::to_string(kLevelledRate)});
        args.insert(args.end(), encoding->normalize_args.begin(), encoding->normalize_args.end());
        for (auto& a : rewrite->output_args(*encoding)) args.push_back(std::move(a));
        return run_process_captured(program, args, std::nullopt, kToolTimeout, rewrite->pass_fds());
    };
    LevelSearch search(*measured);
    // What is written is judged, not what was meant (see level_search.h).
    // Each encode is written over the one before, so the one the search
    // keeps goes aside, to a work file of its own, when another follows it.
    std::optional<ToolOutput> kept;
    bool kept_is_current = false;   // the kept encode is the one in rewrite->temp
    std::optional<WorkFile> aside;  // the kept encode, while another is made
    auto discard = [&] {
        ::unlink(rewrite->temp.path.c_str());
        if (aside) ::unlink(aside->path.c_str());
    };
    while (const std::optional<double> gain_db = search.next_gain()) {
        if (kept_is_current) {
            if (!aside) {
                auto spare = create_work_file(folder_of(path), encoding->extension);
                if (!spare) {
                    search.stop(work_file_failure_text(folder_of(path), spare.error()));
                    break;
                }
                aside = std::move(spare).value();
            }
            std::swap(rewrite->temp, *aside);
            kept_is_current = false;
        }
        auto run = level_with(*gain_db);
        if (!run || run->code != 0) {
            discard();
            return failed(run ? ffmpeg_failure_reason(*run, input, path_basename(path)) : run.error());
        }
        // Measured by its name only while the name still stands for it.
        if (!still_reserved(rewrite->temp.fd, temp)) {
            discard();
            return failed(replaced_text(temp));
        }
        // As the next normalisation will measure it. A file the libraries
        // cannot read is judged as any rewrite is (a failed write, or no
        // audio ffprobe can measure), and if it stands, by ffmpeg's meter.
        std::optional<LoudnessMeasure> written = measure_loudness(temp, kLevelledRate);
        if (!written) {
            if (auto checked = check_rewritten(core.paths.tools_dir, *run, temp, Measure::HereFirst); !checked) {
                discard();
                return failed(checked.error());
            }
            if (auto by_ffmpeg = measure_for_level(program, temp, tool_input(rewrite->temp.fd, temp))) {
                written = *by_ffmpeg;
            }
        }
        kept_is_current = search.judge(written);
        if (kept_is_current) kept = std::move(*run);
    }
    if (kept && !kept_is_current) {
        ::unlink(rewrite->temp.path.c_str());
        std::swap(rewrite->temp, *aside);
        aside.reset();
    }
    if (aside) {
        ::unlink(aside->path.c_str());
        aside.reset();
    }
    if (auto why = search.failure()) {
        ::unlink(temp.c_str());
        return failed(*why + "; the sound was left as it was");
    }
    // Measured by its name only while the name still stands for it.
    auto checked = still_reserved(rewrite->temp.fd, temp)
                       ? check_rewritten(core.paths.tools_dir, *kept, temp, Measure::HereFirst)
                       : Result<double>(err(replaced_text(temp)));
    if (!checked) {
        ::unlink(temp.c_str());
        return failed(checked.error());
    }
    // Levelling keeps the length but not every sample: the row is told what
    // the new file holds as a trim tells it.
    const double duration = *checked;
    const auto size = file_size_or_zero(temp);
    auto peaks = analysed_waveform(core.paths.tools_dir, temp);
    const std::string waveform = waveform_to_json(peaks ? *peaks : std::vector<double>{});
    ::fsync(rewrite->temp.fd.get());
    maintenance_stage("rewrite-written");
    // Before the database mutex, as every holder of both takes them.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) {
        ::unlink(temp.c_str());
        return failed(file_lock.error());
    }
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto replaced = replace_if_still_there(core.db, path, *rewrite);
    if (!replaced) return level_failure(core, row_gone(core.db, row), path, replaced.error());
    if (*replaced == Placed::Gone) return {.row_went = true};  // deleted meanwhile: nothing to level
    if (*replaced == Placed::Changed) {
        // ffmpeg read the file that was there: a file gone since, or
        // something else at its name, is told so.
        if (auto unreachable = unreachable_file(core, path, false)) return {false, std::move(unreachable->text)};
        return {false, std::string(kRewriteConflictText)};
    }
    if (*replaced == Placed::Replaced) return {false, std::string(kLibraryReplacedText), true};
    auto stmt = core.db.prepare(
        "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?");
    if (!stmt) return {false, stmt.error()};
    if (auto st = stmt->bind_all({duration, static_cast<std::int64_t>(size), waveform, id}); !st) {
        return {false, st.error()};
    }
    if (auto st = stmt->run(); !st) return {false, st.error()};
    return {true, std::nullopt};
}

}  // namespace nb::rewrite
