/*
 * Builds the yt-dlp argument groups that depend on the job or on environment variables. A group
 * with nothing to pass is an empty list, so it can be appended without a check.
 */
#include "core/converter/ytdlp_options.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/js.h"
#include "core/tools.h"

namespace nb {

const std::vector<std::string_view> kCookieBrowsers = {
    "chrome", "safari", "firefox", "brave", "edge", "opera", "vivaldi", "chromium"};

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    std::string_view value(raw);
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t at = pos;
        char32_t c = utf8_next(value, pos);
        // A genuine U+FFFD takes three bytes; a one-byte step to U+FFFD is a bad sequence.
        if (c == 0xFFFD && pos - at != 3) return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::string ytdlp_onedir_path(const std::string& tools_dir) {
    return (std::filesystem::path(tools_dir) / kYtdlpFolderName / kYtdlpProgramName).string();
}

// " Chrome " gives "chrome". A request outside kCookieBrowsers falls through to the environment
// variable, whose value is trimmed and lowercased but not matched against the list; "" means no
// browser.
std::string cookie_browser_choice(std::string_view requested) {
    std::string wanted = js_to_lower_case(js_trim(requested));
    for (std::string_view name : kCookieBrowsers)
        if (wanted == name) return wanted;
    auto from_env = env_text("NIMBREL_YTDLP_BROWSER");
    if (!from_env) return {};
    return js_to_lower_case(js_trim(*from_env));
}

ArgList cookie_args(const std::string& browser) {
    if (browser.empty()) return {};
    return {"--cookies-from-browser", browser};
}

ArgList extractor_args() {
    auto value = env_text("NIMBREL_YTDLP_EXTRACTOR_ARGS");
    if (!value) return {};
    std::string_view trimmed = js_trim(*value);
    if (trimmed.empty()) return {};
    // trimmed points into the local value, so it is copied before returning.
    return {"--extractor-args", std::string(trimmed)};
}

// After "--" yt-dlp reads no more options, so a link starting with "-" stays a link. This group
// must therefore come last.
ArgList link_args(const std::string& link) { return {"--", link}; }

// `more` must not be `args` itself: inserting a vector's own range into it is undefined.
void append_args(ArgList& args, const ArgList& more) {
    args.insert(args.end(), more.begin(), more.end());
}

}  // namespace nb
