#pragma once
// A streaming decoder over one audio file: the container is read through an
// 8 KiB buffer as the samples are asked for, never whole. Every format that
// the FFmpeg libraries know is accepted (MP3, AAC and M4A, FLAC and WAV among
// them); the output is always interleaved float stereo at the mixer's rate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace nb::audio {

inline constexpr int kMixRate = 48000;
inline constexpr int kMixChannels = 2;

class Decoder {
public:
    // Opens the file and prepares its first audio track with a supported
    // codec. Errors: "Could not open <path>: <system text>" when the file
    // cannot be opened, "Could not decode <path>: <reason>" otherwise.
    static Result<std::unique_ptr<Decoder>> open(const std::string& path);

    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The length that the container states, in seconds. None when it states
    // none; a length guessed from the bit rate and the file size counts as
    // none too, as it can be far off.
    std::optional<double> total_duration() const;

    // A run of frames read, one after the other in the file's time: how many,
    // and where the first lies, in frames at kMixRate from the track's start.
    struct Decoded {
        std::size_t frames = 0;
        std::int64_t at = 0;
    };

    // Decodes up to `frames` frames into `out` (frames × kMixChannels floats);
    // none only at the end of the track. Packets that do not decode are
    // skipped, however many in a row, and the file's time moves on past what
    // they held: a read ends where it does, and the next starts after it. The
    // track ends at the end of the file, at a read error, and where the codec
    // fails a few hundred times with no new packet read between.
    Decoded read(float* out, std::size_t frames);

    // Moves to `seconds` from the start of the track; the next read starts
    // there (to the sample, as far as the container's timestamps allow).
    Status seek(double seconds);

    struct Impl;

private:
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nb::audio
