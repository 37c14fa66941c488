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

// A tick whose two bounds lie a tenth apart: the target allows it 18 dB,
// the ceiling 18.1.
const nb::LoudnessMeasure kTick{-34, -19.6};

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
         "At best, levelling would leave it 0.9 dB under its level (6 tries)"},
        {"a peak always past the ceiling", [](double) { return -1.2; },
         "Levelled, it would go past the true-peak ceiling of -1.5 dBTP (6 tries)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb::LevelSearch search(kClick);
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

// What a sound not levelled is told, and which near results level it: the
// one the next normalisation would leave as it is does, whichever bound
// holds it back; a miss is told by how far from its level the sound would
// end, to the decimals that show it outside, after every try made.
TEST(LevelSearch, TellsHowFarFromItsLevelASoundWouldEndAndKeepsWhatTheNextRunWouldLeave) {
    struct Case {
        const char* name;
        nb::LoudnessMeasure original;
        // What the encoder writes for the n-th encode (from 1) at a gain.
        std::function<std::optional<nb::LoudnessMeasure>(double gain, int n)> encode;
        int stop_after;  // encodes after which nothing more can be tried; 0: none
        int encodes;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        // Whatever the gain, the encoder leaves the click's peak 0.52 dB
        // under the ceiling: just outside the 0.5 dB a later run allows.
        {"a miss just past the tolerance", kClick,
         [](double, int) { return nb::LoudnessMeasure{-22.02, -2.02}; }, 0, 6,
         "At best, levelling would leave it 0.52 dB under its level (6 tries)"},
        // The second encode comes out too far off to correct, which ends
        // the search: it is a try like the first.
        {"a try that ends the search far off", kClick,
         [](double, int n) {
             const double peak = n == 1 ? -2.5 : -30;
             return nb::LoudnessMeasure{peak - 20, peak};
         },
         0, 2, "At best, levelling would leave it 1.0 dB under its level (2 tries)"},
        // The encoder takes 0.4 dB off the tick and moves its peak by most of
        // a dB past a gain: the nearest result lies 0.4 LU under the target,
        // with its ceiling bound a tenth further, where a later run leaves it.
        {"bounds tenths apart, the nearest 0.4 LU under the target", kTick,
         [](double gain, int) {
             return nb::LoudnessMeasure{-34 + gain - 0.4, -19.6 + gain - 0.4 + 0.9 * (gain > 18.2)};
         },
         0, 6, std::nullopt},
        // No work file for another try: the disk is told, not the encode.
        {"no room for another try", kClick,
         [](double, int) { return nb::LoudnessMeasure{-22.5, -2.5}; }, 1, 1,
         "The disk holding /sounds is full"},
        // The encode kept levels the sound, 0.3 LU under the target, though
        // another might have come nearer: that none can be tried is no
        // failure.
        {"no room once a result levels it", kTick,
         [](double, int) { return nb::LoudnessMeasure{-16.3, -2.5}; }, 1, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb::LevelSearch search(c.original);
        int encodes = 0;
        while (auto gain = search.next_gain()) {
            if (c.stop_after && encodes == c.stop_after) {
                search.stop("The disk holding /sounds is full");
                continue;
            }
            ++encodes;
            search.judge(c.encode(*gain, encodes));
        }
        EXPECT_EQ(encodes, c.encodes);
        EXPECT_EQ(search.failure(), c.failure);
    }
}

}  // namespace
