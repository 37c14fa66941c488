#include "core/sound_time/trim_handles.h"

#include <algorithm>
#include <cmath>

namespace nb {

namespace {

// How far short of the listed length an end may lie and still be the end:
// half a millisecond, under any step a handle takes and over any rounding
// of the length on its way to the trim.
constexpr double kEndLeeway = 0.0005;

}  // namespace

double trim_handle_time(double fraction, double length) {
    if (!(length > 0) || !std::isfinite(length)) return 0.0;
    if (!(fraction > 0)) return 0.0;
    if (fraction >= 1) return length;
    const double at = fraction * length;
    const double step = std::round(at / kTrimHandleStep) * kTrimHandleStep;
    // The end is a place of its own: nearer than the nearest step, it wins.
    if (step >= length || length - at <= std::fabs(at - step)) return length;
    return step;
}

bool trim_reaches_the_end(double end, double listed) { return listed > 0 && end >= listed - kEndLeeway; }

}  // namespace nb
