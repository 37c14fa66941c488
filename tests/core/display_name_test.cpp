// Display names and broad categories taken from nothing but a file name.
#include <gtest/gtest.h>

#include <string>

#include "core/categorizer.h"
#include "core/safety.h"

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
        // An apostrophe after a letter stays inside its word.
        {"rock'n'roll.mp3", "Rock'n'roll"},
        {"it's a trap.mp3", "It's A Trap"},
        {"it\u2019s.mp3", "It\u2019s"},
        {"'tis.mp3", "'Tis"},
        // Letters of every script are letters: they start and continue words.
        {"\u00E9lan vital.mp3", "\u00C9lan Vital"},
        {"t\u00FCrklingel.mp3", "T\u00FCrklingel"},
        {"\u00DCBERGANG stra\u00DFe.mp3", "\u00DCbergang Stra\u00DFe"},
        {"boom.wav", "Boom.Wav"},
        {"boom.mp3.wav", "Boom.Mp3.Wav"},
        {"___.mp3", "Untitled Sound"},
        {"", "Untitled Sound"},
        {"sfx/ui\\CLICK_sharp.mp3", "Click Sharp"},
        {"  glass   \t break  .mp3", "Glass Break"},
        // Full lower-casing: capital sigma at a word end becomes final sigma.
        {"\u039F\u0394\u039F\u03A3.mp3", "\u039F\u03B4\u03BF\u03C2"},
        {"snake_case_name_here.MP3", "Snake Case Name Here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::display_name_from_file(c.file), c.display) << "file: " << c.file;
    }
}

// Names as the import makes them: the safe file name first, then the display
// name of it.
TEST(DisplayNameFromFile, NamesInEveryScriptAfterTheSafeFileName) {
    const NameCase cases[] = {
        {"T\u00FCrklingel.mp3", "T\u00FCrklingel"},
        {"Caf\u00E9 Cr\u00E8me.mp3", "Caf\u00E9 Cr\u00E8me"},
        {"CAF\u00C9_CR\u00C8ME.mp3", "Caf\u00E9 Cr\u00E8me"},
        {"It's Over.mp3", "It's Over"},
        // Hangul and kana have no case; composed again after the safe name
        // took them apart.
        {"\uBB38 \uC5F4\uB9AC\uB294 \uC18C\uB9AC.mp3", "\uBB38 \uC5F4\uB9AC\uB294 \uC18C\uB9AC"},
        {"\u30C9\u30A2\u306E\u97F3_open.mp3", "\u30C9\u30A2\u306E\u97F3 Open"},
        {"\u30C9\u30A2open.mp3", "\u30C9\u30A2open"},
        // Full-width Latin becomes plain Latin in the safe name.
        {"\uFF42\uFF4F\uFF4F\uFF4D \uFF48\uFF49\uFF54.mp3", "Boom Hit"},
        // Characters that disguise text are gone.
        {"door\u202Ekcols\u202C.mp3", "Doorkcols"},
        {"do\u200Bor\u2066 slam\u2069.mp3", "Door Slam"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::display_name_from_file(nb::sanitize_file_name(c.file, "sound")), c.display)
            << "file: " << c.file;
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
