// The player's latency and cost on SDL's dummy device: from the play call to
// the first decoded samples in the sink's ring for a 3-minute MP3, from a
// seek to its middle to the first samples from there, and the CPU time that
// one playing sink takes per second of playback.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/audio/player.h"
#include "support/media_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
    std::string dir;
    std::string mp3;
    Fixture() {
        char pattern[] = "/tmp/nimbrel-audio-bench-XXXXXX";
        // If no folder can be made, the files go straight into /tmp; the destructor tests for that
        // name so that it never deletes /tmp itself.
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        mp3 = dir + "/three_minutes.mp3";
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // At 180 seconds the tone is long enough for the seeks to 90 and 91 seconds to land well
        // inside it.
        nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=180", "-b:a",
                              "192k", mp3});
    }
    ~Fixture() {
        std::error_code ec;
        if (dir != "/tmp") std::filesystem::remove_all(dir, ec);
    }
};

// Each benchmark calls this before create_audio_player, because the constructor puts the dummy
// driver into the environment and SDL has to find it there when it opens its audio.
Fixture& fixture() {
    static Fixture f;
    return f;
}

template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit) {
    // The condition is tested before the time limit, so one that already holds succeeds at once.
    // Yielding instead of sleeping keeps the wait from adding a sleep interval to the latency
    // being measured.
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

double cpu_seconds() {
    // This clock adds up all threads of the process, so work done on the player's own threads is
    // counted too.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_PlayToFirstSamples(benchmark::State& state) {
    Fixture& f = fixture();
    nb::AudioPlayer player = nb::create_audio_player();
    if (!player.output) {
        state.SkipWithError(player.output_error.value_or("no output").c_str());
        return;
    }
    for (auto _ : state) {
        auto start = Clock::now();
        auto played = nb::play_main(player, f.mp3);
        if (!played) {
            state.SkipWithError(played.error().c_str());
            return;
        }
        if (!spin_until([&] { return player.main->buffered_frames() > 0; }, std::chrono::seconds(5))) {
            state.SkipWithError("no samples arrived");
            return;
        }
        // The time is taken before stop_main, so stopping is not part of the latency.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        nb::stop_main(player);
    }
}
BENCHMARK(BM_PlayToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SeekToMiddleToFirstSamples(benchmark::State& state) {
    Fixture& f = fixture();
    nb::AudioPlayer player = nb::create_audio_player();
    if (!player.output || !nb::play_main(player, f.mp3)) {
        state.SkipWithError("could not play");
        return;
    }
    // Playback has to be under way before the first seek, or that seek's time would include the
    // start of the player.
    spin_until([&] { return player.main->buffered_frames() > 0; }, std::chrono::seconds(5));
    double target = 90.0;
    for (auto _ : state) {
        auto start = Clock::now();
        (void)player.main->try_seek(target);
        // buffered_frames() > 0 already held before the seek, so it could not show when the new
        // samples arrive; seek_filled() is polled instead.
        if (!spin_until([&] { return player.main->seek_filled(); }, std::chrono::seconds(5))) {
            state.SkipWithError("the seek was not carried out");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        target = target == 90.0 ? 91.0 : 90.0;  // a new place every time
    }
}
BENCHMARK(BM_SeekToMiddleToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// CPU seconds per second of playback, as a percentage of one core.
void BM_OnePlayingSinkCpu(benchmark::State& state) {
    Fixture& f = fixture();
    nb::AudioPlayer player = nb::create_audio_player();
    if (!player.output) {
        state.SkipWithError("no output");
        return;
    }
    double percent = 0.0;
    for (auto _ : state) {
        if (!nb::play_main(player, f.mp3)) {
            state.SkipWithError("could not play");
            return;
        }
        // Both clocks start after play_main has returned, which keeps the work of that call out of
        // the figure.
        double cpu0 = cpu_seconds();
        auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // The main thread sleeps through the interval and adds next to nothing. 0.02 s of
        // processor time over 4 s of wall time gives 0.5 percent; several busy threads together
        // could pass 100.
        percent = 100.0 * (cpu_seconds() - cpu0) / wall;
        nb::stop_main(player);
    }
    state.counters["cpu_percent_of_one_core"] = percent;
}
// The time in the table is mostly the four-second sleep; the result to read is the counter.
BENCHMARK(BM_OnePlayingSinkCpu)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
