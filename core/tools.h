#pragma once
// The one place that decides where a tool's program is taken from and how a
// child process is started, read, timed out and judged; plus the duration
// probe and the waveform analysis built on ffprobe and ffmpeg.
//
// Nothing here keeps shared state: every function may be called from any
// number of threads at once. None of them writes to standard error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace nb {

// ---- Tools folder layout ----
//
//   <tools>/yt-dlp_linux/yt-dlp   yt-dlp unpacked as a folder (tried first)
//   <tools>/yt-dlp                a single-file yt-dlp
//   <tools>/ffmpeg/ffmpeg         ffmpeg, ffprobe and their libraries
//   <tools>/ffmpeg/ffprobe
inline constexpr const char* kYtdlpFolderName = "yt-dlp_linux";
inline constexpr const char* kYtdlpProgramName = "yt-dlp";
inline constexpr const char* kFfmpegFolderName = "ffmpeg";

// ---- Child process results ----

struct ToolOutput {
    // Everything the process wrote to standard output, unchanged (raw PCM is
    // allowed). The streaming runner keeps only the tail.
    std::string stdout_bytes;
    // Standard error as text; malformed UTF-8 is replaced by U+FFFD.
    std::string stderr_text;
    // The exit code; minus the signal number for a process ended by a signal.
    std::optional<std::int32_t> code;
};

// The program to run for a tool name (no extension): for "yt-dlp" the folder
// install, then the single file in the tools folder; for every name the file
// in the tools' "ffmpeg" folder; else the bare name, found on "PATH" when it
// is started. Looks at the disk on every call (no caching).
std::string resolve_tool_path(const std::string& name, const std::string& tools_dir);

// Bytes read as UTF-8 text: each malformed sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Runs a program with its arguments (each one argument, no shell), standard
// input from /dev/null, both outputs captured whole. Errors:
// "Failed to start <program>: <system text>", timed_out_text (the process
// and its group are killed first), or the system's text when the child
// cannot be waited for.
// `pass_fds` are handed to the child under their own numbers (see
// platform::ProcessSpec).
Result<ToolOutput> run_process_captured(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::string>& working_dir,
                                        std::optional<std::chrono::milliseconds> timeout,
                                        const std::vector<int>& pass_fds = {});

// What a user reads of a run stopped at its time-out: the tool by its name,
// not the path it was started from (a user never sees the tools folder), and
// the limit it ran past, "ffmpeg took longer than 30 seconds and was stopped".
std::string timed_out_text(const std::string& program, std::chrono::milliseconds limit);

// run_process_captured, and any exit code other than 0 (or none) becomes
// "Command failed: <program> <args joined by spaces>\n<standard error>".
Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<std::string>& working_dir,
                            std::optional<std::chrono::milliseconds> timeout);

// The "Command failed: " text of run_tool.
std::string command_failed_text(const std::string& program, const std::vector<std::string>& args,
                                const std::string& stderr_text);

// True when the tool is found in the tools folder, or when "PATH" holds an
// executable regular file of that name.
bool command_exists(const std::string& name, const std::string& tools_dir);

// The path of one of the system's own programs ("tar", "xdg-open"; a trailing
// ".exe" is dropped): /usr/bin/<name> when it exists, else /bin/<name>
// (not tested).
std::string system_tool_path(const std::string& file_name);

// A command for the program at `path` with no argument yet; output is
// inherited until the caller says otherwise.
platform::ProcessSpec command_for_path(std::string path);

// Milliseconds since 1970-01-01 00:00 UTC (JavaScript's Date.now).
std::int64_t now_millis();
// The same for a given time; the fraction of a millisecond is dropped
// (rounded towards the past).
std::int64_t unix_millis(std::chrono::system_clock::time_point t);

// ---- Streaming runner ----

// Called with every chunk (at most 8,192 bytes of decoded text) that the child
// writes to either stream, as it arrives. Chunks are not lines. A multi-byte
// character split between two reads is delivered whole with the later chunk.
// May be called from more than one thread; it must do its own locking.
using OutputHandler = std::function<void(std::string_view chunk)>;

// The bytes of each stream that the streaming runner keeps.
inline constexpr std::size_t kStreamTailLimit = 65536;

// Runs a program to its end with no time-out, feeding the handler as output
// arrives. Answers the last kStreamTailLimit bytes of each stream (cut at a
// character boundary) and the exit code; the exit code is not judged. A stream
// whose handler threw comes back empty. Error:
// "Failed to start <last path component>: <system text>".
Result<ToolOutput> run_process_streaming(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const OutputHandler& handler);

// The same with one handler per stream (either may be empty), for callers
// that put the lines of one stream back together: chunks of the other stream
// can arrive in between.
Result<ToolOutput> run_process_streaming(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const OutputHandler& on_stdout,
                                         const OutputHandler& on_stderr);

// Appends a chunk to a tail and cuts it from the front so that it holds at
// most `limit` bytes and begins with a whole character.
void append_to_tail(std::string& tail, std::string_view chunk, std::size_t limit);

// ---- A file handed to a tool by its descriptor ----

// A regular file a tool reads through a descriptor of this process rather
// than by its name: the descriptor is handed to the child under its own
// number and named to it as "/dev/fd/<n>", which on Linux opens the very
// file the descriptor holds, from its start and seekable (an index at the
// end of an MP4 is found), whatever its name has come to stand for
// meanwhile. A pipe put at the name would otherwise hold the tool until its
// time-out.
struct ToolInput {
    int fd = -1;
    // The format the tool is told ("-f"), or empty for the one it finds in
    // the content. That name has no extension to hint at one, so a format
    // the file's own name would have chosen over its content is named here
    // (see sound_time/media_input.h, format_chosen_by_name).
    std::string format;

    std::string url() const;
    // "-f <format>" when there is one: given before the input.
    std::vector<std::string> format_args() const;
    // format_args(), "-threads 1" for the decoder, then "-i" and url().
    std::vector<std::string> input_args() const;
};

// ---- Duration probe and waveform analysis ----

inline constexpr int kWaveformBuckets = 200;

// How long the probe and the waveform's decode may run. Both read a file on
// the disk: far past these, the file is not one they can ever finish (a name
// swapped for a pipe or a device meanwhile), and what waits on them (a
// request, an import) is answered rather than held for good.
inline constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::minutes(2);
inline constexpr std::chrono::milliseconds kWaveformTimeout = std::chrono::minutes(10);

// The media's duration in seconds by ffprobe; 0 when ffprobe fails, runs past
// kProbeTimeout or prints no finite number. `quiet` selects the terse command line of archive merges.
double probe_duration(const std::string& tools_dir, const std::string& path, bool quiet);

// The same for a file handed over by descriptor.
double probe_duration(const std::string& tools_dir, const ToolInput& input, bool quiet);

// The ffprobe arguments probe_duration uses.
std::vector<std::string> probe_duration_args(const std::string& path, bool quiet);

// Reads probe output the way probe_duration does: trimmed, parseFloat, 0 for
// none or infinity.
double parse_probe_output(std::string_view output);

// 200 peak values in 0..1 (two decimals) from ffmpeg's 8 kHz decode, each
// the largest magnitude over every channel in its stretch, or the tool
// runner's error text. The decode is streamed: the PCM is held once,
// in fixed blocks, never copied.
Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& path);

// The ffmpeg arguments waveform_peaks uses: 8 kHz 16-bit WAV with every
// channel of the file, decoded on one thread.
std::vector<std::string> waveform_args(const std::string& path);

// The sample of largest magnitude among the `channels` interleaved signed
// 16-bit little-endian samples of one frame (-32768 outranks 32767).
int loudest_sample(const unsigned char* frame, int channels);

// Reads a 16-bit PCM WAV stream as it arrives, in chunks of any size, and
// hands on each frame's loudest sample. A stream whose header is not that of
// 16-bit PCM WAV makes feed answer false.
class WavFrameReader {
public:
    bool feed(std::string_view bytes, const std::function<void(int)>& on_frame);

private:
    bool read_header();
    std::string head_;
    std::string pending_;
    std::size_t data_at_ = 0;
    int channels_ = 0;
    bool failed_ = false;
};

// The 200 peaks of signed 16-bit little-endian mono PCM (a trailing odd byte
// is ignored; no samples give 200 zeros).
std::vector<double> waveform_from_pcm(std::string_view pcm);

// The stored value of a bucket whose largest magnitude is `peak` (0..32768):
// a fraction of full scale rounded half away from zero to two decimals.
double waveform_value(int peak);

// Compact JSON array text of the values ("[0,0.5,1]", "[]").
std::string waveform_to_json(const std::vector<double>& values);

}  // namespace nb
