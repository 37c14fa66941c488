/*
 * Turns seconds into whole samples first and does the rest in integers, so both ends of a cut are
 * rounded on the same clock.
 */
#include "core/sound_time/sound_cut.h"

#include <algorithm>
#include <cmath>

#include "core/sound_time/sound_clock.h"

namespace nb {

KeptSamples kept_samples(int rate, double start, std::optional<double> end, std::int64_t left_out, double lead) {
    const SoundClock clock{rate};
    // On the sound's clock at the track's rate: where the range lies, and
    // where the track's first sample does.
    const std::int64_t from = clock.sample_at(start);
    const std::optional<std::int64_t> to = end ? std::optional(std::max(clock.sample_at(*end), from)) : std::nullopt;
    const std::int64_t starts = std::llround(lead * rate);
    KeptSamples kept;
    // At rate 48000, start 1, end 3 and lead 2 give 48000 of silence, first 0 and end 48000.
    if (starts > from) kept.silence = (to ? std::min(*to, starts) : starts) - from;
    kept.first = std::max({from - starts, left_out, std::int64_t{0}});
    // An end before `first` becomes an empty range.
    if (to) kept.end = std::max(*to - starts, kept.first);
    return kept;
}

std::int64_t unstated_delay_left_out(std::int64_t priming, int rate, int output_rate) {
    if (priming <= 0 || rate <= 0 || output_rate <= 0) return 0;
    const auto old_delay =
        static_cast<std::int64_t>(std::llround(static_cast<double>(priming) * output_rate / rate));
    // 1024 at 48000 written at 24000 gives 512, under the cap.
    return std::min(old_delay, kAacFrameDelay);
}

}  // namespace nb
