#include "core/rewrite/rewrite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/media_input.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

std::atomic<RewriteStageHook> g_rewrite_stage_hook{nullptr};

}  // namespace

void set_rewrite_stage_hook(RewriteStageHook hook) { g_rewrite_stage_hook.store(hook); }

namespace rewrite {

void rewrite_stage(const char* name) {
    if (RewriteStageHook hook = g_rewrite_stage_hook.load()) hook(name);
}

Error work_file_error(const std::string& folder, Error failure) {
    if (file_condition(failure.errnum) != FileCondition::Other) return file_change_refusal(std::move(failure), folder);
    failure.message = "Could not make a work file in " + folder + ": " + failure.message;
    return failure;
}

Result<Rewrite> start_rewrite(const Fd& source, const std::string& path, const AudioEncoding& enc) {
    auto read = identity_of(source);
    if (!read) return os_error(errno);
    auto temp = create_work_file(folder_of(path), enc.extension);
    if (!temp) return work_file_error(folder_of(path), std::move(temp).take_error());
    return Rewrite{*read, std::move(temp).value(), source.get()};
}

bool still_reserved(const Fd& reserved, const std::string& temp) {
    struct stat mine {}, named {};
    return ::fstat(reserved.get(), &mine) == 0 && ::lstat(temp.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == mine.st_dev && named.st_ino == mine.st_ino && named.st_nlink == 1;
}

std::string replaced_text(const std::string& temp) {
    return "The temporary file " + path_basename(temp) + " was replaced while ffmpeg wrote it";
}

namespace {

// The row told of the new file `written`, which keeps its identity when it
// takes the sound's name.
Status record_rewrite(Database& db, std::int64_t id, double duration, const FileIdentity& written,
                      const std::string& waveform) {
    auto stmt = db.prepare(
        "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({duration, static_cast<std::int64_t>(written.size), waveform, id}); !st) return st;
    if (auto st = stmt->run(); !st) return st;
    return record_identity(db, id, written);
}

// The second name of the sound's old file through the moment, beside it:
// a work file's name, so that a start-up finds it whatever became of it.
std::string kept_name_for(const std::string& path, const std::string& temp) {
    const std::string extension = std::filesystem::path(temp).extension().string();
    return join_dir(folder_of(path), new_work_file_name(extension.empty() ? extension : extension.substr(1)));
}

// Where the sound's old file could not be put back: nothing is removed,
// and its note puts it back at the next settling.
std::string kept_aside_text(const std::string& path, const std::string& kept, bool new_in_place,
                            const std::string& why) {
    return (new_in_place ? "The sound's new file is at " + path + ", but the library still lists it as it was before"
                         : "The sound's file could not be replaced by the new one") +
           "; its old file could not be put back (" + why + "), is kept as " + kept +
           ", and is put back when Nimbrel next starts or rewrites a sound";
}

}  // namespace

Placing place_rewrite(CoreState& core, const std::string& path, const Rewrite& rewrite, double duration,
                      const std::function<Status()>& with_row) {
    const std::string& temp = rewrite.temp.path;
    auto discarded = [&](Placing placing) {
        ::unlink(temp.c_str());
        return placing;
    };
    // A change of the sound's folder that the system refused, told from its
    // condition (a full disk, a folder this user may not change): whatever
    // step meets it, the sound is left as it was.
    auto folder_refused = [&](Error failure) {
        Error told = file_change_refusal(std::move(failure), folder_of(path));
        return Placing{.failure = told.message + "; the sound was left as it was",
                       .status = told.status != 0 ? told.status : std::uint16_t{500}};
    };
    // Where a file saved at the sound's name meanwhile kept the old one from
    // going back: the answer says where it is, and the user is told once.
    auto kept_beside = [&](Placing& placing, const std::string& beside) {
        tell_kept_beside(core, path, beside);
        *placing.failure += ". " + kept_beside_text(path, beside);
    };
    rewrite_stage("rewrite-checked");
    // The waveform is the last read of the new file, and what the sound is
    // drawn from once it is placed: a read that fails here (or a waveform
    // that cannot be made at all) places nothing, as a failed measure of its
    // length does, rather than list the sound as silence for good.
    auto peaks = analysed_waveform(core.paths.tools_dir, temp);
    if (!peaks) {
        Error told = unread_sound_file(std::move(peaks).take_error(), path);
        return discarded({.failure = std::move(told.message),
                          .status = told.status != 0 ? told.status : std::uint16_t{500}});
    }
    const std::string waveform = waveform_to_json(*peaks);
    // A disk that cannot keep what was written (full, or past this user's
    // share of it, as some disks tell only now) refuses it here; one that
    // has no such call keeps it as it comes.
    if (::fsync(rewrite.temp.fd.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return discarded(folder_refused(os_error(errno)));
    }
    // The new file keeps what it is when it takes the sound's name.
    const auto written = identity_of(rewrite.temp.fd);
    if (!written) return discarded(folder_refused(os_error(errno)));
    rewrite_stage("rewrite-written");

    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return discarded({.failure = file_lock.error(), .status = kSoundFilesUnlockedStatus});
    std::lock_guard<std::mutex> lock(core.db_mutex);
    Database& db = core.db;
    // Held alone, no other rewrite is between its note and its record: a
    // note now is one a rewrite that died left, and its sound is put right
    // before this one is looked at.
    settle_pending_rewrites_held(core);
    // Told as the library's condition where that is the cause; asked at
    // once, before the connection runs anything else.
    auto refused = [&](std::string failure) {
        WriteRefusal refusal = write_refusal(db, std::move(failure));
        return Placing{.failure = std::move(refusal.text), .status = refusal.status};
    };
    // The library's write lock first: a library busy in another program, or
    // one that cannot be written, refuses the rewrite before the sound's
    // file is touched. The rewrite is noted before the old file gets its
    // second name (pending_rewrites.h).
    // The note names the new file's work file only where the file is held
    // locked: its lock is what tells the rewrite lives (pending_rewrites.h).
    // It records what the new file is, so that its old file goes back only
    // over that very file, never over a take saved at the name since.
    const PendingRewrite pending{path, place_in_library(path, core.paths.library_dir), kept_name_for(path, temp),
                                 rewrite.temp.locked ? std::optional(path_basename(temp)) : std::nullopt, *written};
    const std::string& kept = pending.kept;
    std::int64_t note = 0;
    {
        WriteTransaction noting(db);
        if (auto st = noting.begin(); !st) return discarded(refused(st.error()));
        auto standing = row_standing(db, rewrite.row);
        if (!standing) return discarded({.failure = standing.error()});
        if (*standing != RowStanding::Same) {
            return discarded({.placed = *standing == RowStanding::Gone ? Placed::Gone : Placed::Replaced});
        }
        auto now = identity_of(path);
        if (!now || !same_identity(*now, rewrite.read)) return discarded({.placed = Placed::Changed});
        // Whatever stands at the name now is not ours to remove.
        if (!still_reserved(rewrite.temp.fd, temp)) return {.failure = replaced_text(temp)};
        auto noted = note_pending_rewrite(db, rewrite.row, pending);
        if (!noted) return discarded(refused(noted.error()));
        if (auto st = noting.commit(); !st) return discarded(refused(st.error()));
        note = *noted;
    }
    // Until the file is touched, a note left behind (its own deletion
    // refused) names no file, and the next settling lets it go.
    std::optional<WriteTransaction> recording(std::in_place, db);
    auto given_up = [&](Placing placing) {
        recording.reset();
        (void)forget_pending_rewrite(db, note);
        return discarded(std::move(placing));
    };
    if (auto st = recording->begin(); !st) return given_up(refused(st.error()));
    // The note goes with the record: whichever instant the program dies at,
    // the two are committed together or not at all.
    if (auto st = forget_pending_rewrite(db, note); !st) return given_up(refused(st.error()));
    if (auto st = record_rewrite(db, rewrite.row.id, duration, *written, waveform); !st) {
        return given_up(refused(st.error()));
    }
    if (with_row) {
        if (auto st = with_row(); !st) return given_up(refused(st.error()));
    }
    if (auto st = keep_old_file(path, kept); !st) return given_up(folder_refused(std::move(st).take_error()));
    rewrite_stage("rewrite-old-kept");
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        Placing placing = folder_refused(os_error(errno));
        auto back = put_back_old_file(kept, path, *written);
        if (!back) {
            ::unlink(temp.c_str());
            return {.failure = kept_aside_text(path, kept, false, back.error())};
        }
        if (back->beside) kept_beside(placing, *back->beside);
        return given_up(std::move(placing));
    }
    // The new name reaches the disk with the folder, as the audio did before it.
    sync_folder(folder_of(path));
    rewrite_stage("rewrite-renamed");
    if (auto st = recording->commit(); !st) {
        Placing placing = refused(st.error());
        recording.reset();
        // The sound's file is put back as it was, so that the answer's
        // "nothing was changed" holds and a retry rewrites what the row
        // tells. Where it cannot be, the note stays for the next settling,
        // and nothing is removed.
        auto back = put_back_old_file(kept, path, *written);
        if (!back) return {.failure = kept_aside_text(path, kept, true, back.error())};
        if (back->beside) kept_beside(placing, *back->beside);
        (void)forget_pending_rewrite(db, note);
        return placing;
    }
    // The sound's old file, which no row tells of any more.
    ::unlink(kept.c_str());
    return {};
}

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

SoundFile open_sound_file(const CoreState& core, const std::string& path, bool name_it) {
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
    if (opened.disk_failed()) {
        Error told = unread_sound_file(os_error(opened.error), path);
        return {Fd(), Unreachable{told.status, std::move(told.message)}};
    }
    return {Fd(), Unreachable{500, std::string(kUnreadableSoundText) + name + " (" + opened.error_text() + ")"}};
}

std::optional<Unreachable> unreachable_file(const CoreState& core, const std::string& path, bool name_it) {
    return open_sound_file(core, path, name_it).unreachable;
}

Error unread_sound_file(Error failure, const std::string& path) {
    Error told = file_read_refusal(std::move(failure), folder_of(path));
    told.message += "; the sound was left as it was";
    return told;
}

Result<ToolInput> tool_input(const Fd& fd, const std::string& path) {
    auto format = format_chosen_by_name(fd.get(), path);
    if (!format) return std::move(format).take_error();
    return ToolInput{fd.get(), std::move(*format)};
}

}  // namespace rewrite

}  // namespace nb
