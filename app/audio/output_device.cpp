#include "app/audio/output_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace nb::audio {

namespace {

// alsa-lib prints every failed card lookup to standard error on its own. On a
// machine without a sound card SDL's probing would fill the terminal with
// those lines, so its error handler is replaced by a silent one. SDL loads
// the library itself at run time; opening it here first gives SDL the same
// copy, with the handler already set. Without alsa-lib nothing is needed.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);

void silent_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_errors() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return;
        auto set_handler = reinterpret_cast<int (*)(AlsaErrorHandler)>(::dlsym(lib, "snd_lib_error_set_handler"));
        if (set_handler) set_handler(&silent_alsa_handler);
        // The library stays loaded for the run: SDL may use it at any time.
    });
}

void fill_trampoline(void* userdata, Uint8* stream, int len) {
    auto* fill = static_cast<AudioFill*>(userdata);
    auto* out = reinterpret_cast<float*>(stream);
    int frames = len / static_cast<int>(sizeof(float) * kAudioChannels);
    std::memset(stream, 0, static_cast<std::size_t>(len));
    if (*fill) (*fill)(out, frames);
}

}  // namespace

AudioDevice::~AudioDevice() {
    if (device_id_ != 0) {
        // Closing waits for a running callback, so `fill_` outlives every call.
        SDL_CloseAudioDevice(device_id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

Result<std::unique_ptr<AudioDevice>> open_default_audio_device(AudioFill fill) {
    silence_alsa_errors();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::string why = SDL_GetError();
        return err(why.empty() ? "the audio system could not be started" : why);
    }
    std::unique_ptr<AudioDevice> device(new AudioDevice());
    device->fill_ = std::move(fill);

    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_F32SYS;
    want.channels = kAudioChannels;
    want.samples = 1024;
    want.callback = &fill_trampoline;
    want.userdata = &device->fill_;
    SDL_AudioSpec have{};
    // No format change is allowed: SDL converts our float stereo for the
    // hardware, so the mixer never has to know what the device takes.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        std::string why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return err(why.empty() ? "no output device could be opened" : why);
    }
    device->device_id_ = id;
    device->buffer_frames_ = have.samples;
    const char* driver = SDL_GetCurrentAudioDriver();
    device->driver_ = driver ? driver : "";
    SDL_PauseAudioDevice(id, 0);
    return device;
}

}  // namespace nb::audio
