/*
 * Runs one converter job to its recorded end. run_convert_job sends a task without a source path
 * to the yt-dlp download and an existing local file to convert_file, which has ffmpeg write into a
 * scratch folder, moves the output to a reserved name, writes the sidecar and marks the job saved.
 * Both routes hand back a Status and fill the same `reserved` slot, so names and scratch folders
 * are cleaned up in one place. Progress travels from ffmpeg's output through ffmpeg_progress_line
 * to the job, scaled by a duration that a second thread may deliver late.
 */
#include "core/converter/convert_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <re2/re2.h>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "core/converter/failures.h"
#include "core/converter/link_download.h"
#include "core/converter/output_names.h"
#include "core/converter/queue.h"
#include "core/js.h"
#include "core/tools.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

// How long ffmpeg runs before the source's duration is asked for.
constexpr std::chrono::milliseconds kProbeDelay{250};

// Compiled once, on first use. Only digits are captured, so "out_time_us=N/A" does not match and
// leaves the job as it was.
const RE2& out_time_pattern() {
    static const RE2 pattern("out_time_us=(\\d+)");
    return pattern;
}


// Touches a to z alone, whatever the locale: "m4a" becomes "M4A".
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}



// The stem of the source's file name (the name without its last
// extension), or none.
std::optional<std::string> source_stem(const std::string& path) {
    std::string name = source_file_name(path);
    if (name.empty()) return std::nullopt;
    // Only the last extension goes: "take.01.wav" gives "take.01", and ".wav", which has no
    // extension by this rule, stays ".wav".
    std::string stem = fs::path(name).stem().string();
    if (stem.empty()) return std::nullopt;
    return stem;
}

// The file job proper, from the existing source to the saved result.
Status convert_file(const ConvertTask& task, const CoreHandle& core, const std::string& temp_dir,
                    std::optional<std::string>& reserved) {
    std::error_code ec;
    fs::create_directories(fs::path(temp_dir).parent_path(), ec);
    if (ec) return err(os_error_text(ec.value()));
    // The job's own folder, made by it: a folder or link already standing
    // there would have its tools write wherever that leads.
    if (auto made = make_new_folder(temp_dir, 0700); !made) return made;

    // Kept in a variable because the progress handler below needs the same text for each message.
    const std::string upper = ascii_upper(task.format);
    update_convert_job(*core, task.id, [&](ConvertJob& job) {
        job.status = "converting";
        job.message = "Converting to " + upper + "...";
        raise_progress(job, 5.0);
    });

    const std::string& source = *task.source_path;
    const std::string& tools = core->paths.tools_dir;
    // No argument names the container, so ffmpeg picks it from this extension.
    const std::string output = (fs::path(temp_dir) / ("output." + task.format)).string();

    // The duration only scales the progress figures, which matter only for a
    // conversion that takes a while: it is probed beside ffmpeg, and only
    // once ffmpeg has run for kProbeDelay. A short file is done before that
    // and costs no second process; output that arrives before the duration
    // is known moves nothing (progress only rises anyway).
    struct LazyProbe {
        // `m` guards `converted`. `duration` is atomic because the output handler reads it without
        // the lock; 0 means not known yet, which ffmpeg_progress_line ignores.
        std::mutex m;
        std::condition_variable cv;
        bool converted = false;
        std::atomic<double> duration{0.0};
    } lazy;
    auto probe_body = [&lazy, &tools, &source] {
        {
            std::unique_lock lock(lazy.m);
            // True means the conversion ended within the delay, so no probe is started. The
            // predicate also covers a flag set before the wait began and wake-ups without cause.
            if (lazy.cv.wait_for(lock, kProbeDelay, [&] { return lazy.converted; })) return;
        }
        lazy.duration.store(probe_duration(tools, source, false));
    };
    // Declared outside the try block so that StopProbe can refer to it, whether or not the thread
    // could be started.
    std::thread probe;
    try {
        probe = std::thread(probe_body);
    } catch (const std::system_error&) {
        // No thread to spare: probe first, as a plain sequence.
        lazy.duration.store(probe_duration(tools, source, false));
    }
    // Ends the probe on every way out of the function, early returns and exceptions included;
    // destroying a thread that is still joinable would terminate the program. It must be declared
    // after `lazy` and `probe`, so that it is destroyed before them. A probe already running is
    // waited for.
    struct StopProbe {
        LazyProbe& lazy;
        std::thread& thread;
        ~StopProbe() {
            {
                std::lock_guard lock(lazy.m);
                lazy.converted = true;
            }
            lazy.cv.notify_all();
            if (thread.joinable()) thread.join();
        }
    } stop_probe{lazy, probe};

    // The duration is loaded anew for each chunk, so figures start to move the job as soon as the
    // probe has stored it.
    OutputHandler handler = [&core, id = task.id, upper, &lazy](std::string_view chunk) {
        ffmpeg_progress_line(*core, id, upper, lazy.duration.load(), chunk);
    };
    auto run = run_process_streaming(resolve_tool_path("ffmpeg", tools),
                                     ffmpeg_convert_args(source, task.format, task.bitrate, output), handler);
    if (!run) return std::move(run).take_error();
    // An exit code of 0 is not enough: the output must also exist as a regular file before a name
    // is reserved for it.
    if (!run->code || *run->code != 0 || !is_regular_file(output))
        return err(ffmpeg_failure_text(js_trim(run->stderr_text)));

    auto stem = source_stem(source);
    const std::string wanted = stem ? *stem : default_file_name(now_millis());
    ReservedOutput out = reserve_output_path(*core, wanted, task.format);
    // Noted before the move, so run_convert_job releases the name even when a later step fails.
    reserved = out.path;
    if (const int e = place_without_replacing(output, out.path, Naming::moved)) return err(os_error_text(e));

    MediaSidecar sidecar;
    sidecar.source_file = source_file_name(source);
    sidecar.title = sanitize_title_for_file(wanted);
    sidecar.format = task.format;
    // Only MP3 is encoded at the task's bitrate; ffmpeg_codec_args gives M4A a fixed rate and PCM
    // none.
    if (task.format == "mp3") sidecar.bitrate = task.bitrate;
    sidecar.converted_at = rfc3339_utc_millis(now_millis());
    if (auto written = write_media_sidecar(out.path, sidecar); !written) return written;

    // Comes last, so a job is marked saved only once both the audio file and its sidecar are in
    // place.
    mark_convert_job_saved(*core, task.id, temp_dir, utf8_lossy(out.path), out.stem + "." + task.format);
    return {};
}

}  // namespace

std::string convert_temp_folder(const std::string& downloads_dir, const std::string& job_id) {
    return (fs::path(downloads_dir) / (".nimbrel-convert-" + job_id)).string();
}

std::string source_file_name(const std::string& path) {
    // The last component that names something: "." parts and trailing
    // separators do not count, and ".." names no file.
    std::string_view rest(path);
    std::string_view last;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // `last` is overwritten by each part that counts: "/a/b.wav/./" ends with "b.wav", and "/"
        // leaves it empty.
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Tested after the loop, because ".." matters only at the end: "a/../b" still gives "b".
    if (last == "..") return {};
    return utf8_lossy(last);
}

// `bitrate` is a bare number of kilobits ("192" becomes "192k") and is read for MP3 alone. A
// format other than mp3 and m4a gets 24-bit PCM.
std::vector<std::string> ffmpeg_codec_args(const std::string& format, const std::string& bitrate) {
    if (format == "mp3")
        return {"-c:a", "libmp3lame", "-b:a", bitrate + "k", "-write_xing", "1", "-id3v2_version", "3"};
    if (format == "m4a") return {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"};
    return {"-c:a", "pcm_s24le"};
}

std::vector<std::string> ffmpeg_convert_args(const std::string& source, const std::string& format,
                                             const std::string& bitrate, const std::string& output) {
    // Order matters to ffmpeg: what follows "-i" applies to the output, whose path must come last.
    // "-progress pipe:1" writes the figures to standard output, while "-v error" keeps standard
    // error short enough to serve as failure text. "0:a:0" takes the first audio stream and makes
    // ffmpeg fail when there is none, the case ffmpeg_failure_text explains.
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-v",   "error",   "-y",  "-progress",
                                     "pipe:1",   "-nostats",     "-i",   utf8_lossy(source),
                                     "-map",     "0:a:0",        "-vn",  "-sn",     "-dn", "-map_metadata",
                                     "-1",       "-map_chapters", "-1",  "-ar",     "48000"};
    for (auto& a : ffmpeg_codec_args(format, bitrate)) args.push_back(std::move(a));
    args.push_back(utf8_lossy(output));
    return args;
}

// Known causes are looked for in the whole text first; otherwise the last three lines are shown as
// they are.
std::string ffmpeg_failure_text(std::string_view trimmed) {
    auto contains = [&](std::string_view needle) { return trimmed.find(needle) != std::string_view::npos; };
    if (contains("matches no streams")) return "This file has no audio to convert";
    if (contains("Invalid data found") || contains("could not find codec") || contains("Unknown input format"))
        return "ffmpeg couldn't read this file \u2014 it may be damaged or not really audio";
    if (trimmed.empty()) return "ffmpeg failed to convert the file";
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = trimmed.find('\n', start);
        std::string_view line = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // With five lines this is 2, keeping the third to the fifth. The test for more than three
    // keeps the unsigned subtraction from wrapping.
    const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) text += "\n";
        text.append(lines[i]);
    }
    return text;
}

void ffmpeg_progress_line(CoreState& core, const std::string& job_id, const std::string& upper_format,
                          double duration, std::string_view chunk) {
    // Written as a negation so that NaN is turned away along with zero and negative durations.
    if (!(duration > 0)) return;
    re2::StringPiece input(chunk.data(), chunk.size());
    re2::StringPiece digits;
    std::optional<double> micros;
    // Each match moves `input` past itself, so the last figure in the chunk wins.
    while (RE2::FindAndConsume(&input, out_time_pattern(), &digits))
        micros = js_parse_float(std::string_view(digits.data(), digits.size()));
    if (!micros) return;
    // With a duration of 200 seconds, out_time_us=50000000 is 50 seconds and gives 0.25: progress
    // 27.5 and "25%" in the message. A time beyond the duration is held at 1, so progress stops at
    // 95.
    const double a = std::clamp((*micros / 1'000'000.0) / duration, 0.0, 1.0);
    update_convert_job(core, job_id, [&](ConvertJob& job) {
        raise_progress(job, 5.0 + 90.0 * a);
        job.message = "Converting to " + upper_format + "... " + std::to_string(std::lround(100.0 * a)) + "%";
    });
}

void record_convert_failure(CoreState& core, const std::string& job_id, std::string_view failure,
                            const std::string& browser) {
    const std::string text = finish_failure_text(failure, browser);
    update_convert_job(core, job_id, [&](ConvertJob& job) {
        job.status = "error";
        job.error = text;
        job.message = text;
    });
}

void run_convert_job(const ConvertTask& task, const CoreHandle& core) {
    const std::string temp_dir = convert_temp_folder(core->paths.downloads_dir, task.id);
    std::optional<std::string> reserved;
    Status outcome;
    // Cleared only when the source is missing, since nothing has been written by then.
    bool made_temp = true;
    try {
        if (!task.source_path) {
            const std::string output_template = (fs::path(temp_dir) / "output.%(ext)s").string();
            // Every format but mp4 is downloaded as mp3.
            const std::string ext = task.format == "mp4" ? "mp4" : "mp3";
            outcome = download_with_ytdlp(temp_dir, core, task, output_template, ext, reserved);
        } else if (!is_regular_file(*task.source_path)) {
            outcome = err("The file no longer exists");
            made_temp = false;
        } else {
            outcome = convert_file(task, core, temp_dir, reserved);
        }
    } catch (const std::exception& e) {
        // The clean-up below still runs, and the job still ends as an error.
        outcome = err(e.what());
    }
    // Done after success as well as failure: the reservation is needed only while the job runs.
    if (reserved) release_output_path(*core, *reserved);
    if (made_temp) {
        std::error_code ignored;
        fs::remove_all(temp_dir, ignored);
    }
    // Only failures are recorded here; convert_file marks its own success. Coming after the
    // clean-up, the error shows once the scratch folder has been dealt with.
    if (!outcome) record_convert_failure(*core, task.id, outcome.error(), task.browser);
}

}  // namespace nb
