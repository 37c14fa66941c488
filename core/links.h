#pragma once
// Which texts count as links: what the library may import from YouTube, what
// the Link Converter may download, and which links a request body carries.
// Pure functions, callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"

namespace nb {

// True when the text, from its first character and untrimmed, is a YouTube
// watch, short-link or shorts link (optionally with http(s):// and www.).
bool is_youtube_url(std::string_view text);

// True when the trimmed text is an absolute URL whose host is one of the
// supported sites' domains or a subdomain of one.
bool is_supported_link(std::string_view text);

// The links a request body carries: the string elements of "urls" when that is
// an array, else a non-empty "url", else none.
std::vector<std::string> urls_from_body(const Json& body);

// The serialised host of an absolute URL parsed the way browsers parse
// addresses; none when the text is no absolute URL, its host is invalid, or
// it has no (or an empty) host.
std::optional<std::string> absolute_url_host(std::string_view text);

}  // namespace nb
