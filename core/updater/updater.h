#pragma once
// The tools updater: once per start, on a thread of its own, installs yt-dlp
// when missing or (at most once a day) updates it from the release feed, then
// installs ffmpeg when ffmpeg or ffprobe cannot be found. Every download is
// checked against its published SHA-256 digest before it is unpacked or run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "base/result.h"
#include "core/updater/https_client.h"

namespace nb {

inline constexpr std::int64_t kUpdateCheckIntervalMs = 86400000;
inline constexpr std::uint64_t kYtdlpHttpTimeoutSecs = 120;
inline constexpr std::uint64_t kFfmpegHttpTimeoutSecs = 1800;

// Shows an error message box (title, text) and returns when it is closed.
using ErrorMessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;

struct UpdaterOptions {
    ErrorMessageBoxFn show_error_message_box;  // empty: the report goes to standard error only
    EnvLookup env = process_env;
    std::function<std::int64_t()> now;  // empty: now_millis
};

struct UpdaterReport {
    Result<std::string> ytdlp = std::string();   // outcome word or error text
    Result<std::string> ffmpeg = std::string();
    std::vector<std::string> missing;            // tools still missing at the end
};

// The yt-dlp branch: "recently-checked", "current" or "updated", or an error.
Result<std::string> update_ytdlp(const AppPaths& paths, const UpdaterOptions& options);

// The ffmpeg branch: "present" or "installed", or an error.
Result<std::string> install_ffmpeg_if_missing(const AppPaths& paths, const UpdaterOptions& options);

// The text of the "Missing Dependencies" box for the missing tools, in order.
std::string missing_dependencies_text(const std::vector<std::string>& missing);

// One whole run: leftovers of an interrupted run removed, both branches, their
// lines on standard output and standard error, and the message box when a
// tool is still missing.
UpdaterReport run_tools_updater_with(const AppPaths& paths, const UpdaterOptions& options);

// The thread body started once per start of the program.
void run_tools_updater(AppPaths paths, ErrorMessageBoxFn show_error_message_box);

}  // namespace nb
