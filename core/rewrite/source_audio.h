#pragma once
// What a rewrite reads of the sound's file's container before it decodes
// it: where the container makes its decoded audio other than the audio it
// holds.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace nb::rewrite {

struct SourceAudio {
    // Samples at the start of the decoded audio, at the stream's own rate,
    // that are an encoder's delay its container cannot state, so that every decoder plays them: a raw
    // ADTS stream's. A rewrite leaves them out, as the encoder puts its own
    // delay there again.
    std::int64_t unstated_priming = 0;
    // Seconds of audio the container's packets hold by its own count of
    // them, where that is far more than its timing lets decode (an MP4
    // whose time scale was damaged hides all but a few of its frames behind
    // its edit list): the audio a rewrite would lose.
    std::optional<double> hidden_by_timing;
};

// `decoded`: the sound's length as just measured (sound_length). Fails
// where a read of the file failed (read_failure).
Result<SourceAudio> read_source_audio(const std::string& path, std::optional<double> decoded);

// Why a file whose timing hides audio is not rewritten, in words.
std::string hidden_audio_text(double decoded, double held);

}  // namespace nb::rewrite
