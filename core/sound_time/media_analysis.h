#pragma once
// Length and waveform of a media file read in this process with the FFmpeg
// libraries, without starting ffprobe or ffmpeg: the length its audio
// decodes to, and the peaks that ffmpeg's 8 kHz 16-bit decode gives, folded
// as the samples arrive, so that no decoded audio is ever held whole. Shares
// no state; any number of calls may run at once.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nb {

struct MediaMeasures {
    // False when the file holds no media the libraries open, or there is no
    // file at the name; nothing else is set. A file there that the system
    // could not open is neither: its measure fails.
    bool opened = false;
    // The sound's length in seconds (see measure_media); the container's
    // when no audio track opens, 0 when it states none.
    double duration = 0;
    // The 200 waveform values; none when no audio track decodes.
    std::optional<std::vector<double>> peaks;
    // Why the audio track the file states does not open, in the words of
    // AudioTrackDecoder::open; empty when it opens or none is stated.
    std::string undecodable;
};

// Whether a stated length is one that no decode bears out: far beyond all
// the audio the file holds (a damaged header can state days for a second).
bool far_beyond_the_decode(double stated, double decoded);

// How far two measures of one sound's length may part and still be the same
// length: an encoder pads or drops some hundredths at the ends, and a
// rewrite decodes and encodes again.
double length_slack(double seconds);

// The length of a sound is the samples its audio decodes to, counted on its
// clock (DecodedSamples) from its first: every list, trim and levelling
// goes by it. The whole file is decoded as ffmpeg decodes it, so the count
// is ffmpeg's: the encoder's delay and padding that an MP3's LAME header or
// an M4A's edit list states are left out, and neither a container's figure
// (a guess from the bit rate, a frame count, a damaged header) nor a
// timestamp counts. Fails where a read of the file failed (read_failure),
// the open of the file among them (unopened): what decoded before it is not
// the sound, and nothing measured may stand for it.
Result<MediaMeasures> measure_media(const std::string& path);

// The sound's length as measure_media gives it, without the waveform (the
// container's when no audio track opens); none when the file cannot be
// opened as media here. Fails where a read of the file failed.
Result<std::optional<double>> sound_length(const std::string& path);

// measure_media, with the waveform made by waveform_peaks of the tools
// folder when the file's audio cannot be read here. Refused, in words: a
// file a read of which failed (read_failure, as a sentence), one whose
// header states what no audio has (check_stated_audio), and one whose audio
// track decodes neither here nor by the tools. A file that states no audio
// track and that the tools cannot read either is measured at 0 with no
// waveform.
Result<MediaMeasures> analysed_media(const std::string& tools_dir, const std::string& path);

// The waveform read in-process, or by waveform_peaks of the tools folder
// when the file's audio cannot be read here; none for a file a read of
// which failed, or a header that states what no audio has
// (check_stated_audio).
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
