// Display names and broad categories taken from nothing but a file name.
#include <gtest/gtest.h>

#include <string>

#include "core/categorizer.h"

namespace {

struct NameCase {
    std::string file;
    std::string display;
};

TEST(DisplayNameFromFile, StripsSeparatorsTrackNumbersAndVersionWords) {
    const NameCase cases[] = {
        {"Boom_Final.mp3", "Boom"},
        {"02_explosion-V3.MP3", "Explosion"},
        {"01 - Door Slam.mp3", "Door Slam"},
        // Only the last version word goes, and only after white space.
        {"boom 2 3.mp3", "Boom 2"},
        {"boom master remix.mp3", "Boom Master"},
        {"boom-v12.mp3", "Boom"},
        {"boomv12.mp3", "Boomv12"},
        {"2024 recap.mp3", "Recap"},
        {"1.mp3", "1"},
        {"final.mp3", "Final"},
        {"mp3.mp3", "Mp3"},
        // Track digits need white space after them.
        {"07rain.mp3", "07rain"},
        // The white space that separates track numbers and version words is
        // JavaScript's set, not just ASCII.
        {"07\u00A0rain\u3000final.mp3", "Rain"},
        {"rock'n'roll.mp3", "Rock'N'Roll"},
        {"\u00E9lan vital.mp3", "\u00E9Lan Vital"},
        {"boom.wav", "Boom.Wav"},
        {"boom.mp3.wav", "Boom.Mp3.Wav"},
        {"___.mp3", "Untitled Sound"},
        {"", "Untitled Sound"},
        {"sfx/ui\\CLICK_sharp.mp3", "Click Sharp"},
        {"  glass   \t break  .mp3", "Glass Break"},
        // Full lower-casing: capital sigma at a word end becomes final sigma.
        {"\u039F\u0394\u039F\u03A3.mp3", "\u03BF\u03B4\u03BF\u03C2"},
        {"snake_case_name_here.MP3", "Snake Case Name Here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::display_name_from_file(c.file), c.display) << "file: " << c.file;
    }
}

struct CategoryCase {
    std::string file;
    std::string category;
};

TEST(CategoryFromFileName, FirstRowWithAContainedKeywordWins) {
    const CategoryCase cases[] = {
        // "ui" inside "guitar" belongs to an earlier row than "guitar".
        {"guitar.mp3", "UI / Digital"},
        {"white noise.mp3", "Cinematic"},
        {"Thunder Storm.mp3", "Ambience"},
        {"xyz.mp3", "Uncategorized"},
        {"", "Uncategorized"},
        {"KNOCK_KNOCK.WAV", "Foley"},
        {"stapler.mp3", "Foley"},
        {"Cartoon Run.mp3", "Realistic"},
        {"Room Tone Office.mp3", "Ambience"},
        {"roomtone.mp3", "Uncategorized"},
        {"pass by.mp3", "Transitions"},
        {"Build Up.mp3", "Cinematic"},
        {"piano chord.mp3", "Musical"},
        {"Female Scream.mp3", "Vocals"},
        // The extension takes part in the search.
        {"clip.glitch", "UI / Digital"},
        // Lower-casing is Unicode-aware: the Kelvin sign lower-cases to 'k'.
        {"\u212ANOCK.mp3", "Foley"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::category_from_file_name(c.file), c.category) << "file: " << c.file;
    }
}

}  // namespace
