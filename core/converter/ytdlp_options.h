#pragma once
// What every run of yt-dlp shares: where the installed copy lives, whose
// browser sign-ins it may borrow, and extra extractor arguments from the
// environment. Every child process gets an argument list, never a shell line.
#include <string>
#include <string_view>
#include <vector>

namespace nb {

using ArgList = std::vector<std::string>;

// The browsers a request may name, in the order they are tested.
extern const std::vector<std::string_view> kCookieBrowsers;

// Where the folder install of yt-dlp keeps its program inside the tools
// folder; the disk is not looked at.
std::string ytdlp_onedir_path(const std::string& tools_dir);

// The browser whose sign-ins yt-dlp is to read, "" for none: the request's text
// trimmed and lower-cased when it names one of kCookieBrowsers, else the
// trimmed, lower-cased "NIMBREL_YTDLP_BROWSER" when set, else "".
std::string cookie_browser_choice(std::string_view requested);

// "--cookies-from-browser" and the browser, or nothing for "".
ArgList cookie_args(const std::string& browser);

// "--extractor-args" and the trimmed "NIMBREL_YTDLP_EXTRACTOR_ARGS", or nothing
// when that is unset or blank. Reads the environment at every call.
ArgList extractor_args();

// The link as the last arguments of a command line: after "--", so that a link
// beginning with "-" is never taken for an option.
ArgList link_args(const std::string& link);

// `args` followed by `more`.
void append_args(ArgList& args, const ArgList& more);

}  // namespace nb
