#pragma once
// One rewrite of a sound's file, from reading it to putting the new audio in
// its place; a trim and a levelling share it.
//
// - The sound's file is opened once and checked to be a regular file in the
//   library's folder; the tools read that descriptor, never the name.
// - The new audio goes to a new, locked work file beside the sound, handed to
//   ffmpeg by descriptor, so a process that dies part-way leaves every sound
//   playable and whatever the name comes to stand for is never written.
// - It replaces the sound's file, under the database mutex and the
//   exclusive sound file lock (sound_file_lock.h) and inside a write
//   transaction of the library taken before, only while the row still names
//   that file, was made when the row read was, and the file is the one that
//   was read: otherwise it is discarded, and the sound left as the other
//   change (a delete, another rewrite, a library put in place) made it.
// - The file and its row change together or not at all, on every file
//   system and at every instant: the old file keeps a second name, noted in
//   the library, until the row's update commits, and is put back when the
//   commit fails, or by the next program to start on the library (or to
//   rewrite a sound) when this one dies before it (pending_rewrites.h).
// The database mutex is held only for the reads before and the placing
// after ffmpeg, never while it runs.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/json_util.h"
#include "base/result.h"
#include "base/work_lock.h"
#include "core/core_state.h"
#include "core/db.h"
#include "core/file_identity.h"
#include "core/rewrite/encoding.h"
#include "core/sound_row.h"
#include "core/tools.h"

namespace nb {

inline constexpr const char* kRewriteConflictText =
    "The sound was changed meanwhile; it was left as the other change made it";
inline constexpr const char* kLibraryReplacedText =
    "The library was replaced while the sound was being rewritten; nothing was changed";
// Followed by the sound's file name where the text is not already beside it.
inline constexpr const char* kNotRegularSoundText = "The sound's file is not a regular file";
// The same for a file this user may not read (another user's, or mode 000).
inline constexpr const char* kUnreadableSoundText = "The sound's file cannot be read";

// Called at named points of a rewrite ("rewrite-checked": a trim's or
// normalisation's new file is written and its length checked, and its
// waveform not yet read; "rewrite-written": that file is written and
// measured, and no lock is held yet; "rewrite-old-kept": the old file has
// its second name and the new file has not yet taken the sound's;
// "rewrite-renamed": the new file has the sound's name and its row's update
// is not yet committed; "normalize-levelled": a normalisation has put every
// sound it levelled in place and not yet answered), so that a test can hold
// it there. Null: none.
using RewriteStageHook = void (*)(const char* stage);
void set_rewrite_stage_hook(RewriteStageHook hook);

namespace rewrite {

using namespace std::chrono_literals;

// What a file is (file_identity.h), by the names the rewrites gave it when
// it was theirs alone.
using nb::FileIdentity;
using nb::identity_of;
using nb::same_identity;

// Each ffmpeg run of a rewrite, and each measure of one, is limited to this.
inline constexpr std::chrono::milliseconds kToolTimeout = 30s;

// Runs the hook set with set_rewrite_stage_hook, if any.
void rewrite_stage(const char* name);

// One rewrite of a sound's file: what the file was before ffmpeg read it,
// and the new file ffmpeg writes. The new file is made, new and locked,
// beside the sound under a short name no import gives (see create_work_file),
// and ffmpeg is handed that very file ("/dev/fd/<n>") rather than a name:
// whatever the name comes to stand for meanwhile, a link to the library's
// database included, is never written. It reads the sound's file the same
// way, through the descriptor that was checked to hold a regular file.
struct Rewrite {
    // What the sound's file was when the rewrite read it (file_identity.h).
    // Two rewrites of one sound (in this process or another sharing the
    // library) each read the file as it was; whichever comes second would
    // put audio made from a file that is no longer there over the first
    // one's result, and leave the row telling of the first.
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

// Why a work file could not be made in `folder`, from the system's
// `failure`: a full disk, and a folder this user may not change, told as
// file_change_refusal tells them, with their status.
Error work_file_error(const std::string& folder, Error failure);

// `source` is the sound's file at `path`, open for ffmpeg to read. A work
// file that cannot be made is refused as work_file_error tells it.
Result<Rewrite> start_rewrite(const Fd& source, const std::string& path, const AudioEncoding& enc);

// Whether the temporary name still stands for the reserved file and for it
// alone: a file put in its place while ffmpeg ran is not what ffmpeg wrote,
// and must never take the sound's name.
bool still_reserved(const Fd& reserved, const std::string& temp);

std::string replaced_text(const std::string& temp);

// What became of a rewrite's new file.
enum class Placed {
    Done,      // it is the sound's file now
    Gone,      // the sound was deleted (or given another file): discarded
    Changed,   // the sound's file changed after it was read: discarded
    Replaced,  // the library was replaced meanwhile: discarded
};

// What placing a rewrite's new file came to.
struct Placing {
    Placed placed = Placed::Done;
    // Why the new file is not the sound's, answered with `status`. Where its
    // waveform could not be read (told as unread_sound_file tells it), the
    // sound file lock could not be taken (kSoundFilesUnlockedStatus, a
    // matter of the file system the library is on), or the library could
    // not be written (see write_refusal: busy in another program, a full
    // disk, read-only), or the sound's folder could not be changed (a full
    // disk, or a folder this user may not change, as file_change_refusal
    // tells them), the sound's file and row are as they were. Only
    // where the library failed to record the new file and the old one then
    // could not be put back is the file rewritten and its row not: the text
    // says where the old file is kept, and it is put back at the next
    // settling of pending_rewrites.h; no audio is removed.
    std::optional<std::string> failure;
    std::uint16_t status = 500;
};

// The end of every rewrite, written here once and owned here. The new file
// of `rewrite`, holding `duration` seconds of audio, reaches the disk before
// any rename, so the sound's name never stands for a half-written file;
// then, holding the exclusive sound file lock and the database mutex (in
// that order, as every holder of both takes them), it settles what rewrites
// that died left (pending_rewrites.h) and takes the library's write lock (a
// write transaction) before it looks at the sound, so that a library it
// cannot write refuses it with the sound as it was. The rewrite is noted and
// the note committed; then, in a second transaction, the row is told the new
// file's duration, size, waveform and identity and the note goes, the old
// file is given its second name, the new file takes the sound's name, and
// the transaction commits; should the commit fail, the old file is put back
// over the new one (put_back_old_file: where a file saved at the name
// meanwhile stands there instead, that stays, the old file is kept beside
// it, and the failure says where).
// Until the commit no export pairs the two. The locks are those a delete
// and a replacement of the library take for their changes too, so the
// check, the rename and the row's update all see one library: where the
// sound was deleted, given another file, or rewritten by someone else while
// ffmpeg ran, or the whole library replaced, the new audio is discarded,
// and the sound left as the other change made it.
// `with_row`, when given, runs under both after the row's update, so that a
// caller reads the row as it left it; its failure places nothing. The work
// file's name is removed on every way out, but where it has come to stand
// for another file, which is left alone.
Placing place_rewrite(CoreState& core, const std::string& path, const Rewrite& rewrite, double duration,
                      const std::function<Status()>& with_row = {});

// Whether the row of a rewrite is gone: deleted, pointed at another file,
// or another library's now. Unsure (a database error), it is not. The
// caller holds the database mutex.
bool row_gone(Database& db, const SoundRowRead& row);
bool row_gone(CoreState& core, const SoundRowRead& row);

// Whether the sound of a rewrite is gone: its row deleted or pointed at
// another file, or its file removed, by this process or another one that
// shares the library.
bool sound_gone(CoreState& core, const SoundRowRead& row, const std::string& path);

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

SoundFile open_sound_file(const CoreState& core, const std::string& path, bool name_it = true);
std::optional<Unreachable> unreachable_file(const CoreState& core, const std::string& path, bool name_it = true);

// A measure of the sound's file at `path` that failed before anything was
// changed: a read of the file that failed told as file_read_refusal tells
// it (in core/library_health.h, with its status), any other failure as it
// came; either followed by that the sound was left as it was.
Error unread_sound_file(Error failure, const std::string& path);

// How the tools are handed the sound's file open as `fd`. Fails where a
// read of it failed (read_failure in core/sound_time/media_input.h).
Result<ToolInput> tool_input(const Fd& fd, const std::string& path);

}  // namespace rewrite

}  // namespace nb
