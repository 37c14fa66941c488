/*
 * Carries a link job from yt-dlp's command line to the saved file. download_with_ytdlp builds the
 * arguments once, runs yt-dlp until a run succeeds or a failure rules out another, then picks a
 * file from the work folder, reserves a name, moves the file there, writes the sidecar and marks
 * the job done. Standard output goes to both a TitleCatcher and ytdlp_progress_line, standard
 * error to the latter alone. Job changes go through update_convert_job, which takes the converter
 * lock per call, so callers must not hold that lock.
 */
#include "core/converter/link_download.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <re2/re2.h>

#include "base/new_files.h"
#include "base/os_error.h"
#include "core/converter/output_names.h"
#include "core/converter/queue.h"
#include "core/converter/ytdlp_options.h"
#include "core/js.h"
#include "core/tools.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

// The site whose links get a pause between requests on every retry.
constexpr std::string_view kTikTokDomain = "tiktok.com";
// A title line longer than this is cut; no real title comes near it.
constexpr std::size_t kTitleLineLimit = 65536;

// The pattern is a function-local static, as in the four functions below: it is compiled on first
// use, and C++ makes that first use safe when several workers arrive together.
const RE2& download_line_pattern() {
    static const RE2 pattern("(?i)\\[download\\]");
    return pattern;
}
// Captures the number without its sign: "[download]  42.5% of 10MiB" gives "42.5".
const RE2& percent_pattern() {
    static const RE2 pattern("(\\d+(?:\\.\\d+)?)%");
    return pattern;
}
// There is no closing bracket in the pattern, so longer tags with these beginnings match too, such
// as "[FixupM3u8]".
const RE2& postprocess_line_pattern() {
    static const RE2 pattern("(?i)\\[(?:ExtractAudio|Merger|FFmpeg|Fixup)");
    return pattern;
}
// The status alternative covers 408, 425, 429 and 500 to 599. Another status is still retried when
// its text matches elsewhere, as "Unable to download webpage: HTTP Error 404" does.
const RE2& retryable_download_pattern() {
    static const RE2 pattern(
        "(?i)rehydration|unexpected response from webpage request|unable to extract universal data|"
        "unable to extract webpage(?: video)? data|unable to download (?:webpage|api page)|"
        "http error (?:408|425|429|5\\d\\d)|incompleteread|connection (?:reset|closed)|remote end closed|"
        "timed out|temporarily unavailable|challenge");
    return pattern;
}
// Consulted only after the retryable pattern has matched, to stop a retry that the other text
// would have allowed.
const RE2& download_blocked_pattern() {
    static const RE2 pattern("(?i)your ip address is blocked|requiring login|log ?in for access|private (?:post|account)");
    return pattern;
}

bool download_text_matches(const RE2& pattern, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}


// Splits at "\n" and drops one "\r" before it, like a line reader.
template <class F>
void for_each_line(std::string_view chunk, F&& f) {
    std::size_t start = 0;
    // "<=" lets an empty last piece through, so "a\n" yields "a" and then "". Callbacks must
    // accept empty lines.
    while (start <= chunk.size()) {
        std::size_t end = chunk.find('\n', start);
        std::string_view line = chunk.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}


// The failure text of a run that ended badly.
std::string failed_run_text(const ToolOutput& out) {
    // Standard error wins, and standard output speaks only when it is empty. The retry decision
    // reads this same text. With neither stream, a run without an exit code gives "Process exited
    // with code null".
    if (!out.stderr_text.empty()) return out.stderr_text;
    if (!out.stdout_bytes.empty()) return utf8_lossy(out.stdout_bytes);
    return "Process exited with code " + (out.code ? std::to_string(*out.code) : std::string("null"));
}

}  // namespace

void sleep_between_downloads(std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }

// yt-dlp tries the alternatives between slashes from left to right. For "720" the first three stay
// within 720 lines; the final "best" has no cap, so a link offered only in larger sizes still
// downloads.
std::string ytdlp_video_format(const std::string& video_quality) {
    const std::string h = video_quality == "best" ? std::string() : "[height<=" + video_quality + "]";
    return "bestvideo" + h + "[ext=mp4]+bestaudio[ext=m4a]/best" + h + "[ext=mp4]/best" + h + "/best";
}

std::vector<std::string> ytdlp_download_args(const ConvertTask& task, const std::string& output_template,
                                             const std::string& output_ext) {
    // --newline puts each progress report on its own line, which the line-based parser needs.
    // --progress keeps those reports coming although --print makes yt-dlp quiet.
    std::vector<std::string> args = {"--no-playlist",     "--no-warnings",      "--newline",
                                     "--progress",        "--retries",          "10",
                                     "--fragment-retries", "10",                "--extractor-retries",
                                     "3",                 "--file-access-retries", "3",
                                     "--concurrent-fragments", "4"};
    append_args(args, cookie_args(task.browser));
    // The "before_dl:" stage matters: a plain --print would make yt-dlp simulate and download
    // nothing.
    append_args(args, {"--print", "before_dl:" + std::string(kTitleMarker) + "%(title)s", "-o", output_template});
    if (output_ext == "mp4") {
        append_args(args, {"--format", ytdlp_video_format(task.video_quality), "--merge-output-format", "mp4"});
    } else {
        append_args(args, {"--format", "bestaudio[ext=m4a]/bestaudio/best", "--extract-audio", "--audio-format", "mp3",
                           "--audio-quality", task.bitrate + "K"});
    }
    append_args(args, link_args(task.url));
    return args;
}

bool is_retryable_download_error(std::string_view text) { return download_text_matches(retryable_download_pattern(), text); }
bool is_blocked_download_error(std::string_view text) { return download_text_matches(download_blocked_pattern(), text); }

// Applies a whole chunk under one hold of the converter lock. When the job has been pruned, the
// chunk is not even parsed.
void ytdlp_progress_line(CoreState& core, const std::string& job_id, std::string_view chunk) {
    update_convert_job(core, job_id, [&](ConvertJob& job) {
        for_each_line(chunk, [&](std::string_view line) {
            re2::StringPiece input(line.data(), line.size());
            re2::StringPiece digits;
            if (RE2::PartialMatch(input, download_line_pattern()) &&
                RE2::PartialMatch(input, percent_pattern(), &digits)) {
                double p = js_parse_float(std::string_view(digits.data(), digits.size())).value_or(0.0);
                p = std::clamp(p, 0.0, 100.0);
                // Maps 0 to 100 percent onto 5 to 89, so 50% becomes 47. The steps above are left
                // for post-processing (90), the final move (94) and done (100).
                raise_progress(job, 5.0 + 0.84 * p);
                job.message = "Downloading... " + js_number_to_string(p) + "%";
            }
            if (RE2::PartialMatch(input, postprocess_line_pattern())) {
                job.status = "converting";
                raise_progress(job, 90.0);
                job.message = job.format == "mp3" ? "Converting to MP3..." : "Finalizing video...";
            }
        });
    });
}

// The marker must open the line, and the first marked line wins. A marker with nothing after it
// sets an empty title, which also ends the search.
void TitleCatcher::take_line(std::string_view line) {
    if (title_ || line.substr(0, kTitleMarker.size()) != kTitleMarker) return;
    title_ = std::string(line.substr(kTitleMarker.size()));
}

// partial_ holds the start of an unfinished line, and skipping_ means the rest of the current line
// is to be dropped. Fed "__NIM" and then "BREL_TITLE__Rain\n", it keeps the first piece and takes
// "Rain" on the second call. A piece such as "[down" is dropped at once, so long progress output
// does not pile up.
void TitleCatcher::feed(std::string_view chunk) {
    while (!title_ && !chunk.empty()) {
        std::size_t newline = chunk.find('\n');
        std::string_view piece = chunk.substr(0, newline);
        if (!skipping_) partial_.append(piece.data(), piece.size());
        if (newline == std::string_view::npos) {
            // The line goes on in a later chunk: keep it only while it may
            // still be the marked line.
            const std::size_t n = std::min(partial_.size(), kTitleMarker.size());
            // Compares only as many bytes as both sides have, so "__N" still qualifies. While
            // skipping, partial_ is empty and n is 0; the test then passes and skipping_ stays set
            // until a line break arrives.
            const bool may_be_title = std::string_view(partial_).substr(0, n) == kTitleMarker.substr(0, n);
            if (!may_be_title || partial_.size() > kTitleLineLimit) {
                // An overlong marked line still gives a title, taken from its first
                // kTitleLineLimit bytes, marker included.
                if (may_be_title) take_line(std::string_view(partial_).substr(0, kTitleLineLimit));
                partial_.clear();
                skipping_ = true;
            }
            return;
        }
        if (!skipping_) {
            std::string_view line(partial_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            take_line(line);
        }
        partial_.clear();
        skipping_ = false;
        chunk.remove_prefix(newline + 1);
    }
}

// Must run before title() is read, or a title on an unterminated last line is missed. skipping_ is
// not reset, so a catcher serves one stream only.
void TitleCatcher::finish() {
    if (!title_ && !skipping_ && !partial_.empty()) {
        std::string_view line(partial_);
        if (line.back() == '\r') line.remove_suffix(1);
        take_line(line);
    }
    partial_.clear();
}

std::optional<std::string> pick_download_output(std::vector<std::string> names, const std::string& output_ext) {
    std::vector<std::string> candidates;
    for (auto& name : names) {
        // Keeps "output.mp3", and drops "output.mp3.part" and "cover.jpg".
        if (name.size() < 7 || name.compare(0, 7, "output.") != 0 || ends_with(name, ".part")) continue;
        candidates.push_back(std::move(name));
    }
    if (candidates.empty()) return std::nullopt;
    // Sorting makes the choice independent of the order in which the folder was listed.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& name : candidates)
        if (ends_with(ascii_lower(name), "." + output_ext)) return name;
    return candidates.front();
}

Status download_with_ytdlp(const std::string& temp_dir, const CoreHandle& core, const ConvertTask& task,
                           const std::string& output_template, const std::string& output_ext,
                           std::optional<std::string>& reserved, const DownloadWait& wait) {
    std::error_code ec;
    // Only the parent may exist already; temp_dir itself has to be new, which the next step sees
    // to.
    fs::create_directories(fs::path(temp_dir).parent_path(), ec);
    if (ec) return err(os_error_text(ec.value()));
    // The job's own folder, made by it: a folder or link already standing
    // there would have yt-dlp write wherever that leads.
    if (auto made = make_new_folder(temp_dir, 0700); !made) return made;

    update_convert_job(*core, task.id, [](ConvertJob& job) {
        job.status = "downloading";
        job.message = "Downloading...";
        raise_progress(job, 5.0);
    });

    const std::vector<std::string> args = ytdlp_download_args(task, output_template, output_ext);
    const std::string program = resolve_tool_path(kYtdlpProgramName, core->paths.tools_dir);
    const bool tiktok = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return js_to_lower_case(a).find(kTikTokDomain) != std::string::npos;
    });

    std::optional<std::string> title;
    // At most five runs, numbered 0 to 4, with waits of 1, 2, 3 and 4 seconds between them. The
    // loop is left by the break after exit code 0 or by returning a failure.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> command;
        // The pause options go in front because args ends with "--" and the link; anything
        // appended after that would be read as another link.
        if (attempt > 0 && tiktok) command = {"--sleep-requests", "1"};
        append_args(command, args);

        // A fresh catcher for each attempt, so half a line or a title from a failed run does not
        // reach the next.
        TitleCatcher catcher;
        OutputHandler progress = [&core, id = task.id](std::string_view chunk) { ytdlp_progress_line(*core, id, chunk); };
        // Only standard output feeds the catcher; mixing in standard error could break up the
        // title line it is piecing together.
        OutputHandler on_stdout = [&](std::string_view chunk) {
            catcher.feed(chunk);
            progress(chunk);
        };
        auto run = run_process_streaming(program, command, on_stdout, progress);
        catcher.finish();
        // A run that ended without an exit code counts as failed, just like a nonzero code.
        if (run && run->code && *run->code == 0) {
            title = catcher.title();
            break;
        }
        std::string failure = run ? failed_run_text(*run) : run.error();
        if (!is_retryable_download_error(failure)) return err(std::move(failure));
        // A text that matches both patterns ends here, for example "Unable to download webpage"
        // together with "requiring login". The fifth failure is returned whatever its kind.
        if (attempt == 4 || is_blocked_download_error(failure)) return err(std::move(failure));
        wait(std::chrono::seconds(attempt + 1));
    }

    std::vector<std::string> names;
    fs::directory_iterator it(temp_dir, ec);
    if (ec) return err("Download completed but no output file was found");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway ends the listing, and the names gathered so far are still considered.
        if (ec) break;
        names.push_back(utf8_lossy(it->path().filename().string()));
    }
    auto picked = pick_download_output(std::move(names), output_ext);
    if (!picked) return err("Download completed but no output file was found");

    // A file of another kind than asked for (yt-dlp could not convert it)
    // keeps its own extension, so that its name tells the truth.
    std::string ext = output_ext;
    if (!ends_with(ascii_lower(*picked), "." + output_ext)) {
        // A dot is always found, since picked names start with "output.". With mp3 wanted,
        // "output.M4A" gives "m4a"; a bare "output." has nothing after the dot and falls back to
        // the wanted extension.
        const std::size_t dot = picked->rfind('.');
        ext = ascii_lower(std::string_view(*picked).substr(dot + 1));
        if (ext.empty()) ext = output_ext;
    }

    const std::string trimmed(title ? js_trim(*title) : std::string_view());
    // A missing or blank title gives "media_<millis>". A title that only sanitizing empties
    // becomes "media" instead.
    const std::string wanted = trimmed.empty() ? default_link_name(now_millis()) : sanitize_title_for_file(trimmed);
    ReservedOutput out = reserve_output_path(*core, wanted, ext);
    reserved = out.path;

    update_convert_job(*core, task.id, [&](ConvertJob& job) {
        job.status = "converting";
        job.message = task.format == "mp3" ? "Finalizing MP3..." : "Finalizing video...";
        raise_progress(job, 94.0);
    });

    // The reservation binds only this program's jobs; another program can still create the same
    // name before the move. A nonzero answer is the system's error number.
    if (const int e = place_without_replacing((fs::path(temp_dir) / *picked).string(), out.path, Naming::moved)) {
        return err(os_error_text(e));
    }

    MediaSidecar sidecar;
    sidecar.source_url = task.url;
    // Records the title without the reservation's suffix: the file may be "Rain (1).mp3" while the
    // title stays "Rain".
    sidecar.title = sanitize_title_for_file(wanted);
    sidecar.format = ext;
    // A job that asked for mp3 but received m4a records no bitrate, because the requested one does
    // not describe that file.
    if (task.format == "mp3" && ext == "mp3") sidecar.bitrate = task.bitrate;
    sidecar.converted_at = rfc3339_utc_millis(now_millis());
    if (auto written = write_media_sidecar(out.path, sidecar); !written) return written;

    // Has to come after the move, since it deletes temp_dir with whatever is still inside.
    mark_convert_job_saved(*core, task.id, temp_dir, utf8_lossy(out.path), out.stem + "." + ext);
    return {};
}

}  // namespace nb
