#pragma once
// The audio output device the player plays through.
#include <cstdint>
#include <optional>
#include <string>

namespace nb::gui {

struct AudioOutput {
    std::uint32_t device = 0;  // 0: none opened
    // "No audio output: " and the reason, when no device opened.
    std::optional<std::string> open_error;
};

// Opens the default output device, else the first other one that opens. The
// device starts paused. Without any, the program runs on silently.
AudioOutput open_audio_output();

}  // namespace nb::gui
