#pragma once
// Which samples of a sound a rewrite keeps: the range chosen on the list and
// the waveform is a range of decoded samples (sound_clock.h), and a rewrite
// hands its encoder exactly those, counted by the one decode
// (sound_decoder.h) on the clock it hands them out at. Nothing is left to a
// tool's own count of a file: a stream whose rate or layout changes, or a
// stretch that does not decode, would make that count start again or run
// ahead, and the cut would fall on other samples.
#include <cstdint>
#include <optional>

namespace nb {

// An AAC encoder delays its audio by at least one frame's overlap; ffmpeg's
// own by exactly this many samples at the rate it encodes at.
inline constexpr std::int64_t kAacFrameDelay = 1024;

// The samples kept, on the clock of the audio handed out: from `first` up to
// `end` (exclusive), or to the end of what decodes, after `silence` sample
// frames of silence, the part of the range before the track starts.
struct KeptSamples {
    std::int64_t first = 0;
    std::optional<std::int64_t> end;
    std::int64_t silence = 0;

    bool holds(std::int64_t sample) const { return sample >= first && (!end || sample < *end); }
};

// The samples from `start` to `end` seconds (none: to the end) of audio
// handed out at `rate`, leaving out the first `left_out` whatever the start.
// The seconds are the sound's, counted from the first sample of its listed
// track; the track's own first sample lies `lead` seconds after that one
// (before it, where negative), so every track of a file is cut on the same
// seconds of it, and a track that starts later keeps its place: as much
// silence before it as the range holds before it starts.
KeptSamples kept_samples(int rate, double start, std::optional<double> end, std::int64_t left_out = 0,
                         double lead = 0);

// Of a raw stream whose container cannot state its encoder's delay (ADTS),
// so that every decoder plays the delay as audio: how many samples at the
// start of its audio handed out at `output_rate` a rewrite leaves out, as
// its new encoder puts its own delay (kAacFrameDelay at that rate) there
// again. `priming`: the delay's samples at the stream's own `rate`. Never
// more than the old delay: where the new one is longer (a source above the
// rate written), the sound starts that much later rather than losing audio.
std::int64_t unstated_delay_left_out(std::int64_t priming, int rate, int output_rate);

}  // namespace nb
