#pragma once
// Which gain levels a sound once it has gone through a lossy encoder, found
// by judging what the encoder wrote. An MP3 encoder leaves a sound some
// tenths of a dB quieter than its gain meant, and the peaks of a short
// click, as ffmpeg sets the encoder up, by a dB or more differently for
// gains a hundredth apart: some clicks have no gain that brings their peak
// within half a dB of the ceiling without passing it. So each encode is
// measured as the next normalisation will measure the sound, and a few are
// made at most; of them, the one nearest its aim and not past the ceiling
// is kept, or none when even that one is too far off.
#include <optional>
#include <string>
#include <vector>

#include "core/loudness.h"

namespace nb {

// Where a sound is levelled: -16 LUFS, true peak at most -1.5 dBTP; a
// sound within 0.5 dB of it is left as it is.
inline constexpr LoudnessTarget kLevelTarget{-16, -1.5, 0.5};

class LevelSearch {
public:
    // The encodes one sound may cost: the first, and five made from what
    // the ones before showed missing. Each lands where it is taken for about
    // one click in three.
    static constexpr int kMostEncodes = 6;

    // Whether the true-peak ceiling, rather than the target, holds the
    // sound back.
    static bool held_by_ceiling(const LoudnessMeasure& measured);

    // `original`: the sound as measured, with a loudness; `expected_drift`:
    // what the encoder took off the sounds of its kind levelled before, in
    // dB, aimed for past the gain from the first encode on.
    LevelSearch(const LoudnessMeasure& original, double expected_drift);

    // The gain of the next encode; none once the search is over.
    std::optional<double> next_gain() const;

    // Judges what the encode made with next_gain() wrote (none: it could not
    // be measured). True when it is the one to keep now, in place of any
    // kept before.
    bool judge(const std::optional<LoudnessMeasure>& written);

    // What the first encode showed the encoder takes off a sound of its kind
    // (the expected drift and what it still missed); none when it was too far
    // off to tell.
    std::optional<double> drift_shown() const { return drift_shown_; }

    // Once the search is over: why the kept encode may not replace the
    // sound, or that none is kept; none when it levels the sound.
    std::optional<std::string> failure() const;

private:
    struct Shown {
        double gain;
        LoudnessMeasure written;
    };
    LoudnessTarget aim_;
    std::vector<Shown> shown_;
    std::vector<std::string> tried_;  // the gains encoded, as ffmpeg is given them
    std::optional<double> next_;
    std::optional<double> drift_shown_;
    double expected_drift_;
    struct Kept {
        double off;     // the gain it still misses, to the target or to the ceiling that holds it back
        double within;  // how far off it may be and still replace the sound
    };
    std::optional<Kept> kept_;
    std::optional<std::string> too_far_;
};

}  // namespace nb
