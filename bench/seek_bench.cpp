// A seek in a long sound on the player's path (nb::audio::Decoder opened on
// a file on disk): the time from a seek to nine tenths, and from there back
// to a tenth, to the first samples from the target, in a 60-minute sound of
// every format the player takes. Measured three times: once the sound's seek
// positions are noted (by the scan that reads ahead while it plays, or by
// its listing in this process), right after the first open of the file in
// this process with none noted, and at the first open in a run after the
// one that listed the sound, which kept its positions on disk (the run is
// started afresh by dropping the process's indexes; the kept file, and the
// sound, are read from the page cache). Beside them, what those depend on: a
// pass that only reads the packets, a whole decode, the scan's time to the
// end, and the time from the open to the first samples.
//
// The sounds (about 1.6 GB) are made once with ffmpeg into
// $NIMBREL_BENCH_MEDIA_DIR, or /tmp/nimbrel-bench-media, and kept there.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/decoder.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/seek_keeping.h"
#include "core/sound_time/sound_decoder.h"
#include "support/media_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 3600;

struct Format {
    const char* name;
    const char* extension;
    std::vector<std::string> options;
};

const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"m4a", "m4a", {"-c:a", "aac", "-b:a", "160k"}},
        {"adts", "aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}},
        {"flac", "flac", {"-c:a", "flac"}},
        {"wav", "wav", {"-c:a", "pcm_s16le"}},
        {"ogg", "ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
        {"opus", "opus", {"-c:a", "libopus", "-b:a", "128k"}},
    };
    return all;
}

std::string media_folder() {
    if (const char* dir = std::getenv("NIMBREL_BENCH_MEDIA_DIR"); dir && *dir) return dir;
    return (std::filesystem::temp_directory_path() / "nimbrel-bench-media").string();
}

// The hour of stereo noise in the format, made the first time it is asked for.
std::string sound_file(const Format& f) {
    namespace fs = std::filesystem;
    const std::string path = media_folder() + "/hour." + f.extension;
    if (fs::exists(path)) return path;
    fs::create_directories(media_folder());
    const std::string part = media_folder() + "/making." + f.extension;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:seed=3:duration=" +
                                         std::to_string(static_cast<int>(kSeconds)),
                                     "-ac", "2"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.push_back(part);
    nb::test::run_ffmpeg(args);
    fs::rename(part, path);
    return path;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds from a seek to `seconds` to the first samples from there.
double seek_to_first_samples(nb::audio::Decoder& decoder, double seconds, std::vector<float>& chunk) {
    const auto start = Clock::now();
    (void)decoder.seek(seconds);
    const auto run = decoder.read(chunk.data(), 1024);
    const double took = since(start);
    return run.frames > 0 ? took : -1;
}

// The index every decode of the file in this process notes into.
std::shared_ptr<nb::SeekIndex> index_of(const std::string& path) {
    nb::SoundDecoder probe;
    if (!probe.open(path)) return nullptr;
    return probe.seek_index();
}

bool wait_for_whole_index(const std::string& path, std::chrono::seconds limit) {
    const auto index = index_of(path);
    const auto end = Clock::now() + limit;
    while (index && !index->end()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return index != nullptr;
}

// Right after the first open of the file in this process: nothing is noted
// yet, and a seek decodes on to its target. Runs first, once.
void BM_SeekRightAfterOpen(benchmark::State& state, const Format& f) {
    const std::string path = sound_file(f);
    std::vector<float> chunk(1024 * nb::audio::kMixChannels);
    for (auto _ : state) {
        auto decoder = nb::audio::Decoder::open(path);
        if (!decoder) {
            state.SkipWithError(decoder.error().c_str());
            return;
        }
        const double forward = seek_to_first_samples(**decoder, 0.9 * kSeconds, chunk);
        const double back = seek_to_first_samples(**decoder, 0.1 * kSeconds, chunk);
        if (forward < 0 || back < 0) {
            state.SkipWithError("no samples after the seek");
            return;
        }
        state.SetIterationTime(forward + back);
        state.counters["to_90_percent_ms"] = forward * 1000;
        state.counters["back_to_10_percent_ms"] = back * 1000;
    }
}

// Once the sound's positions are noted: the scan of the first open has read
// to the end (its time is reported), and every seek jumps.
void BM_SeekOnceNoted(benchmark::State& state, const Format& f) {
    const std::string path = sound_file(f);
    std::vector<float> chunk(1024 * nb::audio::kMixChannels);
    auto decoder = nb::audio::Decoder::open(path);
    if (!decoder) {
        state.SkipWithError(decoder.error().c_str());
        return;
    }
    const auto opened = Clock::now();
    // The play's first reads: the scan starts once the first samples are out.
    for (int i = 0; i < 2; ++i) (void)(*decoder)->read(chunk.data(), 1024);
    if (!wait_for_whole_index(path, std::chrono::seconds(600))) {
        state.SkipWithError("the scan never reached the end");
        return;
    }
    state.counters["scan_to_the_end_s"] = since(opened);
    double worst = 0;
    for (auto _ : state) {
        const double forward = seek_to_first_samples(**decoder, 0.9 * kSeconds, chunk);
        const double back = seek_to_first_samples(**decoder, 0.1 * kSeconds, chunk);
        if (forward < 0 || back < 0) {
            state.SkipWithError("no samples after the seek");
            return;
        }
        worst = std::max({worst, forward, back});
        state.SetIterationTime(forward + back);
    }
    state.counters["slowest_seek_ms"] = worst * 1000;
}

// In a run after the one that listed the sound: its listing decoded it
// whole and kept the positions it noted; the run's first open reads them,
// and its first seeks jump. Made once, then kept in the media folder.
void BM_SeekNextRun(benchmark::State& state, const Format& f) {
    const std::string path = sound_file(f);
    std::vector<float> chunk(1024 * nb::audio::kMixChannels);
    nb::keep_seek_positions_in(media_folder() + "/seek-positions");
    struct Unkept {
        ~Unkept() {
            // The other cases measure a process that keeps nothing.
            nb::keep_seek_positions_in("");
            nb::forget_seek_indexes();
        }
    } unkept;
    nb::forget_seek_indexes();
    if (!index_of(path)->end()) {
        const auto listed = Clock::now();
        if (const auto measured = nb::measure_media(path); !measured || !measured->peaks) {
            state.SkipWithError("the listing did not decode the sound");
            return;
        }
        state.counters["listing_s"] = since(listed);
    }
    double worst = 0, opens = 0, forwards = 0, backs = 0;
    for (auto _ : state) {
        nb::forget_seek_indexes();
        const auto start = Clock::now();
        auto decoder = nb::audio::Decoder::open(path);
        if (!decoder) {
            state.SkipWithError(decoder.error().c_str());
            return;
        }
        const double open = since(start);
        const double forward = seek_to_first_samples(**decoder, 0.9 * kSeconds, chunk);
        const double back = seek_to_first_samples(**decoder, 0.1 * kSeconds, chunk);
        if (forward < 0 || back < 0) {
            state.SkipWithError("no samples after the seek");
            return;
        }
        // The seeks reach no end: one known came from what was kept.
        if (!index_of(path)->end()) {
            state.SkipWithError("nothing kept was read at the open");
            return;
        }
        worst = std::max({worst, forward, back});
        opens += open;
        forwards += forward;
        backs += back;
        state.SetIterationTime(forward + back);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_ms"] = opens / n * 1000;
    state.counters["to_90_percent_ms"] = forwards / n * 1000;
    state.counters["back_to_10_percent_ms"] = backs / n * 1000;
    state.counters["slowest_seek_ms"] = worst * 1000;
}

// From the open to the first samples of a play from the start.
void BM_OpenToFirstSamples(benchmark::State& state, const Format& f) {
    const std::string path = sound_file(f);
    std::vector<float> chunk(1024 * nb::audio::kMixChannels);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto decoder = nb::audio::Decoder::open(path);
        if (!decoder || (*decoder)->read(chunk.data(), 1024).frames == 0) {
            state.SkipWithError("could not play");
            return;
        }
        state.SetIterationTime(since(start));
    }
}

// What a seek could lean on without any noted position: a pass that reads
// every packet of the track, and one that decodes them all.
void BM_WholePass(benchmark::State& state, const Format& f, bool decode) {
    const std::string path = sound_file(f);
    for (auto _ : state) {
        nb::SoundDecoder decoder;
        if (!decoder.open(path)) {
            state.SkipWithError("could not open");
            return;
        }
        const auto start = Clock::now();
        if (decode) {
            while (decoder.next_frame()) {
            }
        } else {
            AVFormatContext* format = const_cast<AVFormatContext*>(decoder.container());
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) av_packet_unref(packet);
            av_packet_free(&packet);
        }
        state.SetIterationTime(since(start));
    }
}

const bool registered = [] {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const Format& f : formats()) {
        const std::string n = f.name;
        benchmark::RegisterBenchmark(("BM_SeekRightAfterOpen/" + n).c_str(), BM_SeekRightAfterOpen, f)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark(("BM_SeekOnceNoted/" + n).c_str(), BM_SeekOnceNoted, f)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
        benchmark::RegisterBenchmark(("BM_SeekNextRun/" + n).c_str(), BM_SeekNextRun, f)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
        benchmark::RegisterBenchmark(("BM_OpenToFirstSamples/" + n).c_str(), BM_OpenToFirstSamples, f)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
        benchmark::RegisterBenchmark(("BM_PacketsOnly/" + n).c_str(), BM_WholePass, f, false)
            ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
        benchmark::RegisterBenchmark(("BM_WholeDecode/" + n).c_str(), BM_WholePass, f, true)
            ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
