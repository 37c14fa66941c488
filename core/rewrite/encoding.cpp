#include "core/rewrite/encoding.h"

#include <algorithm>
#include <cmath>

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
                             {"-vn", "-codec:a", "aac", "-b:a", "192k"}, ext == ".aac"};
    }
    if (ext == ".flac") {
        return AudioEncoding{"flac", "flac", {"-vn", "-codec:a", "flac"}, {"-vn", "-codec:a", "flac"}};
    }
    // Vorbis by quality: libvorbis has a mode for a bit rate only at some
    // rates and channel counts (none for 192 kb/s at 8, 22 or 96 kHz), and
    // one for each quality at every rate it takes. 6 is about 192 kb/s for
    // stereo at 44.1 kHz.
    if (ext == ".ogg") {
        return AudioEncoding{"ogg", "ogg", {"-vn", "-codec:a", "libvorbis", "-q:a", "6"},
                             {"-vn", "-codec:a", "libvorbis", "-q:a", "6"}};
    }
    return std::nullopt;
}

std::vector<std::string> encoding_fit_args(const AudioEncoding& enc, int rate, double seconds) {
    std::vector<std::string> args;
    // The rate the encoder is given where it cannot take the sound's own
    // (500 Hz to 1 MHz are taken). The MP3 and AAC encoders list the rates
    // they take, and ffmpeg picks the nearest of them itself; PCM takes any.
    // libvorbis takes none above 200 kHz, and ffmpeg's FLAC encoder none a
    // FLAC frame cannot state: above 65535 Hz only tens of hertz, and under
    // 655350 Hz. Such a sound is written at the highest rate of the usual
    // ones the encoder takes, or at its tens of hertz.
    int fit = 0;
    if (enc.extension == "ogg" && rate > 200000) fit = 192000;
    if (enc.extension == "flac" && rate >= 655350) fit = 384000;
    if (enc.extension == "flac" && rate > 65535 && rate < 655350 && rate % 10 != 0) fit = rate - rate % 10;
    if (fit > 0) args.insert(args.end(), {"-ar", std::to_string(fit)});
    // ffmpeg reads the encoder's delay of a Vorbis stream off its first page
    // of audio; where that page is also the last one, it takes the first
    // packet's samples for audio and ends the stream 128 samples early, so
    // each rewrite would shorten the sound. Four pages at least, and at most
    // a second each, as the muxer makes them by default.
    if (enc.muxer == "ogg" && std::isfinite(seconds) && seconds > 0) {
        const double page = std::clamp(seconds / 4, 0.005, 1.0);
        args.insert(args.end(), {"-page_duration", std::to_string(std::llround(page * 1e6))});
    }
    return args;
}

std::string unsupported_type_text(std::string_view path) {
    const std::string ext = js_extname(path);
    return "Cannot rewrite audio of this file type: " + (ext.empty() ? std::string("no extension") : ext);
}

}  // namespace nb
