#include "core/importer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <re2/re2.h>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/categorizer.h"
#include "core/converter/failures.h"
#include "core/converter/ytdlp_options.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/sound_time/media_analysis.h"
#include "core/tools.h"

namespace nb {

const char* const kImportInsertSql =
    "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
    "file_size, waveform_data, youtube_url, youtube_title, youtube_channel)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

namespace {

namespace fs = std::filesystem;

const RE2& transient_error_pattern() {
    static const RE2 pattern(
        "(?i)rehydration|Unable to extract|Unable to download webpage|HTTP Error 429|Too Many Requests|challenge");
    return pattern;
}

std::string utf8_lossy_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) utf8_append(out, utf8_next(bytes, pos));
    return out;
}

std::string nonempty_string_or(const Json& doc, const char* key, const char* fallback) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    return fallback;
}

// The job's record, changed under the table's lock; a job that is gone is
// skipped.
template <class F>
void update_job(CoreState& core, const std::string& id, F&& change) {
    std::lock_guard lock(core.import_jobs_mutex);
    if (ImportJob* job = core.import_jobs.find(id)) change(*job);
}

void set_stage(CoreState& core, const std::string& id, const char* status, std::uint32_t progress) {
    update_job(core, id, [&](ImportJob& job) {
        job.status = status;
        job.progress = progress;
    });
}

void record_failure(CoreState& core, const std::string& id, const std::string& text, const std::string& browser) {
    update_job(core, id, [&](ImportJob& job) {
        job.status = "error";
        if (auto explanation = explain_ytdlp_error(text, browser)) job.error = *explanation + "\n\n" + text;
        else job.error = text;
    });
}

// What yt-dlp left in the job's private folder: "output.mp3" when present,
// else the first "output.*" in byte order that is no partial download.
std::optional<std::string> find_download(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = utf8_lossy_text(it->path().filename().string());
        if (name.size() < 8 || name.compare(0, 7, "output.") != 0) continue;
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
        names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());
    if (std::find(names.begin(), names.end(), "output.mp3") != names.end()) return std::string("output.mp3");
    return names.front();
}

// The extension of a found file, lower-cased, without its dot.
std::string extension_of(const std::string& name) {
    std::string ext = name.substr(name.rfind('.') + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// One import from start to row. Answers the new Sound (none when it could
// not be read back) or the failure text. Owns its temporary folder and, until
// the row is in, the file it put into the library.
Result<std::optional<Json>> import_steps(const std::string& id, const std::string& link, const std::string& browser,
                                         CoreState& core, const RetryWait& wait) {
    const std::string& tools = core.paths.tools_dir;

    auto metadata_out = run_ytdlp_with_retry(tools, import_metadata_args(browser, link), wait);
    if (!metadata_out) return std::move(metadata_out).take_error();
    auto metadata = parse_import_metadata(*metadata_out);
    if (!metadata) return std::move(metadata).take_error();

    set_stage(core, id, "categorizing", 30);
    MediaAnalysis analysis = categorize_media_item(MediaItem{metadata->title, metadata->description, metadata->tags});

    const std::string folder = (fs::path(core.paths.library_dir) / analysis.category).string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(os_error_text(ec.value()));

    // yt-dlp writes only into a folder of this job's own, so that nothing it
    // leaves can be mistaken for another sound's file. Its lock, held until it
    // is gone, keeps a start-up's clean-up off it.
    std::string temp_template = (fs::path(core.paths.library_dir) / (std::string(kLinkImportPrefix) + std::to_string(::getpid()) + "-" + id + "-XXXXXX")).string();
    auto made = create_locked_folder(std::move(temp_template));
    if (!made) return std::move(made).take_error();
    const std::string temp_dir = made->path;
    struct RemoveTemp {
        LockedFolder folder;
        ~RemoveTemp() {
            std::error_code ignored;
            fs::remove_all(folder.path, ignored);
        }
    } remove_temp{std::move(made).value()};

    set_stage(core, id, "downloading", 50);
    const std::string output_template = (fs::path(temp_dir) / "output.%(ext)s").string();
    auto download = run_ytdlp_with_retry(tools, import_download_args(browser, output_template, link), wait);
    if (!download) return std::move(download).take_error();

    auto found = find_download(temp_dir);
    if (!found) return err("Download completed but no output file was found");
    const std::string ext = extension_of(*found);
    const std::string source = (fs::path(temp_dir) / *found).string();

    set_stage(core, id, "converting", 70);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return err(os_error_text(errno));

    set_stage(core, id, "generating_waveform", 85);
    auto analysed = analysed_media(tools, source);
    // A read of the download that failed is told as one, naming its folder.
    if (!analysed) return file_read_refusal(std::move(analysed).take_error(), folder_of(source));
    const MediaMeasures& measured = *analysed;
    const std::string waveform = waveform_to_json(measured.peaks ? *measured.peaks : std::vector<double>{});
    // The sound is listed at the length of the audio that came, as every
    // sound is; the site's figure only where the file cannot be measured.
    const double duration = measured.opened && measured.duration > 0 ? measured.duration : metadata->duration;

    Json tags = Json::array();
    for (const auto& tag : analysis.tags) tags.push_back(tag);
    std::string name = analysis.file_stem;
    std::replace(name.begin(), name.end(), '-', ' ');

    // The download gets its library name and its row in one transaction, so
    // a kill leaves either the sound or nothing (the private folder goes at
    // the next start).
    LibraryCommit commit;
    commit.folder = folder;
    commit.candidate = [&](std::uint64_t n) {
        return analysis.file_stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + "." + ext;
    };
    commit.insert_sql = kImportInsertSql;
    commit.row = [&](const std::string& file_name, const std::string& path) {
        return std::vector<DbValue>{
            name,
            file_name,
            path,
            analysis.category,
            analysis.subcategory,
            json_dump(tags),
            analysis.description,
            duration,
            static_cast<std::int64_t>(st.st_size),
            waveform,
            link,
            metadata->title,
            metadata->channel,
        };
    };
    auto committed = commit_staged_file(core, source, commit);
    if (!committed) return std::move(committed).take_error();

    std::optional<Json> sound;
    {
        std::lock_guard lock(core.db_mutex);
        auto fetched = fetch_sound_json(core.db, committed->id);
        if (!fetched) return std::move(fetched).take_error();
        sound = std::move(*fetched);
    }
    return sound;
}

}  // namespace

void sleep_for_retry(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

ImportMetadata import_metadata_from_json(const Json& doc) {
    ImportMetadata meta;
    if (!doc.is_object()) return meta;
    meta.title = nonempty_string_or(doc, "title", "Unknown");
    auto uploader = doc.find("uploader");
    if (uploader != doc.end() && js_truthy(*uploader)) meta.channel = nonempty_string_or(doc, "uploader", "Unknown");
    else meta.channel = nonempty_string_or(doc, "channel", "Unknown");
    if (auto it = doc.find("description"); it != doc.end() && it->is_string()) meta.description = it->get<std::string>();
    if (auto it = doc.find("duration"); it != doc.end() && it->is_number()) meta.duration = it->get<double>();
    if (auto it = doc.find("tags"); it != doc.end() && it->is_array()) {
        for (const auto& tag : *it)
            if (tag.is_string()) meta.tags.push_back(tag.get<std::string>());
    }
    return meta;
}

Result<ImportMetadata> parse_import_metadata(std::string_view output) {
    if (json_text_too_deep(output)) return err("Could not read the link's details: they are nested too deeply");
    try {
        return import_metadata_from_json(Json::parse(output));
    } catch (const Json::exception& e) {
        // nlohmann's texts start with an internal tag ("[json.exception...] ").
        std::string text = e.what();
        if (auto close = text.find("] "); text.rfind("[json.exception", 0) == 0 && close != std::string::npos)
            text.erase(0, close + 2);
        return err("Could not read the link's details: " + text);
    }
}

std::vector<std::string> import_metadata_args(const std::string& browser, const std::string& link) {
    std::vector<std::string> args = {"--dump-json", "--no-download"};
    append_args(args, cookie_args(browser));
    append_args(args, extractor_args());
    append_args(args, {"--sleep-interval", "2", "--max-sleep-interval", "5"});
    append_args(args, link_args(link));
    return args;
}

std::vector<std::string> import_download_args(const std::string& browser, const std::string& output_template,
                                              const std::string& link) {
    std::vector<std::string> args = {"-x", "--audio-format", "mp3", "--audio-quality", "192K", "--no-playlist"};
    append_args(args, cookie_args(browser));
    append_args(args, extractor_args());
    append_args(args, {"--sleep-interval", "2", "--max-sleep-interval", "5", "-o", output_template});
    append_args(args, link_args(link));
    return args;
}

bool is_transient_import_error(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), transient_error_pattern());
}

Result<std::string> run_ytdlp_with_retry(const std::string& tools_dir, const std::vector<std::string>& args,
                                         const RetryWait& wait) {
    const std::string program = resolve_tool_path(kYtdlpProgramName, tools_dir);
    constexpr int kAttempts = 8;
    // Far longer than any download of one sound's audio takes: a site that
    // stops answering mid-way ends the attempt rather than the import.
    constexpr auto kAttemptTimeout = std::chrono::hours(2);
    for (int attempt = 0;; ++attempt) {
        auto run = run_process_captured(program, args, std::nullopt, kAttemptTimeout);
        if (run && run->code && *run->code == 0) return utf8_lossy_text(run->stdout_bytes);
        std::string text;
        if (!run) {
            text = run.error();
        } else {
            text = "yt-dlp exited with code " + (run->code ? std::to_string(*run->code) : std::string("null")) +
                   ": " + truncate_utf16_units(run->stderr_text, 500);
        }
        if (!is_transient_import_error(text) || attempt == kAttempts - 1) return err(std::move(text));
        wait(std::chrono::milliseconds(1500 + 500 * attempt));
    }
}

void finish_import_job(CoreState& core, const std::string& job_id, std::optional<Json> sound) {
    update_job(core, job_id, [&](ImportJob& job) {
        job.status = "done";
        job.progress = 100;
        job.sound = std::move(sound);
    });
}

void run_url_import_job(const std::string& job_id, const std::string& link, const std::string& browser,
                        const CoreHandle& core, const RetryWait& wait) {
    try {
        set_stage(*core, job_id, "fetching_metadata", 10);
        auto outcome = import_steps(job_id, link, browser, *core, wait);
        if (outcome) finish_import_job(*core, job_id, std::move(*outcome));
        else record_failure(*core, job_id, outcome.error(), browser);
    } catch (const std::exception& e) {
        // No job may be left half-way: whatever escaped ends it as an error.
        record_failure(*core, job_id, e.what(), browser);
    }
}

void url_import_thread_main(std::string job_id, std::string link, std::string browser, CoreHandle core) {
    // A request may carry any number of links; each yt-dlp is a whole Python
    // process, so only a few imports work at once and the rest wait their
    // turn as "pending".
    struct Gate {
        std::mutex mutex;
        std::condition_variable turn;
        unsigned running = 0;
    };
    // Never destroyed: these threads are detached, and one may still pass the
    // gate while the process tears down its statics on the way out.
    static Gate& gate = *new Gate;
    {
        std::unique_lock lock(gate.mutex);
        gate.turn.wait(lock, [] { return gate.running < kMaxRunningImports; });
        ++gate.running;
    }
    run_url_import_job(job_id, link, browser, core);
    {
        std::lock_guard lock(gate.mutex);
        --gate.running;
    }
    gate.turn.notify_one();
}

}  // namespace nb
