#include "app/audio/output_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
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

Result<OpenedOutput> open_first_output(const OutputDevices& devices) {
    auto default_device = devices.open("");
    if (default_device) return OpenedOutput{*default_device, ""};
    auto names = devices.list();
    if (!names) {
        std::fprintf(stderr, "error getting list of output devices: %s\n", names.error().c_str());
        return err(default_device.error());
    }
    for (const std::string& name : *names) {
        if (auto opened = devices.open(name)) return OpenedOutput{*opened, name};
    }
    return err(default_device.error());
}

Result<std::unique_ptr<AudioDevice>> open_audio_device(AudioFill fill) {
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
    OutputDevices sdl;
    sdl.list = []() -> Result<std::vector<std::string>> {
        const int n = SDL_GetNumAudioDevices(0);
        if (n < 0) {
            std::string why = SDL_GetError();
            return err(why.empty() ? "the driver does not list its devices" : why);
        }
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
        }
        return names;
    };
    // No format change is allowed: SDL converts our float stereo for the
    // hardware, so the mixer never has to know what the device takes.
    sdl.open = [&](const std::string& name) -> Result<unsigned> {
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
        if (id != 0) return unsigned(id);
        std::string why = SDL_GetError();
        return err(why.empty() ? "no output device could be opened" : why);
    };
    auto opened = open_first_output(sdl);
    if (!opened) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return err(opened.error());
    }
    device->device_id_ = opened->handle;
    device->name_ = opened->name;
    device->buffer_frames_ = have.samples;
    const char* driver = SDL_GetCurrentAudioDriver();
    device->driver_ = driver ? driver : "";
    SDL_PauseAudioDevice(opened->handle, 0);
    return device;
}

}  // namespace nb::audio
