#include "core/maintenance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/fd.h"
#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/level_search.h"
#include "core/library_store.h"
#include "core/media_analysis.h"
#include "core/media_input.h"
#include "core/ordered_pool.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"
#include "core/sound_row.h"
#include "core/tools.h"
#include "platform/processors.h"

namespace nb {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kToolTimeout = 30s;

// No sound of a library lasts a day; a time beyond it is a caller's mistake
// (and ffmpeg cannot take times as large as a double can hold).
constexpr double kLongestTrimSeconds = 24 * 3600;

// Below this an encoder may write no audio frame at all (AAC frames last
// 23 ms, MP3 ones 26 ms), so a shorter range could leave the sound empty.
constexpr double kShortestTrimSeconds = 0.05;

std::atomic<MaintenanceStageHook> g_maintenance_stage_hook{nullptr};

void maintenance_stage(const char* name) {
    if (MaintenanceStageHook hook = g_maintenance_stage_hook.load()) hook(name);
}

// A JSON integer that fits a signed 64-bit id.
std::optional<std::int64_t> json_id(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> member_number(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t file_size_or_zero(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// What the sound's file was when a rewrite read it. Two rewrites of one
// sound (in this process or another sharing the library) each read the file
// as it was; whichever comes second would put audio made from a file that
// is no longer there over the first one's result, and leave the row telling
// of the first.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
};

FileIdentity identity_from(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_from(st);
}

// What the file open as `fd` is now.
std::optional<FileIdentity> identity_of(const Fd& fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return identity_from(st);
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// One rewrite of a sound's file: what the file was before ffmpeg read it,
// and the new file ffmpeg writes. The new file is made, new and locked,
// beside the sound under a short name no import gives (see create_work_file),
// and ffmpeg is handed that very file ("/dev/fd/<n>") rather than a name:
// whatever the name comes to stand for meanwhile, a link to the library's
// database included, is never written. It reads the sound's file the same
// way, through the descriptor that was checked to hold a regular file.
struct Rewrite {
    FileIdentity read;
    WorkFile temp;
    int source_fd = -1;
    // The row read (sound_row.h): the new file takes the sound's place only
    // while that row stands.
    SoundRowRead row;

    // The output arguments of ffmpeg; the muxer is named, as the file's
    // name no longer tells it.
    std::vector<std::string> output_args(const AudioEncoding& enc) const {
        return {"-f", enc.muxer, "-y", "/dev/fd/" + std::to_string(temp.fd.get())};
    }
    std::vector<int> pass_fds() const { return {temp.fd.get(), source_fd}; }
};

// `source` is the sound's file at `path`, open for ffmpeg to read.
Result<Rewrite> start_rewrite(const Fd& source, const std::string& path, const AudioEncoding& enc) {
    auto read = identity_of(source);
    if (!read) return err(os_error_text(errno));
    auto temp = create_work_file(folder_of(path), enc.extension);
    if (!temp) return err("Could not make the temporary file: " + temp.error());
    return Rewrite{*read, std::move(temp).value(), source.get()};
}

// Whether the temporary name still stands for the reserved file and for it
// alone: a file put in its place while ffmpeg ran is not what ffmpeg wrote,
// and must never take the sound's name.
bool still_reserved(const Fd& reserved, const std::string& temp) {
    struct stat mine {}, named {};
    return ::fstat(reserved.get(), &mine) == 0 && ::lstat(temp.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == mine.st_dev && named.st_ino == mine.st_ino && named.st_nlink == 1;
}

std::string replaced_text(const std::string& temp) {
    return "The temporary file " + path_basename(temp) + " was replaced while ffmpeg wrote it";
}

// What became of a rewrite's new file.
enum class Placed {
    Done,      // it is the sound's file now
    Gone,      // the sound was deleted (or given another file): discarded
    Changed,   // the sound's file changed after it was read: discarded
    Replaced,  // the library was replaced meanwhile: discarded
};

// Puts the new audio in place of the sound's file, to be called under the
// database lock that deleting a sound takes and the exclusive sound file
// lock, which a replacement of the library takes for its swap too: the
// check, the rename and the caller's update of the row all see one library.
// The sound may have been deleted, given another file, or rewritten by
// someone else while ffmpeg ran, or the whole library replaced: the new
// audio is then discarded, and the sound left as the other change made it.
Result<Placed> replace_if_still_there(Database& db, const std::string& path, const Rewrite& rewrite) {
    const std::string& temp = rewrite.temp.path;
    auto standing = row_standing(db, rewrite.row);
    if (!standing || *standing != RowStanding::Same) {
        ::unlink(temp.c_str());
        if (!standing) return std::move(standing).take_error();
        return *standing == RowStanding::Gone ? Placed::Gone : Placed::Replaced;
    }
    auto now = identity_of(path);
    if (!now || !same_identity(*now, rewrite.read)) {
        ::unlink(temp.c_str());
        return Placed::Changed;
    }
    if (!still_reserved(rewrite.temp.fd, temp)) {
        return err(replaced_text(temp));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return err(os_error_text(e));
    }
    // The new name reaches the disk with the folder, as the audio did before it.
    sync_folder(folder_of(path));
    return Placed::Done;
}

// How a rewrite's new file is measured: by ffprobe, or in this process with
// ffprobe asked only about a file the libraries cannot open. Levelling a
// library starts one ffmpeg per sound; an ffprobe per sound beside it would
// cost about half as much again.
enum class Measure { Ffprobe, HereFirst };

// ffmpeg ends with code 0 when it cannot write its output (a full disk
// leaves an empty file), so the new file is judged by what it holds: ffmpeg
// must not have reported a failed write, and the file must probe as audio.
// Gives its measured duration, or why it cannot replace the sound.
Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp,
                               Measure measure = Measure::Ffprobe) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (std::string_view sign : {"Error writing", "Error closing", "No space left on device", "I/O error"}) {
            if (line.find(sign) != std::string_view::npos) return err(std::string(line));
        }
    }
    const std::optional<double> here = measure == Measure::HereFirst ? media_duration(temp) : std::nullopt;
    const double duration = here ? *here : probe_duration(tools_dir, temp, false);
    if (!(std::isfinite(duration) && duration > 0)) return err("The new file holds no audio that could be measured");
    return duration;
}

// The text with the name ffmpeg was given its input by ("/dev/fd/<n>")
// replaced by `name`.
std::string input_named(std::string_view text, const ToolInput& input, const std::string& name) {
    if (input.fd < 0) return std::string(text);
    const std::string url = input.url();
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(url); at != std::string_view::npos; at = text.find(url, from)) {
        const std::size_t after = at + url.size();
        // Not the start of another number ("/dev/fd/1" of "/dev/fd/12").
        const bool other = after < text.size() && text[after] >= '0' && text[after] <= '9';
        out.append(text.substr(from, at - from));
        out.append(other ? url : name);
        from = after;
    }
    out.append(text.substr(from));
    return out;
}

// Why a failed ffmpeg run failed, in one line a user can read: ffmpeg's last
// word on standard error. Its banner and the command line say nothing to the
// user and run to thousands of characters, so they never reach a reply. The
// input ffmpeg was handed by descriptor is called by the sound's file name.
std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input = {}, const std::string& name = {}) {
    // A killed run's last line is whatever it was busy printing.
    if (run.code && *run.code < 0) return "ffmpeg was stopped by signal " + std::to_string(-*run.code);
    constexpr std::size_t kLongestReason = 300;
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos) break;
        rest = rest.substr(0, end + 1);
        const std::size_t start = rest.rfind('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.empty() || line == "Conversion failed!") continue;
        const std::string reason = input_named(line, input, name);
        if (reason.size() <= kLongestReason) return reason;
        std::size_t cut = kLongestReason;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
        return reason.substr(0, cut) + "\u2026";
    }
    return "ffmpeg ended with code " + (run.code ? std::to_string(*run.code) : std::string("unknown"));
}

// What a rewrite's ffmpeg run left: the new file's duration, or why it
// cannot replace the sound in one short line (the runner's own text when
// ffmpeg could not start or ran too long).
Result<double> rewrite_outcome(const std::string& tools_dir, const Result<ToolOutput>& run, const std::string& temp,
                               const ToolInput& input, const std::string& name) {
    if (!run) return err(run.error());
    if (run->code != 0) return err("Command failed: ffmpeg: " + ffmpeg_failure_reason(*run, input, name));
    return check_rewritten(tools_dir, *run, temp);
}

// Whether the row of a rewrite is gone: deleted, pointed at another file,
// or another library's now. Unsure (a database error), it is not. The
// caller holds the database mutex.
bool row_gone(Database& db, const SoundRowRead& row) {
    auto standing = row_standing(db, row);
    return standing && *standing != RowStanding::Same;
}

bool row_gone(CoreState& core, const SoundRowRead& row) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    return row_gone(core.db, row);
}

// Whether the sound of a rewrite is gone: its row deleted or pointed at
// another file, or its file removed, by this process or another one that
// shares the library.
bool sound_gone(CoreState& core, const SoundRowRead& row, const std::string& path) {
    return row_gone(core, row) || !file_exists(path);
}

struct Unreachable {
    int status;
    std::string text;
};

// The sound's file opened for a rewrite's tools to read, or why it cannot
// be, in the user's words: a row of another library's folder (one not
// brought over, see library_files.h) is never rewritten, and a file gone
// from the folder, one that is not a regular file and one this user may not
// read are named (unless the text goes beside the name already, as a
// normalisation's failures do). The file is opened as every read of it is,
// so a pipe or a device at the sound's name is found here; the tools then
// read this descriptor (ToolInput), never the name, which could come to
// stand for a pipe that holds them until their time-out.
struct SoundFile {
    Fd fd;
    std::optional<Unreachable> unreachable;  // when there is no descriptor
};

SoundFile open_sound_file(const CoreState& core, const std::string& path, bool name_it = true) {
    const std::string name = name_it ? ": " + path_basename(path) : std::string();
    if (!path_is_within(core.paths.library_dir, path)) {
        return {Fd(), Unreachable{403, "The sound's file is not in this library's folder" + name}};
    }
    OpenedFile opened = open_for_reading(path);
    if (opened.ok()) return {std::move(opened.fd), std::nullopt};
    if (opened.error == ENOENT || opened.error == ENOTDIR) {
        return {Fd(), Unreachable{404, "The sound's file is missing" + name}};
    }
    if (opened.error == EISDIR || opened.refusal == kNotRegularFileText) {
        return {Fd(), Unreachable{409, std::string(kNotRegularSoundText) + name}};
    }
    if (opened.error == EACCES || opened.error == EPERM) {
        return {Fd(), Unreachable{403, std::string(kUnreadableSoundText) + name}};
    }
    return {Fd(), Unreachable{500, std::string(kUnreadableSoundText) + name + " (" + opened.error_text() + ")"}};
}

std::optional<Unreachable> unreachable_file(const CoreState& core, const std::string& path, bool name_it = true) {
    return open_sound_file(core, path, name_it).unreachable;
}

// How the tools are handed the sound's file open as `fd`.
ToolInput tool_input(const Fd& fd, const std::string& path) {
    return {fd.get(), format_chosen_by_name(fd.get(), path)};
}

std::string unsupported_type_text(const std::string& path) {
    std::string ext = js_extname(path);
    return "Cannot rewrite audio of this file type: " + (ext.empty() ? std::string("no extension") : ext);
}

// ffmpeg levels a sound on one core, so as many run at once as the program
// has processors to run them on.
std::size_t rewrite_workers() { return platform::usable_processors(); }

// What became of one sound of a normalisation: levelled, or left as it was
// for the reason given, or neither (not a sound a normalisation touches, or
// deleted while its ffmpeg ran).
struct Levelled {
    bool done = false;
    std::optional<std::string> failure;
    // Its row went meanwhile (or holds a sound made at another time): the
    // sound was deleted, or the whole library replaced (see ListedLibrary).
    bool row_went = false;
};

// What a normalisation tells of a sound it could not level. A sound deleted
// meanwhile, by this process or another, is nothing to level, and one whose
// file went or was swapped for something else is told so in the user's
// words: the failure of a tool or the system would only say it less clearly.
Levelled level_failure(const CoreState& core, bool deleted, const std::string& path, std::string text) {
    if (deleted) return {.row_went = true};
    if (auto unreachable = unreachable_file(core, path, false)) return {false, std::move(unreachable->text)};
    return {false, std::move(text)};
}

// What a lossy encoder takes off a sound (libmp3lame at 192 kb/s leaves
// most sounds 0.2 to 0.5 dB quieter) is much the same from one sound to the
// next. Each first encode of a normalisation shows what it missed, and the
// first encode of each later sound of that format, held back by the same
// bound (the target or the true-peak ceiling), aims that much further: most
// sounds then land on their aim in one encode instead of two. Shared by the
// workers of one normalisation.
class EncoderDrift {
public:
    double expected(const std::string& kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(kind);
        return it == seen_.end() ? 0 : it->second.sum / it->second.count;
    }
    void observe(const std::string& kind, double drift_db) {
        std::lock_guard<std::mutex> lock(mutex_);
        Seen& seen = seen_[kind];
        seen.sum += drift_db;
        ++seen.count;
    }

private:
    struct Seen {
        double sum = 0;
        int count = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Seen> seen_;
};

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

// Levels one sound into its temporary file and, under the database lock,
// puts the result in its place and records its new size. Called from several
// threads at once, each for a sound of its own. `row` is the row listed
// (see Rewrite).
Levelled level_sound(CoreState& core, const std::string& program, const SoundRowRead& row, const std::string& path,
                     EncoderDrift& drift) {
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
    // The first encode aims past the gain by what the encoder took off the
    // sounds of this kind levelled before.
    const std::string kind =
        encoding->muxer + (LevelSearch::held_by_ceiling(*measured) ? " at the ceiling" : " at the target");
    LevelSearch search(*measured, drift.expected(kind));
    // What is written is judged, not what was meant (see level_search.h).
    // Each encode is written over the one before, so the one the search
    // keeps goes aside, to a work file of its own, when another follows it.
    std::optional<ToolOutput> kept;
    bool kept_is_current = false;   // the kept encode is the one in rewrite->temp
    std::optional<WorkFile> aside;  // the kept encode, while another is made
    int encodes = 0;
    auto discard = [&] {
        ::unlink(rewrite->temp.path.c_str());
        if (aside) ::unlink(aside->path.c_str());
    };
    while (const std::optional<double> gain_db = search.next_gain()) {
        if (kept_is_current) {
            if (!aside) {
                auto spare = create_work_file(folder_of(path), encoding->extension);
                if (!spare) break;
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
        if (++encodes == 1 && search.drift_shown()) drift.observe(kind, *search.drift_shown());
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

// The library as a normalisation found it, to tell a sound deleted while
// the run went on from one whose whole library another process replaced
// meanwhile: every library a replacement puts in place has an identity of
// its own (library_identity.h), a library put back from its own export,
// with the very rows listed, included.
class ListedLibrary {
public:
    // The caller holds the database mutex.
    Status list(Database& db) {
        auto identity = library_identity(db);
        if (!identity) return std::move(identity).take_error();
        identity_ = std::move(*identity);
        return {};
    }

    const std::optional<std::string>& identity() const { return identity_; }

    // Whether the library was replaced since it was listed. Unsure (a
    // database error), it was not.
    bool replaced(CoreState& core) {
        if (replaced_) return true;
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto now = library_identity(core.db);
        if (now && *now != identity_) replaced_ = true;
        return replaced_;
    }

    bool known_replaced() const { return replaced_; }

private:
    std::optional<std::string> identity_;  // set before the workers start
    std::atomic<bool> replaced_{false};
};

// The answer of a normalisation whose library was replaced on the way.
std::string library_replaced_run_text(std::size_t levelled, std::size_t listed) {
    const std::size_t left = listed - levelled;
    std::string text = std::string(kLibraryReplacedRunText) + "; ";
    // Levelled in the library that was replaced: the one in place may hold
    // them as they were (put back from an export).
    if (left == 0) return text + "the sounds it levelled went with the library it replaced: normalize again";
    if (levelled == 0) return text + "none of the " + std::to_string(listed) + " sounds were levelled";
    return text + std::to_string(left) + " of the " + std::to_string(listed) + " sounds " +
           (left == 1 ? "was" : "were") + " not levelled";
}

}  // namespace

std::optional<AudioEncoding> audio_encoding_for(std::string_view path) {
    const std::string ext = lower_ascii(js_extname(path));
    // MP3 keeps the command line the library has always used; other
    // containers drop picture and video streams that their muxer cannot take.
    if (ext == ".mp3") return AudioEncoding{"mp3", "mp3", {"-codec:a", "libmp3lame", "-b:a", "192k"}, {}};
    // 24-bit PCM holds 16- and 24-bit sources without loss.
    if (ext == ".wav") {
        return AudioEncoding{"wav", "wav", {"-vn", "-codec:a", "pcm_s24le"}, {"-vn", "-codec:a", "pcm_s24le"}};
    }
    if (ext == ".m4a" || ext == ".aac" || ext == ".mp4") {
        // ffmpeg's own choice for each ending: iTunes-style MP4 for .m4a,
        // a raw ADTS stream for .aac.
        const char* muxer = ext == ".m4a" ? "ipod" : ext == ".aac" ? "adts" : "mp4";
        return AudioEncoding{ext.substr(1), muxer, {"-vn", "-codec:a", "aac", "-b:a", "192k"},
                             {"-vn", "-codec:a", "aac", "-b:a", "192k"}};
    }
    if (ext == ".flac") {
        return AudioEncoding{"flac", "flac", {"-vn", "-codec:a", "flac"}, {"-vn", "-codec:a", "flac"}};
    }
    if (ext == ".ogg") {
        return AudioEncoding{"ogg", "ogg", {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"},
                             {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"}};
    }
    return std::nullopt;
}

RouteResult trim_sound(CoreState& core, const Json& body) {
    std::optional<std::int64_t> id;
    std::optional<double> start, end;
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

    std::string path;
    SoundRowRead row;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (auto refused = refuse_change_of_unread_library(core)) return std::move(*refused);
        auto sound = fetch_sound_json(core.db, *id);
        if (!sound) return std::move(sound).take_error();
        if (!*sound) return error_response(404, "Sound not found");
        auto fp = (*sound)->find("filepath");
        if (fp == (*sound)->end() || !fp->is_string()) return error_response(404, "Sound not found");
        path = fp->get<std::string>();
        row = sound_row_read(*id, **sound, core.library_read);
    }

    SoundFile source = open_sound_file(core, path);
    if (source.unreachable) {
        return error_response_owned(source.unreachable->status, std::move(source.unreachable->text));
    }
    auto encoding = audio_encoding_for(path);
    if (!encoding) return err(unsupported_type_text(path));
    const ToolInput input = tool_input(source.fd, path);

    // A start at or past the end would leave a file with no audio in it.
    // When the probe cannot measure the sound, the check of the result below
    // still keeps the sound from being lost.
    const double measured = probe_duration(core.paths.tools_dir, input, false);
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
                       ? rewrite_outcome(core.paths.tools_dir, run, temp, input, path_basename(path))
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
    const double duration = *checked;
    const auto size = file_size_or_zero(temp);
    auto peaks = waveform_peaks(core.paths.tools_dir, temp);
    const std::string waveform = waveform_to_json(peaks ? *peaks : std::vector<double>{});
    // The new audio reaches the disk before any rename, so the sound's name
    // never points at a half-written file.
    ::fsync(rewrite->temp.fd.get());
    maintenance_stage("rewrite-written");

    // Until the row says what the new file holds, no export pairs the two.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto replaced = replace_if_still_there(core.db, path, *rewrite);
    if (!replaced) return std::move(replaced).take_error();
    if (*replaced == Placed::Gone) return error_response(404, "Sound not found");
    if (*replaced == Placed::Changed) {
        // ffmpeg read the file that was there, whatever took its name
        // since: a file gone, or something else at its name, is told so.
        if (!file_exists(path)) return error_response(404, "Sound not found");
        if (auto unreachable = unreachable_file(core, path)) {
            return error_response_owned(unreachable->status, std::move(unreachable->text));
        }
        return error_response(409, kRewriteConflictText);
    }
    if (*replaced == Placed::Replaced) return error_response(409, kLibraryReplacedText);
    maintenance_stage("trim-renamed");
    auto stmt = core.db.prepare(
        "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({duration, static_cast<std::int64_t>(size), waveform, *id}); !st) {
        return std::move(st).take_error();
    }
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    auto sound = fetch_sound_json(core.db, *id);
    if (!sound) return std::move(sound).take_error();
    if (!*sound) return ok_response(Json(nullptr));
    return ok_response(std::move(**sound));
}

RouteResult normalize_sounds(CoreState& core, const Json& body) {
    return normalize_sounds_with(core, body, rewrite_workers());
}

RouteResult normalize_sounds_with(CoreState& core, const Json& body, std::size_t workers) {
    // Only a request that names no ids at all means the whole library; a
    // list that is malformed or names nothing usable must never grow into it.
    bool all = false;
    std::vector<std::int64_t> ids;
    if (body.is_null()) {
        all = true;
    } else if (!body.is_object()) {
        return error_response(400, "Invalid request body");
    } else if (auto it = body.find("ids"); it == body.end()) {
        all = true;
    } else if (!it->is_array()) {
        return error_response(400, "ids must be an array of sound ids");
    } else {
        // A sound listed twice is levelled once: twice would level it again.
        std::set<std::int64_t> seen;
        for (const auto& v : *it) {
            if (auto id = json_id(v); id && seen.insert(*id).second) ids.push_back(*id);
        }
    }

    struct Target {
        SoundRowRead row;
        std::string path;
    };
    std::vector<Target> targets;
    ListedLibrary listed;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // The whole library is whichever is in place; sounds named by id
        // are those of the library this program read.
        if (!all) {
            if (auto refused = refuse_change_of_unread_library(core)) return std::move(*refused);
        }
        if (auto st = listed.list(core.db); !st) return std::move(st).take_error();
        std::vector<Json> sounds;
        if (all) {
            auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds");
            if (!rows) return std::move(rows).take_error();
            sounds = std::move(rows).value();
        } else {
            for (auto id : ids) {
                if (auto sound = fetch_sound_json_lenient(core.db, id); sound && !sound->is_null()) {
                    sounds.push_back(std::move(*sound));
                }
            }
        }
        for (const auto& sound : sounds) {
            if (auto target = sound_id_and_path(sound)) {
                targets.push_back({sound_row_read(target->first, sound, listed.identity()), std::move(target->second)});
            }
        }
    }

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    EncoderDrift drift;
    auto level = [&](std::size_t i) -> Levelled {
        // Another library's sounds are never levelled for this one.
        if (listed.known_replaced()) return {.row_went = true};
        Levelled outcome = level_sound(core, program, targets[i].row, targets[i].path, drift);
        if (outcome.row_went) listed.replaced(core);
        return outcome;
    };
    // A sound whose levelling threw (out of memory, most likely) fails
    // alone: the others are still levelled and the reply still sent.
    auto take = [&](std::optional<OrderedPool<Levelled>>& pool, std::size_t i) -> Levelled {
        try {
            return pool ? pool->take(i) : level(i);
        } catch (const std::exception& e) {
            return {false, std::string("Unexpected failure: ") + e.what()};
        } catch (...) {
            return {false, std::string("Unexpected failure")};
        }
    };
    // Each sound is levelled and put in place by whichever worker ran its
    // ffmpeg, so no finished file waits behind a slower one and the workers
    // may run as far ahead as the list goes; the outcomes are read in the
    // list's order, which keeps the reply the same as one sound at a time.
    std::optional<OrderedPool<Levelled>> pool;
    if (workers > 1 && targets.size() > 1) pool.emplace(targets.size(), workers, targets.size(), level);

    std::int64_t normalized = 0;
    Json failed = Json::array();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Levelled outcome = take(pool, i);
        if (outcome.done) ++normalized;
        if (!outcome.failure) continue;
        const std::int64_t id = targets[i].row.id;
        const std::string& path = targets[i].path;
        Json entry = Json::object();
        entry["id"] = id;
        entry["name"] = path_basename(path);
        entry["error"] = std::move(*outcome.failure);
        failed.push_back(std::move(entry));
    }

    maintenance_stage("normalize-levelled");
    // The sounds left are another library's: the run answers for what it
    // did not do, not for sounds it took as deleted. Asked once more here:
    // a library put back from its own export after the last sound was put
    // in place holds the sounds as they were before the run.
    if (listed.replaced(core)) {
        const auto levelled = static_cast<std::size_t>(normalized);
        return error_response_owned(409, library_replaced_run_text(levelled, targets.size()));
    }
    // A failure is never answered as a plain success: each sound that could
    // not be levelled is listed with the reason.
    Json reply = Json::object();
    reply["success"] = failed.empty();
    reply["normalized"] = normalized;
    if (!failed.empty()) reply["failed"] = std::move(failed);
    return ok_response(std::move(reply));
}

namespace {

// True for the name of a temporary file of a rewrite: a work file's, or as
// earlier versions named them, the sound's own name (with an extension an
// encoding is kept for) followed by ".trim." or ".norm." and that encoding's
// extension. A sound of the user may be named so too: the row decides.
bool is_rewrite_temp_name(std::string_view name) {
    if (is_work_file_name(name)) return true;
    for (std::string_view purpose : {".trim.", ".norm."}) {
        const std::size_t at = name.rfind(purpose);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view sound = name.substr(0, at);
        auto encoding = audio_encoding_for(sound);
        if (encoding && name.substr(at + purpose.size()) == encoding->extension) return true;
    }
    return false;
}

bool row_has_path(Database& db, const std::string& path) {
    auto stmt = db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
    if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return true;  // unsure: keep the file
    auto row = stmt->step();
    return !row || *row;
}

}  // namespace

void set_maintenance_stage_hook(MaintenanceStageHook hook) { g_maintenance_stage_hook.store(hook); }

void remove_rewrite_leftovers(CoreState& core) {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(core.paths.library_dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && is_rewrite_temp_name(it->path().filename().string())) {
            candidates.push_back(it->path().string());
        }
    }
    // A settings save writes its work file in the program's own folder.
    std::error_code own_ec;
    for (fs::directory_iterator it(folder_of(core.paths.settings_path), own_ec), end; !own_ec && it != end;
         it.increment(own_ec)) {
        if (it->is_regular_file(own_ec) && !it->is_symlink(own_ec) && is_work_file_name(it->path().filename().string())) {
            candidates.push_back(it->path().string());
        }
    }
    for (const std::string& path : candidates) {
        // Locked: a trim or normalisation of a live process is writing it.
        // A file with other names (the library's database among them) or
        // that a row names is someone else's.
        (void)remove_leftover_work_file(path, [&] {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            return row_has_path(core.db, path);
        });
    }
}

}  // namespace nb
