#pragma once
// How a file enters the library folder so that nothing can be half done.
//
// A new sound's bytes are first written to a hidden staging file at the top
// of the library folder (its name carries the writing process's id, and that
// process holds its lock: see base/work_lock.h). Then, in one write
// transaction of the database, the content is tested against the library, a
// free name is taken by hard-linking the staged file under it (never
// replacing a file) and the row is inserted; the staging name goes after the
// commit. A process killed anywhere leaves either the finished sound or a
// staging file, and remove_library_leftovers, run at start, removes the
// staging files nobody holds together with any name linked to one whose row
// was never committed.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/result.h"
#include "base/sha256.h"
#include "core/core_state.h"
#include "core/db.h"

namespace nb {

inline constexpr std::string_view kStagingPrefix = ".nimbrel-staging-";
// The private folder of one link import, beside the staging files.
inline constexpr std::string_view kLinkImportPrefix = ".nimbrel-import-";

using Digest = Sha256Digest;

// A file written to a staging name, with its measures. Move-only; the
// staging name is removed with the object (a committed sound keeps its own
// name for the same file).
struct StagedLibraryFile {
    std::string path;  // empty when nothing is staged
    std::int64_t size = 0;
    double duration = 0;
    std::string waveform_json;
    // Held until the staging name is gone: the file is in use.
    Fd lock;

    StagedLibraryFile() = default;
    StagedLibraryFile(StagedLibraryFile&& o) noexcept;
    StagedLibraryFile& operator=(StagedLibraryFile&& o) noexcept;
    StagedLibraryFile(const StagedLibraryFile&) = delete;
    StagedLibraryFile& operator=(const StagedLibraryFile&) = delete;
    ~StagedLibraryFile();
};

// Writes `bytes` to a new staging file whose name ends in `ext`.
Result<StagedLibraryFile> stage_bytes(const std::string& library_dir, std::string_view bytes, const std::string& ext);
// Copies the regular file at `source` to a new staging file, streamed; the
// holes of a sparse file stay holes. A read of the source that fails (its
// open among them) is told where it is met, in words, as a read of that file
// in its folder (file_read_refusal: a failing disk with 503); any other
// error is the system's (os_error.h), for the caller to tell a full disk or
// a folder it may not change in words.
Result<StagedLibraryFile> stage_copy(const std::string& library_dir, const std::string& source, const std::string& ext);

// Duration (quiet or not) and waveform of the staged file; a file that is
// no media gives 0 and an empty waveform. Fails, in words, for a file that
// analysed_media refuses: one whose header states what no audio has, or
// whose audio track decodes nowhere, which is no sound to list, and one a
// read of which failed (as a read of the staged file, file_read_refusal).
Status measure_staged(const std::string& tools_dir, StagedLibraryFile& staged, bool quiet_probe);

// The content test before the transaction, for one file or the files of a
// batch (a merge, a path import): true when a stored sound's file has the
// staged file's size and SHA-256. The rows are read and their files' sizes
// taken once, later only the rows added since, and a stored file is read for
// its digest at most once, when a file of its size comes; each test thus
// looks at the stored files of its own content, not at the whole library. A
// stored file changed during the batch is looked for as it was; a match is
// always checked against the file as it is and the row still naming it.
// Used by one thread at a time.
class StoredContentIndex {
public:
    // `checked_up_to` is the highest row id looked at, so that the
    // transaction needs to look only at later rows.
    bool known(CoreState& core, const std::string& staged_path, std::int64_t& checked_up_to);

private:
    struct Stored {
        std::int64_t id;
        std::string path;
    };
    struct SameSize {
        std::vector<Stored> unread;
        std::map<Digest, std::vector<Stored>> by_digest;
    };
    void catch_up(CoreState& core);

    std::int64_t seen_up_to_ = -1;
    std::unordered_map<std::int64_t, SameSize> by_size_;
};

struct LibraryCommit {
    std::string folder;  // where the file goes; created by the caller
    // Candidate n (0, 1, 2, ...) of the file name; the first free one is taken.
    std::function<std::string(std::uint64_t n)> candidate;
    // A name that a row of the table already has is taken too.
    bool names_from_table = false;
    // When set, the content test is repeated inside the transaction for rows
    // after this id, and a match ends the commit with `known`.
    std::optional<std::int64_t> content_checked_up_to;
    std::string_view insert_sql;
    // The row's values for the chosen file name and the stored path text.
    std::function<std::vector<DbValue>(const std::string& name, const std::string& path_text)> row;
};

struct Committed {
    bool known = false;  // the content is already in the library; nothing was added
    std::int64_t id = 0;
    std::string name;
    std::string path;
};

// The transaction described above; the row records the identity of the
// file placed (file_identity.h). The staged file stays where it is (its
// owner removes the staging name). Errors: the database's text (a library
// that cannot be written told in words, with its status: library_health.h),
// the file system's (a full disk, or a folder this user may not change, told
// as file_change_refusal tells them), or "Path escapes allowed directory".
Result<Committed> commit_staged_file(CoreState& core, const std::string& staged_path, const LibraryCommit& commit);

// A path as stored text: invalid UTF-8 replaced by U+FFFD.
std::string stored_path_text(const std::string& path);

// Start-up: removes the staging files and link-import folders of the
// library folder that no process holds (and whose process id is not that of
// a live process here), and any file linked from one of them that no row
// names.
void remove_library_leftovers(CoreState& core);

// Called at named points of adding a file ("staged": the staging file is
// written; "linked": its library name exists, the row is not committed;
// "committed": the row is in, the staging name not yet gone), so that a test
// can stop the process there. Null: none.
using LibraryStageHook = void (*)(const char* stage);
void set_library_stage_hook(LibraryStageHook hook);

// True when a process of that id is running (another than this one).
bool other_process_alive(long pid);

// The process id in a leftover's name "<prefix><pid>-...", or none.
std::optional<long> owner_pid(std::string_view name, std::string_view prefix);

}  // namespace nb
