#include "core/rewrite/rewrite_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_health.h"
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

namespace {

FileIdentity identity_from(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_from(st);
}

std::optional<FileIdentity> identity_of(const Fd& fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return identity_from(st);
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::string work_file_failure_text(const std::string& folder, const std::string& error) {
    if (error == os_error_text(ENOSPC) || error == os_error_text(EDQUOT)) {
        return disk_full_text(folder);
    }
    return "Could not make a work file in " + folder + ": " + error;
}

Result<Rewrite> start_rewrite(const Fd& source, const std::string& path, const AudioEncoding& enc) {
    auto read = identity_of(source);
    if (!read) return err(os_error_text(errno));
    auto temp = create_work_file(folder_of(path), enc.extension);
    if (!temp) return err(work_file_failure_text(folder_of(path), temp.error()));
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

// Gives the new file at `temp` the sound's name `path` in one step. Where
// the file system can exchange two names, the sound's file takes the work
// file's name, so that it can be put back (true); elsewhere it is replaced
// (false).
Result<bool> swap_in(const std::string& temp, const std::string& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return err(os_error_text(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
    return false;
}

Status record_rewrite(Database& db, std::int64_t id, double duration, std::int64_t size, const std::string& waveform) {
    auto stmt = db.prepare(
        "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({duration, size, waveform, id}); !st) return st;
    return stmt->run();
}

}  // namespace

Placing place_rewrite(CoreState& core, const std::string& path, const Rewrite& rewrite, double duration,
                      const std::function<Status()>& with_row) {
    const std::string& temp = rewrite.temp.path;
    const auto written = identity_of(rewrite.temp.fd);
    const auto size = static_cast<std::int64_t>(written ? written->size : 0);
    auto peaks = analysed_waveform(core.paths.tools_dir, temp);
    const std::string waveform = waveform_to_json(peaks ? *peaks : std::vector<double>{});
    ::fsync(rewrite.temp.fd.get());
    rewrite_stage("rewrite-written");

    auto discarded = [&](Placing placing) {
        ::unlink(temp.c_str());
        return placing;
    };
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return discarded({.failure = file_lock.error(), .status = kSoundFilesUnlockedStatus});
    std::lock_guard<std::mutex> lock(core.db_mutex);
    Database& db = core.db;
    // Told as the library's condition where that is the cause; asked at
    // once, before the connection runs anything else.
    auto refused = [&](std::string failure) {
        WriteRefusal refusal = write_refusal(db, std::move(failure));
        return Placing{.failure = std::move(refusal.text), .status = refusal.status};
    };
    // The library's write lock first: a library busy in another program, or
    // one that cannot be written, refuses the rewrite before the sound's
    // file is touched.
    WriteTransaction writing(db);
    if (auto st = writing.begin(); !st) return discarded(refused(st.error()));
    auto standing = row_standing(db, rewrite.row);
    if (!standing) return discarded({.failure = standing.error()});
    if (*standing != RowStanding::Same) {
        return discarded({.placed = *standing == RowStanding::Gone ? Placed::Gone : Placed::Replaced});
    }
    auto now = identity_of(path);
    if (!now || !same_identity(*now, rewrite.read)) return discarded({.placed = Placed::Changed});
    // Whatever stands at the name now is not ours to remove.
    if (!still_reserved(rewrite.temp.fd, temp)) return {.failure = replaced_text(temp)};
    if (auto st = record_rewrite(db, rewrite.row.id, duration, size, waveform); !st) {
        return discarded(refused(st.error()));
    }
    if (with_row) {
        if (auto st = with_row(); !st) return discarded(refused(st.error()));
    }
    auto kept_old = swap_in(temp, path);
    if (!kept_old) return discarded({.failure = kept_old.error()});
    // The new name reaches the disk with the folder, as the audio did before it.
    sync_folder(folder_of(path));
    rewrite_stage("rewrite-renamed");
    if (auto st = writing.commit(); !st) {
        Placing placing = refused(st.error());
        // The sound's file is put back as it was, so that the answer's
        // "nothing was changed" holds and a retry rewrites what the row tells.
        if (*kept_old && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            sync_folder(folder_of(path));
            return discarded(std::move(placing));
        }
        if (*kept_old) ::unlink(temp.c_str());
        return {.failure = "The sound's file was rewritten, but the library still lists it as it was before (" +
                           st.error() + ")"};
    }
    // The sound's old file, which held the work file's name since the swap.
    if (*kept_old) ::unlink(temp.c_str());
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
    return {Fd(), Unreachable{500, std::string(kUnreadableSoundText) + name + " (" + opened.error_text() + ")"}};
}

std::optional<Unreachable> unreachable_file(const CoreState& core, const std::string& path, bool name_it) {
    return open_sound_file(core, path, name_it).unreachable;
}

ToolInput tool_input(const Fd& fd, const std::string& path) {
    return {fd.get(), format_chosen_by_name(fd.get(), path)};
}

}  // namespace rewrite

}  // namespace nb
