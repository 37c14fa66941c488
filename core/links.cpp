/*
 * Decides which texts count as links and collects them from a JSON request body. is_supported_link
 * rests on absolute_url_host, which cuts scheme, credentials and port off an address and hands
 * what is left to one of two host parsers: special schemes go through percent-decoding, IDNA and
 * the IPv4 check, while other schemes keep their host nearly as written. A step that fails gives
 * an empty optional, which is_supported_link turns into false. is_youtube_url goes its own way,
 * matching a prefix pattern on the raw text, so the two can disagree: "youtu.be/x" passes the
 * pattern but has no scheme and so no host.
 */
#include "core/links.h"

#include <array>
#include <cstdint>
#include <vector>

#include <re2/re2.h>
#include <unicode/uidna.h>

#include "base/text.h"
#include "core/js.h"

namespace nb {

namespace {

// The sites the Link Converter accepts, matched against a URL's whole host:
// the domain itself or any subdomain of it, never a host that merely
// contains the text ("tiktok.com.example.net" is someone else's site).
constexpr std::array<std::string_view, 4> kSupportedDomains = {
    "tiktok.com", "instagram.com", "youtube.com", "youtu.be"};

// Compiled on the first call and shared afterwards; the language makes that first initialisation
// thread-safe. The "^" matters because the caller uses a partial match: without it a link in the
// middle of a text would count.
const RE2& youtube_link_pattern() {
    static const RE2 pattern(
        R"(^(?:https?://)?(?:www\.)?(?:youtube\.com/watch\?v=|youtu\.be/|youtube\.com/shorts/))");
    return pattern;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// These schemes get the browsers' lenient treatment in absolute_url_host: a backslash counts as a
// slash, the slashes after the colon may vary in number (except for "file"), and the host is read
// as a domain or IP address. The scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Applied to the result of IDNA. A "%" still present there was not a valid escape or came out of
// decoding ("%2525" decodes once to "%25"), so the host is refused rather than decoded again.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The character must have passed is_ascii_hex; anything else gives a meaningless number.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Decodes in a single pass and leaves a malformed or cut-off escape as it stands: "%74ik" becomes
// "tik", while "%7" and "%zz" are kept. The result may hold any byte, NUL included.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Browsers' domain-to-ASCII: UTS #46 non-transitional processing with bidi and
// joiner checks, hyphen positions and DNS lengths not enforced.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // Opened once and kept for the life of the process. A failed opening is remembered too, so
    // every later call then gives none.
    static UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (idna == nullptr) return std::nullopt;

    // ICU reports these as errors, but they do not make a host invalid here; any other error bit
    // does.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                       UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4;
    // A guess that fits ordinary names in one pass. If it is too small, ICU reports the length it
    // needs and the second attempt uses exactly that, plus room for a terminator.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info,
                                             &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        if ((info.errors & ~kIgnored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(len));
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// True when the last label (a single trailing dot allowed) is a number, which
// makes the host an IPv4 address rather than a domain.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!is_ascii_hex(c)) return false;
        return true;
    }
    return false;
}

// Parses one IPv4 number part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" counts as zero. A lone "0" does not come here, as it is read as decimal.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(digit);
        // Stops long inputs before the 64-bit value can wrap: it stays below 2^40, so the next
        // multiplication by at most 16 fits. The exact range is checked in parse_ipv4.
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;
    }
    return value;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // One trailing dot is allowed, as in ends_in_number; an empty part anywhere else is refused by
    // ipv4_number.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i > 0) out += '.';
    }
    return out;
}

// The host of a special URL (http, https, ws, wss, ftp, file).
std::optional<std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        // An IPv6 literal can never be one of the supported sites; only its
        // shape is checked.
        if (input.size() < 3 || input.back() != ']') return std::nullopt;
        for (char c : input.substr(1, input.size() - 2))
            if (!(is_ascii_hex(c) || c == ':' || c == '.')) return std::nullopt;
        return ascii_lowered(input);
    }
    // The order matters: escapes are decoded before IDNA sees the name, and the forbidden
    // characters and the IPv4 form are checked after it, because its mapping can turn full-width
    // characters into ASCII ones.
    std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (unsigned char c : *ascii)
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// The host of a non-special URL: kept as written, controls percent-encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') return parse_special_host(input);
    std::string out;
    // The bytes are taken as unsigned so that UTF-8 ones land in the upper range and are escaped:
    // C3 A9 becomes "%C3%A9". An existing "%" passes through undecoded.
    for (unsigned char c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
        if (c <= 0x1F || c >= 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Without the cast, UTF-8 bytes would be negative where char is signed and would be trimmed as if
// they were controls.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::optional<std::string> absolute_url_host(std::string_view text) {
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    // Tabs and line breaks are dropped wherever they stand, so a host split by one is joined
    // before it is parsed. The views below point into this string, which must stay unchanged from
    // here on.
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < input.size() && (is_ascii_alpha(input[i]) || is_ascii_digit(input[i]) ||
                                input[i] == '+' || input[i] == '-' || input[i] == '.'))
        ++i;
    // A bare "tiktok.com/x" ends here. "tiktok.com:443/x" gets further, with "tiktok.com" as its
    // scheme, and fails below for want of "//".
    if (i >= input.size() || input[i] != ':') return std::nullopt;
    std::string scheme = ascii_lowered(std::string_view(input).substr(0, i));
    std::string_view rest = std::string_view(input).substr(i + 1);
    const bool special = is_special_scheme(scheme);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    if (scheme == "file") {
        if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::nullopt;
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
            ++end;
        std::string_view host = rest.substr(0, end);
        // A drive letter in the host position is a path, not a host.
        if (host.empty() || (host.size() == 2 && is_ascii_alpha(host[0]) &&
                             (host[1] == ':' || host[1] == '|')))
            return std::nullopt;
        auto parsed = parse_special_host(host);
        if (!parsed || *parsed == "localhost" || parsed->empty()) return std::nullopt;
        return parsed;
    }

    if (special) {
        // Browsers accept any number of slashes (or backslashes) here, none included.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
        if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return std::nullopt;
        rest.remove_prefix(2);
    }

    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    std::string_view authority = rest.substr(0, end);
    auto at = authority.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && host_port.empty()) return std::nullopt;

    // The port starts at the first ":" outside an IPv6 literal.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t k = 0; k < host_port.size(); ++k) {
        if (host_port[k] == '[') in_brackets = true;
        else if (host_port[k] == ']') in_brackets = false;
        else if (host_port[k] == ':' && !in_brackets) {
            colon = k;
            break;
        }
    }
    std::string_view host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = host_port.substr(colon + 1);
        // An empty port ("host:") is accepted. Checking the limit after each digit also keeps the
        // sum from overflowing, however many digits follow.
        std::uint32_t value = 0;
        for (char c : port) {
            if (!is_ascii_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    auto parsed = special ? parse_special_host(host) : parse_opaque_host(host);
    if (!parsed || parsed->empty()) return std::nullopt;
    return parsed;
}

// Checks the beginning alone, with case significant: what follows the prefix, even nothing, is not
// looked at, and another subdomain such as "m.youtube.com" does not match.
bool is_youtube_url(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), youtube_link_pattern());
}

bool is_supported_link(std::string_view text) {
    auto host = absolute_url_host(js_trim(text));
    if (!host) return false;
    // Hosts of non-special schemes come back in the case they were written in.
    std::string lowered = ascii_lowered(*host);
    std::string_view h = lowered;
    for (std::string_view domain : kSupportedDomains) {
        if (h == domain) return true;
        if (h.size() > domain.size() && h.substr(h.size() - domain.size()) == domain &&
            h[h.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

std::vector<std::string> urls_from_body(const Json& body) {
    std::vector<std::string> links;
    if (!body.is_object()) return links;
    auto urls = body.find("urls");
    // An array here settles the matter even when it is empty or holds no strings: "url" is then
    // not consulted. Order, duplicates and empty strings are kept, so callers must expect them.
    if (urls != body.end() && urls->is_array()) {
        for (const auto& item : *urls)
            if (item.is_string()) links.push_back(item.get<std::string>());
        return links;
    }
    auto url = body.find("url");
    if (url != body.end() && url->is_string() && !url->get_ref<const std::string&>().empty())
        links.push_back(url->get<std::string>());
    return links;
}

}  // namespace nb
