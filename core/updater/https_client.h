#pragma once
// The one HTTPS client of the tools updater: blocking GETs over HTTPS only,
// with the proxy taken from the environment in a fixed order and the whole
// body held in memory under a size cap.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace nb {

inline constexpr std::uint64_t kHttpConnectTimeoutSecs = 20;
inline constexpr long kHttpMaxRedirects = 10;
inline constexpr std::uint64_t kHttpMaxBodyBytes = 314572800;  // 300 MiB

struct HttpAgent {
    std::uint64_t timeout_secs = 0;           // one whole exchange, connect to last byte
    std::uint64_t connect_timeout_secs = kHttpConnectTimeoutSecs;
    std::uint64_t max_body_bytes = kHttpMaxBodyBytes;
    std::string proxy;                        // empty: reach every host directly
    std::string no_proxy;                     // comma-separated hosts reached directly
    std::string ca_bundle;                    // empty: the system's trust store
};

// Looks a variable up; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_env(const std::string& name);

// Whether a proxy address is usable: an optional scheme among http, https,
// socks4, socks4a, socks5, socks5h, a host, and an optional numeric port.
bool is_valid_proxy_address(const std::string& value);

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy that is set to a valid proxy address; empty when none is.
std::string choose_proxy(const EnvLookup& env);

// NO_PROXY, or no_proxy when NO_PROXY is not set; empty when neither is.
std::string choose_no_proxy(const EnvLookup& env);

// An agent with the given overall time-out; the proxy and the CA bundle
// ("NIMBREL_CA_BUNDLE") are read from the environment now. Touches no network.
HttpAgent http_agent(std::uint64_t timeout_secs, const EnvLookup& env = process_env);

// One GET with the updater's two request headers. Failures before a body
// arrives read "Could not contact GitHub: ..."; failures while the body is
// read carry the client's description alone.
Result<std::string> http_get_bytes(const HttpAgent& agent, const std::string& url);

}  // namespace nb
