#pragma once
// Duration and waveform of a media file read in this process with the FFmpeg
// libraries, giving what ffprobe and ffmpeg give for the same file without
// starting either: the format duration as ffprobe prints it, and the peaks
// of the 8 kHz 16-bit decode folded as the samples arrive, so that no
// decoded audio is ever held whole. Shares no state; any number of calls
// may run at once.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nb {

struct MediaMeasures {
    // False when the file could not be opened as media; nothing else is set.
    bool opened = false;
    // The container's duration in seconds written with six decimals and read
    // back, as ffprobe prints it; 0 when the container states none. Where it
    // states far more than all the audio that decodes (a damaged header), the
    // decoded length instead.
    double duration = 0;
    // The 200 waveform values; none when no audio track decodes.
    std::optional<std::vector<double>> peaks;
};

// Whether a stated length is one that no decode bears out: far beyond all
// the audio the file holds (a damaged header can state days for a second).
// A smaller difference stays the container's, as ffprobe gives it and as
// the rewrites measure a sound by.
bool far_beyond_the_decode(double stated, double decoded);

MediaMeasures measure_media(const std::string& path);

// The length of a file's audio: measure_media's duration, read without
// decoding, where the container states it; the decoded length where it
// states none or only a guess from the bit rate (a raw ADTS stream). None
// when the file cannot be opened as media.
std::optional<double> media_duration(const std::string& path);

// The waveform read in-process, or by waveform_peaks of the tools folder
// when the file's audio cannot be read here; none for a header that states
// what no audio has (check_stated_audio).
Result<std::vector<double>> analysed_waveform(const std::string& tools_dir, const std::string& path);

// The waveform's bucket peaks folded frame by frame for a few bucket sizes at
// once, as the final frame count is known only at the end. Each frame counts
// with its largest magnitude over the channels.
class PeakFold {
public:
    explicit PeakFold(const std::vector<std::size_t>& block_sizes);
    // `magnitudes` of `n` frames, each 0..32768.
    void add(const int* magnitudes, std::size_t n);
    std::size_t frames() const { return frames_; }
    // The 200 values for the frames seen so far, when the bucket size that
    // their count gives is one of those folded.
    std::optional<std::vector<double>> peaks() const;

private:
    struct Track {
        std::size_t block = 1;
        std::size_t bucket = 0;
        std::size_t filled = 0;
        std::vector<int> peak;
    };
    std::vector<Track> tracks_;
    std::size_t frames_ = 0;
};

// The bucket sizes worth folding for a decode expected to give about
// `expected_frames` frames.
std::vector<std::size_t> likely_block_sizes(double expected_frames);

}  // namespace nb
