#pragma once
// Programme loudness and true peak of a sound as ITU-R BS.1770-4 and EBU R128
// define them, measured in this process with the FFmpeg libraries, and the
// one gain that levels a sound to a target loudness under a true-peak
// ceiling. Levelling applies that gain alone: ffmpeg's dynamic loudnorm
// needs about 3 s of audio to settle and leaves short effects far from the
// target. Shares no state; any number of measurements may run at once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nb {

struct LoudnessMeasure {
    // Integrated loudness in LUFS; none when no 400 ms block passes the
    // gates (silence). A sound shorter than one block is measured as one
    // block of the sound followed by silence: its momentary loudness.
    std::optional<double> integrated;
    // The highest sample of the signal oversampled 4x (2x from 96 kHz, not
    // at all from 192 kHz), in dBTP; -inf for silence.
    double true_peak = 0;
};

// Measures the best audio track of a file; none when the libraries cannot
// open it or decode any of its audio. `rate`: the sample rate to measure
// at, the audio resampled to it as ffmpeg's "-ar" resamples it, so that a
// sound is judged as it will be written; 0 for the file's own rate. Fails
// where a read of the file failed (read_failure): what was read before it
// is not the sound.
Result<std::optional<LoudnessMeasure>> measure_loudness(const std::string& path, int rate = 0);

// Where levelling aims.
struct LoudnessTarget {
    double integrated = -16;  // LUFS
    double true_peak = -1.5;  // dBTP, never exceeded by the gain
    double tolerance = 0.5;   // LU: a sound this close to what is reachable stays as it is
};

// How far past the ceiling a true peak may read and still count as at it:
// a gain is handed to ffmpeg to two decimals, and meters part in the last
// hundredths.
inline constexpr double kTruePeakNoise = 0.02;  // dB

// The gain in dB that brings a measured sound exactly to the target
// loudness, lowered where the true peak would pass the ceiling; none when
// the sound has no measurable loudness.
std::optional<double> gain_to_target(const LoudnessMeasure& measured, const LoudnessTarget& target);

// Whether the sound's true peak lies past the ceiling by more than a
// measure of it can be off.
bool past_the_ceiling(const LoudnessMeasure& measured, const LoudnessTarget& target);

// The gain that levels a sound: gain_to_target, or none when the sound has
// no measurable loudness or is already within the tolerance of what the
// ceiling lets it reach and not past that ceiling, so that levelling twice
// changes nothing.
std::optional<double> levelling_gain(const LoudnessMeasure& measured, const LoudnessTarget& target);

// ffmpeg's filter that applies a gain: "volume=3.25dB".
std::string volume_filter(double gain_db);

// ffmpeg's arguments that measure a file with its own ebur128 meter (for a
// file the libraries here cannot decode), decoded on one thread as every
// decode of the program is, and the measure read back from
// the summary that the run prints on standard error; none when it has none.
std::vector<std::string> ebur128_measure_args(const std::string& path);
std::optional<LoudnessMeasure> parse_ebur128_summary(std::string_view stderr_text);

// The meter itself, for samples already decoded: interleaved frames at one
// rate, each channel weighted as BS.1770 weighs its position.
class LoudnessMeter {
public:
    // `weights`: one per channel (1 for front, 1.41 for surround, 0 for LFE).
    LoudnessMeter(int sample_rate, std::vector<double> weights);
    void add(const float* interleaved, std::size_t frames);
    std::optional<double> integrated() const;
    double true_peak_db() const;

    // The K-weighting's two biquads for a sample rate: b0 b1 b2 a1 a2 each
    // (a0 is 1), the shelving pre-filter first, then the RLB high-pass.
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    static Biquad pre_filter(int sample_rate);
    static Biquad rlb_filter(int sample_rate);

private:
    // The K-weighting's memory of one channel: transposed direct form II.
    struct Weighting {
        double z1_pre = 0, z2_pre = 0, z1_rlb = 0, z2_rlb = 0;
    };
    struct ChannelState {
        Weighting weighting;
        std::vector<float> history;  // the last samples, for oversampling
        std::size_t filled = 0;      // samples of `history` in use
    };
    static constexpr std::size_t kHistory = 4096;
    // The next K-weighted sample of a channel whose memory is `w`: the
    // pre-filter, then the RLB high-pass.
    double k_weighted(Weighting& w, double x) const;
    void oversample_peak(ChannelState& ch, float sample);
    // The weighted sum of squares that silence adds after the last sample
    // up to the end of the first block.
    double silence_after() const;
    double window_peak(const float* recent) const;

    std::size_t channels_;
    std::vector<double> weights_;
    Biquad pre_, rlb_;
    std::vector<ChannelState> state_;
    std::size_t step_frames_;       // 100 ms
    std::size_t in_step_ = 0;       // frames of the current 100 ms step
    double step_sum_ = 0;           // weighted sum of squares of the current step
    std::vector<double> steps_;     // weighted mean squares of finished steps
    std::vector<double> blocks_;    // weighted mean squares of 400 ms blocks
    double peak_ = 0;               // linear
    std::vector<std::vector<float>> phases_;  // the oversampling filter, by phase
};

}  // namespace nb
