/*
 * Prepares the converter page's input and sends it to the core. Links and files go through the
 * same steps: filter the input, report what was skipped, fill the request body, record a
 * PendingConversion under a fresh number, then send with that number in the tag. The reply handler
 * uses the number to find the sources and format again. Library and DaVinci Resolve requests carry
 * the download's name in their tags instead, and a batch adds its own id.
 */
#include "app/model/converter_requests.h"

#include <algorithm>
#include <cmath>

#include "app/model/dispatcher.h"
#include "core/js.h"
#include "core/links.h"

namespace nb {

namespace {

constexpr int kFirstResolveTrack = 1;
constexpr int kLastResolveTrack = 24;

// Gives "song.wav" for "/music/song.wav", and the whole text when there is no slash.
std::string after_last_slash(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only "128" and "192" are offered below the top rate; anything else stored
// is sent as the top rate.
std::string file_bitrate(const std::string& stored) {
    return stored == "128" || stored == "192" ? stored : std::string("320");
}

}  // namespace

bool is_audio_output_format(std::string_view format) {
    const std::string lower = js_to_lower_case(format);
    return lower == "mp3" || lower == "wav" || lower == "m4a";
}

// "/music/Take.1.WAV" gives "wav", since only the last dot of the last component counts. ".wav"
// gives none, while "song." gives an empty extension, not none.
std::optional<std::string> path_extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot of ".." is not at index 0, so without this check the name would yield an empty
    // extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return js_to_lower_case(name.substr(dot + 1));
}

std::optional<std::string> next_convertible_path(const std::vector<std::string>& paths, std::size_t& position) {
    while (position < paths.size()) {
        // The position advances before any test, so a caller can loop on the same variable: from 0
        // in a.txt, b.mp3, c.wav the result is b.mp3 and the position becomes 2.
        const std::string& path = paths[position++];
        const auto extension = path_extension(path);
        if (!extension) continue;
        if (std::find(kConvertibleExtensions.begin(), kConvertibleExtensions.end(), *extension) !=
            kConvertibleExtensions.end()) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> next_supported_link(const std::vector<std::string>& links, std::size_t& position) {
    while (position < links.size()) {
        const std::string& link = links[position++];
        if (is_supported_link(link)) return link;
    }
    return std::nullopt;
}

std::vector<std::string> link_box_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound includes text.size() so that text after the last newline is handled; that pass
    // sets start beyond the size and ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = js_trim(text.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// Uses the same line splitting and link test as convert_links, so the count matches the number of
// links that would be sent.
std::size_t count_supported_links(std::string_view text) {
    const auto lines = link_box_lines(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return is_supported_link(l); }));
}

int resolve_track_number(double setting) {
    // Must come before the conversion to int: clamping does not remove NaN, and converting NaN to
    // int is undefined.
    if (std::isnan(setting)) return kFirstResolveTrack;
    const double rounded = std::round(setting);  // halves away from zero
    // Clamped while still a double, so huge settings cannot overflow the int. 2.5 gives 3, 99
    // gives 24 and -4 gives 1.
    return static_cast<int>(std::clamp(rounded, double{kFirstResolveTrack}, double{kLastResolveTrack}));
}

void convert_links(App& app) {
    ConverterState& c = app.converter;
    const std::vector<std::string> lines = link_box_lines(c.links_text);
    std::vector<std::string> supported;
    std::size_t position = 0;
    while (auto link = next_supported_link(lines, position)) supported.push_back(std::move(*link));

    // With nothing to send, the box keeps its text for correction and no request goes out.
    if (supported.empty()) {
        c.link_error = lines.empty() ? "Paste at least one link to begin."
                                     : "Add a supported TikTok, Instagram, or YouTube link.";
        return;
    }
    c.link_error.reset();
    if (supported.size() < lines.size()) {
        const auto skipped = static_cast<std::int64_t>(lines.size() - supported.size());
        c.converter_notice.emplace(NoticeKind::Info, "Skipped " + std::to_string(skipped) + " unsupported link" +
                                                         plural_s(skipped) + ".");
    }
    c.converting = true;
    c.links_text.clear();

    Json body = Json::object();
    // Copied into the body here, before the list is moved into the pending entry below.
    body["urls"] = supported;
    body["format"] = c.link_format;
    body["bitrate"] = c.bitrate;
    body["videoQuality"] = c.video_quality;
    body["browser"] = app.settings.download_browser;

    const std::uint64_t seq = take_request_seq(app);
    // Recorded before sending, so on_start_convert can find the entry whenever the reply arrives.
    c.pending_conversions.push_back(PendingConversion{seq, std::move(supported), c.link_format});
    send_api_request(app.backend, RequestTag::with_seq(RequestKind::StartConvert, seq), "POST", "/api/convert", {},
                     std::move(body));
}

void convert_files(App& app, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    ConverterState& c = app.converter;
    std::vector<std::string> accepted;
    std::size_t position = 0;
    while (auto path = next_convertible_path(paths, position)) accepted.push_back(std::move(*path));

    // Checked before the empty test below, so the toast also appears when every file was refused.
    if (accepted.size() < paths.size()) {
        const auto skipped = static_cast<std::int64_t>(paths.size() - accepted.size());
        app.toast = Toast{std::to_string(skipped) + " file" + plural_s(skipped) +
                              " skipped \xE2\x80\x94 not an audio or video file",
                          app.frame_time};
    }
    if (accepted.empty()) return;

    c.converter_tab = "files";
    c.converting = true;
    std::vector<std::string> sources;
    sources.reserve(accepted.size());
    // The rows show bare file names, while the request carries the full paths.
    for (const std::string& path : accepted) sources.push_back(after_last_slash(path));

    Json body = Json::object();
    body["paths"] = accepted;
    body["format"] = c.file_format;
    // Unlike convert_links, which sends the stored bitrate unchanged, a stored "256" goes out here
    // as "320".
    body["bitrate"] = file_bitrate(c.bitrate);

    const std::uint64_t seq = take_request_seq(app);
    c.pending_conversions.push_back(PendingConversion{seq, std::move(sources), c.file_format});
    send_api_request(app.backend, RequestTag::with_seq(RequestKind::StartConvert, seq), "POST", "/api/convert/files",
                     {}, std::move(body));
}

void request_downloads(App& app) {
    // Stays set until on_download_list handles the reply, whether it succeeded or failed.
    app.converter.downloads_requested = true;
    send_api_request(app.backend, RequestTag::of(RequestKind::DownloadList), "GET", "/api/downloads", {}, Json());
}

void add_download_to_library(App& app, const ui::DownloadFile& download, bool announce) {
    Json body = Json::object();
    body["filePath"] = download.path;
    body["fileName"] = download.name;
    send_api_request(app.backend,
                     RequestTag::with_text(RequestKind::AddDownloadToLibrary, announce ? download.name : std::string()),
                     "POST", "/api/sounds/import-local", {}, std::move(body));
}

void add_downloads_to_library(App& app, const std::vector<ui::DownloadFile>& downloads) {
    if (downloads.empty()) return;
    ConverterState::DownloadBatch& batch = app.converter.download_batch;
    // The new id makes late replies of the previous batch stop matching, so they cannot lower this
    // count. The waiting count is complete before the first request is sent.
    batch = ConverterState::DownloadBatch{batch.id + 1, downloads.size(), {}, {}, {}};
    for (const ui::DownloadFile& download : downloads) {
        batch.sent.push_back(download.name);
        Json body = Json::object();
        body["filePath"] = download.path;
        body["fileName"] = download.name;
        RequestTag tag = RequestTag::with_text(RequestKind::AddDownloadToLibrary, download.name);
        tag.seq = batch.id;
        send_api_request(app.backend, std::move(tag), "POST", "/api/sounds/import-local", {}, std::move(body));
    }
}

void send_to_resolve(App& app, const ui::DownloadFile& download, bool align) {
    ConverterState& c = app.converter;
    // A download whose name is still in flight is ignored; on_send_to_resolve removes the name
    // when the reply comes.
    if (!c.resolve_in_flight.insert(download.name).second) return;
    const AppSettings& s = app.settings;
    Json body = Json::object();
    body["path"] = download.path;
    body["track"] = resolve_track_number(align ? s.resolve_align_track : s.resolve_track);
    body["align"] = align;
    // The mute setting takes effect only for an aligned placement; otherwise false is sent.
    body["muteA1"] = align && s.resolve_mute_a1;
    send_api_request(app.backend, RequestTag::with_text(RequestKind::SendToResolve, download.name), "POST",
                     "/api/resolve/add", {}, std::move(body));
}

}  // namespace nb
