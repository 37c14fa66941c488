/*
 * Unpacks downloaded tool archives, puts a new yt-dlp folder in the place of the installed one and
 * clears away what stopped runs left behind. install_ytdlp_folder works in a separate unpack
 * folder and touches the install folder only in its last step, swap_into_place, which keeps the
 * former version under the old name so that restore_previous can bring it back. UpdaterRunLock
 * marks a run as going by a lock file, and remove_updater_leftovers claims that same file before
 * it deletes the run's entries.
 */
#include "core/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/json_util.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/tools.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace nb {

// Takes the first date-like version in the text and joins its digits, so "2024.08.06" becomes
// 20240806 and a later date is a larger number.
std::optional<std::uint64_t> ytdlp_version_number(std::string_view text) {
    static const RE2* const pattern = new RE2(R"((\d{4})\.(\d{2})\.(\d{2}))");
    std::string year, month, day;
    if (!RE2::PartialMatch(text, *pattern, &year, &month, &day)) return std::nullopt;
    std::string digits = year + month + day;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> installed_ytdlp_version(const std::string& program) {
    auto run = run_process_captured(program, {"--version"}, std::nullopt, std::chrono::seconds(10));
    if (!run || run->code != 0) return std::nullopt;
    return ytdlp_version_number(run->stdout_bytes);
}

// The match is case-sensitive: "tool.tar.gz" is an archive and "tool.ZIP" is not, in which case
// install_ytdlp_folder takes the download for the program itself.
bool is_archive_name(std::string_view name) {
    for (std::string_view suffix : {".zip", ".tar.xz", ".txz", ".tar.gz", ".tgz", ".tar"}) {
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
    }
    return false;
}

namespace {

// Whole path components are compared, so "a/../b" is refused and "a..b" is not. A leading slash is
// refused because joining an absolute path with operator/ would discard the destination.
bool has_unsafe_components(const std::string& name) {
    if (name.empty() || name.front() == '/') return true;
    fs::path p(name);
    for (const auto& part : p) {
        if (part == "..") return true;
    }
    return false;
}

std::string archive_text(struct archive* a, const char* fallback) {
    const char* s = archive_error_string(a);
    return s && *s ? std::string(s) : std::string(fallback);
}

}  // namespace

// Errors return at once and leave in dest whatever was written so far; nothing here removes it.
Status unpack_archive(const std::string& archive_path, const std::string& dest) {
    std::error_code ec;
    if (const fs::path parent = fs::path(dest).parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return err(os_error_text(ec));
    }
    // A folder of this unpacking alone: one already standing there (or a
    // link to one) would have the archive written wherever it leads.
    if (auto made = make_new_folder(dest); !made) return made;
    // libarchive refuses symlinks anywhere in the written path, so the
    // destination itself is written in its resolved form.
    fs::path base = fs::weakly_canonical(fs::absolute(dest, ec), ec);
    if (ec) return err(os_error_text(ec));

    using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
    using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
    ReadPtr in(archive_read_new(), &archive_read_free);
    WritePtr out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) return err("unpacking failed: out of memory");
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_gzip(in.get());
    // The entry's own name is checked for an absolute path before the
    // destination is put in front of it (the destination is absolute itself).
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_TIME);
    auto opened = open_for_reading(archive_path);
    if (!opened.ok()) return err("unpacking failed: " + opened.error_text());
    if (archive_read_open_fd(in.get(), opened.fd.get(), 65536) != ARCHIVE_OK)
        return err("unpacking failed: " + archive_text(in.get(), "the archive cannot be opened"));

    struct archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's codes grow more negative with severity, so this comparison lets warnings
        // pass and stops on failed and fatal results. The calls below use the same test.
        if (rc < ARCHIVE_WARN) return err("unpacking failed: " + archive_text(in.get(), "bad archive header"));
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        if (has_unsafe_components(name)) return err("unpacking failed: unsafe entry name " + name);
        auto type = archive_entry_filetype(entry);
        // Symbolic links, devices and the like are passed over without an error. A hard link can
        // appear as a regular file, so it is checked for separately.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) continue;
        std::string target = (base / name).string();
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return err("unpacking failed: " + archive_text(out.get(), "cannot write an entry"));
        if (type == AE_IFREG && archive_entry_size(entry) != 0) {
            const void* block;
            size_t size;
            la_int64_t offset;
            for (;;) {
                int r = archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN)
                    return err("unpacking failed: " + archive_text(in.get(), "cannot read an entry"));
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return err("unpacking failed: " + archive_text(out.get(), "cannot write an entry"));
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return err("unpacking failed: " + archive_text(out.get(), "cannot finish an entry"));
    }
    // Closing applies what was put off for folders, such as their times, so it can still fail and
    // is checked before success is reported.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return err("unpacking failed: " + archive_text(out.get(), "cannot finish the folder"));
    return {};
}

// Looks exactly one level down, as in "unpack/build/bin/ffmpeg", and returns the bin folder.
// Listing order is unspecified, so with several matches the one returned may vary.
std::optional<std::string> find_ffmpeg_bin_dir(const std::string& unpack_dir) {
    std::error_code ec;
    fs::directory_iterator it(unpack_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        fs::path bin = it->path() / "bin";
        std::error_code fec;
        if (fs::is_regular_file(bin / "ffmpeg", fec)) return bin.string();
    }
    return std::nullopt;
}

// Works by two renames, so the paths must be on one filesystem; between them nothing stands at
// install. On success the former version remains at old.
Status swap_into_place(const std::string& fresh, const std::string& install, const std::string& old) {
    std::error_code ec;
    // The status of the link itself is taken, so a dangling link also counts as installed and is
    // moved aside.
    bool had_install = fs::exists(fs::symlink_status(install, ec));
    if (had_install) {
        fs::rename(install, old, ec);
        if (ec) return err(os_error_text(ec));
    }
    fs::rename(fresh, install, ec);
    if (ec) {
        std::string text = os_error_text(ec);
        if (had_install) {
            std::error_code back;
            fs::rename(old, install, back);
        }
        return err(text);
    }
    return {};
}

void restore_previous(const std::string& install, const std::string& old) {
    std::error_code ec;
    // Without an old copy the install must stay, as deleting it would leave nothing to put back.
    if (!fs::exists(fs::symlink_status(old, ec))) return;
    fs::remove_all(install, ec);
    fs::rename(old, install, ec);
}

Status install_ytdlp_folder(const std::string& download_path, std::string_view bytes,
                            const std::string& asset_name, const std::string& unpack_dir,
                            const std::string& install_dir, const std::string& old_dir) {
    if (auto written = write_new_file(download_path, bytes); !written) return written;
    std::error_code ec;
    fs::path program = fs::path(unpack_dir) / kYtdlpProgramName;
    if (is_archive_name(asset_name)) {
        auto unpacked = unpack_archive(download_path, unpack_dir);
        if (!unpacked) return err("Could not unpack yt-dlp: " + unpacked.error());
    } else {
        if (auto made = make_new_folder(unpack_dir); !made) return made;
        if (auto copied = copy_to_new_file(download_path, program.string()); !copied) return copied;
    }
    // In an archive the program must lie at the top level; one inside a subfolder is not found.
    if (!fs::is_regular_file(program, ec))
        return err(std::string("The yt-dlp download did not contain ") + kYtdlpProgramName);
    // A copied download or an archive entry may lack the execute bits; add leaves the other bits
    // as they are.
    fs::permissions(program,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
    if (ec) return err(os_error_text(ec));
    return swap_into_place(unpack_dir, install_dir, old_dir);
}

std::string bad_install_path_error() { return "Bad yt-dlp install path"; }

// Best effort: failures to create the folder or write the file are ignored. The time recorded is
// the one passed in.
void write_update_state(const AppPaths& paths, const std::string& state_path, std::int64_t start_millis,
                        const std::string& tag) {
    std::error_code ec;
    fs::create_directories(paths.tools_dir, ec);
    Json state = Json::object();
    state["lastCheckedAt"] = start_millis;
    state["latestVersion"] = tag;
    (void)replace_file(state_path, json_dump(state, 2));
}

UpdaterRunLock::~UpdaterRunLock() {
    if (!path_.empty()) release_lock_file(path_, lock_);
}

Result<UpdaterRunLock> UpdaterRunLock::take(const std::string& tools_dir, const std::string& stem) {
    std::string path = (fs::path(tools_dir) / (stem + ".lock")).string();
    auto lock = hold_lock_file(path);
    if (!lock) return std::move(lock).take_error();
    return UpdaterRunLock(std::move(path), std::move(lock).value());
}

// First groups the entries by run, then clears the runs one at a time, so the listing is finished
// before anything is deleted. ".yt-dlp-4321-7.unpack" gives the stem ".yt-dlp-4321-7", pid 4321
// and kind "unpack". The result leaves out lock and guard files.
int remove_updater_leftovers(const std::string& tools_dir) {
    static const RE2* const pattern =
        new RE2(R"((\.(?:yt-dlp|ffmpeg)-(\d+)-\d+)\.(download|unpack|old|new|lock(?:\.guard(?:-\d+)?)?))");
    struct Run {
        long long pid = 0;
        std::vector<fs::path> entries;
        std::vector<std::string> guards;  // of its lock file
    };
    std::map<std::string, Run> runs;
    std::error_code ec;
    fs::directory_iterator it(tools_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string stem, kind;
        long long pid = 0;
        if (!RE2::FullMatch(name, *pattern, &stem, &pid, &kind)) continue;
        Run& run = runs[stem];
        run.pid = pid;
        // A plain "lock" adds no entry, yet its run now exists in the map, so a lock file on its
        // own is still claimed and released.
        if (kind.rfind("lock.", 0) == 0) {
            run.guards.push_back(it->path().string());
        } else if (kind != "lock") {
            run.entries.push_back(it->path());
        }
    }
    int removed = 0;
    // Signal 0 only tests whether a process exists, and EPERM means it does but may not be
    // signalled. This process's own pid skips the test, which would always succeed, and the lock
    // claim decides instead. The range check keeps 0, which means the caller's process group, and
    // values too large for pid_t away from kill.
    for (const auto& [stem, run] : runs) {
        // A run of another instance that is still going keeps its files.
        if (run.pid != static_cast<long long>(::getpid()) && run.pid > 0 && run.pid <= INT32_MAX &&
            (::kill(static_cast<pid_t>(run.pid), 0) == 0 || errno == EPERM))
            continue;
        // So does one of an instance whose process this one cannot see.
        const std::string lock_path = (fs::path(tools_dir) / (stem + ".lock")).string();
        auto claim = claim_lock_file(lock_path);
        if (!claim) continue;
        for (const auto& p : run.entries) {
            std::error_code rec;
            // On failure remove_all returns the largest uintmax_t, which also passes the test
            // against zero, so rec must be checked.
            if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
        }
        // A guard its killed run held while it changed the lock file's name.
        for (const std::string& guard : run.guards) {
            if (auto held = claim_work_file(guard)) release_lock_file(guard, *held);
        }
        release_lock_file(lock_path, *claim);
    }
    return removed;
}

}  // namespace nb
