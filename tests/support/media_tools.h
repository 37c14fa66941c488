#pragma once
// Test helpers for the media jobs: media files made by the real ffmpeg, a
// local HTTP server for the real yt-dlp to download from, tool scripts in a
// tools folder, and polling of job records. Header-only, for the job suites.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/sha256.h"
#include "core/core_state.h"
#include "core/jobs.h"
#include "core/tools.h"
#include "support/local_port.h"
#include "support/test_support.h"
#include "support/time_scale.h"

extern char** environ;

namespace nb::test {

// The folder of the files kept below. A pass over several build trees names
// one for all of them in NIMBREL_TEST_MEDIA_DIR: the same arguments make the
// same file in each tree.
inline std::string kept_media_folder() {
    if (const char* shared = std::getenv("NIMBREL_TEST_MEDIA_DIR"); shared && *shared) return shared;
#ifdef NIMBREL_BIN_DIR
    return std::string(NIMBREL_BIN_DIR) + "/test-media";
#else
    return {};
#endif
}

// Where a file that ffmpeg made from its own generators alone is kept for the
// next test that asks for it; empty when the arguments read any file.
inline std::string kept_media_path(const std::vector<std::string>& args) {
    const std::string folder = kept_media_folder();
    if (folder.empty() || args.empty()) return {};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-i" && (i < 2 || args[i - 2] != "-f" || args[i - 1] != "lavfi")) return {};
    }
    // The made file's name counts by its extension only, which picks the container.
    const std::string extension = std::filesystem::path(args.back()).extension().string();
    std::string key;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) key += args[i] + '\n';
    return folder + "/" + sha256_hex(key + extension) + extension;
}

// Runs the real ffmpeg with a time-out; throws with its error output on failure.
inline void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-nostdin", "-hide_banner", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto out = run_process_captured("ffmpeg", all, std::nullopt, std::chrono::seconds(60));
    if (!out || !out->code || *out->code != 0)
        throw std::runtime_error("ffmpeg failed: " + (out ? out->stderr_text : out.error()));
}

// Copies a kept file to `path`; false when none is kept yet.
inline bool take_kept_media(const std::string& kept, const std::string& path) {
    std::error_code ec;
    return !kept.empty() &&
           std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing, ec);
}

// Keeps a copy of a file just made for the next test that asks for it.
inline void keep_media(const std::string& made, const std::string& kept) {
    namespace fs = std::filesystem;
    if (kept.empty()) return;
    // Tests running at once may make the same file: each renames a whole copy of its own.
    static std::atomic<unsigned> copies{0};
    const std::string part = kept + ".part-" + std::to_string(getpid()) + "-" + std::to_string(copies++);
    std::error_code ec;
    fs::create_directories(fs::path(kept).parent_path(), ec);
    if (fs::copy_file(made, part, fs::copy_options::overwrite_existing, ec)) fs::rename(part, kept, ec);
    if (ec) fs::remove(part, ec);
}

// Makes one file with the real ffmpeg: its path is the last argument.
// Starting ffmpeg costs about a second of processor time, and the suites ask
// for the same generated tones in test after test, each in a process of its
// own: a file made from generators alone is kept in the build tree and
// copied from there the next time.
inline void make_media(const std::vector<std::string>& args) {
    const std::string kept = kept_media_path(args);
    if (take_kept_media(kept, args.back())) return;
    run_ffmpeg(args);
    keep_media(args.back(), kept);
}

// Several files from one ffmpeg run, each given as the arguments of a run of
// its own: one input ("-f lavfi -i SOURCE"), its output options, its path
// last. Starting ffmpeg costs far more than making a few seconds of audio.
// Files already kept are copied and left out of the run.
inline void make_media_each(const std::vector<std::vector<std::string>>& runs) {
    std::vector<std::string> inputs, outputs;
    std::vector<std::pair<std::string, std::string>> to_keep;
    int made = 0;
    for (const auto& run : runs) {
        const auto i = std::find(run.begin(), run.end(), "-i");
        if (i == run.end() || i + 1 == run.end() || std::find(i + 1, run.end(), "-i") != run.end())
            throw std::runtime_error("make_media_each takes runs of exactly one input");
        const std::string kept = kept_media_path(run);
        if (take_kept_media(kept, run.back())) continue;
        inputs.insert(inputs.end(), run.begin(), i + 2);
        outputs.insert(outputs.end(), {"-map", std::to_string(made++)});
        outputs.insert(outputs.end(), i + 2, run.end());
        to_keep.emplace_back(run.back(), kept);
    }
    if (made == 0) return;
    inputs.insert(inputs.end(), outputs.begin(), outputs.end());
    run_ffmpeg(inputs);
    for (const auto& [path, kept] : to_keep) keep_media(path, kept);
}

// A sine tone of `seconds` at `path` (the extension picks the container).
inline void make_tone(const std::string& path, double seconds, int frequency = 440) {
    make_media({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds),
                path});
}

// The bytes of a WAV whose "fmt " chunk states other figures than ffmpeg
// wrote: each one given is written over its field (a damaged or hostile
// header), the rest stay.
struct WavStates {
    std::optional<std::uint16_t> channels;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint16_t> bits_per_sample;
};
inline std::string wav_stating(std::string wav, const WavStates& states) {
    const std::size_t fmt = wav.find("fmt ");
    if (wav.compare(0, 4, "RIFF") != 0 || fmt == std::string::npos || fmt + 24 > wav.size())
        throw std::runtime_error("not a WAV with a format chunk");
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // After the chunk's name and size: format tag, channels, rate, bytes a
    // second, block alignment, bits a sample.
    if (states.channels) put(fmt + 10, *states.channels, 2);
    if (states.sample_rate) put(fmt + 12, *states.sample_rate, 4);
    if (states.bits_per_sample) put(fmt + 22, *states.bits_per_sample, 2);
    return wav;
}

// The first audio stream's codec name and sample rate, and the duration, by ffprobe.
struct ProbedAudio {
    std::string codec;
    std::string sample_rate;
    std::string sample_fmt;
    std::string bits_per_raw;
};
inline ProbedAudio probe_audio(const std::string& path) {
    auto out = run_process_captured(
        "ffprobe",
        {"-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,sample_rate,sample_fmt,bits_per_raw_sample", "-of", "default=noprint_wrappers=1", path},
        std::nullopt, std::chrono::seconds(30));
    ProbedAudio a;
    if (!out) return a;
    std::string text = out->stdout_bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "codec_name") a.codec = value;
            if (key == "sample_rate") a.sample_rate = value;
            if (key == "sample_fmt") a.sample_fmt = value;
            if (key == "bits_per_raw_sample") a.bits_per_raw = value;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return a;
}

// Seconds of audio the real ffmpeg decodes a file to, counted in its decode
// to 48 kHz mono; NaN when nothing decodes.
inline double decoded_seconds(const std::string& path) {
    auto r = run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-threads", "1", "-i", path, "-f", "s16le", "-ac", "1", "-ar",
                                             "48000", "-"},
                                  std::nullopt, std::chrono::seconds(60));
    if (!r || r->code != 0 || r->stdout_bytes.empty()) return NAN;
    return static_cast<double>(r->stdout_bytes.size() / 2) / 48000.0;
}

// The samples of each channel the real ffmpeg decodes a file's audio to, at
// the rate of its track, which ffmpeg keeps when none is asked for, on one
// thread as the program has it decode; none when nothing decodes.
struct DecodedCount {
    std::int64_t samples = 0;
    int rate = 0;
    double seconds() const { return rate > 0 ? static_cast<double>(samples) / rate : 0.0; }
};
inline DecodedCount decoded_count(const std::string& path) {
    DecodedCount count;
    count.rate = std::atoi(probe_audio(path).sample_rate.c_str());
    auto r = run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-threads", "1", "-i", path, "-map", "0:a:0", "-f", "s16le",
                                             "-ac", "1", "-"},
                                  std::nullopt, std::chrono::seconds(60));
    if (r && r->code == 0) count.samples = static_cast<std::int64_t>(r->stdout_bytes.size() / 2);
    return count;
}

// A copy of `bytes` whose big-endian 32-bit count at `at` is `times` as
// large, or the largest such a field holds.
inline std::string counting_more(std::string bytes, std::size_t at, std::uint64_t times) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 4; ++i) count = count << 8 | static_cast<unsigned char>(bytes.at(at + i));
    count = std::min<std::uint64_t>(count * times, 0xFFFFFFFF);
    for (std::size_t i = 4; i-- > 0; count >>= 8) bytes[at + i] = static_cast<char>(count & 0xFF);
    return bytes;
}

// An MP3 whose length header ("Xing", which the encoder writes for a
// variable bit rate) counts `times` its frames.
inline std::string more_mp3_frames(const std::string& mp3, std::uint64_t times) {
    const std::size_t xing = mp3.find("Xing");
    if (xing == std::string::npos || !(mp3.at(xing + 7) & 1)) ADD_FAILURE() << "no length header counts the frames";
    return xing == std::string::npos ? mp3 : counting_more(mp3, xing + 8, times);
}

// Writes an executable script.
// Bytes the calling thread has read so far, from files or anything else: a
// seek that reads far less than the file has jumped.
inline std::int64_t bytes_read_by_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "this system does not tell what a thread reads";
    return 0;
}

inline void write_script(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

inline std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// python3's http.server on a free port of 127.0.0.1, serving one folder;
// started by its process id and stopped the same way.
class LocalMediaServer {
public:
    explicit LocalMediaServer(const std::string& folder) {
        port_ = unused_local_port();
        std::vector<std::string> args = {"python3", "-m", "http.server", std::to_string(port_), "--bind",
                                         "127.0.0.1", "--directory", folder};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("could not start python3");
        // Ready once it accepts a connection (at most 15 s).
        auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(15));
        while (!accepts()) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("local media server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LocalMediaServer() { stop(); }
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    bool accepts() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

// A suite whose media files, made once by `Suite::make_media_files(folder)`,
// one local server serves to all its tests.
template <class Suite>
class ServedMediaSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        Suite::make_media_files(media_->path());
        server_ = new LocalMediaServer(media_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete media_;
        media_ = nullptr;
    }
    static inline TempDir* media_ = nullptr;
    static inline LocalMediaServer* server_ = nullptr;
};

// The real yt-dlp behind a wrapper in the tools folder: a YouTube watch link
// "…watch?v=NAME" and a TikTok link "…/video/NAME" are downloaded from
// the local server's file NAME; every other argument goes through unchanged.
inline void install_ytdlp_wrapper(const std::string& tools_dir, const LocalMediaServer& server) {
    write_script(tools_dir + "/yt-dlp",
                 "#!/bin/bash\n"
                 "args=()\n"
                 "for a in \"$@\"; do\n"
                 "  case \"$a\" in\n"
                 "    https://www.youtube.com/watch\\?v=*) a=\"" + server.base_url() + "${a#*v=}\" ;;\n"
                 "    https://www.tiktok.com/*/video/*) a=\"" + server.base_url() + "${a##*/}\" ;;\n"
                 "  esac\n"
                 "  args+=(\"$a\")\n"
                 "done\n"
                 "exec /usr/bin/yt-dlp --no-cache-dir \"${args[@]}\"\n");
}

// The text of a converted file's sidecar with its time stamp checked and cut out.
inline std::string sidecar_without_time(const std::string& result_path) {
    std::string text = read_file(result_path + ".meta.json");
    static const RE2 stamp(R"re(,"convertedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"}$)re");
    EXPECT_TRUE(RE2::PartialMatch(text, stamp)) << text;
    RE2::Replace(&text, stamp, "}");
    return text;
}

// Polls a record under its lock until `finished` says so or the time runs
// out; every distinct (status, progress) seen is kept in order.
template <class Job>
struct Observed {
    std::vector<std::string> statuses;   // distinct statuses in the order seen
    std::vector<double> progress;        // every figure seen, in order
    bool found = false;
    Job last;
};

inline Observed<ConvertJob> watch_convert_job(CoreState& core, const std::string& id,
                                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    Observed<ConvertJob> seen;
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(core.converter_mutex);
            const ConvertJob* job = core.converter.jobs.find(id);
            if (job) {
                seen.found = true;
                seen.last = *job;
                if (seen.statuses.empty() || seen.statuses.back() != job->status) seen.statuses.push_back(job->status);
                if (seen.progress.empty() || seen.progress.back() != job->progress) seen.progress.push_back(job->progress);
                if (job_is_finished(*job)) return seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
}

inline Observed<ImportJob> watch_import_job(CoreState& core, const std::string& id,
                                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    Observed<ImportJob> seen;
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(core.import_jobs_mutex);
            const ImportJob* job = core.import_jobs.find(id);
            if (job) {
                seen.found = true;
                seen.last = *job;
                if (seen.statuses.empty() || seen.statuses.back() != job->status) seen.statuses.push_back(job->status);
                if (seen.progress.empty() || seen.progress.back() != job->progress) seen.progress.push_back(job->progress);
                if (job->status == "done" || job->status == "error") return seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
}

// True when `seen` walks `order` forwards (it may skip entries, never go back).
inline bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& order) {
    std::size_t at = 0;
    for (const auto& s : seen) {
        while (at < order.size() && order[at] != s) ++at;
        if (at == order.size()) return false;
    }
    return true;
}

inline bool never_falls(const std::vector<double>& values) {
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1]) return false;
    return true;
}

// Waits until `done` holds or the time runs out.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace nb::test
