#pragma once
// What the Link Converter page asks of the core: start link downloads and file
// conversions, list the downloads folder, take a download into the library,
// and place one on the DaVinci Resolve timeline. Each checks the page's input,
// updates the converter state and sends one request; the replies are applied
// by handle_converter_response.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"
#include "app/model/records.h"

namespace nb {

// The input extensions a file conversion accepts, lower case; the file dialog's
// filter lists them in this order too.
inline constexpr std::array<std::string_view, 22> kConvertibleExtensions = {
    "mp3", "wav",  "m4a", "aac", "flac", "ogg", "oga", "opus", "aif", "aiff", "aifc",
    "caf", "wma",  "amr", "webm", "mp4", "m4v", "mov", "mkv",  "avi", "3gp",  "mpga"};

// Starts downloads of the supported links in the link box (POST "/api/convert").
void convert_links(App& app);

// Starts conversions of the accepted files (POST "/api/convert/files"); the
// others are reported once in the toast. An empty list starts nothing.
void convert_files(App& app, const std::vector<std::string>& paths);

// Asks for the downloads folder's list (GET "/api/downloads").
void request_downloads(App& app);

// Moves a download into the library. With `announce` clear the reply shows no
// message (a batch adds many files without one each).
void add_download_to_library(App& app, const ui::DownloadFile& download, bool announce);

// Moves the downloads into the library, one request each; once all have
// answered, one notice says which were added and which could not be, and why.
void add_downloads_to_library(App& app, const std::vector<ui::DownloadFile>& downloads);

// Places a download on the DaVinci Resolve timeline; one request per download
// at a time.
void send_to_resolve(App& app, const ui::DownloadFile& download, bool align);

// "mp3", "wav" or "m4a", in any case.
bool is_audio_output_format(std::string_view format);

// The extension of a path's last component, lower-cased; none without a dot,
// for a name whose only dot leads it, and for "..".
std::optional<std::string> path_extension(std::string_view path);

// From `position`, the next path whose extension a conversion accepts, as a
// copy; none at the end. `position` moves past what was looked at.
std::optional<std::string> next_convertible_path(const std::vector<std::string>& paths, std::size_t& position);

// From `position`, the next link that is a supported TikTok, Instagram or
// YouTube link, as a copy; none at the end.
std::optional<std::string> next_supported_link(const std::vector<std::string>& links, std::size_t& position);

// The link box's lines, trimmed, without the empty ones.
std::vector<std::string> link_box_lines(std::string_view text);

// How many lines of the link box are supported links (the Convert button's count).
std::size_t count_supported_links(std::string_view text);

// The track a send to DaVinci Resolve asks for: the setting rounded half away
// from zero and kept within 1..24.
int resolve_track_number(double setting);

}  // namespace nb
