#pragma once
// The link half of a Link Converter job: yt-dlp downloads a TikTok,
// Instagram or YouTube link as MP3 audio or as MP4 video with a capped
// picture height, its progress shows on the job, failures that are likely to
// pass are tried again, and the result is moved under a reserved name beside
// its sidecar into the downloads folder.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.h"
#include "base/result.h"

namespace nb {

// Printed by yt-dlp, followed by the title, on a line of its own before it
// downloads.
inline constexpr std::string_view kTitleMarker = "__NIMBREL_TITLE__";

// How the download waits between attempts; tests pass one that only records.
using DownloadWait = std::function<void(std::chrono::seconds)>;
void sleep_between_downloads(std::chrono::seconds wait);

// The command line of one attempt without the pause group: base options,
// sign-in options, title print and output, audio or video selection, and
// the link last (after "--").
std::vector<std::string> ytdlp_download_args(const ConvertTask& task, const std::string& output_template,
                                             const std::string& output_ext);

// "bestvideo<h>[ext=mp4]+bestaudio[ext=m4a]/best<h>[ext=mp4]/best<h>/best" with
// <h> = "[height<=N]", or nothing for "best".
std::string ytdlp_video_format(const std::string& video_quality);

// True for failures worth another run, and for those no run will cure.
bool is_retryable_download_error(std::string_view text);
bool is_blocked_download_error(std::string_view text);

// Applies one chunk of yt-dlp's output (either stream) to the job: download
// percentages move progress from 5 to 89, post-processing lines switch to
// "converting" at 90 or more.
void ytdlp_progress_line(CoreState& core, const std::string& job_id, std::string_view chunk);

// Catches the title line from standard output as it arrives, however the
// stream is cut into chunks, keeping only what might be that line.
class TitleCatcher {
public:
    void feed(std::string_view chunk);
    // Call once the stream has ended: a last line without a line break counts.
    void finish();
    // The text after the marker on the first marked line, or none.
    const std::optional<std::string>& title() const { return title_; }

private:
    void take_line(std::string_view line);
    std::string partial_;
    bool skipping_ = false;  // inside a long line that cannot be the title line
    std::optional<std::string> title_;
};

// The picked file among the names yt-dlp left: "output.*" names of at least
// 7 bytes that are no ".part" files, in byte order, the first with the wanted
// extension, else the first of all.
std::optional<std::string> pick_download_output(std::vector<std::string> names, const std::string& output_ext);

// Downloads the task's link into `temp_dir` and, on success, moves the
// result under a reserved name into the downloads folder, writes its sidecar,
// removes `temp_dir` and sets the job "done". A reserved path is put into `reserved` as soon as
// it exists, for the caller to release. Answers the raw failure text.
Status download_with_ytdlp(const std::string& temp_dir, const CoreHandle& core, const ConvertTask& task,
                           const std::string& output_template, const std::string& output_ext,
                           std::optional<std::string>& reserved, const DownloadWait& wait = sleep_between_downloads);

}  // namespace nb
