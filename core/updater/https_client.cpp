/*
 * Performs blocking HTTPS downloads into memory and works out the proxy they go through.
 * http_agent takes a snapshot of the settings, and http_get_bytes copies it into a fresh curl
 * handle for one request. libcurl hands the body to write_body piece by piece, and the flags left
 * in the BodySink decide afterwards which error text the caller sees.
 */
#include "core/updater/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace nb {

std::optional<std::string> process_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// libcurl's global set-up must come before the first handle; call_once makes threads that arrive
// together wait until it is finished.
void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
    std::string bytes;
    std::uint64_t limit = 0;
    bool started = false;
    bool too_large = false;
};

// The size is tested before appending, so the buffer never exceeds the limit: with a limit of 10
// and 8 bytes held, 2 more are taken and 3 are refused.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t n = size * count;
    sink->started = true;
    if (sink->bytes.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // makes the transfer fail
    }
    sink->bytes.append(data, n);
    return n;
}

std::string too_large_text(std::uint64_t limit) {
    return "The response body is larger than the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

bool is_valid_proxy_address(const std::string& raw) {
    std::string value = trim_ascii(raw);
    if (value.empty()) return false;
    std::string rest = value;
    auto sep = value.find("://");
    if (sep != std::string::npos) {
        static const char* const kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        std::string scheme = lower_ascii(value.substr(0, sep));
        if (std::none_of(std::begin(kSchemes), std::end(kSchemes),
                         [&](const char* s) { return scheme == s; }))
            return false;
        rest = value.substr(sep + 3);
    }
    // Drop user information and anything after the authority.
    auto at = rest.rfind('@', rest.find('/'));
    // The search runs backwards from the first slash, or from the end without one, so the last '@'
    // of the authority counts and one in a path does not.
    if (at != std::string::npos) rest = rest.substr(at + 1);
    auto slash = rest.find('/');
    if (slash != std::string::npos) {
        if (rest.find_first_not_of('/', slash) != std::string::npos) return false;
        rest = rest.substr(0, slash);
    }
    std::string host = rest, port;
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos || close == 1) return false;
        host = rest.substr(0, close + 1);
        std::string tail = rest.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return false;
            port = tail.substr(1);
            if (port.empty()) return false;
        }
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "::1" has an empty
        // host and "fe80::1" the port ":1".
        auto colon = rest.find(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (char c : host) {
            unsigned char u = static_cast<unsigned char>(c);
            if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_')) return false;
        }
    }
    if (!port.empty()) {
        // At most five digits keeps std::stoul from overflowing; 65535 passes and 65536 is refused
        // below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return false;
        if (std::stoul(port) > 65535) return false;
    }
    return true;
}

std::string choose_proxy(const EnvLookup& env) {
    static const char* const kOrder[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY",
                                         "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : kOrder) {
        auto v = env(name);
        if (v && is_valid_proxy_address(*v)) return trim_ascii(*v);
    }
    return "";
}

std::string choose_no_proxy(const EnvLookup& env) {
    // A NO_PROXY that is set but empty still wins, so no_proxy is not looked at.
    if (auto v = env("NO_PROXY")) return *v;
    if (auto v = env("no_proxy")) return *v;
    return "";
}

HttpAgent http_agent(std::uint64_t timeout_secs, const EnvLookup& env) {
    HttpAgent agent;
    agent.timeout_secs = timeout_secs;
    agent.proxy = choose_proxy(env);
    agent.no_proxy = choose_no_proxy(env);
    if (auto ca = env("NIMBREL_CA_BUNDLE")) agent.ca_bundle = *ca;
    return agent;
}

Result<std::string> http_get_bytes(const HttpAgent& agent, const std::string& url) {
    curl_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return err("Could not contact GitHub: the HTTP client could not be created");

    // libcurl keeps a pointer to the list and does not copy it, so the list must live until the
    // transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Accept: application/vnd.github+json");
    list = curl_slist_append(list, "User-Agent: Nimbrel yt-dlp updater");
    headers.reset(list);

    BodySink sink;
    sink.limit = agent.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Redirects are held to HTTPS as well, so a hop to plain HTTP fails the request.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    // Statuses of 400 and above become errors, so an error page is not returned as the body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(agent.timeout_secs));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(agent.connect_timeout_secs));
    // Stops early when the server announces a larger size; write_body catches a body whose size
    // was not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(agent.max_body_bytes));
    // An explicit value (even empty) keeps libcurl from choosing a proxy from
    // the environment in its own order.
    curl_easy_setopt(h, CURLOPT_PROXY, agent.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, agent.no_proxy.c_str());
    if (!agent.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, agent.ca_bundle.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return std::move(sink.bytes);

    // A stop by write_body comes back as a general write error, so the flag is tested before the
    // description is used.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return err(too_large_text(agent.max_body_bytes));
    std::string description = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (sink.started) return err(description);
    return err("Could not contact GitHub: " + description);
}

}  // namespace nb
