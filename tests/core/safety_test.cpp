/*
 * Pins down how file names are cleaned and how paths are kept inside a folder. The tests go from
 * the small steps (base name, extension, stripped characters, dots) to the whole cleaning of a
 * name, then from resolving a path to checking and joining it under a folder. Expected values are
 * exact strings, and many rows sit right on a limit, so a changed range or length shows up at
 * once.
 */
#include "core/safety.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/js.h"

namespace nb {
namespace {

// Encodes one code point as UTF-8, so that the tables can give invisible and look-alike characters
// by number.
std::string u8(char32_t c) {
    std::string out;
    utf8_append(out, c);
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(PathNames, BasenameAndExtnameTreatBothSeparators) {
    struct Case {
        std::string path, base, ext;
    };
    // Separators at the end are ignored, and a dot in a folder name does not count. The extension
    // starts at the last dot of the base name unless that dot comes first, so ".mp3" has none and
    // "..mp3" has ".mp3". The name ".." has none either, while "..." gives ".".
    const std::vector<Case> cases = {
        {"C:\\music\\boom.mp3\\", "boom.mp3", ".mp3"},
        {"a/b\\c", "c", ""},
        {"///", "", ""},
        {"", "", ""},
        {"C:", "C:", ""},
        {"C:\\x.y\\boom", "boom", ""},
        {"dir/.mp3", ".mp3", ""},
        {"boom.", "boom.", "."},
        {"..", "..", ""},
        {"..mp3", "..mp3", ".mp3"},
        {"...", "...", "."},
        {"x/boom.MP3", "boom.MP3", ".MP3"},
        {"a.tar.gz", "a.tar.gz", ".gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_basename(c.path), c.base) << c.path;
        EXPECT_EQ(js_extname(c.path), c.ext) << c.path;
    }
}

TEST(PathNames, StripUnsafeCharactersAndCollapseDots) {
    struct Case {
        std::string in;
        std::u32string extra;
        std::string out;
    };
    // The symbol rows test both sides of a range: U+2600 to U+27BF go and U+25FF and U+27C0 stay,
    // likewise U+1F000 to U+1FFFF. Control characters go only below U+0020. The row with a NUL
    // passes its length of 5, or the string would end after the "x". The second field names
    // further characters to drop for that call alone.
    const std::vector<Case> cases = {
        {"a\"*/:<>?\\|b", U"", "ab"},
        {std::string("x\0\x01\x1Fy", 5), U"", "xy"},
        {"keep\x7F" + u8(0x80) + u8(0x9F), U"", "keep\x7F" + u8(0x80) + u8(0x9F)},
        {u8(0x25FF) + u8(0x2600) + u8(0x27BF) + u8(0x27C0), U"", u8(0x25FF) + u8(0x27C0)},
        {u8(0x1EFFF) + u8(0x1F000) + u8(0x1F525) + u8(0x1FFFF) + u8(0x20000), U"",
         u8(0x1EFFF) + u8(0x20000)},
        {"a" + u8(0x200D) + u8(0xFE00) + u8(0xFE0F) + u8(0xFE10) + "b", U"", "a" + u8(0xFE10) + "b"},
        // Bidirectional controls and zero-width characters disguise a name.
        {"evil" + u8(0x202E) + "3pm.exe", U"", "evil3pm.exe"},
        {u8(0x202A) + u8(0x202B) + u8(0x202C) + u8(0x202D) + "x" + u8(0x2066) + u8(0x2067) + u8(0x2068) +
             u8(0x2069),
         U"", "x"},
        {"a" + u8(0x200B) + u8(0x200C) + u8(0x2060) + u8(0xFEFF) + "b" + u8(0x200E) + u8(0x200F), U"", "ab"},
        {"me@site #1 ", U"@#", "mesite 1 "},
        {"bad\xFF", U"", "bad" + u8(0xFFFD)},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_unsafe_file_chars(c.in, c.extra), c.out) << c.in;

    EXPECT_EQ(collapse_dots("a...b..c.d"), "a.b.c.d");
    EXPECT_EQ(collapse_dots("...."), ".");
    EXPECT_EQ(collapse_dots(""), "");
}

TEST(SanitizeFileName, CleansStemAndLowerCasesExtension) {
    const std::string e_acute_nfkd = "e" + u8(0x301);
    struct Case {
        std::string in, fallback, out;
    };
    // The stem is cut at 120 UTF-16 units, not counting the extension. U+20000 takes two: after
    // 119 letters it would reach 121 and is dropped whole, after 118 it just fits and the "b"
    // goes. A cut may still part a letter from its accent: 1 + 59 * 2 units leave room for one
    // more "e". The fallback replaces only an empty stem and keeps the extension. Some literals
    // are split in two because a hex escape would otherwise swallow a following "a" or "b".
    const std::vector<Case> cases = {
        {"C:\\dl\\My:Boom*?.MP3", "sound", "MyBoom.mp3"},
        {"a...b.mp3", "sound", "a.b.mp3"},
        {".hidden.wav", "sound", "hidden.wav"},
        {"   .mp3", "sound", "sound.mp3"},
        {".mp3", "sound", "mp3"},
        {"", "sound", "sound"},
        {"../..", "sound", "sound"},
        {"..\\..\\evil.mp3", "sound", "evil.mp3"},
        {"/etc/passwd", "download", "passwd"},
        {"....wav", "sound", "sound.wav"},
        {u8(0x1F525) + ".mp3", "sound", "sound.mp3"},
        {u8(0x1F525) + ".mp3", "download", "download.mp3"},
        {"love" + u8(0x2764) + u8(0xFE0F) + ".wav", "sound", "love.wav"},
        {"fam" + u8(0x1F468) + u8(0x200D) + u8(0x1F467) + "ily.mp3", "sound", "family.mp3"},
        {u8(0xFF42) + u8(0xFF4F) + u8(0xFF4F) + u8(0xFF4D) + ".mp3", "sound", "boom.mp3"},
        {u8(0xFB01) + "re.mp3", "sound", "fire.mp3"},
        {"caf" + u8(0xE9) + ".mp3", "sound", "caf" + e_acute_nfkd + ".mp3"},
        // Canonical ordering: dot below (class 220) goes before the acute (230).
        {"o" + u8(0x301) + u8(0x323) + ".mp3", "sound", "o" + u8(0x323) + u8(0x301) + ".mp3"},
        {"  a \t\n b  .mp3", "sound", "a b.mp3"},
        {"a\x01" "b\x1F.wav", "sound", "ab.wav"},
        {"x.MP3" + u8(0x130), "sound", "x.mp3i" + u8(0x307)},
        {"Tab\x01.WAV", "sound", "Tab.wav"},
        {"\xFF" "a.mp3", "sound", u8(0xFFFD) + "a.mp3"},
        {repeat("a", 130) + ".mp3", "sound", repeat("a", 120) + ".mp3"},
        {repeat("a", 119) + u8(0x20000) + ".mp3", "sound", repeat("a", 119) + ".mp3"},
        {repeat("a", 118) + u8(0x20000) + "b.mp3", "sound", repeat("a", 118) + u8(0x20000) + ".mp3"},
        // Decomposition comes before the cut: each letter takes two units.
        {repeat(u8(0xE9), 100) + ".mp3", "sound", repeat(e_acute_nfkd, 60) + ".mp3"},
        {"a" + repeat(u8(0xE9), 100) + ".mp3", "sound", "a" + repeat(e_acute_nfkd, 59) + "e.mp3"},
        // The cut is not trimmed again, so the stem may end in a space.
        {repeat("a", 119) + " b.mp3", "sound", repeat("a", 119) + " .mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in, c.fallback), c.out) << c.in;
}

TEST(ResolvePath, NormalisesLexically) {
    struct Case {
        std::string base, path, out;
    };
    // Works on the text alone, so none of these folders need exist. An absolute path replaces the
    // base, and ".." at the root stays there.
    const std::vector<Case> cases = {
        {"/base", "x/../y", "/base/y"},
        {"/base", "/abs/./z", "/abs/z"},
        {"/", "../../..", "/"},
        {"/a/b", "..", "/a"},
        {"/a//b/", "./c/", "/a/b/c"},
        {"/", "", "/"},
        // On this system a backslash is part of a name, as the file system sees it.
        {"/lib", "a\\..\\b", "/lib/a\\..\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_path(c.base, c.path), c.out) << c.base << " + " << c.path;

    char buffer[4096];
    // Without a working directory the buffer would hold nothing usable, so the test stops here.
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    const std::string cwd = buffer;
    // A relative base counts from the working directory.
    EXPECT_EQ(resolve_path("rel", "x"), resolve_path(cwd, "rel/x"));
}

TEST(PathIsWithin, ComparesWholeComponents) {
    struct Case {
        std::string folder, candidate;
        bool within;
    };
    // The folder itself counts as inside. The candidate is resolved before it is compared, so
    // "/lib/../etc/passwd" is judged as "/etc/passwd", and "/library" does not pass for a child of
    // "/lib". Upper and lower case differ.
    const std::vector<Case> cases = {
        {"/lib", "/lib", true},
        {"/lib", "/lib/a/b.mp3", true},
        {"/lib/", "/lib/x/../y", true},
        {"/lib", "/library/x", false},
        {"/lib", "/lib/../etc/passwd", false},
        {"/lib", "/", false},
        {"/lib/sub", "/lib", false},
        {"/Lib", "/lib/x", false},
        {"/lib", "relative/x", false},
        // The system sees "a\b" as one folder, so ".." twice leaves /lib.
        {"/lib", "/lib/a\\b/../../etc", false},
        {"/lib", "/lib/a\\..\\..\\etc", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_is_within(c.folder, c.candidate), c.within) << c.folder << " : " << c.candidate;
    }
}

TEST(SafeJoin, StaysInsideTheFolderWhateverTheName) {
    struct Case {
        std::string folder, name;
        std::optional<std::string> out;
    };
    // Unlike resolve_path, a backslash in the name separates folders here, so "..\x.mp3" climbs
    // out and is refused. Only the end of the way counts: "x/../../d/y" leaves /d but comes back
    // to it and is accepted. An absolute name is refused, not placed under the folder.
    const std::vector<Case> cases = {
        {"/d", "x.mp3", "/d/x.mp3"},
        {"/d/", "sub/x.mp3", "/d/sub/x.mp3"},
        {"/d", "sub\\..\\x.mp3", "/d/x.mp3"},
        {"/d", "x/../../d/y", "/d/y"},
        {"/d", "..\\x.mp3", std::nullopt},
        {"/d", "../x.mp3", std::nullopt},
        {"/d", "..", std::nullopt},
        {"/d", "a/../..\\..", std::nullopt},
        {"/d", "/etc/passwd", std::nullopt},
        {"/d", "../d2/x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = safe_join(c.folder, c.name);
        if (c.out) {
            // An assert and not an expect, so that the value is read below only if there is one.
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.out) << c.name;
        } else {
            // The value in the message is read only when the assert fails, which is when there is
            // one.
            ASSERT_FALSE(got.ok()) << c.name << " gave " << *got;
            EXPECT_EQ(got.error(), "Path escapes allowed directory");
        }
    }
}

TEST(SafeJoin, RelativeFolderAcceptsItsOwnFiles) {
    const auto joined = safe_join("rel/lib", "x.mp3");
    ASSERT_TRUE(joined.ok()) << joined.error();
    // The joined path is absolute and the folder relative, so the check must resolve the folder
    // against the same working directory to find its own files inside.
    EXPECT_TRUE(path_is_within("rel/lib", *joined));
    EXPECT_EQ(*joined, resolve_path("rel/lib", "x.mp3"));
    EXPECT_FALSE(safe_join("rel/lib", "../x.mp3").ok());
}

}  // namespace
}  // namespace nb
