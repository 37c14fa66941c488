/*
 * Checks how raw yt-dlp output becomes text that a user can act on. explain_ytdlp_error takes the
 * output and the chosen browser and gives an explanation or nothing. finish_failure_text is
 * expected to put such an explanation above the cleaned output and to keep the result within a
 * length, and keep_last_utf16_units to drop text from the front without halving a character. The
 * advice texts are repeated here, so rewording one in the converter means changing it here too.
 */
#include "core/converter/failures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Starts with a space because the site's name goes in front of it; the {} takes the name as it
// reads inside a sentence.
const std::string kNoBrowserSignIn =
    " only shows this to signed-in viewers. Sign in to {} in your browser, then choose that "
    "browser in Settings \u2192 Audio tools \u2192 Use sign-ins from.";
const std::string kOtherAdvice =
    "Close the browser and try again. If it still fails, Chromium browsers often block "
    "this: sign in with Firefox and choose it in Settings \u2192 Audio tools.";

const std::string kOffline = "Could not reach the site. Check your internet connection and try again.";

// Two names are needed because an unrecognised site is "This site" at the start but "the site"
// after "Sign in to". The {} must be present: replace throws std::out_of_range when find returns
// npos.
std::string no_browser(const std::string& site, const std::string& in_sentence) {
    std::string text = site + kNoBrowserSignIn;
    text.replace(text.find("{}"), 2, in_sentence);
    return text;
}

// The chosen browser decides which explanation applies. A cookie failure without a browser gives
// nothing, and "cookies database locked; login required" without one counts as a missing sign-in.
// With a browser, the text names the chosen one, so output about Chrome with "edge" chosen speaks
// of Edge. The cookie words must share a line: the same message broken by a newline is not
// explained.
TEST(ExplainYtdlpError, KnownFailuresGetPlainExplanations) {
    const std::string age =
        "ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate";
    struct Case {
        std::string failure;
        std::string browser;
        // nullopt means that the failure has no explanation to offer.
        std::optional<std::string> expected;
    };
    // The site comes from the bracketed tags, whatever their case. [download], [debug] and
    // [generic:x] are passed over and the first other tag decides: [tiktok] wins over the later
    // [youtube] line that holds the failure, and [info] in front of [youtube] leaves the site
    // unnamed. [InstagramStory] still counts as Instagram.
    const Case cases[] = {
        {age, "", no_browser("YouTube", "YouTube")},
        {age, "firefox",
         "YouTube still wants a sign-in. Make sure you're signed in to YouTube in Firefox, then "
         "try again."},
        {"[download] 5%\n[TikTok] 123: login required", "", no_browser("TikTok", "TikTok")},
        {"[debug] x\n[download] y\n[tiktok] z\n[youtube] w: login required", "opera",
         "TikTok still wants a sign-in. Make sure you're signed in to TikTok in Opera, then try "
         "again."},
        {"[info] x\n[youtube] y: age-restricted", "", no_browser("This site", "the site")},
        {"[generic:x] a\n[InstagramStory] b: requiring login", "",
         no_browser("Instagram", "Instagram")},
        {"Use --cookies for the authentication", "lynx",
         "This site still wants a sign-in. Make sure you're signed in to the site in your "
         "browser, then try again."},
        {"ERROR: could not find chrome cookies database", "", std::nullopt},
        {"ERROR: could not find chrome cookies database", "chrome",
         "Couldn't read your Chrome sign-ins. " + kOtherAdvice},
        {"[Errno 1] OPERATION NOT PERMITTED: Cookies.binarycookies", "safari",
         "Couldn't read your Safari sign-ins. Give Nimbrel Full Disk Access in System Settings "
         "\u2192 Privacy & Security, or choose another browser in Settings \u2192 Audio tools."},
        {"failed to decrypt cookie", "firefox",
         "Couldn't read your Firefox sign-ins. Open Firefox and sign in once, or choose another "
         "browser in Settings \u2192 Audio tools."},
        {"cookies database locked; login required", "", no_browser("This site", "the site")},
        {"Could not copy Chrome cookie database", "edge",
         "Couldn't read your Edge sign-ins. " + kOtherAdvice},
        {"Could not copy Chrome\ncookie database", "edge", std::nullopt},
        {"ERROR: [youtube] abc: HTTP Error 403: Forbidden", "chrome", std::nullopt},
        {"", "", std::nullopt},
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or service not known> "
         "(caused by URLError(gaierror(-2, 'Name or service not known')))",
         "", kOffline},
        {"ERROR: [youtube] x: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name "
         "resolution>",
         "chrome", kOffline},
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused>", "", kOffline},
        {"ERROR: [youtube] x: Unable to download webpage: The read operation timed out", "", kOffline},
        {"ERROR: [Errno 101] Network is unreachable", "", kOffline},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the loop, so the inputs are printed to tell which row failed.
        EXPECT_EQ(nb::explain_ytdlp_error(c.failure, c.browser), c.expected)
            << c.failure << " / " << c.browser;
    }
}

TEST(FinishFailureText, CleansCutsAndExplains) {
    // The colour codes and the trailing space and newline go, while the two spaces inside the text
    // stay.
    EXPECT_EQ(nb::finish_failure_text("\x1B[0;31mERROR:\x1B[0m  boom \n", ""), "ERROR:  boom");
    // The explanation comes first, then a blank line, then the output it explains.
    EXPECT_EQ(nb::finish_failure_text("[youtube] a: Sign in to confirm your age", ""),
              no_browser("YouTube", "YouTube") + "\n\n[youtube] a: Sign in to confirm your age");
    // The tag and the failure stand on different lines, so the site has to be found in the whole
    // text.
    const std::string blocked = "[TikTok] 1: x\nUnable to extract universal data for rehydration";
    EXPECT_EQ(nb::finish_failure_text("[TikTok] 1: Unexpected response from webpage request", ""),
              "TikTok is temporarily blocking downloads. Try again in a minute; if it keeps "
              "happening, sign in to TikTok in your browser and choose it in Settings \u2192 "
              "Audio tools \u2192 Use sign-ins from.\n\n[TikTok] 1: Unexpected response from "
              "webpage request");
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the advice.
    EXPECT_EQ(nb::finish_failure_text("[TikTok]\nCHALLENGE", "").rfind("TikTok is temporarily", 0),
              0u);
    EXPECT_EQ(nb::finish_failure_text(blocked, "").rfind("TikTok is temporarily", 0), 0u);
    // The same word under another site's tag adds no advice; the blocking text belongs to TikTok.
    EXPECT_EQ(nb::finish_failure_text("[youtube] challenge", ""), "[youtube] challenge");

    // 10008 characters go in and 4000 come out: 3996 of the x's and "tail". The end is kept and
    // "head" is lost.
    std::string long_text = "head" + std::string(10000, 'x') + "tail";
    std::string finished = nb::finish_failure_text(long_text, "");
    EXPECT_EQ(finished.size(), 4000u);
    EXPECT_EQ(finished.substr(finished.size() - 4), "tail");
}

TEST(KeepLastUtf16Units, NeverSplitsACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // The text is four units long. Keeping three would start in the middle of the emoji's pair, so
    // the whole emoji goes and only two units remain.
    EXPECT_EQ(nb::keep_last_utf16_units(emoji + "ab", 3), "ab");
    EXPECT_EQ(nb::keep_last_utf16_units(emoji + "ab", 4), emoji + "ab");
    // The accented letter is two bytes but one unit, so the limit counts units, not bytes. The
    // literal is split because "a" and "b" are hex digits and would join the escape.
    EXPECT_EQ(nb::keep_last_utf16_units("\xC3\xA9" "ab", 2), "ab");
    EXPECT_EQ(nb::keep_last_utf16_units("abc", 0), "");
    EXPECT_EQ(nb::keep_last_utf16_units("", 5), "");
}

}  // namespace
