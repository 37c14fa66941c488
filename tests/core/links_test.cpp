#include "core/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LinkCase {
    const char* text;
    bool expected;
};

TEST(YoutubeLink, AcceptsOnlyTheThreeFormsFromTheFirstCharacter) {
    // The match is a case-sensitive prefix: an empty id after "v=" still passes, while a leading
    // space fails. The "youtubexcom" and "watchxv" rows fail only if "." and "?" are taken
    // literally, not as pattern characters.
    const LinkCase cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
        {"http://youtube.com/watch?v=abc&t=10", true},
        {"youtu.be/dQw4w9WgXcQ", true},
        {"https://youtube.com/shorts/abc123", true},
        {"https://www.youtube.com/watch?v=", true},
        {" https://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"HTTPS://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://www.YouTube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://www.youtube.com/playlist?list=PL123", false},
        {"https://www.youtubexcom/watch?v=abc", false},
        {"https://www.youtube.com/watchxv=abc", false},
        {"see https://youtu.be/abc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::is_youtube_url(c.text), c.expected) << c.text;
}

TEST(SupportedLink, TestsTheWholeHostOfAnAbsoluteUrl) {
    const LinkCase cases[] = {
        {"https://www.tiktok.com/@user/video/123", true},
        {"https://vm.tiktok.com/ZMabc/", true},
        {"https://www.instagram.com/reel/abc/", true},
        {"https://youtu.be/abc", true},
        {"HTTPS://WWW.YOUTUBE.COM/watch?v=abc", true},
        {"  https://www.youtube.com/watch?v=abc \n", true},
        {"\xC2\xA0https://youtu.be/abc\xE3\x80\x80", true},  // JavaScript white space trimmed
        {"ftp://youtube.com/file", true},
        {"https://user:pw@www.tiktok.com:8443/x", true},
        {"http:tiktok.com/x", true},                // browsers accept a missing "//"
        {"https://www.tikt%6Fk.com/x", true},       // the host is percent-decoded
        {"https://\xEF\xBD\x94iktok.com/x", true},  // full-width letter maps to ASCII
        {"https://tiktok.com./x", false},
        {"youtube.com/watch?v=abc", false},               // no scheme: relative reference
        {"https://example.com/?u=youtube.com", false},    // only the host counts
        {"https://example.com/tiktok.com", false},
        {"https://nottiktok.com/x", false},               // more letters in front
        {"https://tiktok.com.example.net/x", false},      // a further label after it
        {"https://www.youtube.community/x", false},
        {"mailto:someone@tiktok.com", false},             // no host
        {"https://", false},
        {"https://tik tok.com/", false},                  // invalid host
        {"https://tiktok.com:99999/", false},             // invalid port
        {"https://tiktok.com:8x/", false},
        {"https://@tiktok.com", true},
        {"https://user@/tiktok.com", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::is_supported_link(c.text), c.expected) << c.text;
}

TEST(SupportedLink, HostOfNonSpecialSchemesIsKeptAsWritten) {
    EXPECT_EQ(nb::absolute_url_host("foo://TikTok.com/x"), "TikTok.com");
    // The host keeps its capitals here, so matching it to a site has to ignore case by itself.
    EXPECT_TRUE(nb::is_supported_link("foo://TikTok.com/x"));
    // In an https URL a backslash counts as a slash, so it ends the host.
    EXPECT_EQ(nb::absolute_url_host("https://Www.YouTube.com\\watch"), "www.youtube.com");
    // The last part of a short IPv4 address fills the remaining bytes: 0x7f is 127, and 1 becomes
    // 0.0.1.
    EXPECT_EQ(nb::absolute_url_host("http://0x7f.1/"), "127.0.0.1");
    // A host ending in a number must be a valid IPv4 address; 999 does not fit one byte, and the
    // host is not kept as a name.
    EXPECT_EQ(nb::absolute_url_host("http://1.2.3.999/"), std::nullopt);
    EXPECT_EQ(nb::absolute_url_host("foo:/path"), std::nullopt);
    // An empty host is reported like an absent one.
    EXPECT_EQ(nb::absolute_url_host("file:///home/a.mp3"), std::nullopt);
}

TEST(UrlsFromBody, ArrayWinsOverSingleLinkAndOnlyStringsCount) {
    struct Case {
        const char* body;
        std::vector<std::string> expected;
    };
    // An array decides even when empty, but a "urls" of another type falls back to "url". An empty
    // string is kept inside the array and dropped as "url"; spaces, order and duplicates stay
    // untouched.
    const Case cases[] = {
        {R"({"urls": [], "url": "https://youtu.be/a"})", {}},
        {R"({"urls": "https://youtu.be/a", "url": "https://youtu.be/b"})", {"https://youtu.be/b"}},
        {R"({"urls": ["https://youtu.be/a", 3, null, "", {"u": 1}]})", {"https://youtu.be/a", ""}},
        {R"({"urls": [" x ", "x", "x"]})", {" x ", "x", "x"}},
        {R"({"url": ""})", {}},
        {R"({"url": 5})", {}},
        {R"({"url": " https://youtu.be/a"})", {" https://youtu.be/a"}},
        {R"(["https://youtu.be/a"])", {}},
        {R"("https://youtu.be/a")", {}},
        {R"({})", {}},
    };
    for (const auto& c : cases) {
        auto body = nb::json_parse(c.body);
        // Must stop the test, since the next line dereferences the result.
        ASSERT_TRUE(body.has_value()) << c.body;
        EXPECT_EQ(nb::urls_from_body(*body), c.expected) << c.body;
    }
}

}  // namespace
