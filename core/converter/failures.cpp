/*
 * Turns the raw text of a failed job into what the user reads. finish_failure_text cleans and
 * shortens the text, asks explain_ytdlp_error for a plain explanation, and falls back to a TikTok
 * notice or the text alone. The explanation is chosen by matching patterns in a fixed order, with
 * the site's name taken from the tags in the text. The original wording stays below whatever is
 * put in front. Nothing is kept between calls but the compiled patterns and the table of browser
 * names.
 */
#include "core/converter/failures.h"

#include <vector>

#include <re2/re2.h>

#include "core/js.h"

namespace nb {

namespace {

// RE2 reads \w as ASCII only; this class is the Unicode word characters
// (letters, marks, decimal and letter numbers, connectors, joiners).
constexpr const char* kWordClass = R"([\pL\pM\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])";

// Captures the name between the brackets: "[TikTok]" gives "TikTok". A space or '-' inside rules a
// tag out, so "[Errno -2]" is passed over.
const RE2& extractor_tag_pattern() {
    static const RE2 pattern(std::string(R"(\[()") + kWordClass + R"(+)\])");
    return pattern;
}

// Some of these words, such as "decrypt", are broad, so explain_ytdlp_error tries them only when a
// browser is set. '.' stops at a line end here, so "could not copy" and "cookie" must share a
// line.
const RE2& cookie_read_error_pattern() {
    static const RE2 pattern(
        "(?i)cookies database|binarycookies|keychain|decrypt|could not copy .*cookie|"
        "operation not permitted|permission denied.*(?:cookie|safari|library/containers)");
    return pattern;
}

// "log ?in" covers both "login" and "log in".
const RE2& sign_in_required_pattern() {
    static const RE2 pattern(
        "(?i)log ?in for access|requiring login|login required|log ?in to (?:view|see|access)|"
        "sign in to confirm|age[- ]restricted|inappropriate for some users|use --cookies");
    return pattern;
}

// The site could not be reached at all: no name resolution, no route, no
// answer. yt-dlp says so in Python's words ("<urlopen error [Errno -2] Name
// or service not known>"), which tell a user nothing.
const RE2& unreachable_site_pattern() {
    static const RE2 pattern(
        "(?i)urlopen error|name or service not known|temporary failure in name resolution|"
        "nodename nor servname|getaddrinfo failed|failed to resolve|name resolution|"
        "network is unreachable|no route to host|connection refused|connection reset by peer|"
        "(?:connection|read operation|read) timed out");
    return pattern;
}

// Matches a whole terminal control sequence, from the escape character and '[' to its final letter
// or sign, such as the colour code ending in "0;31m".
const RE2& terminal_escape_pattern() {
    static const RE2 pattern("\x1B\\[[0-?]*[ -/]*[@-~]");
    return pattern;
}

// The 's' flag lets ".*" cross line ends, so the reason may stand on a later line than the tag.
const RE2& tiktok_block_pattern() {
    static const RE2 pattern(
        "(?is)\\[TikTok\\].*(?:unexpected response from webpage request|"
        "unable to extract universal data|challenge)");
    return pattern;
}

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string site_name(std::string_view failure) {
    re2::StringPiece input(failure.data(), failure.size());
    re2::StringPiece tag;
    while (RE2::FindAndConsume(&input, extractor_tag_pattern(), &tag)) {
        std::string lowered = js_to_lower_case(std::string_view(tag.data(), tag.size()));
        // These tags mark a kind of output, not a site, so the search goes on: "[debug] ...
        // [TikTok] ..." gives "TikTok". The first other tag decides, even when it is not one of
        // the three known sites.
        if (lowered == "debug" || lowered == "download") continue;
        if (starts_with(lowered, "tiktok")) return "TikTok";
        if (starts_with(lowered, "instagram")) return "Instagram";
        if (starts_with(lowered, "youtube")) return "YouTube";
        return "This site";
    }
    return "This site";
}

std::string browser_display_name(std::string_view browser) {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"edge", "Edge"},       {"brave", "Brave"},     {"opera", "Opera"},
        {"chrome", "Chrome"},   {"safari", "Safari"},   {"firefox", "Firefox"},
        {"vivaldi", "Vivaldi"}, {"chromium", "Chromium"}};
    for (const auto& [key, name] : names)
        if (browser == key) return std::string(name);
    return "your browser";
}

// Firefox and Safari have their own remedies; any other browser gets the advice for Chromium
// browsers.
std::string cookie_advice(std::string_view browser) {
    if (browser == "firefox")
        return "Open Firefox and sign in once, or choose another browser in Settings \u2192 Audio "
               "tools.";
    if (browser == "safari")
        return "Give Nimbrel Full Disk Access in System Settings \u2192 Privacy & Security, or "
               "choose another browser in Settings \u2192 Audio tools.";
    return "Close the browser and try again. If it still fails, Chromium browsers often block "
           "this: sign in with Firefox and choose it in Settings \u2192 Audio tools.";
}

// Finds the pattern anywhere in the text, which is viewed and not copied.
bool matches(const RE2& pattern, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

// The first matching cause wins. Unreadable cookies come before a required sign-in, because a
// failure to read them can itself lead the site to ask for one.
std::optional<std::string> explain_ytdlp_error(std::string_view failure, std::string_view browser) {
    const std::string site = site_name(failure);
    // The fallback name starts a sentence as "This site" but must read "the site" in the middle of
    // one.
    const std::string site_in_sentence = site == "This site" ? "the site" : site;
    if (!browser.empty() && matches(cookie_read_error_pattern(), failure)) {
        return "Couldn't read your " + browser_display_name(browser) + " sign-ins. " +
               cookie_advice(browser);
    }
    if (matches(sign_in_required_pattern(), failure)) {
        // With a browser chosen, the user is asked to check the sign-in there; without one, they
        // are told where to choose it.
        if (!browser.empty()) {
            return site + " still wants a sign-in. Make sure you're signed in to " +
                   site_in_sentence + " in " + browser_display_name(browser) +
                   ", then try again.";
        }
        return site + " only shows this to signed-in viewers. Sign in to " + site_in_sentence +
               " in your browser, then choose that browser in Settings \u2192 Audio tools \u2192 "
               "Use sign-ins from.";
    }
    if (matches(unreachable_site_pattern(), failure)) {
        return "Could not reach the site. Check your internet connection and try again.";
    }
    // No explanation lets finish_failure_text go on to its TikTok test.
    return std::nullopt;
}

std::string keep_last_utf16_units(std::string_view text, std::size_t max_units) {
    // Walk the characters once, remembering where each starts, then drop from
    // the front until the rest fits.
    std::vector<std::pair<std::size_t, unsigned>> starts;
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        char32_t c = utf8_next(text, pos);
        unsigned units = c >= 0x10000 ? 2 : 1;
        starts.emplace_back(at, units);
        total += units;
    }
    // Characters are dropped whole, so a surrogate pair is never split and the result may fall
    // short of the limit: four letters after an emoji make 6 units, and a limit of 5 leaves the 4
    // letters.
    std::size_t i = 0;
    while (total > max_units && i < starts.size()) total -= starts[i++].second;
    if (i >= starts.size()) return {};
    return std::string(text.substr(starts[i].first));
}

std::string finish_failure_text(std::string_view failure, std::string_view browser) {
    std::string text(failure);
    // Escape codes go first, so they neither hide white space from the trim nor use up the 4,000
    // units. Matching then sees only the shortened text, and an explanation put in front comes on
    // top of that limit.
    RE2::GlobalReplace(&text, terminal_escape_pattern(), "");
    text = keep_last_utf16_units(js_trim(text), 4000);
    if (auto explanation = explain_ytdlp_error(text, browser)) return *explanation + "\n\n" + text;
    // Reached only without an explanation, so a TikTok failure that asks for a sign-in gets the
    // sign-in advice instead.
    if (matches(tiktok_block_pattern(), text)) {
        return "TikTok is temporarily blocking downloads. Try again in a minute; if it keeps "
               "happening, sign in to TikTok in your browser and choose it in Settings \u2192 "
               "Audio tools \u2192 Use sign-ins from.\n\n" +
               text;
    }
    return text;
}

}  // namespace nb
