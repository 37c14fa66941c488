#pragma once
// What an ffmpeg run of a rewrite left, told in one short line a user can
// read: the new file's measured duration, or why it cannot replace the
// sound. ffmpeg ends with code 0 when it cannot write its output (a full
// disk leaves an empty file), so the new file is judged by what it holds,
// and ffmpeg's banner and command line (thousands of characters that say
// nothing to a user) never reach a reply.
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/tools.h"

namespace nb::rewrite {

// How a rewrite's new file is measured: by ffprobe, or in this process with
// ffprobe asked only about a file the libraries cannot open. Levelling a
// library starts one ffmpeg per sound; an ffprobe per sound beside it would
// cost about half as much again.
enum class Measure { Ffprobe, HereFirst };

// ffmpeg must not have reported a failed write, and the file must probe as
// audio. Gives its measured duration, or why it cannot replace the sound.
Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp,
                               Measure measure = Measure::Ffprobe);

// Whether a rewrite's new file, `written` seconds long, keeps the
// `expected` seconds of audio it was made from, but for what an encoder
// pads or drops at the ends. A file damaged past some point decodes to less
// than its length, though the rest of its audio is still in it: a rewrite of
// what decodes would lose the rest for good, so it never replaces the sound.
// `part`: whether `expected` is a part of the sound chosen to keep (a
// trim's), else its whole length.
Status check_length(double written, double expected, bool part = false);

// Why a failed ffmpeg run failed: ffmpeg's last word on standard error that
// says why, past its statistics and summaries. The input ffmpeg was handed
// by descriptor is called by the sound's file name `name`; with no name
// (the sound is named beside the reason), a failure to read it is said in
// words without the name.
std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input = {}, const std::string& name = {});

// The new file's duration, or why it cannot replace the sound (the runner's
// own text when ffmpeg could not start or ran too long).
Result<double> rewrite_outcome(const std::string& tools_dir, const Result<ToolOutput>& run, const std::string& temp,
                               const ToolInput& input, const std::string& name);

}  // namespace nb::rewrite
