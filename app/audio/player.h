#pragma once
// The audio player: the default output and its two sinks, the main one for
// the current track and the preview one for short auditions. It knows file
// paths only, nothing of the library. Every operation runs on the interface
// thread and reports failures as text written for the user.
#include <memory>
#include <optional>
#include <string>

#include "app/audio/decoder.h"
#include "app/audio/output.h"
#include "app/model/app_parts.h"
#include "base/result.h"

namespace nb {

// A player on the default output device. Without a device it has no output
// and keeps "No audio output: " with the device's failure; both sinks are
// absent, the main duration is 0 and the volume 1.0.
AudioPlayer create_audio_player();

// A player over an output that is already open, or over none with the
// failure text of the attempt to open one.
AudioPlayer make_audio_player(Result<std::shared_ptr<AudioOutput>> output);

// "Could not open <path>: <reason>" or "Could not decode <path>: <reason>".
Result<std::unique_ptr<audio::Decoder>> open_decoder(const std::string& path);

// A new sink on the output, or none without an output.
std::shared_ptr<AudioSink> new_output_player(const AudioPlayer& player);

// Replaces the main sink with one that plays the file at the player's
// volume. Answers the length the file states (Decoder::total_duration), 0
// when it states none: a sound the library lists is shown at its listed
// length instead (track_length), as a damaged header states more than plays.
Result<double> play_main(AudioPlayer& player, const std::string& path);

// Replaces the preview sink with one that plays the file at `volume` from
// `offset` seconds of the sound's time (a seek that fails is ignored).
Status play_preview(AudioPlayer& player, const std::string& path, float volume, double offset);

void stop_main(AudioPlayer& player);
void stop_preview(AudioPlayer& player);

// How far the preview has played; none without a preview or once it has
// played to its end.
std::optional<double> preview_position(const AudioPlayer& player);

// Clamps to 0..1, keeps it for new main sinks and applies it to the live one.
void set_volume(AudioPlayer& player, float volume);

}  // namespace nb
