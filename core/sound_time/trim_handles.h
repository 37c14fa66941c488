#pragma once
// Where the trim editor's handles stand and what the trim makes of them. A
// handle moves along the sound's waveform in steps of a hundredth of a
// second from its start, and its last place is the sound's end: the listed
// length itself, not the step before it, so that a range dragged to the end
// keeps every sample to the end (a length is rarely a whole number of
// hundredths). The time a handle stands at is the time it sends.
namespace nb {

inline constexpr double kTrimHandleStep = 0.01;  // seconds

// Below this an encoder may write no audio frame at all (AAC frames last
// 23 ms, MP3 ones 26 ms), so a shorter range could leave the sound empty.
inline constexpr double kShortestTrimSeconds = 0.05;

// The time of a handle at `fraction` (0 to 1) of the way along a sound
// `length` seconds long: the nearest of the steps before the end and the
// end itself, which a fraction of 1 always is.
double trim_handle_time(double fraction, double length);

// Whether a range ending at `end` keeps the sound to the end of its audio,
// the sound being listed at `listed` seconds: the end handle at its last
// place, or past it. A caller that rounded the listed length on its way
// (text with a few decimals, a float) still means the end.
bool trim_reaches_the_end(double end, double listed);

}  // namespace nb
