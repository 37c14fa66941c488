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

// ffmpeg must not have reported a failed write (a full disk is told as
// file_change_refusal tells it, with its status), and the file must hold
// audio. Gives the new file's length (sound_length; ffprobe's word for a
// file the libraries here cannot open), or why it cannot replace the sound.
Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp);

// Whether a rewrite's new file, `written` seconds long, keeps the
// `expected` seconds of audio that the sound's file decodes to, but for what
// an encoder pads or drops at the ends (length_slack). Where ffmpeg stopped
// short of that, the audio past where it stopped still decodes from the
// sound's file and would be lost with it, so the new file never replaces
// it. `part`: whether `expected` is a part of the sound chosen to keep (a
// trim's), else its whole length.
Status check_length(double written, double expected, bool part = false);

// Why a failed ffmpeg run failed: ffmpeg's last word on standard error that
// says why, past its statistics and summaries, told the same for a trim and
// a levelling. The input ffmpeg was handed by descriptor is called the
// sound's file and any other descriptor the new file; a failure to read,
// decode or write is said in the program's words, and a full disk as every
// full disk is (file_change_refusal, naming the folder of `temp`, the new
// file written). ffmpeg's statistics and its raw lines on the streams it
// reads are never the reason.
std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input = {}, const std::string& temp = {});

// The new file's length, or why it cannot replace the sound (the runner's
// own text when ffmpeg could not start or ran too long; a full disk with
// its status).
Result<double> rewrite_outcome(const std::string& tools_dir, const Result<ToolOutput>& run, const std::string& temp,
                               const ToolInput& input);

}  // namespace nb::rewrite
