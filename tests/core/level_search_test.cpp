// The search for the gain that levels a sound through an encoder, against
// stand-in encoders that do to a click's peak what MP3 and AAC encoders do.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/rewrite/level_search.h"

namespace {

// A click held back by the ceiling: its true peak 20 dB above its loudness.
const nb::LoudnessMeasure kClick{-40, -20};

TEST(LevelSearch, KeepsNoEncodeThatPassesTheCeilingOrLiesTooFarUnderIt) {
    struct Case {
        const char* name;
        // The true peak the encoder writes for a gain; the loudness follows it.
        std::function<double(double gain)> peak;
        const char* failure;
    };
    const Case cases[] = {
        // The encoder gives the peak in steps of 1.4 dB, as an MP3 encoder's
        // quantiser does to a click: 0.9 dB under the ceiling, or past it.
        {"a peak in steps", [](double gain) { return -2.4 + 1.4 * (gain > 18.2); },
         "The nearest of 6 encodes came out 0.9 dB too quiet"},
        {"a peak always past the ceiling", [](double) { return -1.2; },
         "No encode of it came out under the true-peak ceiling of -1.5 dBTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb::LevelSearch search(kClick, 0);
        int encodes = 0;
        while (auto gain = search.next_gain()) {
            ++encodes;
            const double peak = c.peak(*gain);
            search.judge(nb::LoudnessMeasure{peak - 20, peak});
        }
        EXPECT_EQ(encodes, nb::LevelSearch::kMostEncodes);
        EXPECT_EQ(search.failure(), std::optional<std::string>(c.failure));
    }
}

}  // namespace
