#include "core/sound_time/loudness.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "core/sound_time/sound_decoder.h"

namespace nb {

namespace {

// A sound is measured at the rate asked for (its own, or the rate it is to
// be written at), the K-weighting computed for that rate: resampling a
// 96 kHz sound to 48 kHz would drop what lies above 24 kHz, which BS.1770
// counts. The true peak is read from the signal oversampled 4x below
// 96 kHz (176.4 kHz at 44.1 kHz, 32 kHz at 8 kHz), 2x below 192 kHz and not
// at all above.
int oversampling_for(int sample_rate) { return sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1; }
// Taps of each phase of the oversampling filter: a Kaiser-windowed sinc this
// long stays flat to within 0.01 dB up to 0.4 of the input rate, where the
// 12-tap example filter of BS.1770 Annex 2 already falls away.
constexpr int kTapsPerPhase = 32;

constexpr double kLoudnessAbsoluteGate = -70;  // LUFS
constexpr double kLoudnessRelativeGate = -10;  // LU below the absolutely gated loudness

double block_loudness(double mean_square) { return -0.691 + 10 * std::log10(mean_square); }

double kaiser_bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Phase p estimates the signal p/factor of a sample after the middle of the
// history; phase 0 is the middle sample itself.
std::vector<std::vector<float>> oversampling_phases(int factor) {
    constexpr double kBeta = 6;
    constexpr double half = kTapsPerPhase / 2.0;
    std::vector<std::vector<float>> phases;
    for (int p = 0; p < factor; ++p) {
        std::vector<double> taps(kTapsPerPhase);
        double sum = 0;
        for (int j = 0; j < kTapsPerPhase; ++j) {
            // The distance from the estimated instant to the sample j places back.
            const double u = (j - half) + static_cast<double>(p) / factor;
            const double sinc = u == 0 ? 1 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
            const double r = u / half;
            const double window = r * r >= 1 ? 0 : kaiser_bessel_i0(kBeta * std::sqrt(1 - r * r)) / kaiser_bessel_i0(kBeta);
            taps[static_cast<std::size_t>(j)] = sinc * window;
            sum += taps[static_cast<std::size_t>(j)];
        }
        std::vector<float> phase;
        for (double t : taps) phase.push_back(static_cast<float>(t / sum));  // a steady level passes unchanged
        phases.push_back(std::move(phase));
    }
    return phases;
}

}  // namespace

// ---- The meter ----

LoudnessMeter::Biquad LoudnessMeter::pre_filter(int sample_rate) {
    // The high shelf of BS.1770's K-weighting, its analogue prototype
    // brought to the rate by the bilinear transform.
    const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / sample_rate);
    const double vh = std::pow(10.0, gain_db / 20);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

LoudnessMeter::Biquad LoudnessMeter::rlb_filter(int sample_rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / sample_rate);
    const double a0 = 1 + k / q + k * k;
    return {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

LoudnessMeter::LoudnessMeter(int sample_rate, std::vector<double> weights)
    : channels_(weights.size()),
      weights_(std::move(weights)),
      pre_(pre_filter(sample_rate)),
      rlb_(rlb_filter(sample_rate)),
      state_(channels_),
      step_frames_(static_cast<std::size_t>(std::max(1, sample_rate / 10))),
      phases_(oversampling_phases(oversampling_for(sample_rate))) {
    // Silence before the first sample.
    for (auto& ch : state_) {
        ch.history.assign(kHistory, 0.0f);
        ch.filled = kTapsPerPhase;
    }
}

double LoudnessMeter::window_peak(const float* recent) const {
    // Phase 0 is the middle sample itself.
    double peak = std::fabs(recent[kTapsPerPhase / 2 - 1]);
    for (std::size_t p = 1; p < phases_.size(); ++p) {
        const float* taps = phases_[p].data();
        float acc = 0;
        // taps[j] weighs the sample j places back from the newest.
        for (int j = 0; j < kTapsPerPhase; ++j) acc += taps[j] * recent[kTapsPerPhase - 1 - j];
        peak = std::max(peak, static_cast<double>(std::fabs(acc)));
    }
    return peak;
}

void LoudnessMeter::oversample_peak(ChannelState& ch, float sample) {
    // The last taps are always one run of memory, oldest first: the buffer
    // fills up and then moves its last taps back to its start.
    auto& h = ch.history;
    if (ch.filled == h.size()) {
        std::copy(h.end() - (kTapsPerPhase - 1), h.end(), h.begin());
        ch.filled = kTapsPerPhase - 1;
    }
    h[ch.filled++] = sample;
    peak_ = std::max(peak_, window_peak(h.data() + ch.filled - kTapsPerPhase));
}

double LoudnessMeter::k_weighted(Weighting& w, double x) const {
    const double y1 = pre_.b0 * x + w.z1_pre;
    w.z1_pre = pre_.b1 * x - pre_.a1 * y1 + w.z2_pre;
    w.z2_pre = pre_.b2 * x - pre_.a2 * y1;
    const double y2 = rlb_.b0 * y1 + w.z1_rlb;
    w.z1_rlb = rlb_.b1 * y1 - rlb_.a1 * y2 + w.z2_rlb;
    w.z2_rlb = rlb_.b2 * y1 - rlb_.a2 * y2;
    return y2;
}

void LoudnessMeter::add(const float* interleaved, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = interleaved + f * channels_;
        for (std::size_t c = 0; c < channels_; ++c) {
            ChannelState& ch = state_[c];
            const double y2 = k_weighted(ch.weighting, frame[c]);
            step_sum_ += weights_[c] * y2 * y2;
            oversample_peak(ch, frame[c]);
        }
        if (++in_step_ == step_frames_) {
            steps_.push_back(step_sum_ / static_cast<double>(step_frames_));
            in_step_ = 0;
            step_sum_ = 0;
            // Blocks of 400 ms, a new one every 100 ms (75 % overlap).
            if (steps_.size() >= 4) {
                const std::size_t n = steps_.size();
                blocks_.push_back((steps_[n - 1] + steps_[n - 2] + steps_[n - 3] + steps_[n - 4]) / 4);
            }
        }
    }
}

double LoudnessMeter::silence_after() const {
    const std::size_t block_frames = 4 * step_frames_;
    const std::size_t frames = steps_.size() * step_frames_ + in_step_;
    double sum = 0;
    for (std::size_t c = 0; c < channels_; ++c) {
        // The filters ring on after the last sample: the same filters, fed silence.
        Weighting w = state_[c].weighting;
        double channel_sum = 0;
        for (std::size_t f = frames; f < block_frames; ++f) {
            const double y2 = k_weighted(w, 0.0);
            channel_sum += y2 * y2;
        }
        sum += weights_[c] * channel_sum;
    }
    return sum;
}

std::optional<double> LoudnessMeter::integrated() const {
    // A click or a blip shorter than one block is the one block a meter
    // shows for it: the sound followed by silence, the K-weighting's ringing
    // after its end included. Measured over its own length instead, the same
    // click would measure louder the shorter its file, 15 dB for a 5 ms
    // click against the same click with 295 ms of silence after it.
    std::vector<double> whole;
    if (blocks_.empty()) {
        const std::size_t frames = steps_.size() * step_frames_ + in_step_;
        if (frames == 0) return std::nullopt;
        double sum_of_squares = step_sum_;
        for (double step : steps_) sum_of_squares += step * static_cast<double>(step_frames_);
        whole.push_back((sum_of_squares + silence_after()) / static_cast<double>(4 * step_frames_));
    }
    const std::vector<double>& blocks = blocks_.empty() ? whole : blocks_;
    const double absolute = std::pow(10.0, (kLoudnessAbsoluteGate + 0.691) / 10);
    double sum = 0;
    std::size_t count = 0;
    for (double z : blocks) {
        if (z > absolute) {
            sum += z;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    const double relative = std::pow(10.0, (block_loudness(sum / static_cast<double>(count)) + kLoudnessRelativeGate + 0.691) / 10);
    const double gate = std::max(absolute, relative);
    sum = 0;
    count = 0;
    for (double z : blocks) {
        if (z > gate) {
            sum += z;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return block_loudness(sum / static_cast<double>(count));
}

double LoudnessMeter::true_peak_db() const {
    // The last samples have not yet passed the middle of the filter: silence
    // after them brings them through.
    double peak = peak_;
    for (const auto& ch : state_) {
        std::vector<float> tail(ch.history.begin() + static_cast<std::ptrdiff_t>(ch.filled - kTapsPerPhase),
                                ch.history.begin() + static_cast<std::ptrdiff_t>(ch.filled));
        tail.resize(tail.size() + kTapsPerPhase / 2, 0.0f);
        for (std::size_t i = 1; i + kTapsPerPhase <= tail.size(); ++i) peak = std::max(peak, window_peak(tail.data() + i));
    }
    return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// ---- Decoding a file into the meter ----

namespace {

// BS.1770's weight of a channel by its position: the low-frequency effects
// channel does not count, the surrounds count 1.41 times.
double bs1770_channel_weight(AVChannel channel) {
    switch (channel) {
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2:
            return 0;
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_BACK_RIGHT:
            return 1.41;
        default:
            return 1;
    }
}

}  // namespace

Result<std::optional<LoudnessMeasure>> measure_loudness(const std::string& path, int rate) {
    SoundDecoder decoder;
    if (auto opened = decoder.open(path); !opened) {
        if (auto read = failed_read_of(std::move(opened)); !read) return std::move(read).take_error();
        return std::optional<LoudnessMeasure>();
    }
    // Every frame into one meter at the rate asked for (or the sound's own)
    // and in the first frame's layout.
    decoder.convert_to({rate, 0, AV_SAMPLE_FMT_FLT});
    std::optional<LoudnessMeter> meter;
    for (SoundDecoder::Run run; (run = decoder.next_run()).frames > 0;) {
        if (!meter) {
            const AVChannelLayout& layout = *decoder.output_layout();
            std::vector<double> weights;
            for (int c = 0; c < layout.nb_channels; ++c) {
                weights.push_back(layout.nb_channels <= 2 ? 1
                                                          : bs1770_channel_weight(av_channel_layout_channel_from_index(&layout, c)));
            }
            meter.emplace(decoder.output_rate(), std::move(weights));
        }
        meter->add(reinterpret_cast<const float*>(run.data), run.frames);
    }
    if (auto read = decoder.failure(); !read) return std::move(read).take_error();
    if (!meter) return std::optional<LoudnessMeasure>();
    return std::optional<LoudnessMeasure>(LoudnessMeasure{meter->integrated(), meter->true_peak_db()});
}

// ---- Levelling ----

std::optional<double> gain_to_target(const LoudnessMeasure& measured, const LoudnessTarget& target) {
    if (!measured.integrated || !std::isfinite(*measured.integrated)) return std::nullopt;
    double gain = target.integrated - *measured.integrated;
    if (std::isfinite(measured.true_peak)) gain = std::min(gain, target.true_peak - measured.true_peak);
    return gain;
}

bool past_the_ceiling(const LoudnessMeasure& measured, const LoudnessTarget& target) {
    return measured.true_peak > target.true_peak + kTruePeakNoise;
}

std::optional<double> levelling_gain(const LoudnessMeasure& measured, const LoudnessTarget& target) {
    const std::optional<double> gain = gain_to_target(measured, target);
    // What the ceiling lets the sound reach is its target: a sound already
    // there, or within the tolerance of it, is left alone; but the ceiling
    // is no aim to come near, and a sound past it is turned down however
    // little it is past.
    if (!gain || (std::fabs(*gain) <= target.tolerance && !past_the_ceiling(measured, target))) return std::nullopt;
    return gain;
}

std::string volume_filter(double gain_db) { return fmt::format("volume={:.2f}dB", gain_db); }

std::vector<std::string> ebur128_measure_args(const std::string& path) {
    // Decoded on one thread, as every decode of the program is (ToolInput).
    return {"-hide_banner", "-nostats", "-threads", "1", "-i", path, "-map", "0:a:0", "-af", "ebur128=peak=true",
            "-f", "null", "-"};
}

std::optional<LoudnessMeasure> parse_ebur128_summary(std::string_view text) {
    const std::size_t summary = text.rfind("Summary:");
    if (summary == std::string_view::npos) return std::nullopt;
    auto number_after = [&](std::string_view label, std::size_t from) -> std::optional<double> {
        const std::size_t at = text.find(label, from);
        if (at == std::string_view::npos) return std::nullopt;
        const std::string rest(text.substr(at + label.size(), 32));
        char* end = nullptr;
        const double value = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) return std::nullopt;
        return value;
    };
    const auto integrated = number_after("I:", summary);
    const std::size_t peak_section = text.find("True peak:", summary);
    if (!integrated || peak_section == std::string_view::npos) return std::nullopt;
    const auto peak = number_after("Peak:", peak_section);
    if (!peak) return std::nullopt;
    LoudnessMeasure m;
    // The meter prints its floor for a sound with no block above the gate.
    if (*integrated > kLoudnessAbsoluteGate) m.integrated = *integrated;
    m.true_peak = *peak;
    return m;
}

}  // namespace nb
