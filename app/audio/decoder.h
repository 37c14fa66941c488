#pragma once
// A streaming decoder over one audio file, the player's view of the one
// decode of a sound (core/sound_time/sound_decoder.h): the container is read
// as the samples are asked for, never whole. Every format that the FFmpeg
// libraries know is accepted (MP3, AAC and M4A, FLAC and WAV among them);
// the output is always interleaved float stereo at the mixer's rate.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace nb::audio {

inline constexpr int kMixRate = 48000;
inline constexpr int kMixChannels = 2;

class Decoder {
public:
    // Opens the file and prepares its best audio track with a supported
    // codec. The format is chosen as the measures choose it, by the file's
    // content with its name counted in (format_chosen_by_name), so that the
    // player reads what the listing read. Errors: "Could not open <path>:
    // <system text>" when the file cannot be opened, "Could not decode
    // <path>: <reason>" otherwise.
    static Result<std::unique_ptr<Decoder>> open(const std::string& path);

    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The length that the container states, in seconds. None when it states
    // none; a length guessed from the bit rate and the file size counts as
    // none too, as it can be far off. Only what the file says of itself: a
    // damaged file states more than decodes, and the sound's length is what
    // decodes (SoundClock).
    std::optional<double> total_duration() const;

    // A run of frames read: how many, and where the first lies on the
    // sound's time axis (SoundClock), in frames at kMixRate from its first
    // sample. With no frames, `at` is where the sound ends.
    struct Decoded {
        std::size_t frames = 0;
        std::int64_t at = 0;
    };

    // Decodes up to `frames` frames into `out` (frames × kMixChannels floats);
    // none at the end of the track, at a read of the file that failed
    // (failure()), or when `give_up` holds (checked between packets, so that
    // a long decode to a seek's target can be left). The frames of one read
    // follow each other without a gap: a sound's time counts what decodes,
    // so packets that do not decode are skipped, however many in a row, and
    // take no time. The track ends at the end of the file, never at a read
    // that failed.
    Decoded read(float* out, std::size_t frames, const std::function<bool()>& give_up = {});

    // Why the last read handed out no frames short of the track's end: a
    // read of the file that failed, "Could not decode <path>: the file could
    // not be read (<the system's text>)"; none at the end, or when given up.
    // A seek reads the file anew.
    std::optional<std::string> failure() const;

    // Moves to `seconds` of the sound's time: the next read starts at the
    // sample that many seconds of decoded audio from the first, or at the
    // end when the sound is shorter. A file's timestamps are not counted on
    // (where a stretch did not decode they run ahead of the audio): the
    // container jumps to the place the sound's decode noted last before the
    // target (SeekIndex), which a scan of the sound notes while it plays,
    // and the decode goes on from there to the target; where nothing is
    // noted yet it goes on from where it stands, or from the top.
    Status seek(double seconds);

    struct Impl;

private:
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nb::audio
