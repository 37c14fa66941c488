#pragma once
// The disk side of the tools updater: version numbers, asking the installed
// yt-dlp for its version, unpacking downloads, swapping installs in and out
// of place without ever losing a working one, and the small state file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "base/fd.h"
#include "base/result.h"

namespace nb {

inline constexpr const char* kUpdateStateFileName = "yt-dlp-update.json";

// year × 10000 + month × 100 + day of the first "YYYY.MM.DD" in the text.
std::optional<std::uint64_t> ytdlp_version_number(std::string_view text);

// The version the program at `program` reports for "--version" within 10 s
// with exit code 0; none otherwise.
std::optional<std::uint64_t> installed_ytdlp_version(const std::string& program);

// Whether an asset is unpacked (zip, tar.xz, tar.gz, tar) or is the program itself.
bool is_archive_name(std::string_view name);

// Unpacks a zip or tar archive (plain, gzip or xz) into `dest`, created first.
// Only regular files and folders are written; an entry with an absolute name
// or a ".." component fails the whole unpack; symlinks are never followed.
Status unpack_archive(const std::string& archive_path, const std::string& dest);

// The first "<entry>/bin" of the unpack folder that holds a regular file "ffmpeg".
std::optional<std::string> find_ffmpeg_bin_dir(const std::string& unpack_dir);

// Swaps `fresh` into `install`: an existing install is renamed to `old` first;
// if `fresh` cannot be moved into place the old install is moved back.
// On success `old` (when one was made) holds the previous install.
Status swap_into_place(const std::string& fresh, const std::string& install, const std::string& old);

// Puts a previous install kept in `old` back in place of `install`, dropping
// whatever is at `install`. Nothing happens when `old` does not exist.
void restore_previous(const std::string& install, const std::string& old);

// Writes the download to `download_path`, makes the program folder in
// `unpack_dir` (unpacking an archive, or taking a single program as
// "yt-dlp"), checks it holds the program, and swaps it into `install_dir`
// keeping the previous install in `old_dir`. The caller removes the download,
// the unpack folder and, once the new install is verified, `old_dir`.
Status install_ytdlp_folder(const std::string& download_path, std::string_view bytes,
                            const std::string& asset_name, const std::string& unpack_dir,
                            const std::string& install_dir, const std::string& old_dir);

std::string bad_install_path_error();

// Writes "yt-dlp-update.json": {"lastCheckedAt": start, "latestVersion": tag},
// two-space indented. Failures are ignored.
void write_update_state(const AppPaths& paths, const std::string& state_path, std::int64_t start_millis,
                        const std::string& tag);

// The lock of one run over its temporary entries "<stem>.*" in the tools
// folder (the stem is ".yt-dlp-<pid>-<ms>" or ".ffmpeg-<pid>-<ms>"): the
// file "<stem>.lock", held until the run ends and then removed.
class UpdaterRunLock {
public:
    UpdaterRunLock(UpdaterRunLock&& o) noexcept
        : path_(std::exchange(o.path_, std::string())), lock_(std::move(o.lock_)) {}
    UpdaterRunLock& operator=(UpdaterRunLock&&) = delete;
    UpdaterRunLock(const UpdaterRunLock&) = delete;
    UpdaterRunLock& operator=(const UpdaterRunLock&) = delete;
    ~UpdaterRunLock();

    static Result<UpdaterRunLock> take(const std::string& tools_dir, const std::string& stem);

private:
    UpdaterRunLock(std::string path, Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::string path_;
    Fd lock_;
};

// The updater's temporary entries (".yt-dlp-<pid>-<ms>.*", ".ffmpeg-<pid>-<ms>.*")
// left by a run that was interrupted: those of a run whose lock nobody holds,
// unless its process id is that of a live process other than this one.
// Removes them and answers how many were removed.
int remove_updater_leftovers(const std::string& tools_dir);

}  // namespace nb
