#pragma once
// How long a test may wait for something before it calls the wait hung. An
// instrumented build runs the same work several times slower; the limits
// stretch with it, since a limit only ends a hung test and never measures.
#include <chrono>

#ifndef NIMBREL_TEST_TIME_SCALE
#define NIMBREL_TEST_TIME_SCALE 1
#endif

namespace nb::test {

constexpr int kTimeScale = NIMBREL_TEST_TIME_SCALE;

constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * kTimeScale; }

}  // namespace nb::test
