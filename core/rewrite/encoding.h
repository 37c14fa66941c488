#pragma once
// How new audio for a sound's file is encoded, so that what the file holds
// matches what its extension names (MP3 for .mp3, PCM for .wav, AAC for
// .m4a/.aac/.mp4, FLAC for .flac, Vorbis for .ogg). A trim and a levelling
// both write the encoding kept for the sound's extension; a file whose
// extension has none is never rewritten, and its leftovers are recognised by
// these extensions too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb {

struct AudioEncoding {
    std::string extension;                 // lower case, without the dot: "mp3"
    std::string muxer;                     // ffmpeg's name of the container: "mp3"
    std::vector<std::string> trim_args;    // codec arguments of a trim
    std::vector<std::string> normalize_args;  // codec arguments of a normalisation
    // The container cannot state the encoder's delay (a raw ADTS stream), so
    // every decoder plays it as audio: a rewrite leaves the delay its source
    // starts with out, or each rewrite would start the sound later.
    bool delay_unstated = false;
};

// None for an extension that no encoding is kept for.
std::optional<AudioEncoding> audio_encoding_for(std::string_view path);

// The arguments that fit the encoding to audio of `rate` samples a second,
// `seconds` long, given before the output: a rate the encoder can take where
// it cannot take `rate` (0: unknown), and for Ogg, pages short enough that
// the audio spans more than one (see encoding.cpp).
std::vector<std::string> encoding_fit_args(const AudioEncoding& enc, int rate, double seconds);

// Why a file whose extension has no encoding is not rewritten.
std::string unsupported_type_text(std::string_view path);

}  // namespace nb
