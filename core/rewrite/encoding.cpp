#include "core/rewrite/encoding.h"

#include "core/safety.h"

namespace nb {

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<AudioEncoding> audio_encoding_for(std::string_view path) {
    const std::string ext = lower_ascii(js_extname(path));
    // MP3 keeps the command line the library has always used; other
    // containers drop picture and video streams that their muxer cannot take.
    if (ext == ".mp3") return AudioEncoding{"mp3", "mp3", {"-codec:a", "libmp3lame", "-b:a", "192k"}, {}};
    // 24-bit PCM holds 16- and 24-bit sources without loss.
    if (ext == ".wav") {
        return AudioEncoding{"wav", "wav", {"-vn", "-codec:a", "pcm_s24le"}, {"-vn", "-codec:a", "pcm_s24le"}};
    }
    if (ext == ".m4a" || ext == ".aac" || ext == ".mp4") {
        // ffmpeg's own choice for each ending: iTunes-style MP4 for .m4a,
        // a raw ADTS stream for .aac.
        const char* muxer = ext == ".m4a" ? "ipod" : ext == ".aac" ? "adts" : "mp4";
        return AudioEncoding{ext.substr(1), muxer, {"-vn", "-codec:a", "aac", "-b:a", "192k"},
                             {"-vn", "-codec:a", "aac", "-b:a", "192k"}};
    }
    if (ext == ".flac") {
        return AudioEncoding{"flac", "flac", {"-vn", "-codec:a", "flac"}, {"-vn", "-codec:a", "flac"}};
    }
    if (ext == ".ogg") {
        return AudioEncoding{"ogg", "ogg", {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"},
                             {"-vn", "-codec:a", "libvorbis", "-b:a", "192k"}};
    }
    return std::nullopt;
}

std::string unsupported_type_text(std::string_view path) {
    const std::string ext = js_extname(path);
    return "Cannot rewrite audio of this file type: " + (ext.empty() ? std::string("no extension") : ext);
}

}  // namespace nb
