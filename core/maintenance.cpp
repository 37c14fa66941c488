#include "core/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "base/os_error.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"
#include "core/tools.h"

namespace nb {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kToolTimeout = 30s;

// A JSON integer that fits a signed 64-bit id.
std::optional<std::int64_t> json_id(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> member_number(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t file_size_or_zero(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The temporary file beside the sound: "<path>.<purpose>.<extension>", so
// ffmpeg picks the container from its ending.
std::string temp_path_for(const std::string& path, const char* purpose, const AudioEncoding& enc) {
    return path + "." + purpose + "." + enc.extension;
}

// Puts the finished temporary file in place of the sound's file. Its data
// reaches the disk first, so the name never points at a half-written file.
Status replace_with(const std::string& temp, const std::string& path) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
    return {};
}

std::string unsupported_type_text(const std::string& path) {
    std::string ext = js_extname(path);
    return "Cannot rewrite audio of this file type: " + (ext.empty() ? std::string("no extension") : ext);
}

}  // namespace

std::optional<AudioEncoding> audio_encoding_for(std::string_view path) {
    const std::string ext = lower_ascii(js_extname(path));
    // MP3 keeps the command line the library has always used; other
    // containers drop picture and video streams that their muxer cannot take.
    if (ext == ".mp3") return AudioEncoding{"mp3", {"-codec:a", "libmp3lame", "-b:a", "192k"}, {}};
    // 24-bit PCM holds 16- and 24-bit sources without loss.
    if (ext == ".wav") return AudioEncoding{"wav", {"-vn", "-codec:a", "pcm_s24le"}, {"-vn", "-codec:a", "pcm_s24le"}};
    if (ext == ".m4a" || ext == ".aac" || ext == ".mp4") {
        return AudioEncoding{ext.substr(1), {"-vn", "-codec:a", "aac", "-b:a", "192k"},
                             {"-vn", "-codec:a", "aac", "-b:a", "192k"}};
    }
    if (ext == ".flac") return AudioEncoding{"flac", {"-vn", "-codec:a", "flac"}, {"-vn", "-codec:a", "flac"}};
    if (ext == ".ogg") {
        return AudioEncoding{"ogg", {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"},
                             {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"}};
    }
    return std::nullopt;
}

RouteResult trim_sound(CoreState& core, const Json& body) {
    std::optional<std::int64_t> id;
    std::optional<double> start, end;
    if (body.is_object()) {
        if (auto it = body.find("id"); it != body.end()) id = json_id(*it);
        start = member_number(body, "startTime");
        end = member_number(body, "endTime");
    }
    if (!id || *id == 0 || !start || !end) return error_response(400, "Missing id, startTime, or endTime");
    // An empty or reversed range would give ffmpeg a zero or negative
    // length and leave the sound without audio.
    if (!(*start >= 0 && *start < *end)) {
        return error_response(400, "startTime must be 0 or more and less than endTime");
    }

    std::string path;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto sound = fetch_sound_json(core.db, *id);
        if (!sound) return std::move(sound).take_error();
        if (!*sound) return error_response(404, "Sound not found");
        auto fp = (*sound)->find("filepath");
        if (fp == (*sound)->end() || !fp->is_string()) return error_response(404, "Sound not found");
        path = fp->get<std::string>();
    }

    if (!path_is_within(core.paths.library_dir, path)) return err("Path escapes allowed directory");
    if (!file_exists(path)) return error_response(404, "Sound not found");
    auto encoding = audio_encoding_for(path);
    if (!encoding) return err(unsupported_type_text(path));

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    const std::string temp = temp_path_for(path, "trim", *encoding);
    const double length = *end - *start;
    // The start comes after the input so ffmpeg decodes up to it exactly.
    std::vector<std::string> args = {"-i", path, "-ss", js_number_to_string(*start), "-t", js_number_to_string(length)};
    args.insert(args.end(), encoding->trim_args.begin(), encoding->trim_args.end());
    args.insert(args.end(), {"-y", temp});

    auto run = run_tool(program, args, std::nullopt, kToolTimeout);
    if (!run) {
        ::unlink(temp.c_str());
        return std::move(run).take_error();
    }
    if (auto st = replace_with(temp, path); !st) return std::move(st).take_error();

    const auto size = file_size_or_zero(path);
    // What the file now holds; the requested length only stands in when the
    // probe cannot tell (an end past the audio gives a shorter file).
    double duration = probe_duration(core.paths.tools_dir, path, false);
    if (!(std::isfinite(duration) && duration > 0)) duration = length;
    auto peaks = waveform_peaks(core.paths.tools_dir, path);
    const std::string waveform = waveform_to_json(peaks ? *peaks : std::vector<double>{});

    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(
        "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({duration, static_cast<std::int64_t>(size), waveform, *id}); !st) {
        return std::move(st).take_error();
    }
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    auto sound = fetch_sound_json(core.db, *id);
    if (!sound) return std::move(sound).take_error();
    if (!*sound) return ok_response(Json(nullptr));
    return ok_response(std::move(**sound));
}

RouteResult normalize_sounds(CoreState& core, const Json& body) {
    // Only a request that names no ids at all means the whole library; a
    // list that is malformed or names nothing usable must never grow into it.
    bool all = false;
    std::vector<std::int64_t> ids;
    if (body.is_null()) {
        all = true;
    } else if (!body.is_object()) {
        return error_response(400, "Invalid request body");
    } else if (auto it = body.find("ids"); it == body.end()) {
        all = true;
    } else if (!it->is_array()) {
        return error_response(400, "ids must be an array of sound ids");
    } else {
        for (const auto& v : *it) {
            if (auto id = json_id(v)) ids.push_back(*id);
        }
    }

    std::vector<std::pair<std::int64_t, std::string>> targets;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        std::vector<Json> sounds;
        if (all) {
            auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds");
            if (!rows) return std::move(rows).take_error();
            sounds = std::move(rows).value();
        } else {
            for (auto id : ids) {
                if (auto sound = fetch_sound_json_lenient(core.db, id); sound && !sound->is_null()) {
                    sounds.push_back(std::move(*sound));
                }
            }
        }
        for (const auto& sound : sounds) {
            if (auto target = sound_id_and_path(sound)) targets.push_back(std::move(*target));
        }
    }

    const std::string program = resolve_tool_path("ffmpeg", core.paths.tools_dir);
    std::int64_t normalized = 0;
    for (const auto& [id, path] : targets) {
        if (!path_is_within(core.paths.library_dir, path) || !file_exists(path)) continue;
        auto encoding = audio_encoding_for(path);
        if (!encoding) continue;
        const std::string temp = temp_path_for(path, "norm", *encoding);
        std::vector<std::string> args = {"-i", path, "-af", kLoudnormFilter, "-ar", "44100"};
        args.insert(args.end(), encoding->normalize_args.begin(), encoding->normalize_args.end());
        args.insert(args.end(), {"-y", temp});

        if (!run_tool(program, args, std::nullopt, kToolTimeout) || !replace_with(temp, path)) {
            ::unlink(temp.c_str());
            continue;
        }
        const auto size = file_size_or_zero(path);
        {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            if (auto stmt = core.db.prepare(
                    "UPDATE sounds SET file_size = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?")) {
                if (stmt->bind_all({static_cast<std::int64_t>(size), id})) (void)stmt->run();
            }
        }
        ++normalized;
    }

    Json reply = Json::object();
    reply["success"] = true;
    reply["normalized"] = normalized;
    return ok_response(std::move(reply));
}

}  // namespace nb
