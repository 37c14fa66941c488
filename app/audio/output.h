#pragma once
// The output stream with its mixer, and the sinks that play on it.
//
// One device callback mixes every live sink. Each sink has a decoder thread
// of its own that fills a single-producer single-consumer ring; the callback
// only reads the rings and a handful of atomics, so nothing that a decoder or
// the interface does can hold it up. A sink that is dropped is taken out of
// the mixer at once and its memory is freed once the callback can no longer
// be looking at it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/audio/decoder.h"
#include "base/result.h"

namespace nb {

namespace audio {
struct Mixer;
struct SinkState;
}  // namespace audio

// The opened output stream. Shared by the player and every sink made on it.
class AudioOutput {
public:
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    const std::shared_ptr<audio::Mixer>& mixer() const { return mixer_; }
    // Frames the device asks for per callback (its latency).
    int buffer_frames() const;
    // For measurements: frames the device has taken so far, its own clock.
    std::uint64_t frames_taken() const;

    struct DeviceHolder;

private:
    friend Result<std::shared_ptr<AudioOutput>> open_audio_output();
    AudioOutput() = default;
    std::shared_ptr<audio::Mixer> mixer_;
    std::unique_ptr<DeviceHolder> device_;
};

// Opens the default output device. The error is the device layer's text.
Result<std::shared_ptr<AudioOutput>> open_audio_output();

// One voice on the mixer: at most one source, its volume, pause and stop
// flags and its played position. Controls are for one thread (the
// interface's); the callback and the decoder thread see them through atomics.
class AudioSink {
public:
    // A new sink on the output's mixer, playing (not paused) at volume 1
    // and holding nothing yet. None when the mixer has no free voice.
    static std::unique_ptr<AudioSink> create(const AudioOutput& output);
    // Stops the sink: the mixer drops it at once and its decoder ends.
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    // Gives the sink its source; its decoder thread starts filling at once.
    // A sink takes one source in its life; a second one is refused.
    Status append(std::unique_ptr<audio::Decoder> decoder);

    void set_volume(float volume);
    float volume() const;
    void pause();
    void play();
    bool is_paused() const;
    // Silences the sink for good; what it holds is dropped.
    void stop();

    // Moves the source to `seconds` of the sound's time (Decoder::seek); the
    // position reads as the target at once, and as where the decoder landed
    // (the sound's end, for a place past it) once it has. Refused when the
    // sink holds no source (none appended, or it has run out).
    Status try_seek(double seconds);

    // How far the source has played, in seconds of the sound's time: the
    // decoded audio counted from its first sample (SoundClock), the frames
    // the device took since the last seek added to where that landed.
    double position() const;
    // Sources still queued: 1 while the source plays or waits, 0 before one
    // is appended and once it has played to its end, or to where a read of
    // its file failed (failure()).
    std::size_t len() const;
    bool empty() const { return len() == 0; }
    // Why the source stopped short of its end: a read of its file that
    // failed, in words (Decoder::failure); none while it plays, and once it
    // played to its end.
    std::optional<std::string> failure() const;

    // For measurements: frames decoded into the ring and not yet played,
    // and whether the last seek has been carried out by the decoder with
    // samples from the new place already in the ring.
    std::size_t buffered_frames() const;
    bool seek_filled() const;

private:
    explicit AudioSink(std::shared_ptr<audio::Mixer> mixer);
    void decode_loop();

    std::shared_ptr<audio::Mixer> mixer_;
    std::shared_ptr<audio::SinkState> state_;
    std::unique_ptr<audio::Decoder> decoder_;  // owned by the thread once started
    std::thread thread_;
    bool registered_ = false;
};

}  // namespace nb
