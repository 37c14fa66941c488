#include "core/rewrite/level_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace nb {

namespace {

// A sound held back by the ceiling is aimed under it, at the middle of where
// a result is taken at once; after each result that came out past the
// ceiling, a step lower.
constexpr double kUnderTheCeiling = 0.1;          // dB
constexpr double kLowerOncePast = 0.1;            // dB
constexpr double kFurthestUnderTheCeiling = 0.4;  // dB

// How far from the target a result may lie and be taken without another
// encode: the next ones may come nearer.
constexpr double kTakenWithinTarget = 0.2;  // LU

// How far under the ceiling the peak of a sound it holds back may end, and
// be taken at once: an MP3 encoder moves a click's peak by tenths from one
// gain to the next, so another encode seldom comes nearer.
constexpr double kTakenUnderTheCeiling = kLevelTarget.tolerance;  // dB

// How far off the nearest result may lie and still replace the sound: as
// far as the next normalisation leaves a sound alone, whichever bound holds
// it back. A result that a later run would leave as it is levels the sound
// now; a sound whose two bounds lie tenths apart has its bound change from
// one encode to the next, and would otherwise be held to the tolerance of
// whichever bound its nearest encode happened to meet.
constexpr double kKeptWithin = kLevelTarget.tolerance;  // dB

// A result further off its aim than an encoder's reshaping goes is not put
// right by a guess from it, nor taken as what the encoder does: the encoder
// has dropped much of the sound (an MP3 encoder as ffmpeg sets it up cuts
// what lies above about 16 kHz), or one gain cannot level it.
constexpr double kLargestEncoderDrift = 6;  // dB

// A gain already encoded would give the same result again.
constexpr double kNextUntried = 0.02;  // dB

std::string decibels(double db) { return fmt::format("{:.1f}", db); }

// A miss past `limit`, to as many decimals as show it past: "0.52", never
// "0.5" for a miss of 0.52 past a limit of 0.5.
std::string decibels_past(double db, double limit) {
    if (std::round(db * 10) / 10 > limit) return decibels(db);
    return fmt::format("{:.2f}", std::ceil(db * 100 - 1e-9) / 100);
}

std::string tries(std::size_t n) { return std::to_string(n) + (n == 1 ? " try" : " tries"); }

}  // namespace

bool LevelSearch::held_by_ceiling(const LoudnessMeasure& measured) {
    return measured.integrated &&
           kLevelTarget.true_peak - measured.true_peak < kLevelTarget.integrated - *measured.integrated;
}

LevelSearch::LevelSearch(const LoudnessMeasure& original)
    : aim_{kLevelTarget.integrated, kLevelTarget.true_peak - kUnderTheCeiling, 0} {
    next_ = gain_to_target(original, aim_);
}

std::optional<double> LevelSearch::next_gain() const { return next_; }

bool LevelSearch::judge(const std::optional<LoudnessMeasure>& written) {
    if (!next_) return false;
    const double gain = *next_;
    next_.reset();
    tried_.push_back(volume_filter(gain));
    const std::optional<double> off = written ? gain_to_target(*written, kLevelTarget) : std::nullopt;
    if (!off) {
        too_far_ = "Levelled, it would have no loudness left to measure";
        return false;
    }
    const bool past = written->true_peak > kLevelTarget.true_peak;
    if (past) aim_.true_peak = std::max(aim_.true_peak - kLowerOncePast, kLevelTarget.true_peak - kFurthestUnderTheCeiling);
    const double missing = *gain_to_target(*written, aim_);
    if (std::fabs(missing) > kLargestEncoderDrift) {
        too_far_ = "Levelled, it would end " + decibels(std::fabs(missing)) + " dB " +
                   (missing > 0 ? "under" : "over") + " its level, too far off to correct";
        return false;
    }
    shown_.push_back({gain, *written});

    bool keep = false;
    if (!past && (!kept_off_ || std::fabs(*off) < std::fabs(*kept_off_))) {
        kept_off_ = *off;
        keep = true;
        if (std::fabs(*off) <= (held_by_ceiling(*written) ? kTakenUnderTheCeiling : kTakenWithinTarget)) return true;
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

void LevelSearch::stop(std::string why) {
    next_.reset();
    stopped_ = std::move(why);
}

std::optional<std::string> LevelSearch::failure() const {
    if (kept_off_ && std::fabs(*kept_off_) <= kKeptWithin) return std::nullopt;
    if (stopped_) return *stopped_;
    // Every try counts, the one that ended the search too.
    if (kept_off_) {
        return "At best, levelling would leave it " + decibels_past(std::fabs(*kept_off_), kKeptWithin) + " dB " +
               (*kept_off_ > 0 ? "under" : "over") + " its level (" + tries(tried_.size()) + ")";
    }
    if (too_far_) return *too_far_;
    return "Levelled, it would go past the true-peak ceiling of " + decibels(kLevelTarget.true_peak) + " dBTP (" +
           tries(tried_.size()) + ")";
}

}  // namespace nb
