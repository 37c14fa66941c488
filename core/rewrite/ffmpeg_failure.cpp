#include "core/rewrite/ffmpeg_failure.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/js.h"
#include "core/sound_time/media_analysis.h"

namespace nb::rewrite {

namespace {

// The text with the name ffmpeg was given its input by ("/dev/fd/<n>"),
// which tells a user nothing, replaced by words.
std::string input_named(std::string_view text, const ToolInput& input) {
    constexpr std::string_view name = "the sound's file";
    if (input.fd < 0) return std::string(text);
    const std::string url = input.url();
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(url); at != std::string_view::npos; at = text.find(url, from)) {
        const std::size_t after = at + url.size();
        // Not the start of another number ("/dev/fd/1" of "/dev/fd/12").
        const bool other = after < text.size() && text[after] >= '0' && text[after] <= '9';
        out.append(text.substr(from, at - from));
        out.append(other ? std::string_view(url) : name);
        from = after;
    }
    out.append(text.substr(from));
    return out;
}

// Lines ffmpeg may end with that say nothing of why it failed, to a user or
// at all: its statistics of what it wrote, a loudness meter's summary, its
// own last words after the line that says why, and the heads of its
// description of what it reads and writes.
bool says_nothing(std::string_view line) {
    static constexpr std::string_view kNoise[] = {
        "Conversion failed!", "Error marking filters as finished", "Error while filtering", "Exiting normally",
        "Nothing was written into output file", "Output file is empty", "video:", "size=", "Summary:",
        "Integrated loudness:", "Loudness range:", "True peak:", "Peak:", "I:", "LRA", "Threshold:",
        "[Parsed_ebur128", "ffmpeg version", "Input #", "Output #", "Stream mapping:", "Press [q]",
        "Finishing stream"};
    for (std::string_view noise : kNoise) {
        if (line.starts_with(noise)) return true;
    }
    return false;
}

// The line without the part of ffmpeg that said it ("[mp3 @ 0x55d0] "),
// a name that tells a user nothing.
std::string_view without_speaker(std::string_view line) {
    if (!line.starts_with('[')) return line;
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos || line.substr(0, close).find(" @ 0x") == std::string_view::npos) return line;
    return line.substr(close + 2);
}

}  // namespace

Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (std::string_view sign : {"Error writing", "Error closing", "No space left on device", "I/O error"}) {
            if (line.find(sign) != std::string_view::npos) return err(std::string(line));
        }
    }
    const std::optional<double> here = sound_length(temp);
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

std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input) {
    // A killed run's last line is whatever it was busy printing.
    if (run.code && *run.code < 0) return "ffmpeg was stopped by signal " + std::to_string(-*run.code);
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
        if (line.starts_with("Error while decoding stream #")) {
            const std::size_t why = line.find(": ");
            return "Part of the sound's file could not be decoded" +
                   (why == std::string_view::npos ? std::string() : " (" + std::string(line.substr(why + 2)) + ")");
        }
        // ffmpeg's word on the input it could not read starts with its name.
        if (input.fd >= 0 && line.starts_with(input.url() + ": ")) {
            line.remove_prefix(input.url().size() + 2);
            return "The sound's file could not be read as audio (" + std::string(line) + ")";
        }
        std::string reason = input_named(line, input);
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
    if (!run) return err(run.error());
    if (run->code != 0) return err(ffmpeg_failure_reason(*run, input));
    return check_rewritten(tools_dir, *run, temp);
}

}  // namespace nb::rewrite
