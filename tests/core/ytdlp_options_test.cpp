/*
 * Checks the pieces of a yt-dlp command line: which browser's cookies to use, extra extractor
 * arguments from the environment, and the link itself. Each piece is an argument list that may be
 * empty, and append_args joins them in order, with the link last. The environment cases set their
 * variable through a guard before the call, since the functions take no such value as a parameter.
 */
#include "core/converter/ytdlp_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

using nb::test::EnvGuard;

namespace {

TEST(CookieBrowserChoice, RequestWinsWhenItNamesAKnownBrowser) {
    struct Case {
        const char* requested;
        std::optional<std::string> env;
        const char* expected;
    };
    // A request is trimmed, lower-cased and then looked up, so "netscape" falls through to the
    // environment. Trimming covers the three-byte ideographic space as well as ASCII blanks. The
    // "BER" literals stand apart because B and E are hex digits and would extend the escape before
    // them.
    const Case cases[] = {
        {" Firefox ", std::nullopt, "firefox"},
        {"EDGE", std::nullopt, "edge"},
        {"\xE3\x80\x80" "Chromium\t", std::nullopt, "chromium"},
        {"chrome", "firefox", "chrome"},
        {"", "Opera ", "opera"},
        {"netscape", "Opera ", "opera"},
        {"", "  Lynx", "lynx"},  // the environment's value is taken as it is
        {"", "   ", ""},
        {"", std::nullopt, ""},
        {"netscape", std::nullopt, ""},
        {"", "\xC3\x9C" "BER", "\xC3\xBC" "ber"},  // full Unicode lower-casing
        {"", "bad\xFF", ""},                     // not valid Unicode: ignored
    };
    for (const auto& c : cases) {
        // Made inside the loop and before the call, so that each row runs with its own value.
        EnvGuard env("NIMBREL_YTDLP_BROWSER", c.env);
        EXPECT_EQ(nb::cookie_browser_choice(c.requested), c.expected)
            << "requested '" << c.requested << "', env '" << c.env.value_or("<unset>") << "'";
    }
}

TEST(CookieArgs, NoArgumentsWithoutABrowser) {
    EXPECT_EQ(nb::cookie_args(""), nb::ArgList{});
    EXPECT_EQ(nb::cookie_args("lynx"), (nb::ArgList{"--cookies-from-browser", "lynx"}));
}

TEST(ExtractorArgs, TrimmedValueIsOneArgument) {
    struct Case {
        std::optional<std::string> env;
        nb::ArgList expected;
    };
    // A value of blanks alone counts as unset. Spaces inside a value do not split it: " a b "
    // gives the single argument "a b".
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" \t ", {}},
        {"  youtube:player_client=web,android  ",
         {"--extractor-args", "youtube:player_client=web,android"}},
        {" a b ", {"--extractor-args", "a b"}},
    };
    for (const auto& c : cases) {
        EnvGuard env("NIMBREL_YTDLP_EXTRACTOR_ARGS", c.env);
        EXPECT_EQ(nb::extractor_args(), c.expected) << c.env.value_or("<unset>");
    }
}

TEST(LinkArgs, ALinkCanNeverBeReadAsAnOption) {
    // After "--" yt-dlp reads no more options, so a link that looks like one stays a link.
    EXPECT_EQ(nb::link_args("--exec=rm -rf ~"), (nb::ArgList{"--", "--exec=rm -rf ~"}));
    nb::ArgList args{"--no-playlist"};
    nb::append_args(args, nb::cookie_args("edge"));
    // The link has to be appended last, because options added after its "--" would be read as
    // links.
    nb::append_args(args, nb::link_args("https://youtu.be/a"));
    EXPECT_EQ(args, (nb::ArgList{"--no-playlist", "--cookies-from-browser", "edge", "--",
                                 "https://youtu.be/a"}));
}

TEST(YtdlpOnedirPath, PointsInsideTheToolsFolderWithoutLookingAtTheDisk) {
    nb::test::TempDir dir;
    std::string path = nb::ytdlp_onedir_path(dir.path());
    // The path must lie below the folder, and the next check rules out the bare folder with a
    // slash.
    EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u) << path;
    EXPECT_NE(path, dir.path() + "/");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
