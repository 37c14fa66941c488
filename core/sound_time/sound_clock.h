#pragma once
// A sound's time is its decoded samples counted from its first one: the
// listed length, the waveform, the trim's handles and cut, the player's
// position and its seek all count on this one clock. A file's timestamps
// are never a sound's time: a damaged stretch, a gap or a wrong time base
// makes them run ahead of the audio (or stop), and what was chosen on the
// waveform would then be cut or played somewhere else.
#include <cmath>
#include <cstdint>

namespace nb {

struct SoundClock {
    int rate = 0;  // decoded samples a second of each channel

    double seconds(std::int64_t samples) const { return rate > 0 ? static_cast<double>(samples) / rate : 0.0; }
    // The sample at `seconds`, the nearest one, never before the first.
    std::int64_t sample_at(double seconds) const {
        if (rate <= 0 || !(seconds > 0)) return 0;
        return static_cast<std::int64_t>(std::llround(seconds * rate));
    }
};

}  // namespace nb
