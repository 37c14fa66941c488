// Stand-ins for the characters the toolkit's 16-bit code points cannot
// hold: the toolkit holds every text handed to it without a loss, and every
// text comes back byte for byte.
#include "platform/gui/stand_ins.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

namespace nb {
namespace {

// The text after a trip through the toolkit's own UTF-8 reading and
// writing, as its editor and its typing take it: a character past U+FFFF
// comes back as U+FFFD, a malformed byte as U+FFFD, and a NUL ends it.
std::string through_the_toolkit(const std::string& text) {
    std::vector<ImWchar> wide(text.size() + 1);
    ImTextStrFromUtf8(wide.data(), int(wide.size()), text.c_str(), nullptr);
    std::string out(text.size() * 4 + 1, '\0');
    ImTextStrToUtf8(out.data(), int(out.size()), wide.data(), nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The code points of well-formed UTF-8.
std::u32string characters(const std::string& text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out += gui::next_character(text, pos);
    return out;
}

// Whether the toolkit's editor takes every character of the text typed: it
// drops the private-use ones.
bool typeable(const std::string& text) {
    for (char32_t c : characters(text)) {
        if (c >= 0xE000 && c <= 0xF8FF) return false;
    }
    return true;
}

TEST(StandInsTest, EveryTextComesBackFromTheToolkitAsItWas) {
    struct Case {
        const char* name;
        std::string text;
        std::u32string shown;  // what the toolkit's characters show, one by one
    };
    const std::vector<Case> cases = {
        {"Latin, CJK and punctuation of the plane the toolkit holds", "Caf\u00E9 \u96F7\u58F0 \u2026",
         U"Caf\u00E9 \u96F7\u58F0 \u2026"},
        {"a CJK character past U+FFFF", "\U00020BB7\u91CE\u5BB6", U"\U00020BB7\u91CE\u5BB6"},
        {"an emoji", "\U0001F525fire", U"\U0001F525fire"},
        {"private-use characters", "\uE000\uE001 \uF8FF", U"\uE000\uE001 \uF8FF"},
        {"characters of the stand-ins' range: one standing in already, one not yet", "\u3400 \u3410",
         U"\u3400 \u3410"},
        {"mixed, the same character twice", "a\U0001F525b\U00020BB7\u3410c\U0001F525\u91CE\uE000",
         U"a\U0001F525b\U00020BB7\u3410c\U0001F525\u91CE\uE000"},
        {"malformed bytes: stray, cut, overlong, a surrogate", "ab\xFF" "c\xC0\xAF\xED\xA0\x80\xF0\x9F",
         U"ab\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a NUL byte inside", std::string("one\0two", 7), U"one\uFFFDtwo"},
        {"empty", "", U""},
    };
    gui::StandIns stand_ins;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gui::ToolkitText shown = stand_ins.to_toolkit(c.text);
        EXPECT_TRUE(shown.whole);
        EXPECT_EQ(through_the_toolkit(shown.text), shown.text) << "the toolkit holds it as it is";
        EXPECT_TRUE(typeable(shown.text));
        EXPECT_EQ(stand_ins.from_toolkit(shown.text), c.text);
        std::u32string drawn;
        for (char32_t ch : characters(shown.text)) drawn += stand_ins.shown_as(ch);
        EXPECT_EQ(drawn, c.shown);
        EXPECT_EQ(stand_ins.to_toolkit(c.text).text, shown.text) << "the same text each frame";
    }
}

// Text holding characters of the stand-ins' range: one that already stands
// in for another character, and ones that stand for nothing yet.
TEST(StandInsTest, ACharacterOfTheStandInsRangeKeepsItsMeaningWhateverCameFirst) {
    gui::StandIns stand_ins(0x3400, 0x340F);
    ASSERT_EQ(stand_ins.to_toolkit("\U0001F525").text, "\u3400") << "the lowest free stand-in";

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"a stand-in's own character beside the character it stands for", "\u3400\U0001F525"},
        {"one that stands for nothing is kept from standing in", "\u3405\U00020BB7"},
        {"one after the character that needs a stand-in is kept too", "\U0001F3B5\u3403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stand_ins.from_toolkit(stand_ins.to_toolkit(c.text).text), c.text);
    }
    for (char32_t own : {0x3403, 0x3405}) {
        EXPECT_FALSE(stand_ins.is_stand_in(own)) << std::hex << int(own);
        EXPECT_EQ(stand_ins.shown_as(own), own);
    }
    EXPECT_EQ(stand_ins.stand_in_for(0x1F3B5), char32_t(0x3404));
    // What is typed turns back with the text it is typed into.
    const std::string edited = stand_ins.to_toolkit("\u3405 ").text + stand_ins.to_toolkit("\U0001F525\u3400").text;
    EXPECT_EQ(stand_ins.from_toolkit(edited), "\u3405 \U0001F525\u3400");
}

TEST(StandInsTest, ATextThatNeedsMoreStandInsThanAreLeftIsNotWhole) {
    gui::StandIns stand_ins(0x3400, 0x3401);
    const gui::ToolkitText two = stand_ins.to_toolkit("\U00020BB7\U0001F525");
    EXPECT_TRUE(two.whole);
    const gui::ToolkitText three = stand_ins.to_toolkit("\U00020BB7\U0001F525\U0001F3B5");
    EXPECT_FALSE(three.whole);
    EXPECT_EQ(three.text, two.text + "\uFFFD");
    EXPECT_EQ(stand_ins.stand_in_for(0x1F3B5), std::nullopt);
    EXPECT_EQ(stand_ins.stand_in_for(0x1F525), char32_t(0x3401));
}

}  // namespace
}  // namespace nb
