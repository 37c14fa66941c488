/*
 * Starts SDL's audio subsystem and opens an output device, trying the default first and then each
 * listed device by name, and hands back either a device id or an error text.
 */
#include "platform/gui/audio_output.h"

#include <SDL.h>

#include <cstdio>

namespace nb::gui {

AudioOutput open_audio_output() {
    AudioOutput out;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        out.open_error = std::string("No audio output: ") + SDL_GetError();
        return out;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    out.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (out.device != 0) return out;
    // Saved at once because the SDL calls below can replace the error text, and the default
    // device's failure is the one reported.
    const std::string default_error = SDL_GetError();
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0) std::fprintf(stderr, "error getting list of output devices: %s\n", SDL_GetError());
    // A failed listing gives a negative count, which skips the loop and ends in the same error.
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name) continue;
        out.device = SDL_OpenAudioDevice(name, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
        if (out.device != 0) return out;
    }
    out.open_error = "No audio output: " + default_error;
    return out;
}

}  // namespace nb::gui
