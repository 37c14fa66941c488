/*
 * Turns environment settings into the addresses and asset names the updater downloads, then reads
 * the answers: an asset's address out of the release JSON and a digest out of a checksum list.
 * release_feed runs first, because the URL builders only join its fields to fixed repository
 * paths.
 */
#include "core/updater/feed.h"

#include "base/text.h"
#include "core/tools.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace nb {

namespace {

// The value is trimmed before the test, so " x " gives "x" and a variable holding spaces alone
// gives the fallback.
std::string setting(const EnvLookup& env, const char* name, const char* fallback) {
    auto v = env(name);
    if (!v) return fallback;
    std::string t = trim_ascii(*v);
    return t.empty() ? std::string(fallback) : t;
}

// The URL builders add their own leading slash, so "host//" is cut to "host" to avoid a doubled
// one.
std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}


}  // namespace

ReleaseFeed release_feed(const EnvLookup& env) {
    ReleaseFeed f;
    f.api_base = without_trailing_slash(setting(env, "NIMBREL_RELEASE_API_URL", "https://api.github.com"));
    f.download_base =
        without_trailing_slash(setting(env, "NIMBREL_RELEASE_DOWNLOAD_URL", "https://github.com"));
    f.ytdlp_asset = setting(env, "NIMBREL_YTDLP_ASSET", "yt-dlp_linux");
    f.ytdlp_sums_asset = setting(env, "NIMBREL_YTDLP_SUMS_ASSET", "SHA2-256SUMS");
    f.ffmpeg_asset = setting(env, "NIMBREL_FFMPEG_ASSET", "ffmpeg-master-latest-linux64-gpl.tar.xz");
    f.ffmpeg_sums_asset = setting(env, "NIMBREL_FFMPEG_SUMS_ASSET", "checksums.sha256");
    return f;
}

std::string release_document_url(const ReleaseFeed& feed) {
    return feed.api_base + "/repos/yt-dlp/yt-dlp/releases/latest";
}

std::string ffmpeg_archive_url(const ReleaseFeed& feed) {
    return feed.download_base + "/yt-dlp/FFmpeg-Builds/releases/download/latest/" + feed.ffmpeg_asset;
}

std::string ffmpeg_sums_url(const ReleaseFeed& feed) {
    return feed.download_base + "/yt-dlp/FFmpeg-Builds/releases/download/latest/" + feed.ffmpeg_sums_asset;
}

// The first asset with the name decides: if its address is absent or not a string, the look-up
// fails without trying a later one. Malformed entries before it are skipped.
Result<std::string> release_asset_url(const Json& release, const std::string& name) {
    auto missing = [&] { return err("yt-dlp release is missing " + name); };
    if (!release.is_object()) return missing();
    auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) return missing();
    for (const Json& asset : *assets) {
        if (!asset.is_object()) continue;
        auto n = asset.find("name");
        if (n == asset.end() || !n->is_string() || n->get<std::string>() != name) continue;
        auto u = asset.find("browser_download_url");
        if (u == asset.end() || !u->is_string()) return missing();
        return u->get<std::string>();
    }
    return missing();
}

std::optional<std::string> sha256sums_lookup(std::string_view list, const std::string& file_name) {
    std::string text = utf8_lossy(list);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(trim_ascii(line));
        std::string digest, name;
        if (!(words >> digest >> name)) continue;
        // sha256sum puts a star before a name hashed in binary mode, so "*tool" is compared as
        // "tool".
        size_t stars = name.find_first_not_of('*');
        name = stars == std::string::npos ? std::string() : name.substr(stars);
        // A SHA-256 digest is 32 bytes, so 64 hex digits; a line with another length is passed
        // over and the search goes on.
        if (name != file_name || digest.size() != 64) continue;
        for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return digest;
    }
    return std::nullopt;
}

}  // namespace nb
