#include "core/rewrite/ffmpeg_failure.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "base/os_error.h"
#include "core/js.h"
#include "core/library_health.h"
#include "core/rewrite/rewrite_file.h"
#include "core/sound_time/media_analysis.h"

namespace nb::rewrite {

namespace {

constexpr std::string_view kSoundsFile = "the sound's file";

// The text with the names ffmpeg was given its files by ("/dev/fd/<n>"),
// which tell a user nothing, replaced by words: the input's by the sound's
// file, any other by the new file.
std::string files_named(std::string_view text, const ToolInput& input) {
    constexpr std::string_view prefix = "/dev/fd/";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, from)) {
        std::size_t after = at + prefix.size();
        while (after < text.size() && text[after] >= '0' && text[after] <= '9') ++after;
        out.append(text.substr(from, at - from));
        const bool input_fd = input.fd >= 0 && text.substr(at, after - at) == input.url();
        out.append(after == at + prefix.size() ? prefix : input_fd ? kSoundsFile : std::string_view("the new file"));
        from = after;
    }
    out.append(text.substr(from));
    return out;
}

// Lines ffmpeg may end with that say nothing of why it failed, to a user or
// at all: its statistics of what it wrote (the AAC encoder's "Qavg" among
// them), a loudness meter's summary, its own last words after the line that
// says why, and the heads of its description of what it reads and writes.
bool says_nothing(std::string_view line) {
    static constexpr std::string_view kNoise[] = {
        "Conversion failed!", "Error marking filters as finished", "Error while filtering", "Exiting normally",
        "Nothing was written into output file", "Output file is empty", "video:", "size=", "Summary:",
        "Integrated loudness:", "Loudness range:", "True peak:", "Peak:", "I:", "LRA", "Threshold:",
        "[Parsed_ebur128", "ffmpeg version", "Input #", "Output #", "Stream mapping:", "Press [q]",
        "Finishing stream", "Qavg:", "frame="};
    for (std::string_view noise : kNoise) {
        if (line.starts_with(noise)) return true;
    }
    return line.find("bitrate=") != std::string_view::npos || line.find("time=") != std::string_view::npos;
}

// The line without the part of ffmpeg that said it ("[mp3 @ 0x55d0] "),
// a name that tells a user nothing.
std::string_view without_speaker(std::string_view line) {
    if (!line.starts_with('[')) return line;
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos || line.substr(0, close).find(" @ 0x") == std::string_view::npos) return line;
    return line.substr(close + 2);
}

// What follows the line's last colon, as "(why)"; empty without one.
std::string why_of(std::string_view line, const ToolInput& input) {
    const std::size_t colon = line.rfind(": ");
    if (colon == std::string_view::npos || colon + 2 >= line.size()) return {};
    return " (" + files_named(line.substr(colon + 2), input) + ")";
}

// ffmpeg's output tells of a disk that is full, in the system's words.
bool tells_full_disk(std::string_view text) {
    return text.find(std::strerror(ENOSPC)) != std::string_view::npos ||
           text.find(std::strerror(EDQUOT)) != std::string_view::npos;
}

// A full disk that ffmpeg met writing the new file at `temp`, told as every
// full disk is, with its status.
Error full_disk_error(const std::string& temp) {
    return file_change_refusal(os_error(ENOSPC), temp.empty() ? std::string(".") : folder_of(temp));
}

bool tells_failed_write(std::string_view line) {
    for (std::string_view sign : {"Error writing", "Error closing", "I/O error"}) {
        if (line.find(sign) != std::string_view::npos) return true;
    }
    return false;
}

// A line ffmpeg says of the streams it reads or writes, told in the
// program's words; none for a line it has no words for.
std::optional<std::string> in_words(std::string_view line, const ToolInput& input) {
    if (line.starts_with("Error while decoding stream #")) {
        return "Part of the sound's file could not be decoded" + why_of(line, input);
    }
    // ffmpeg's word on the input it could not read starts with its name.
    if (input.fd >= 0 && line.starts_with(input.url() + ": ")) {
        return "The sound's file could not be read as audio" + why_of(line, input);
    }
    if (line.starts_with("Decoder (codec") || line.starts_with("Cannot determine format of input stream")) {
        return std::string("The sound's file holds no audio that ffmpeg can decode");
    }
    if (line.starts_with("Error while opening decoder")) {
        return "The sound's audio could not be decoded: its header is damaged or of a kind ffmpeg does not know" +
               why_of(line, input);
    }
    if (line.starts_with("Error while opening encoder") || line.starts_with("Error initializing output stream") ||
        line.starts_with("encoder setup failed")) {
        return std::string("ffmpeg could not encode the sound's audio in its own format");
    }
    if (tells_failed_write(line)) return "The new file could not be written" + why_of(line, input);
    return std::nullopt;
}

}  // namespace

Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!tells_failed_write(line) && !tells_full_disk(line)) continue;
        if (tells_full_disk(line)) return full_disk_error(temp);
        return err("The new file could not be written" + why_of(without_speaker(line), {}));
    }
    auto measured = sound_length(temp);
    if (!measured) return file_read_refusal(std::move(measured).take_error(), folder_of(temp));
    const std::optional<double> here = *measured;
    const double duration = here ? *here : probe_duration(tools_dir, temp, false);
    if (!(std::isfinite(duration) && duration > 0)) return err("The new file holds no audio that could be measured");
    return duration;
}

Status check_length(double written, double expected, bool part) {
    if (!std::isfinite(expected) || written >= expected - length_slack(expected)) return {};
    const auto seconds = [](double s) { return js_number_to_string(std::round(s * 1000) / 1000) + " s"; };
    return err("ffmpeg wrote only " + seconds(written) + " of the " + seconds(expected) +
               (part ? " to keep" : " the sound's file decodes to") + ", so the rest of its audio would be lost");
}

std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input, const std::string& temp) {
    // A killed run's last line is whatever it was busy printing.
    if (run.code && *run.code < 0) return "ffmpeg was stopped by signal " + std::to_string(-*run.code);
    // Whatever it went on to say after, a write that met a full disk is why.
    if (tells_full_disk(run.stderr_text)) return full_disk_error(temp).message;
    constexpr std::size_t kLongestReason = 300;
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos) break;
        rest = rest.substr(0, end + 1);
        // Its statistics end in a carriage return, and what it says next
        // follows on the same line.
        const std::size_t start = rest.find_last_of("\r\n");
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
        // Indented: its banner, the streams it reads and writes with their
        // metadata ("encoder : Lavc59.37.100 flac"), a message repeated.
        if (line.starts_with(' ') || line.starts_with('\t')) continue;
        line = without_speaker(line);
        if (line.empty() || says_nothing(line)) continue;
        if (auto words = in_words(line, input)) return std::move(*words);
        std::string reason = files_named(line, input);
        if (reason.size() > kLongestReason) {
            std::size_t cut = kLongestReason;
            while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
            reason = reason.substr(0, cut) + "\u2026";
        }
        return "ffmpeg stopped (" + reason + ")";
    }
    return "ffmpeg stopped without saying why (it ended with code " +
           (run.code ? std::to_string(*run.code) : std::string("unknown")) + ")";
}

Result<double> rewrite_outcome(const std::string& tools_dir, const Result<ToolOutput>& run, const std::string& temp,
                               const ToolInput& input) {
    // Its condition (a read of the sound's file that failed) keeps its status.
    if (!run) return Error{run.error(), run.error_status()};
    if (run->code != 0) {
        // A full disk keeps its status, as it does where ffmpeg ends well.
        const bool stopped = run->code && *run->code < 0;
        if (!stopped && tells_full_disk(run->stderr_text)) return full_disk_error(temp);
        return err(ffmpeg_failure_reason(*run, input, temp));
    }
    return check_rewritten(tools_dir, *run, temp);
}

}  // namespace nb::rewrite
