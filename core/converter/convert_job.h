#pragma once
// One Link Converter job as a worker runs it: a link goes to the yt-dlp
// download, a local audio or video file is converted here with ffmpeg into
// WAV (48 kHz, 24-bit PCM), MP3 or M4A. Either way the result lands in the
// downloads folder under a reserved name beside its sidecar, and a failure
// ends as one readable text on the job.
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.h"

namespace nb {

// The job's scratch folder: "<downloads>/.nimbrel-convert-<id>".
std::string convert_temp_folder(const std::string& downloads_dir, const std::string& job_id);

// The last component of a path as text ("" when it has none, as for "/" or
// a path ending in "..").
std::string source_file_name(const std::string& path);

// The ffmpeg arguments of a file conversion, in their fixed order.
std::vector<std::string> ffmpeg_codec_args(const std::string& format, const std::string& bitrate);
std::vector<std::string> ffmpeg_convert_args(const std::string& source, const std::string& format,
                                             const std::string& bitrate, const std::string& output);

// What the user is told when ffmpeg failed, from its trimmed standard error.
std::string ffmpeg_failure_text(std::string_view trimmed_stderr);

// Applies one chunk of ffmpeg's "-progress" output to the job: the last
// "out_time_us=" of the chunk against the source's duration moves progress
// from 5 towards 95 and the message to "Converting to <FORMAT>... <n>%".
// Nothing happens without a known duration or a figure.
void ffmpeg_progress_line(CoreState& core, const std::string& job_id, const std::string& upper_format,
                          double duration, std::string_view chunk);

// Finishes a failure text (escape codes out, trimmed, last 4,000 units,
// explanation or TikTok notice in front) and records it: status "error",
// error and message; progress stays.
void record_convert_failure(CoreState& core, const std::string& job_id, std::string_view failure,
                            const std::string& browser);

}  // namespace nb
