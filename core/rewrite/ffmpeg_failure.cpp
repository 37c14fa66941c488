#include "core/rewrite/ffmpeg_failure.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/media_analysis.h"

namespace nb::rewrite {

namespace {

// The text with the name ffmpeg was given its input by ("/dev/fd/<n>")
// replaced by `name`.
std::string input_named(std::string_view text, const ToolInput& input, const std::string& name) {
    if (input.fd < 0) return std::string(text);
    const std::string url = input.url();
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(url); at != std::string_view::npos; at = text.find(url, from)) {
        const std::size_t after = at + url.size();
        // Not the start of another number ("/dev/fd/1" of "/dev/fd/12").
        const bool other = after < text.size() && text[after] >= '0' && text[after] <= '9';
        out.append(text.substr(from, at - from));
        out.append(other ? url : name);
        from = after;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

Result<double> check_rewritten(const std::string& tools_dir, const ToolOutput& run, const std::string& temp,
                               Measure measure) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (std::string_view sign : {"Error writing", "Error closing", "No space left on device", "I/O error"}) {
            if (line.find(sign) != std::string_view::npos) return err(std::string(line));
        }
    }
    const std::optional<double> here = measure == Measure::HereFirst ? media_duration(temp) : std::nullopt;
    const double duration = here ? *here : probe_duration(tools_dir, temp, false);
    if (!(std::isfinite(duration) && duration > 0)) return err("The new file holds no audio that could be measured");
    return duration;
}

std::string ffmpeg_failure_reason(const ToolOutput& run, const ToolInput& input, const std::string& name) {
    // A killed run's last line is whatever it was busy printing.
    if (run.code && *run.code < 0) return "ffmpeg was stopped by signal " + std::to_string(-*run.code);
    constexpr std::size_t kLongestReason = 300;
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos) break;
        rest = rest.substr(0, end + 1);
        const std::size_t start = rest.rfind('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.empty() || line == "Conversion failed!") continue;
        const std::string reason = input_named(line, input, name);
        if (reason.size() <= kLongestReason) return reason;
        std::size_t cut = kLongestReason;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
        return reason.substr(0, cut) + "\u2026";
    }
    return "ffmpeg ended with code " + (run.code ? std::to_string(*run.code) : std::string("unknown"));
}

Result<double> rewrite_outcome(const std::string& tools_dir, const Result<ToolOutput>& run, const std::string& temp,
                               const ToolInput& input, const std::string& name) {
    if (!run) return err(run.error());
    if (run->code != 0) return err("Command failed: ffmpeg: " + ffmpeg_failure_reason(*run, input, name));
    return check_rewritten(tools_dir, *run, temp);
}

}  // namespace nb::rewrite
