#pragma once
// What a rewrite hands ffmpeg: not the sound's file, but every audio track
// of it decoded by the one decode of this program (sound_decoder.h), as raw
// samples through a pipe of its own, cut at the samples the program counted
// (sound_cut.h). ffmpeg only encodes, so the samples the new file holds are
// the very ones the list, the waveform and the player count: the same track
// chosen, the same damaged packets passed over, the same resampler where a
// stream changes its rate or layout. The sound's file is also handed over,
// for its tags, chapters and (in an MP3) cover picture alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/result.h"
#include "core/rewrite/encoding.h"
#include "core/sound_time/sound_clock.h"
#include "core/sound_time/sound_cut.h"
#include "core/sound_time/sound_decoder.h"
#include "core/tools.h"

namespace nb::rewrite {

// One audio track of the sound's file, decoded and handed out at one rate,
// one layout and one sample format for the whole track.
struct FedTrack {
    SoundDecoder decoder;
    int stream = -1;       // its index in the file
    SoundClock clock;      // the track's own clock: its first decoded frame's rate
    int rate = 0;          // the rate it is handed out at
    std::string layout;    // its channel layout, as ffmpeg reads one
    std::string raw_format;  // ffmpeg's name of the raw sample format handed out
    std::size_t frame_bytes = 0;
    // Where its first sample lies after the listed track's first, in seconds
    // of the file's clock (before it, where negative).
    double lead = 0;
    // The first run of converted audio, decoded before ffmpeg starts so that
    // its shape can be told to ffmpeg.
    std::vector<std::uint8_t> first_run;
    std::int64_t first_at = 0;
    KeptSamples keep;        // set by keep_range before ffmpeg runs
    std::int64_t handed = 0;  // sample frames ffmpeg was handed, silence before it included
    Status read;              // a read of the file that failed while it was handed over

    double seconds_handed() const { return rate > 0 ? static_cast<double>(handed) / rate : 0.0; }
};

// The audio tracks of the sound's file, the listed one first.
struct FedTracks {
    std::vector<FedTrack> tracks;
    std::string folder;  // the sound's, named where a read of its file failed
    FedTrack& listed() { return tracks.front(); }
};

// Opens every audio track of the regular file open as `file` (named `path`)
// for `enc`: the listed track (the one the list, the waveform and the player
// read), then the others in the file's order, each handed out at `rate`
// (0: the track's own clock) in the sample format that holds its decoded
// samples without loss, and placed against the listed one on the file's
// clock. Fails in words, to end with the reason the sound was left as it
// was: a read of the file failed (as file_read_refusal tells it, with its
// status), nothing of the file decodes, a track of it does not, or the file
// holds more audio tracks than the file type `enc` writes can hold. `file`
// stays open and is not moved.
Result<FedTracks> open_fed_tracks(const Fd& file, const std::string& path, const AudioEncoding& enc, int rate);

// Sets what each track hands over: the seconds from `start` to `end` (none:
// to the end of what decodes) of the sound, counted from the listed track's
// first sample, each track cut on the same seconds of the file and a track
// that starts later kept in its place (kept_samples). Where `enc` writes a
// raw stream that cannot state its encoder's delay, that delay of the
// sound's own (`unstated_priming`, at the stream's rate) is left out, as the
// new encoder puts its own there again.
void keep_range(FedTracks& fed, const AudioEncoding& enc, std::int64_t unstated_priming, double start,
                std::optional<double> end);

// The first track, in words, that starts before the listed one (by more
// than a rewrite's rounding): a levelling, which keeps the sound from its
// listed track's first sample, would lose that track's start. None where
// every track starts with the listed one or after it.
std::optional<std::string> track_starting_before_the_listed(const FedTracks& fed);

// Runs ffmpeg on the tracks: each track as raw samples from a pipe, then the
// sound's file (`source`) for its tags alone, then `output_args` (filters,
// codec, muxer, output). Each track is decoded and handed over on a thread
// of its own, as ffmpeg reads it, and only its samples `keep` holds; the
// listed one comes first and is marked as the listed one (the default
// track, and kListedTrackTag), so that it stays the listed one in the new
// file. A run stopped at `timeout` is told as run_process_captured tells
// it; a read of the sound's file that failed while a track was handed over
// fails the run as file_read_refusal tells it (with its status), as does a
// thread that could not be started, in words, before ffmpeg is.
Result<ToolOutput> run_ffmpeg_on_tracks(const std::string& program, FedTracks& fed, const ToolInput& source,
                                        const AudioEncoding& enc, const std::vector<std::string>& output_args,
                                        std::vector<int> pass_fds, std::chrono::milliseconds timeout);

}  // namespace nb::rewrite
