#include "core/sound_time/sound_cut.h"

#include <algorithm>
#include <cmath>

#include "core/sound_time/sound_clock.h"

namespace nb {

KeptSamples kept_samples(int rate, double start, std::optional<double> end, std::int64_t left_out) {
    const SoundClock clock{rate};
    KeptSamples kept;
    kept.first = std::max(clock.sample_at(start), left_out);
    if (end) kept.end = std::max(clock.sample_at(*end), kept.first);
    return kept;
}

std::int64_t unstated_delay_left_out(std::int64_t priming, int rate, int output_rate) {
    if (priming <= 0 || rate <= 0 || output_rate <= 0) return 0;
    const auto old_delay =
        static_cast<std::int64_t>(std::llround(static_cast<double>(priming) * output_rate / rate));
    return std::min(old_delay, kAacFrameDelay);
}

}  // namespace nb
