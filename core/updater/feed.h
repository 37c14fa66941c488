#pragma once
// Where the tools come from: the release feed's addresses and asset names
// (configuration with public defaults), the look-up of a release asset and of
// a published SHA-256 digest, and the digest text they are compared in.
#include <optional>
#include <string>
#include <string_view>

#include "base/json_util.h"
#include "base/result.h"
#include "core/updater/https_client.h"

namespace nb {

struct ReleaseFeed {
    std::string api_base;        // "NIMBREL_RELEASE_API_URL"
    std::string download_base;   // "NIMBREL_RELEASE_DOWNLOAD_URL"
    std::string ytdlp_asset;     // "NIMBREL_YTDLP_ASSET"
    std::string ytdlp_sums_asset;  // "NIMBREL_YTDLP_SUMS_ASSET"
    std::string ffmpeg_asset;    // "NIMBREL_FFMPEG_ASSET"
    std::string ffmpeg_sums_asset;  // "NIMBREL_FFMPEG_SUMS_ASSET"
};

// The feed as configured; a variable that is unset or blank keeps the default.
ReleaseFeed release_feed(const EnvLookup& env = process_env);

std::string release_document_url(const ReleaseFeed& feed);
std::string ffmpeg_archive_url(const ReleaseFeed& feed);
std::string ffmpeg_sums_url(const ReleaseFeed& feed);

// The download address of the first asset named `name`, or
// "yt-dlp release is missing {name}".
Result<std::string> release_asset_url(const Json& release, const std::string& name);

// The digest a sha256sum-style list gives for `file_name`, lower-cased.
std::optional<std::string> sha256sums_lookup(std::string_view list, const std::string& file_name);

}  // namespace nb
