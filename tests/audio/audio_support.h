#pragma once
// Helpers for the player suites: generated audio files, SDL driver choice
// and bounded waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb::test {

// Polls `done` every 5 ms until it holds or `limit` passes; answers the last result.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A tone of `seconds` in the container of the path's extension, with extra
// ffmpeg output options (codec choices, header switches).
inline std::string make_tone_file(const TempDir& dir, const std::string& name, double seconds, int frequency = 440,
                                  const std::vector<std::string>& options = {}) {
    std::string path = dir.file(name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) +
                                         ":sample_rate=44100:duration=" + std::to_string(seconds)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    make_media(args);
    return path;
}

// SDL's dummy driver: no sound, but the device is paced in real time.
struct DummyAudio {
    EnvGuard driver{"SDL_AUDIODRIVER", std::string("dummy")};
};

}  // namespace nb::test
