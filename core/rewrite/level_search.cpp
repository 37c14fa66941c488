#include "core/rewrite/level_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace nb {

namespace {

// A sound held back by the ceiling is aimed under it, at the middle of where
// a result is taken at once; after each result that came out past the
// ceiling, a step lower.
constexpr double kUnderTheCeiling = 0.1;          // dB
constexpr double kLowerOncePast = 0.1;            // dB
constexpr double kFurthestUnderTheCeiling = 0.4;  // dB

// How far from the target a result may lie and be taken without another
// encode, and how far the nearest may lie and still be kept when none came
// nearer.
constexpr double kTakenWithinTarget = 0.2;  // LU
constexpr double kKeptWithinTarget = 0.3;   // LU

// How far under the ceiling the peak of a sound it holds back may end, and
// be taken at once: the tolerance within which a normalisation leaves a
// sound alone, so that the next normalisation never rewrites a kept result.
constexpr double kKeptUnderTheCeiling = kLevelTarget.tolerance;  // dB

// A result further off its aim than an encoder's reshaping goes is not put
// right by a guess from it, nor taken as what the encoder does: the encoder
// has dropped much of the sound (an MP3 encoder as ffmpeg sets it up cuts
// what lies above about 16 kHz), or one gain cannot level it.
constexpr double kLargestEncoderDrift = 6;  // dB

// A gain already encoded would give the same result again.
constexpr double kNextUntried = 0.02;  // dB

std::string decibels(double db) { return fmt::format("{:.1f}", db); }

}  // namespace

bool LevelSearch::held_by_ceiling(const LoudnessMeasure& measured) {
    return measured.integrated &&
           kLevelTarget.true_peak - measured.true_peak < kLevelTarget.integrated - *measured.integrated;
}

LevelSearch::LevelSearch(const LoudnessMeasure& original, double expected_drift)
    : aim_{kLevelTarget.integrated, kLevelTarget.true_peak - kUnderTheCeiling, 0}, expected_drift_(expected_drift) {
    if (auto gain = gain_to_target(original, aim_)) next_ = *gain + expected_drift;
}

std::optional<double> LevelSearch::next_gain() const { return next_; }

bool LevelSearch::judge(const std::optional<LoudnessMeasure>& written) {
    if (!next_) return false;
    const double gain = *next_;
    next_.reset();
    tried_.push_back(volume_filter(gain));
    const std::optional<double> off = written ? gain_to_target(*written, kLevelTarget) : std::nullopt;
    if (!off) {
        too_far_ = "Written anew it has no loudness left to measure";
        return false;
    }
    const bool past = written->true_peak > kLevelTarget.true_peak;
    if (past) aim_.true_peak = std::max(aim_.true_peak - kLowerOncePast, kLevelTarget.true_peak - kFurthestUnderTheCeiling);
    const double missing = *gain_to_target(*written, aim_);
    if (std::fabs(missing) > kLargestEncoderDrift) {
        too_far_ = "Written anew it came out " + decibels(std::fabs(missing)) + " dB " +
                   (missing > 0 ? "quieter" : "louder") + " than aimed for, too far off to correct";
        return false;
    }
    if (shown_.empty()) drift_shown_ = expected_drift_ + missing;
    shown_.push_back({gain, *written});

    bool keep = false;
    if (!past && (!kept_ || std::fabs(*off) < std::fabs(kept_->off))) {
        const bool held = held_by_ceiling(*written);
        kept_ = Kept{*off, held ? kKeptUnderTheCeiling : kKeptWithinTarget};
        keep = true;
        if (std::fabs(*off) <= (held ? kKeptUnderTheCeiling : kTakenWithinTarget)) return true;
    }
    if (static_cast<int>(shown_.size()) >= kMostEncodes) return keep;
    // What the encoder does to the sound is judged by all it did so far:
    // a click's peak moves at random around it.
    double sum = 0;
    for (const Shown& s : shown_) sum += s.gain + *gain_to_target(s.written, aim_);
    double next = sum / static_cast<double>(shown_.size());
    while (std::find(tried_.begin(), tried_.end(), volume_filter(next)) != tried_.end()) next -= kNextUntried;
    next_ = next;
    return keep;
}

std::optional<std::string> LevelSearch::failure() const {
    if (kept_ && std::fabs(kept_->off) <= kept_->within) return std::nullopt;
    if (kept_) {
        return "The nearest of " + std::to_string(shown_.size()) + " encodes came out " + decibels(std::fabs(kept_->off)) +
               " dB too " + (kept_->off > 0 ? "quiet" : "loud");
    }
    if (too_far_) return *too_far_;
    return "No encode of it came out under the true-peak ceiling of " + decibels(kLevelTarget.true_peak) + " dBTP";
}

}  // namespace nb
