/*
 * Checks how the updater's HTTPS client picks a proxy, follows redirects, limits a body and words
 * its errors. The proxy rules are tested as plain functions over a made-up environment. The rest
 * sends real requests to a local HTTPS server, which the fixture starts for each test and whose
 * certificate authority reaches the agent through the same kind of environment. Error texts tie
 * the request tests together: a failure to get a usable answer starts with kPrefix, while one that
 * strikes during the body does not.
 */
#include "core/updater/https_client.h"

#include <gtest/gtest.h>

#include <map>

#include "support/https_server.h"
#include "support/test_support.h"

namespace nb {
namespace {

using Env = std::map<std::string, std::string>;

// The map moves into the returned function, so a test's settings stay apart from the process
// environment. An absent name gives nullopt while a name set to "" gives an empty string, and
// choose_no_proxy must tell the two apart.
EnvLookup lookup(Env env) {
    return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Tests look for it with rfind(kPrefix, 0), which can match at position 0 alone: the result is 0
// when the text starts with it and npos otherwise.
const std::string kPrefix = "Could not contact GitHub: ";

TEST(ProxyChoice, FollowsTheFixedOrderAndSkipsInvalidAddresses) {
    struct Case {
        Env env;
        std::string proxy;
    };
    // The host number is the variable's rank, from h1 for ALL_PROXY down to h6 for http_proxy, so
    // the expected host shows which variable won. In the last case port 99999 is above 65535,
    // which rules out ALL_PROXY; http_proxy then loses its outer spaces but keeps its closing
    // slash.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"http_proxy", "http://h6:1"}}, "http://h6:1"},
        {{{"HTTP_PROXY", "http://h5:1"}, {"http_proxy", "http://h6:1"}}, "http://h5:1"},
        {{{"https_proxy", "h4:3128"}, {"HTTP_PROXY", "http://h5:1"}}, "h4:3128"},
        {{{"HTTPS_PROXY", "http://h3:1"}, {"https_proxy", "http://h4:1"}}, "http://h3:1"},
        {{{"all_proxy", "socks5://h2:1080"}, {"HTTPS_PROXY", "http://h3:1"}}, "socks5://h2:1080"},
        {{{"ALL_PROXY", "http://h1:1"}, {"all_proxy", "http://h2:1"}, {"HTTPS_PROXY", "http://h3:1"}},
         "http://h1:1"},
        // An unusable value does not hide the next variable.
        {{{"ALL_PROXY", "ftp://h1:1"}, {"HTTPS_PROXY", "http://h3:1"}}, "http://h3:1"},
        {{{"ALL_PROXY", ""}, {"https_proxy", "http://h4:1"}}, "http://h4:1"},
        {{{"ALL_PROXY", "http://h1:99999"}, {"http_proxy", " http://user:pw@h6:8080/ "}}, "http://user:pw@h6:8080/"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(choose_proxy(lookup(cases[i].env)), cases[i].proxy) << "case " << i;
    }
}

TEST(ProxyChoice, NoProxyListPrefersUpperCase) {
    EXPECT_EQ(choose_no_proxy(lookup({{"NO_PROXY", "a,b"}, {"no_proxy", "c"}})), "a,b");
    EXPECT_EQ(choose_no_proxy(lookup({{"no_proxy", "c"}})), "c");
    // Set but empty still counts as set here and hides no_proxy, unlike an empty ALL_PROXY, which
    // is passed over.
    EXPECT_EQ(choose_no_proxy(lookup({{"NO_PROXY", ""}, {"no_proxy", "c"}})), "");
    EXPECT_EQ(choose_no_proxy(lookup({})), "");
}

TEST(ProxyChoice, ValidAddresses) {
    for (const char* good : {"h", "h:1", "http://proxy.example:3128", "https://[::1]:8443", "socks5h://u:p@h:9",
                             "SOCKS5://h"}) {
        EXPECT_TRUE(is_valid_proxy_address(good)) << good;
    }
    // Port 65536 is one too high. The path /x is refused, though a lone closing slash passes in
    // the table above.
    for (const char* bad : {"", "   ", "ftp://h:1", "http://", "http://h:", "h:port", "h:65536", "http://h/x",
                            "bad host:1", "[::1"}) {
        EXPECT_FALSE(is_valid_proxy_address(bad)) << bad;
    }
}

class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::LocalHttpsServer>(dir_.path());
        // A fatal failure here makes the framework skip the test body, so no request goes to a
        // server that did not start.
        ASSERT_TRUE(server_->ok()) << server_->error();
        // The length is given because the first byte is NUL, where a C string would end: two
        // bytes, seven letters and 0xff make 10.
        server_->put("/files/a.bin", std::string("\x00\x01payload\xff", 10));
        server_->put("/files/big.bin", std::string(1000, 'b'));
    }
    HttpAgent agent(Env env = {}, std::uint64_t timeout = 30) {
        // Set in this function's own copy of env, so the server's certificate is accepted whatever
        // proxy settings a test passes.
        env["NIMBREL_CA_BUNDLE"] = server_->ca_file();
        return http_agent(timeout, lookup(env));
    }
    // Declared before server_ and therefore destroyed after it, so the folder outlives the server
    // that was given its path.
    test::TempDir dir_;
    std::unique_ptr<test::LocalHttpsServer> server_;
};

TEST_F(HttpsClientTest, AnswersBodiesAndTellsFailuresBeforeAndDuringTheBody) {
    struct Case {
        std::string path;
        std::string body;            // expected body, when it succeeds
        std::string error_contains;  // else: part of the error text
        bool prefixed = true;        // whether the error is a contact failure
    };
    // Ten redirects are still followed, the eleventh is an error. A redirect to plain HTTP is
    // refused as well.
    const std::vector<Case> cases = {
        {"/files/a.bin", std::string("\x00\x01payload\xff", 10), "", true},
        {"/files/missing.bin", "", "404", true},
        {"/redirect/10/files/a.bin", std::string("\x00\x01payload\xff", 10), "", true},
        {"/redirect/11/files/a.bin", "", "redirect", true},
        {"/to-plain-http", "", "http", true},
        {"/truncated", "", "", false},
    };
    HttpAgent a = agent();
    for (const auto& c : cases) {
        auto got = http_get_bytes(a, server_->url(c.path));
        // A row expects success when it has a body, no error text and prefixed left true. The
        // empty error text of /truncated is found in any string, so for that row the absent prefix
        // is the real check.
        if (!c.error_contains.empty() || !c.prefixed || c.body.empty()) {
            ASSERT_FALSE(got.ok()) << c.path;
            EXPECT_EQ(got.error().rfind(kPrefix, 0) == 0, c.prefixed) << c.path << ": " << got.error();
            EXPECT_NE(got.error().find(c.error_contains), std::string::npos) << c.path << ": " << got.error();
        } else {
            ASSERT_TRUE(got.ok()) << c.path << ": " << got.error();
            EXPECT_EQ(*got, c.body) << c.path;
        }
    }
    // Every request carried the updater's two headers.
    auto requests = server_->requests();
    // With an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(requests.empty());
    for (const auto& line : requests)
        EXPECT_NE(line.find(" Nimbrel yt-dlp updater|application/vnd.github+json"), std::string::npos) << line;
}

TEST_F(HttpsClientTest, RefusesPlainHttpAndUntrustedCertificates) {
    auto plain = http_get_bytes(agent(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/a.bin");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().rfind(kPrefix, 0), 0u) << plain.error();

    // Unlike agent(), this one gets no NIMBREL_CA_BUNDLE, so nothing vouches for the local
    // server's certificate.
    HttpAgent untrusting = http_agent(30, lookup({}));
    auto got = http_get_bytes(untrusting, server_->url("/files/a.bin"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(kPrefix, 0), 0u) << got.error();
}

TEST_F(HttpsClientTest, BodyLargerThanTheCapIsAReadFailure) {
    HttpAgent a = agent();
    // The limit is inclusive: 1000 bytes fail against 999 and pass against 1000.
    a.max_body_bytes = 999;
    auto got = http_get_bytes(a, server_->url("/files/big.bin"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "The response body is larger than the limit of 999 bytes");
    a.max_body_bytes = 1000;
    auto fits = http_get_bytes(a, server_->url("/files/big.bin"));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->size(), 1000u);
}

TEST_F(HttpsClientTest, TimeOutWhileTheBodyArrivesHasNoPrefix) {
    auto started = std::chrono::steady_clock::now();
    auto got = http_get_bytes(agent({}, 1), server_->url("/stall"));
    ASSERT_FALSE(got.ok());
    // The missing prefix shows that the timeout struck after the answer had begun, not while
    // connecting.
    EXPECT_NE(got.error().rfind(kPrefix, 0), 0u) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(HttpsClientTest, DeadServerIsAContactFailure) {
    HttpAgent a = agent();
    auto got = http_get_bytes(a, "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/x");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(kPrefix, 0), 0u) << got.error();
}

TEST_F(HttpsClientTest, ProxyFromTheEnvironmentIsUsedInOrder) {
    test::TempDir proxy_dir;
    test::LocalConnectProxy proxy(proxy_dir.path());
    ASSERT_TRUE(proxy.ok());
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_local_port());
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server_->port());

    struct Case {
        Env env;
        bool succeeds;
        size_t proxy_requests_after;  // CONNECT lines the proxy has seen afterwards
    };
    // The proxy's log grows over the whole table, so the counts are running totals. In the second
    // case the dead ALL_PROXY wins and the request fails without trying HTTPS_PROXY, leaving the
    // count at 1. In the fourth, NO_PROXY names the server's address, so the dead proxy is
    // bypassed and the count stays at 2. In the last, the empty NO_PROXY hides no_proxy, and the
    // request goes through the proxy as the third.
    const std::vector<Case> cases = {
        {{{"https_proxy", proxy.address()}}, true, 1},
        {{{"ALL_PROXY", dead}, {"HTTPS_PROXY", proxy.address()}}, false, 1},
        {{{"HTTPS_PROXY", proxy.address()}, {"http_proxy", dead}}, true, 2},
        {{{"HTTPS_PROXY", dead}, {"NO_PROXY", "localhost,127.0.0.1"}}, true, 2},
        {{{"HTTPS_PROXY", proxy.address()}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}}, true, 3},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto got = http_get_bytes(agent(cases[i].env), server_->url("/files/a.bin"));
        EXPECT_EQ(got.ok(), cases[i].succeeds) << "case " << i << ": " << (got ? "" : got.error());
        if (!got.ok()) {
            EXPECT_EQ(got.error().rfind(kPrefix, 0), 0u) << got.error();
        }
        auto seen = proxy.requests();
        EXPECT_EQ(seen.size(), cases[i].proxy_requests_after) << "case " << i;
        for (const auto& line : seen) EXPECT_EQ(line.rfind(target, 0), 0u) << line;
    }
}

}  // namespace
}  // namespace nb
