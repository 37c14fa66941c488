/*
 * Runs one pass of keeping yt-dlp and ffmpeg present in the tools folder: clear leftovers, handle
 * yt-dlp, handle ffmpeg, then report what still cannot be found. Both branches go the same way:
 * download into memory, compare the SHA-256 with the published list, and only then take a run
 * lock, write temporary entries and swap the finished folder in. The yt-dlp branch also reads and
 * writes a state file that limits checks, and runs the new program before giving up the previous
 * install. Failures come back as error Results, and neither branch stops the other.
 */
#include "core/updater/updater.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "core/converter/ytdlp_options.h"
#include "base/json_util.h"
#include "core/tools.h"
#include "core/updater/feed.h"
#include "core/updater/install.h"

namespace fs = std::filesystem;

namespace nb {

namespace {

std::int64_t current_time(const UpdaterOptions& options) { return options.now ? options.now() : now_millis(); }

// The process id and the time in milliseconds, as in "1234-1700000000000", form the part of the
// temporary names that remove_updater_leftovers later reads to tell whose they are.
std::string run_tag(std::int64_t millis) { return std::to_string(::getpid()) + "-" + std::to_string(millis); }

std::string in_tools(const AppPaths& paths, const std::string& name) {
    return (fs::path(paths.tools_dir) / name).string();
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A missing or unreadable state counts as empty, so the caller simply checks the feed again. Valid
// JSON that is not an object is returned as it is, and checked_recently turns it down.
Json read_state(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return Json::object();
    auto parsed = json_parse(*text);
    return parsed ? *parsed : Json::object();
}

// Whether the state's "lastCheckedAt" lies less than a day before `start`
// (or after it).
bool checked_recently(const Json& state, std::int64_t start) {
    if (!state.is_object()) return false;
    auto it = state.find("lastCheckedAt");
    if (it == state.end() || !it->is_number_integer()) return false;
    std::int64_t last = 0;
    // The JSON library keeps non-negative parsed integers as unsigned, so this is the usual
    // branch; a value above INT64_MAX would turn negative in the cast and is treated as no check
    // at all.
    if (it->is_number_unsigned()) {
        std::uint64_t u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
        last = static_cast<std::int64_t>(u);
    } else {
        last = it->get<std::int64_t>();
    }
    // Subtracting as unsigned avoids signed overflow for extreme values in the file. With a last
    // check 86399999 ms ago the result is still recent; at 86400000 ms the check is due.
    auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(last));
    return diff <= kUpdateCheckIntervalMs - 1;
}

Result<Json> parse_release(const std::string& body) {
    if (json_text_too_deep(body)) return err("The release details are nested too deeply");
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        return err(e.what());
    }
}

// Picks what is kept from the bin folder: the two programs and shared libraries. For
// "libavcodec.so.61" the first ".so" is followed by a dot, so it passes; "ffmpeg.sock" goes on
// with "c" and does not.
bool is_ffmpeg_build_file(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "ffmpeg" || lower == "ffprobe") return true;
    auto so = lower.find(".so");
    return so != std::string::npos && (so + 3 == lower.size() || lower[so + 3] == '.');
}

}  // namespace

Result<std::string> update_ytdlp(const AppPaths& paths, const UpdaterOptions& options) {
    const std::string program = ytdlp_onedir_path(paths.tools_dir);
    std::error_code ec;
    const bool missing = !fs::exists(program, ec);
    const std::string state_path = in_tools(paths, kUpdateStateFileName);
    const Json state = read_state(state_path);
    const std::int64_t start = current_time(options);

    // A missing program skips the daily limit, so a failed first install is tried again on the
    // next run.
    if (!missing && checked_recently(state, start)) return std::string("recently-checked");

    const ReleaseFeed feed = release_feed(options.env);
    const HttpAgent agent = http_agent(kYtdlpHttpTimeoutSecs, options.env);
    auto body = http_get_bytes(agent, release_document_url(feed));
    if (!body) return std::move(body).take_error();
    auto release = parse_release(*body);
    if (!release) return std::move(release).take_error();
    auto tag_it = release->is_object() ? release->find("tag_name") : release->end();
    if (!release->is_object() || tag_it == release->end() || !tag_it->is_string())
        return err("GitHub returned an invalid yt-dlp release response");
    const std::string tag = tag_it->get<std::string>();
    auto newest = ytdlp_version_number(tag);
    if (!newest) return err("Could not parse yt-dlp release " + tag);

    const std::string single_file = in_tools(paths, kYtdlpProgramName);
    auto installed = installed_ytdlp_version(program);
    if (installed && *installed >= *newest) {
        remove_quietly(single_file);
        // The state is written only here and after a verified install, so a run that fails earlier
        // leaves the old time and the next one tries again.
        write_update_state(paths, state_path, start, tag);
        return std::string("current");
    }

    auto archive_url = release_asset_url(*release, feed.ytdlp_asset);
    if (!archive_url) return std::move(archive_url).take_error();
    auto archive = http_get_bytes(agent, *archive_url);
    if (!archive) return std::move(archive).take_error();
    auto sums_url = release_asset_url(*release, feed.ytdlp_sums_asset);
    if (!sums_url) return std::move(sums_url).take_error();
    auto sums = http_get_bytes(agent, *sums_url);
    if (!sums) return std::move(sums).take_error();

    // The digest is looked up by asset name, and both downloads are still only in memory here: a
    // mismatch leaves the tools folder untouched.
    auto listed = sha256sums_lookup(*sums, feed.ytdlp_asset);
    if (!listed) return err("Checksum for " + feed.ytdlp_asset + " was not found");
    if (sha256_hex(*archive) != *listed)
        return err("Downloaded yt-dlp checksum did not match the official release checksum");

    fs::create_directories(paths.tools_dir, ec);
    if (ec) return err(os_error_text(ec));

    const std::string tag_text = run_tag(start);
    // Held while this run's entries exist, so that no start-up takes them for leftovers.
    auto run_lock = UpdaterRunLock::take(paths.tools_dir, ".yt-dlp-" + tag_text);
    if (!run_lock) return std::move(run_lock).take_error();
    const std::string download_path = in_tools(paths, ".yt-dlp-" + tag_text + ".download");
    const std::string unpack_dir = in_tools(paths, ".yt-dlp-" + tag_text + ".unpack");
    const std::string install_dir = fs::path(program).parent_path().string();
    if (install_dir.empty()) return err(bad_install_path_error());
    const std::string old_dir = in_tools(paths, ".yt-dlp-" + tag_text + ".old");

    auto installed_now =
        install_ytdlp_folder(download_path, *archive, feed.ytdlp_asset, unpack_dir, install_dir, old_dir);
    remove_quietly(download_path);
    remove_quietly(unpack_dir);
    if (!installed_now) return std::move(installed_now).take_error();

    // The swap alone proves nothing, so the new program is run: it must report at least the
    // release's number, 20250115 for a tag "2025.01.15". Until then old_dir is kept, since
    // restore_previous needs it.
    auto verified = installed_ytdlp_version(program);
    if (!verified || *verified < *newest) {
        // A previous install that ran is better than a new one that does not.
        restore_previous(install_dir, old_dir);
        remove_quietly(old_dir);
        return err("yt-dlp was downloaded but could not be verified after installation");
    }
    remove_quietly(old_dir);
    remove_quietly(single_file);
    write_update_state(paths, state_path, start, tag);
    return std::string("updated");
}

Result<std::string> install_ffmpeg_if_missing(const AppPaths& paths, const UpdaterOptions& options) {
    // Both programs must be found; with one missing the whole build is fetched again, and no state
    // file limits how often.
    if (command_exists("ffmpeg", paths.tools_dir) && command_exists("ffprobe", paths.tools_dir))
        return std::string("present");

    const ReleaseFeed feed = release_feed(options.env);
    const HttpAgent agent = http_agent(kFfmpegHttpTimeoutSecs, options.env);
    auto archive = http_get_bytes(agent, ffmpeg_archive_url(feed));
    if (!archive) return std::move(archive).take_error();
    auto sums = http_get_bytes(agent, ffmpeg_sums_url(feed));
    if (!sums) return std::move(sums).take_error();
    auto listed = sha256sums_lookup(*sums, feed.ffmpeg_asset);
    if (!listed) return err("Checksum for the ffmpeg download was not found");
    if (sha256_hex(*archive) != *listed)
        return err("Downloaded ffmpeg checksum did not match the official release checksum");

    std::error_code ec;
    fs::create_directories(paths.tools_dir, ec);
    if (ec) return err(os_error_text(ec));

    const std::string tag_text = run_tag(current_time(options));
    auto run_lock = UpdaterRunLock::take(paths.tools_dir, ".ffmpeg-" + tag_text);
    if (!run_lock) return std::move(run_lock).take_error();
    const std::string download_path = in_tools(paths, ".ffmpeg-" + tag_text + ".download");
    const std::string unpack_dir = in_tools(paths, ".ffmpeg-" + tag_text + ".unpack");
    const std::string new_dir = in_tools(paths, ".ffmpeg-" + tag_text + ".new");
    const std::string old_dir = in_tools(paths, ".ffmpeg-" + tag_text + ".old");
    const std::string dest = in_tools(paths, kFfmpegFolderName);

    // A lambda, so that every early return still reaches the clean-up below it.
    auto install = [&]() -> Status {
        if (auto written = write_new_file(download_path, *archive); !written) return written;
        if (auto unpacked = unpack_archive(download_path, unpack_dir); !unpacked)
            return err("Could not unpack ffmpeg: " + unpacked.error());
        if (!fs::is_directory(unpack_dir, ec)) return err(os_error_text(ec));
        auto bin = find_ffmpeg_bin_dir(unpack_dir);
        if (!bin) return err("The ffmpeg download did not contain ffmpeg");
        // The wanted files are gathered in a folder of their own first, so the swap moves a
        // finished folder and a copy that fails halfway never touches the installed one.
        if (auto made = make_new_folder(new_dir); !made) return made;
        fs::directory_iterator it(*bin, ec), end;
        if (ec) return err(os_error_text(ec));
        for (; it != end; it.increment(ec)) {
            if (ec) return err(os_error_text(ec));
            // Its own error code: an entry whose type cannot be read is skipped, without leaving
            // an error in the one that steers the loop.
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec)) continue;
            std::string name = it->path().filename().string();
            if (!is_ffmpeg_build_file(name)) continue;
            auto copied = copy_to_new_file(it->path().string(), (fs::path(new_dir) / name).string());
            if (!copied) return copied;
        }
        if (auto swapped = swap_into_place(new_dir, dest, old_dir); !swapped) return swapped;
        // No trial run follows here as it does for yt-dlp, so the previous folder goes as soon as
        // the swap has succeeded.
        remove_quietly(old_dir);
        return {};
    };
    Status done = install();
    remove_quietly(download_path);
    remove_quietly(unpack_dir);
    remove_quietly(new_dir);
    if (!done) return std::move(done).take_error();
    return std::string("installed");
}

std::string missing_dependencies_text(const std::vector<std::string>& missing) {
    std::string lines;
    // The line break goes before each name but the first, so the list ends without one; the three
    // escaped bytes are the UTF-8 bullet.
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i) lines += "\n";
        lines += "  \xE2\x80\xA2 " + missing[i];
    }
    return "Nimbrel couldn't download:\n\n" + lines +
           "\n\nCheck your internet connection and relaunch Nimbrel to try again.";
}

UpdaterReport run_tools_updater_with(const AppPaths& paths, const UpdaterOptions& options) {
    remove_updater_leftovers(paths.tools_dir);
    UpdaterReport report;

    report.ytdlp = update_ytdlp(paths, options);
    if (!report.ytdlp) std::cerr << "yt-dlp update skipped: " << report.ytdlp.error() << std::endl;
    else if (*report.ytdlp == "updated") std::cout << "yt-dlp updated" << std::endl;

    report.ffmpeg = install_ffmpeg_if_missing(paths, options);
    if (!report.ffmpeg) std::cerr << "ffmpeg install failed: " << report.ffmpeg.error() << std::endl;
    else if (*report.ffmpeg == "installed") std::cout << "ffmpeg installed" << std::endl;

    // Looks at what can be found now, not at the outcomes above: a failed update with an older
    // yt-dlp still in place is not reported as missing.
    for (const char* tool : {"yt-dlp", "ffmpeg"}) {
        if (!command_exists(tool, paths.tools_dir)) report.missing.push_back(tool);
    }
    if (!report.missing.empty()) {
        std::string text = missing_dependencies_text(report.missing);
        if (options.show_error_message_box) options.show_error_message_box("Missing Dependencies", text);
        else std::cerr << "Missing Dependencies: " << text << std::endl;
    }
    return report;
}

void run_tools_updater(AppPaths paths, ErrorMessageBoxFn show_error_message_box) {
    UpdaterOptions options;
    options.show_error_message_box = std::move(show_error_message_box);
    (void)run_tools_updater_with(paths, options);
}

}  // namespace nb
