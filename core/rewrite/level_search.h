#pragma once
// Which gain levels a sound once it has gone through a lossy encoder, found
// by judging what the encoder wrote. An MP3 encoder leaves a sound some
// tenths of a dB quieter than its gain meant, and the peaks of a short
// click, as ffmpeg sets the encoder up, by a dB or more differently for
// gains a hundredth apart: some clicks have no gain that brings their peak
// within half a dB of the ceiling without passing it. So each encode is
// measured as the next normalisation will measure the sound, and a few are
// made at most; of them, the one nearest its aim and not past the ceiling
// is kept. It levels the sound when the next normalisation would leave it
// as it is (within the tolerance of kLevelTarget, whichever bound holds it
// back), so that one normalisation levels every sound a later one would;
// else none is kept. A search starts from the sound's own measure alone:
// the sounds levelled beside it never change its outcome.
#include <optional>
#include <string>
#include <vector>

#include "core/sound_time/loudness.h"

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

    // `original`: the sound as measured, with a loudness.
    explicit LevelSearch(const LoudnessMeasure& original);

    // The gain of the next encode; none once the search is over.
    std::optional<double> next_gain() const;

    // Judges what the encode made with next_gain() wrote (none: it could not
    // be measured). True when it is the one to keep now, in place of any
    // kept before.
    bool judge(const std::optional<LoudnessMeasure>& written);

    // Ends the search before its time, as nothing more can be tried: the
    // encode kept stands if it levels the sound, else `why` is the failure.
    void stop(std::string why);

    // Once the search is over: why no encode may replace the sound, in a
    // user's words; none when the kept one levels it.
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
    // The gain the kept encode still misses, to the target or to the ceiling
    // that holds it back.
    std::optional<double> kept_off_;
    std::optional<std::string> too_far_;
    std::optional<std::string> stopped_;
};

}  // namespace nb
