#pragma once
// The default audio output device, opened through SDL as one stream of
// interleaved 32-bit float samples. SDL converts to whatever the hardware
// wants, so the caller always fills the format asked for here.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace nb::audio {

inline constexpr int kAudioRate = 48000;
inline constexpr int kAudioChannels = 2;

// Fills `frames` frames (kAudioChannels floats each) at `out`. Runs on the
// device's own thread: it must not block, allocate or take a lock that
// another thread can hold for long.
using AudioFill = std::function<void(float* out, int frames)>;

class AudioDevice {
public:
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // The name of the driver SDL chose ("pulseaudio", "alsa", "dummy", ...).
    const std::string& driver() const { return driver_; }
    // Frames per callback that the device settled on.
    int buffer_frames() const { return buffer_frames_; }

    // The device opened: empty for the system's default.
    const std::string& name() const { return name_; }

private:
    friend Result<std::unique_ptr<AudioDevice>> open_audio_device(AudioFill fill);
    AudioDevice() = default;

    AudioFill fill_;
    std::string driver_;
    std::string name_;
    unsigned device_id_ = 0;
    int buffer_frames_ = 0;
};

// The system's output devices as the audio layer reaches them: `list` gives
// their names in the system's order, `open` opens one by name (an empty name
// is the default device) and gives its handle.
struct OutputDevices {
    std::function<Result<std::vector<std::string>>()> list;
    std::function<Result<unsigned>(const std::string& name)> open;
};

struct OpenedOutput {
    unsigned handle = 0;
    std::string name;  // empty for the default device
};

// Opens the default device, else the first listed device that opens. The
// error is the default device's failure. A list that cannot be read is
// reported on standard error and leaves the default's failure standing.
Result<OpenedOutput> open_first_output(const OutputDevices& devices);

// Opens an output device (as open_first_output, through SDL) at kAudioRate
// with kAudioChannels and starts it. The callback runs until the device is
// destroyed; the destructor waits for a running callback to return. The
// error is SDL's own text for the default device.
Result<std::unique_ptr<AudioDevice>> open_audio_device(AudioFill fill);

}  // namespace nb::audio
