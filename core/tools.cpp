/*
 * Finds the helper programs, runs them as child processes and turns what they write into text, a
 * duration or a waveform. A tool is looked for in the tools folder and otherwise left as its bare
 * name; platform::run_child then runs it, with the output either captured whole or streamed to
 * handlers with only a tail kept. Captured stdout stays raw bytes, while stderr and streamed text
 * go through Utf8LossyDecoder. For a waveform, WavFrameReader reduces ffmpeg's WAV output to one
 * sample a frame, PcmBlocks stores those, and peaks_of reads them after the child has exited with
 * code 0. Failures come back as errors with a message, except in the duration probe, which answers
 * 0.
 */
#include "core/tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "core/js.h"
#include "base/json_util.h"
#include "platform/home.h"

namespace nb {
namespace {

// Follows symbolic links, so a dangling one does not exist. A directory or a file that cannot be
// executed passes too: this asks for presence, not for a program that runs.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---- UTF-8 with replacement, carrying split characters between reads ----

// Classifies the sequence at the start of `p`: its length when valid, or the
// length of its maximal invalid prefix (at least 1), or "incomplete" when the
// bytes end inside a sequence that could still become valid.
enum class SeqKind { Valid, Invalid, Incomplete };

// Needs `avail` of at least 1, as the first byte is read unchecked. `len` is set on every path and
// is at least 1, so a caller that advances by it makes progress. E2 28 gives Invalid with a length
// of 1, which leaves the 28 to be read anew as a character of its own; E2 82 at the end of the
// bytes gives Incomplete with a length of 2.
SeqKind classify_sequence(const unsigned char* p, std::size_t avail, std::size_t& len) {
    const unsigned char b0 = p[0];
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 < 0x80) {
        len = 1;
        return SeqKind::Valid;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // These four lead bytes narrow the range of the second byte: E0 and F0 to shut out
        // overlong forms, ED to shut out the surrogates, F4 to stay within U+10FFFF. For the same
        // reason C0, C1 and F5 upwards are no lead bytes at all.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        len = 1;
        return SeqKind::Invalid;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= avail) {
            len = i;
            return SeqKind::Incomplete;
        }
        const unsigned char b = p[i];
        // Only the second byte has a narrowed range; the ones after it may be any continuation
        // byte.
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            len = i;
            return SeqKind::Invalid;
        }
    }
    len = need;
    return SeqKind::Valid;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Turns a byte stream that arrives in arbitrary pieces into valid UTF-8. Each stream needs a
// decoder of its own, since the bytes held back from one call are put before those of the next.
class Utf8LossyDecoder {
public:
    // Decodes the next bytes of a stream. Without `final`, a character cut
    // off at the end is held back and completed by the next call.
    std::string feed(std::string_view bytes, bool final) {
        std::string joined;
        // Held-back bytes are joined with the new ones so that the sequence is classified whole:
        // E2 82 kept from one call and AC from the next become the euro sign. `bytes` then views
        // `joined`, which therefore has to live until the end of the call.
        if (!pending_.empty()) {
            joined = std::move(pending_);
            pending_.clear();
            joined.append(bytes);
            bytes = joined;
        }
        std::string out;
        out.reserve(bytes.size());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t i = 0;
        // Start of the valid bytes not yet copied. Valid runs are copied in one go, when a bad
        // sequence or the end is reached.
        std::size_t run_start = 0;
        while (i < bytes.size()) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            std::size_t len = 0;
            SeqKind kind = classify_sequence(p + i, bytes.size() - i, len);
            if (kind == SeqKind::Valid) {
                i += len;
                continue;
            }
            out.append(bytes.substr(run_start, i - run_start));
            // Nothing can follow an incomplete sequence, so the rest of the input is just that
            // sequence. With `final` set it falls through instead and becomes a single replacement
            // character, however many bytes it had.
            if (kind == SeqKind::Incomplete && !final) {
                pending_.assign(bytes.substr(i));
                return out;
            }
            out.append(kReplacement);
            i += len;
            run_start = i;
        }
        out.append(bytes.substr(run_start));
        return out;
    }

private:
    // The start of a sequence that may still become valid, at most three bytes; empty when the
    // last call ended on a whole character.
    std::string pending_;
};

// Trailing slashes are dropped first, so "/opt/ffmpeg/" gives "ffmpeg". Empty for "", "/", "." and
// "..", which name no program; a caller that shows the result needs a fallback, as timed_out_text
// has.
std::string last_path_component(const std::string& program) {
    std::size_t end = program.size();
    while (end > 0 && program[end - 1] == '/') --end;
    std::size_t slash = program.rfind('/', end == 0 ? 0 : end - 1);
    std::string name = slash == std::string::npos || end == 0 ? program.substr(0, end)
                                                              : program.substr(slash + 1, end - slash - 1);
    if (name == "." || name == "..") return {};
    return utf8_lossy(name);
}

// ---- PCM held once, in fixed blocks, so growing it never copies ----

class PcmBlocks {
public:
    void append(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t offset = size_ % kBlockSize;
            // A block is added only when the data stands at a block boundary and no block is there
            // yet. Every block but the last is thus full, and the write position is always in
            // blocks_.back().
            if (offset == 0 && size_ / kBlockSize == blocks_.size()) {
                blocks_.push_back(std::make_unique<unsigned char[]>(kBlockSize));
            }
            std::size_t take = std::min(bytes.size(), kBlockSize - offset);
            std::memcpy(blocks_.back().get() + offset, bytes.data(), take);
            size_ += take;
            bytes.remove_prefix(take);
        }
    }
    // Stores the low byte first, the order sample() puts together again, whatever the byte order
    // of the machine. `v` has to fit 16 bits; anything wider is cut down by the casts.
    void append_sample(int v) {
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        const char b[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        append(std::string_view(b, 2));
    }
    std::size_t sample_count() const { return size_ / 2; }
    // Samples never straddle two blocks: the block size is even.
    int sample(std::size_t i) const {
        // `i` must be below sample_count(); nothing checks it. Sample 40000 is at byte 80000,
        // which is offset 14464 of the second block.
        const std::size_t byte = i * 2;
        const unsigned char* b = blocks_[byte / kBlockSize].get() + byte % kBlockSize;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
    }

private:
    static constexpr std::size_t kBlockSize = 1 << 16;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    // Bytes stored, not samples.
    std::size_t size_ = 0;
};

}  // namespace

// Scales a 16-bit magnitude to 0..1 in steps of a hundredth: 16384 gives 0.5, 1000 gives 0.03, and
// 32768, the magnitude of the lowest sample, gives exactly 1.
double waveform_value(int peak) { return std::round(static_cast<double>(peak) / 32768.0 * 100.0) / 100.0; }

namespace {

// Takes samples through a callable, so that a flat buffer and PcmBlocks share one way of
// measuring. The result has kWaveformBuckets values whatever `n` is: with fewer samples than
// buckets each block is one sample long, and the buckets past the last sample stay 0.
template <class SampleAt>
std::vector<double> peaks_of(std::size_t n, const SampleAt& sample_at) {
    std::vector<double> peaks(kWaveformBuckets, 0.0);
    if (n == 0) return peaks;
    const std::size_t block = std::max<std::size_t>(1, n / kWaveformBuckets);
    for (std::size_t b = 0; b < static_cast<std::size_t>(kWaveformBuckets); ++b) {
        const std::size_t start = b * block;
        if (start >= n) break;
        const std::size_t end = std::min(start + block, n);
        int peak = 0;
        for (std::size_t i = start; i < end; ++i) {
            // Held as int because the negation of -32768 does not fit 16 bits.
            int v = sample_at(i);
            peak = std::max(peak, v < 0 ? -v : v);
        }
        peaks[b] = waveform_value(peak);
    }
    return peaks;
}

}  // namespace

// The whole text is at hand, so it is fed as final and a character cut off at the end is replaced
// rather than held back.
std::string utf8_lossy(std::string_view bytes) { return Utf8LossyDecoder().feed(bytes, true); }

// ---- Tool resolution ----

std::string resolve_tool_path(const std::string& name, const std::string& tools_dir) {
    using platform::join_path;
    // The folder install wins over the single file where both exist. With neither, the search goes
    // on to the ffmpeg folder like that of any other tool.
    if (name == kYtdlpProgramName) {
        std::string folder_install = join_path(join_path(tools_dir, kYtdlpFolderName), kYtdlpProgramName);
        if (path_exists(folder_install)) return folder_install;
        std::string single = join_path(tools_dir, kYtdlpProgramName);
        if (path_exists(single)) return single;
    }
    std::string bundled = join_path(join_path(tools_dir, kFfmpegFolderName), name);
    if (path_exists(bundled)) return bundled;
    // Returning the name unchanged is how callers learn that nothing is bundled; command_exists
    // compares against it.
    return name;
}

// A changed name means a bundled copy was found on disk. Only an unchanged one has to be searched
// for on PATH.
bool command_exists(const std::string& name, const std::string& tools_dir) {
    if (name.empty()) return false;
    if (resolve_tool_path(name, tools_dir) != name) return true;
    return platform::find_program_on_path(name).has_value();
}

// Accepts names with a Windows ending: "tar.exe" is looked up as "/usr/bin/tar". The /bin path is
// returned without a check, so the result may name a file that does not exist.
std::string system_tool_path(const std::string& file_name) {
    std::string name = file_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    std::string in_usr = "/usr/bin/" + name;
    if (path_exists(in_usr)) return in_usr;
    return "/bin/" + name;
}

platform::ProcessSpec command_for_path(std::string path) {
    platform::ProcessSpec desc;
    desc.program = std::move(path);
    desc.output = platform::OutputMode::Inherit;
    return desc;
}

// floor rounds towards the past on both sides of the epoch, so half a millisecond before it is -1,
// where a plain duration_cast would give 0.
std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t now_millis() { return unix_millis(std::chrono::system_clock::now()); }

// ---- Captured runs ----

Result<ToolOutput> run_process_captured(const std::string& program, const std::vector<std::string>& args,
                                        const std::optional<std::string>& working_dir,
                                        std::optional<std::chrono::milliseconds> timeout,
                                        const std::vector<int>& pass_fds) {
    platform::ProcessSpec desc{program, args, working_dir, platform::OutputMode::Capture};
    desc.pass_fds = pass_fds;
    std::string out, err_bytes;
    auto run = platform::run_child(
        desc, [&](std::string_view b) { out.append(b); }, [&](std::string_view b) { err_bytes.append(b); },
        timeout);
    using S = platform::ChildRun::Status;
    // Only a child that could not be started, timed out or could not be waited for is an error
    // here. One that exited with a nonzero code is a result, and the caller has to look at `code`,
    // as run_tool does.
    switch (run.status) {
        case S::StartFailed: return err("Failed to start " + program + ": " + run.error);
        case S::TimedOut: return err(timed_out_text(program, timeout.value_or(std::chrono::milliseconds(0))));
        case S::WaitFailed: return err(run.error);
        case S::Exited: break;
    }
    ToolOutput result;
    // Output whose sink failed may be partial, so the field is left empty instead of being passed
    // off as the whole.
    if (!run.stdout_sink_failed) result.stdout_bytes = std::move(out);
    // Decoded once after the run, over all the bytes, so a character split between two reads needs
    // no care here.
    if (!run.stderr_sink_failed) result.stderr_text = utf8_lossy(err_bytes);
    result.code = run.code;
    return result;
}

// Names the limit in the largest unit that divides it evenly: 7200000 ms is "2 hours", 90000 ms is
// "90 seconds" and 1500 ms is "1.5 seconds". The `ms > 0` tests keep a zero limit from matching
// the hours, as 0 divides evenly by everything; it reads "0 seconds".
std::string timed_out_text(const std::string& program, std::chrono::milliseconds limit) {
    using namespace std::chrono;
    const auto ms = limit.count();
    auto count_of = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    std::string span;
    if (ms > 0 && ms % duration_cast<milliseconds>(hours(1)).count() == 0) {
        span = count_of(ms / duration_cast<milliseconds>(hours(1)).count(), "hour");
    } else if (ms > 0 && ms % duration_cast<milliseconds>(minutes(1)).count() == 0) {
        span = count_of(ms / duration_cast<milliseconds>(minutes(1)).count(), "minute");
    } else if (ms % 1000 == 0) {
        span = count_of(ms / 1000, "second");
    } else {
        span = js_number_to_string(static_cast<double>(ms) / 1000.0) + " seconds";
    }
    std::string name = last_path_component(program);
    if (name.empty()) name = utf8_lossy(program);
    return name + " took longer than " + span + " and was stopped";
}

// The arguments are joined by spaces without quoting, so the text is for reading and cannot be
// split back into the arguments.
std::string command_failed_text(const std::string& program, const std::vector<std::string>& args,
                                const std::string& stderr_text) {
    std::string text = "Command failed: " + program + " ";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) text.push_back(' ');
        text.append(args[i]);
    }
    text.push_back('\n');
    text.append(stderr_text);
    return text;
}

// Unlike run_process_captured, treats a nonzero exit code as an error, with the command line and
// its stderr as the message.
Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<std::string>& working_dir,
                            std::optional<std::chrono::milliseconds> timeout) {
    auto out = run_process_captured(program, args, working_dir, timeout);
    if (!out) return out;
    if (out->code != 0) return err(command_failed_text(program, args, out->stderr_text));
    return out;
}

// ---- Streaming runs ----

void append_to_tail(std::string& tail, std::string_view chunk, std::size_t limit) {
    tail.append(chunk);
    if (tail.size() <= limit) return;
    // The cut moves forward past continuation bytes so that the tail starts on a whole character,
    // and may thus end up to three bytes under the limit for valid UTF-8. With a limit of 4, the
    // six bytes of "aé€" would be cut at 2, inside the é, so the cut moves to 3 and "€" is left.
    std::size_t cut = tail.size() - limit;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    tail.erase(0, cut);
}

Result<ToolOutput> run_process_streaming(const std::string& program, const std::vector<std::string>& args,
                                         const OutputHandler& handler) {
    return run_process_streaming(program, args, handler, handler);
}

Result<ToolOutput> run_process_streaming(const std::string& program, const std::vector<std::string>& args,
                                         const OutputHandler& on_stdout, const OutputHandler& on_stderr) {
    // What one output stream carries between reads. stdout and stderr each have their own, so that
    // a character split in one is never completed with bytes of the other.
    struct Stream {
        Utf8LossyDecoder decoder;
        std::string tail;
        const OutputHandler& handler;
    };
    Stream out{{}, {}, on_stdout}, errs{{}, {}, on_stderr};
    auto sink_for = [&](Stream& s) {
        return [&s](std::string_view bytes) {
            std::string text = s.decoder.feed(bytes, false);
            // A read may hold nothing but the start of a character; the handler is not called with
            // empty text.
            if (text.empty()) return;
            if (s.handler) s.handler(text);
            // Only the last kStreamTailLimit bytes are kept, so a long run does not grow in
            // memory. A handler that needs all of the output has to collect it itself.
            append_to_tail(s.tail, text, kStreamTailLimit);
        };
    };
    platform::ProcessSpec desc{program, args, std::nullopt, platform::OutputMode::Capture};
    auto run = platform::run_child(desc, sink_for(out), sink_for(errs), std::nullopt);
    using S = platform::ChildRun::Status;
    switch (run.status) {
        case S::StartFailed: return err("Failed to start " + last_path_component(program) + ": " + run.error);
        case S::WaitFailed:
        case S::TimedOut: return err(run.error);
        case S::Exited: break;
    }
    // Bytes of a character the stream never finished.
    auto flush = [&](Stream& s, bool& failed) {
        // A stream whose sink failed has its output dropped below, so its handler is not called
        // again.
        if (failed) return;
        std::string rest = s.decoder.feed({}, true);
        if (rest.empty()) return;
        // This call to the handler is made outside run_child, so an exception is caught here and
        // recorded in the same flag as a failure during the run.
        try {
            if (s.handler) s.handler(rest);
            append_to_tail(s.tail, rest, kStreamTailLimit);
        } catch (...) {
            failed = true;
        }
    };
    flush(out, run.stdout_sink_failed);
    flush(errs, run.stderr_sink_failed);

    ToolOutput result;
    // This is decoded text and only the end of the output, unlike the raw, whole stdout of
    // run_process_captured.
    if (!run.stdout_sink_failed) result.stdout_bytes = std::move(out.tail);
    if (!run.stderr_sink_failed) result.stderr_text = std::move(errs.tail);
    result.code = run.code;
    return result;
}

// ---- Files handed over by descriptor ----

std::string ToolInput::url() const { return "/dev/fd/" + std::to_string(fd); }

// With no format named there is no option at all, and the tool works out the format itself.
std::vector<std::string> ToolInput::format_args() const {
    if (format.empty()) return {};
    return {"-f", format};
}

// The order matters: ffmpeg applies options to the file that follows them, so the format and the
// thread count have to stand before -i. The child must also be given `fd` under the same number,
// since url() names it by that.
std::vector<std::string> ToolInput::input_args() const {
    std::vector<std::string> args = format_args();
    // Decoded on one thread, as every decode in this process is (see
    // AudioTrackDecoder::open): the samples a rewrite keeps are those the
    // sound's length was measured by.
    args.insert(args.end(), {"-threads", "1"});
    args.push_back("-i");
    args.push_back(url());
    return args;
}

// ---- Duration probe ----

std::vector<std::string> probe_duration_args(const std::string& path, bool quiet) {
    // Either form prints the bare number with no key or section around it, which is what
    // parse_probe_output reads. `quiet` also silences the error messages.
    return {"-v",  quiet ? "quiet" : "error",
            "-show_entries", "format=duration",
            "-of", quiet ? "csv=p=0" : "default=noprint_wrappers=1:nokey=1",
            utf8_lossy(path)};
}

// Text that starts with no number, such as "N/A", and values that are not finite become 0, the
// same answer a failed probe gives.
double parse_probe_output(std::string_view output) {
    std::string text = utf8_lossy(output);
    auto value = js_parse_float(js_trim(text));
    if (!value || !std::isfinite(*value)) return 0.0;
    return *value;
}

namespace {

// `before` goes ahead of the input: a format ffprobe is told.
double probe_duration_of(const std::string& tools_dir, std::vector<std::string> before, const std::string& name,
                         bool quiet, const std::vector<int>& pass_fds) {
    for (auto& a : probe_duration_args(name, quiet)) before.push_back(std::move(a));
    auto out = run_process_captured(resolve_tool_path("ffprobe", tools_dir), before, std::nullopt, kProbeTimeout,
                                    pass_fds);
    // Every failure, be it a missing ffprobe, a timeout or a nonzero exit, ends as 0, so callers
    // cannot tell it from an unknown duration.
    if (!out || out->code != 0) return 0.0;
    return parse_probe_output(out->stdout_bytes);
}

}  // namespace

double probe_duration(const std::string& tools_dir, const std::string& path, bool quiet) {
    return probe_duration_of(tools_dir, {}, path, quiet, {});
}

// The descriptor is passed on to ffprobe because the /dev/fd path it is given is opened in the
// child.
double probe_duration(const std::string& tools_dir, const ToolInput& input, bool quiet) {
    return probe_duration_of(tools_dir, input.format_args(), input.url(), quiet, {input.fd});
}

// ---- Waveform ----

std::vector<std::string> waveform_args(const std::string& path) {
    // WAV rather than raw samples: its header says how many channels follow,
    // and every channel is kept, so that opposite channels do not cancel.
    // Decoded on one thread, as every decode of the program is (ToolInput).
    return {"-threads", "1", "-i", utf8_lossy(path), "-ar", "8000", "-c:a", "pcm_s16le", "-f", "wav", "-y", "pipe:1"};
}

// Returns the sample with the largest magnitude, its sign kept: channels of 100 and -300 give
// -300. On a tie the earlier channel wins.
int loudest_sample(const unsigned char* frame, int channels) {
    int best = 0;
    for (int c = 0; c < channels; ++c) {
        const int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[2 * c] | (frame[2 * c + 1] << 8)));
        if ((v < 0 ? -v : v) > (best < 0 ? -best : best)) best = v;
    }
    return best;
}

// Takes the stream in pieces of any size and calls `on_frame` once per whole frame, in order. True
// also while the header is still incomplete; once the header is found bad, this and every later
// call return false.
bool WavFrameReader::feed(std::string_view bytes, const std::function<void(int)>& on_frame) {
    if (failed_) return false;
    if (channels_ == 0) {
        head_.append(bytes);
        bytes = {};
        if (!read_header()) return !failed_;
        // The read that completes the header may already hold audio, so the samples go on from
        // what follows it in head_.
        bytes = std::string_view(head_).substr(data_at_);
    }
    const std::size_t frame = static_cast<std::size_t>(channels_) * 2;
    while (!bytes.empty()) {
        // A frame split between reads is gathered in pending_. In stereo a frame is 4 bytes: a
        // read of 6 gives one frame and leaves 2 bytes, and the next read gives its first 2 to
        // complete the second.
        if (!pending_.empty() || bytes.size() < frame) {
            const std::size_t take = std::min(frame - pending_.size(), bytes.size());
            pending_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (pending_.size() < frame) break;
            on_frame(loudest_sample(reinterpret_cast<const unsigned char*>(pending_.data()), channels_));
            pending_.clear();
            continue;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t whole = bytes.size() / frame;
        for (std::size_t i = 0; i < whole; ++i) on_frame(loudest_sample(p + i * frame, channels_));
        bytes.remove_prefix(whole * frame);
    }
    // The header can be freed only after the loop, as `bytes` may have been a view into it.
    // Setting data_at_ to 0 makes this happen once.
    if (channels_ != 0 && data_at_ != 0) {
        head_.clear();
        head_.shrink_to_fit();
        data_at_ = 0;
    }
    return true;
}

// Scans from the first chunk again on each call until the start of the "data" chunk has arrived.
// False means either more bytes are needed or the stream is no usable WAV; failed_ tells which.
bool WavFrameReader::read_header() {
    constexpr std::size_t kMaxHeader = 1 << 20;
    auto u32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(head_.data() + at);
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
    };
    auto u16 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(head_.data() + at);
        return static_cast<int>(p[0] | (p[1] << 8));
    };
    if (head_.size() < 12) return false;
    if (head_.compare(0, 4, "RIFF") != 0 || head_.compare(8, 4, "WAVE") != 0) {
        failed_ = true;
        return false;
    }
    int channels = 0;
    for (std::size_t at = 12; at + 8 <= head_.size();) {
        const std::string_view id(head_.data() + at, 4);
        const std::uint32_t size = u32(at + 4);
        // The size stated for this chunk is not used: everything after its 8-byte head counts as
        // audio, to the end of the stream.
        if (id == "data") {
            if (channels <= 0) break;
            channels_ = channels;
            data_at_ = at + 8;
            return true;
        }
        // The chunk has not arrived in full yet, so the scan waits for more bytes.
        if (at + 8 + size > head_.size()) break;
        if (id == "fmt " && size >= 16) {
            channels = u16(at + 8 + 2);
            // Samples are read as 16-bit everywhere here, so another depth counts as no usable
            // format, and the data chunk is then not accepted.
            if (u16(at + 8 + 14) != 16) channels = 0;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes takes up 6.
        at += 8 + size + (size & 1);
    }
    // Bounds what is buffered while looking for the audio: past 1 MiB without a usable data chunk,
    // the stream is given up as malformed.
    if (head_.size() > kMaxHeader) failed_ = true;
    return false;
}

// Expects headerless little-endian 16-bit samples of one channel. An odd byte at the end is
// ignored.
std::vector<double> waveform_from_pcm(std::string_view pcm) {
    const auto* p = reinterpret_cast<const unsigned char*>(pcm.data());
    return peaks_of(pcm.size() / 2, [p](std::size_t i) {
        return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8))));
    });
}

Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& path) {
    const std::string program = resolve_tool_path("ffmpeg", tools_dir);
    const std::vector<std::string> args = waveform_args(path);
    // The decode goes straight from the pipe into the block store, one
    // sample a frame; the PCM of a long file is never held twice.
    PcmBlocks pcm;
    WavFrameReader wav;
    bool malformed = false;
    std::string err_bytes;
    platform::ProcessSpec desc{program, args, std::nullopt, platform::OutputMode::Capture};
    auto run = platform::run_child(
        desc,
        [&](std::string_view b) {
            // A malformed stream does not stop ffmpeg: the reader refuses the rest of its output,
            // and the error is reported after the exit.
            if (!wav.feed(b, [&](int v) { pcm.append_sample(v); })) malformed = true;
        },
        [&](std::string_view b) { err_bytes.append(b); }, kWaveformTimeout);
    using S = platform::ChildRun::Status;
    switch (run.status) {
        case S::StartFailed: return err("Failed to start " + program + ": " + run.error);
        case S::TimedOut:
        case S::WaitFailed: return err(run.error);
        case S::Exited: break;
    }
    if (run.stdout_sink_failed) return err("Out of memory while reading the decoded audio of " + utf8_lossy(path));
    // Checked before `malformed`, so that a failing ffmpeg is reported with its own stderr and not
    // merely as having written no WAV.
    if (run.code != 0) return err(command_failed_text(program, args, utf8_lossy(err_bytes)));
    if (malformed) return err("ffmpeg wrote no WAV audio for " + utf8_lossy(path));
    return peaks_of(pcm.sample_count(), [&pcm](std::size_t i) { return pcm.sample(i); });
}

std::string waveform_to_json(const std::vector<double>& values) {
    Json arr = Json::array();
    for (double v : values) arr.push_back(json_number(v));
    return json_dump(arr);
}

}  // namespace nb
