/*
 * Turns a file path into sound: a decoder is opened for the path, handed to a new sink on the
 * player's one output, and the sink is kept as main or preview. Both play functions stop their old
 * sink first and store the new one last, so a failure at any step leaves that slot empty. The two
 * slots are independent, and playing a preview does not stop the main track.
 */
#include "app/audio/player.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace nb {

// Exactly one of output and output_error gets set here; play_main returns that text when it finds
// no output.
AudioPlayer make_audio_player(Result<std::shared_ptr<AudioOutput>> output) {
    AudioPlayer player;
    if (output) {
        player.output = std::move(*output);
    } else {
        player.output_error = "No audio output: " + output.error();
    }
    player.main_duration = 0.0;
    player.volume = 1.0f;
    return player;
}

AudioPlayer create_audio_player() { return make_audio_player(open_audio_output()); }

Result<std::unique_ptr<audio::Decoder>> open_decoder(const std::string& path) { return audio::Decoder::open(path); }

std::shared_ptr<AudioSink> new_output_player(const AudioPlayer& player) {
    if (!player.output) return nullptr;
    return std::shared_ptr<AudioSink>(AudioSink::create(*player.output));
}

void stop_main(AudioPlayer& player) {
    if (player.main) {
        player.main->stop();
        player.main.reset();
    }
    player.has_main = false;
    player.main_duration = 0.0;
}

void stop_preview(AudioPlayer& player) {
    if (player.preview) {
        player.preview->stop();
        player.preview.reset();
    }
    player.has_preview = false;
}

Result<double> play_main(AudioPlayer& player, const std::string& path) {
    stop_main(player);
    auto decoder = open_decoder(path);
    if (!decoder) return std::move(decoder).take_error();
    // Must be read before the append below, which moves the decoder away.
    double duration = (*decoder)->total_duration().value_or(0.0);
    auto sink = new_output_player(player);
    if (!sink) return err(player.output_error.value_or("No audio output"));
    sink->set_volume(player.volume);
    if (auto appended = sink->append(std::move(*decoder)); !appended) return std::move(appended).take_error();
    sink->play();
    // Stored after the last step that can fail, so has_main and main_duration always describe a
    // live sink.
    player.main = std::move(sink);
    player.has_main = true;
    player.main_duration = duration;
    return duration;
}

Status play_preview(AudioPlayer& player, const std::string& path, float volume, double offset) {
    stop_preview(player);
    auto decoder = open_decoder(path);
    if (!decoder) return std::move(decoder).take_error();
    auto sink = new_output_player(player);
    if (!sink) return err("No audio output");
    sink->set_volume(volume);
    if (auto appended = sink->append(std::move(*decoder)); !appended) return std::move(appended).take_error();
    // The seek needs the appended source, and comes before play so the start of the file is not
    // heard first.
    if (offset > 0.0) (void)sink->try_seek(offset);
    sink->play();
    player.preview = std::move(sink);
    player.has_preview = true;
    return {};
}

std::optional<double> preview_position(const AudioPlayer& player) {
    // A preview that ran out keeps its sink until stop_preview, so emptiness has to be tested as
    // well as presence.
    if (!player.preview || player.preview->empty()) return std::nullopt;
    return player.preview->position();
}

void set_volume(AudioPlayer& player, float volume) {
    // NaN clamps to silence rather than slipping through both comparisons.
    float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    player.volume = v;
    if (player.main) player.main->set_volume(v);
}

}  // namespace nb
