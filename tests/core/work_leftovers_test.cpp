// A start-up clears away the work files and folders that a killed run left,
// and never the work of a run still going, whatever process id its names
// carry: a copy of the program in another pid namespace (a sandbox, a
// container) or on another machine sharing the folder sees the running
// process's id as dead, or as some other process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/work_lock.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/merge.h"
#include "core/archive/work_folder.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "core/file_import.h"
#include "core/importer.h"
#include "core/jobs.h"
#include "core/library_store.h"
#include "core/paths.h"
#include "core/updater/install.h"
#include "platform/process.h"
#include "support/library_files.h"
#include "support/test_support.h"
#include "support/time_scale.h"

namespace nb::work_leftovers {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::put;
using test::TempDir;

const std::string& tone_mp3() {
    static const std::string bytes = test::mp3_tone_bytes(660, "0.3");
    return bytes;
}

// The id of a process that has ended (and been reaped).
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
    return pid;
}

// A library with a temporary folder and a Downloads folder of its own.
struct Scene {
    TempDir home;
    TempDir temp;
    EnvGuard tmpdir{"TMPDIR", temp.path()};
    AppPaths paths = [this] {
        AppPaths p = app_paths_for_root(home.file("nimbrel"));
        p.user_downloads_dir = home.file("Downloads");
        return p;
    }();
};

// What a start-up of the program clears away, done in this process.
void start_up(const AppPaths& paths) {
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    remove_updater_leftovers(paths.tools_dir);
}

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> entries_named(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    }
    return out;
}

// ---- Work whose process id says nothing ----

// Work of this process, made the way the program makes it: the paths it
// occupies, and what holds it (the work ends when that is dropped).
struct Work {
    std::vector<std::string> paths;
    std::shared_ptr<void> holder;
};

struct WorkKind {
    const char* name;
    std::string prefix;  // the names' text before the process id
    std::function<Work(const Scene&)> make;
};

// A start time of an updater run that no other run of the test has.
std::int64_t next_run_time() {
    static std::int64_t last = 1700000000000;
    return ++last;
}

template <typename T>
std::shared_ptr<void> hold(T value) {
    return std::make_shared<T>(std::move(value));
}

std::vector<WorkKind> work_kinds() {
    const std::string pid = std::to_string(::getpid());
    return {
        {"a staged file of an import", std::string(kStagingPrefix),
         [](const Scene& s) {
             auto staged = stage_bytes(s.paths.library_dir, "half a sound", ".mp3");
             EXPECT_TRUE(staged) << staged.error();
             std::string path = staged->path;
             return Work{{path}, hold(std::move(staged).value())};
         }},
        {"the download folder of a link import", std::string(kLinkImportPrefix),
         [pid](const Scene& s) {
             auto folder = create_locked_folder(s.paths.library_dir + "/" + std::string(kLinkImportPrefix) + pid +
                                                "-job-XXXXXX");
             EXPECT_TRUE(folder) << folder.error();
             put(folder->path + "/output.mp3", "half a download");
             std::string path = folder->path;
             return Work{{path}, hold(std::move(folder).value())};
         }},
        {"the work folder of an archive import", std::string(kImportWorkPrefix),
         [pid](const Scene& s) {
             auto work = WorkFolder::create(kImportWorkPrefix);
             EXPECT_TRUE(work) << work.error();
             put(work->file("sfx-library/a.mp3"), "unpacked");
             const auto made = entries_named(s.temp.path(), std::string(kImportWorkPrefix) + pid + "-");
             EXPECT_EQ(made.size(), 1u);
             return Work{made, hold(std::move(work).value())};
         }},
        {"the work folder of an export", std::string(kExportWorkPrefix),
         [pid](const Scene& s) {
             auto work = WorkFolder::create(kExportWorkPrefix);
             EXPECT_TRUE(work) << work.error();
             put(work->file("nimbrel.db"), "snapshot");
             const auto made = entries_named(s.temp.path(), std::string(kExportWorkPrefix) + pid + "-");
             EXPECT_EQ(made.size(), 1u);
             return Work{made, hold(std::move(work).value())};
         }},
        {"the files of a yt-dlp update", ".yt-dlp-",
         [pid](const Scene& s) {
             const std::string stem = ".yt-dlp-" + pid + "-" + std::to_string(next_run_time());
             auto run = UpdaterRunLock::take(s.paths.tools_dir, stem);
             EXPECT_TRUE(run) << run.error();
             const std::string tools = s.paths.tools_dir + "/";
             put(tools + stem + ".download", "half an archive");
             put(tools + stem + ".old/yt-dlp", "the working install");
             // As a run killed while it held the guard of its lock file's name leaves it.
             put(tools + stem + ".lock.guard", "");
             return Work{{tools + stem + ".download", tools + stem + ".old", tools + stem + ".lock",
                          tools + stem + ".lock.guard"},
                         hold(std::move(run).value())};
         }},
        {"the files of an ffmpeg install", ".ffmpeg-",
         [pid](const Scene& s) {
             const std::string stem = ".ffmpeg-" + pid + "-" + std::to_string(next_run_time());
             auto run = UpdaterRunLock::take(s.paths.tools_dir, stem);
             EXPECT_TRUE(run) << run.error();
             const std::string tools = s.paths.tools_dir + "/";
             put(tools + stem + ".unpack/bin/ffmpeg", "unpacked");
             // The guard it replaces a guard of another user's with.
             const std::string own_guard = tools + stem + ".lock.guard-" + std::to_string(::geteuid());
             put(own_guard, "");
             return Work{{tools + stem + ".unpack", tools + stem + ".lock", own_guard}, hold(std::move(run).value())};
         }},
    };
}

// `path` with the process id after `prefix` in its name replaced by `pid`.
std::string with_pid(const std::string& path, const std::string& prefix, pid_t pid) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::size_t dash = name.find('-', prefix.size());
    return (p.parent_path() / (prefix + std::to_string(pid) + name.substr(dash))).string();
}

// Work moved under the name a process of `pid` would give it: the running
// work of a process this one cannot see, or, once dropped, what a killed one
// left.
Work disguised(Work work, const std::string& prefix, pid_t pid) {
    for (std::string& path : work.paths) {
        const std::string moved = with_pid(path, prefix, pid);
        EXPECT_EQ(::rename(path.c_str(), moved.c_str()), 0) << path;
        path = moved;
    }
    return work;
}

TEST(WorkLeftovers, AStartUpRemovesOnlyTheWorkNobodyHolds) {
    const pid_t gone = dead_pid();
    for (const WorkKind& kind : work_kinds()) {
        SCOPED_TRACE(kind.name);
        Scene scene;
        start_up(scene.paths);
        fs::create_directories(scene.paths.tools_dir);

        Work running = disguised(kind.make(scene), kind.prefix, gone);
        Work killed = disguised(kind.make(scene), kind.prefix, gone);
        killed.holder.reset();
        for (const auto& path : running.paths) ASSERT_TRUE(fs::exists(path)) << path;
        for (const auto& path : killed.paths) ASSERT_TRUE(fs::exists(path)) << path;

        start_up(scene.paths);
        for (const auto& path : running.paths) EXPECT_TRUE(fs::exists(path)) << "running work removed: " << path;
        for (const auto& path : killed.paths) EXPECT_FALSE(fs::exists(path)) << "leftover kept: " << path;

        // Once its work is over, the running one is a leftover too.
        running.holder.reset();
        start_up(scene.paths);
        for (const auto& path : running.paths) EXPECT_FALSE(fs::exists(path)) << "leftover kept: " << path;
    }
}

// The list of a replacement (named after its process) is judged the same way,
// also when its process id is this process's own: a killed run's id comes
// round again to a later start.
TEST(WorkLeftovers, AReplacementsListIsSettledOnlyWhenNobodyHoldsIt) {
    for (const pid_t owner : {dead_pid(), ::getpid()}) {
        SCOPED_TRACE(owner == ::getpid() ? "this process's id" : "a dead process's id");
        Scene scene;
        start_up(scene.paths);
        const std::string journal = scene.paths.db_path + ".replace-" + std::to_string(owner);
        const std::string incoming = scene.paths.db_path + ".incoming";
        const std::string copied = scene.paths.library_dir + "/Foley/brought.mp3";
        put(copied, "a sound the replacement brings");
        test::write_file(journal, copied + std::string(1, '\0'));
        put(incoming, "the new rows");

        Fd held(::open(journal.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);  // another open file: as another process holds it
        start_up(scene.paths);
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_TRUE(fs::exists(incoming)) << "the running replacement's new rows were removed";
        EXPECT_TRUE(fs::exists(copied)) << "the running replacement's file was removed";

        held.reset();
        start_up(scene.paths);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_FALSE(fs::exists(incoming));
        EXPECT_FALSE(fs::exists(copied)) << "no row names the killed replacement's file";
    }
}

// ---- A copy of the program starting in another pid namespace ----

// The way to run a program in a pid namespace of its own here, if any: as
// the superuser directly, otherwise inside a user namespace.
const std::vector<std::string>* namespace_runner() {
    static const std::optional<std::vector<std::string>> runner = []() -> std::optional<std::vector<std::string>> {
        for (std::vector<std::string> args : {std::vector<std::string>{"--pid", "--fork", "--"},
                                              std::vector<std::string>{"--user", "--map-root-user", "--pid",
                                                                       "--fork", "--"}}) {
            platform::ProcessSpec spec;
            spec.program = "unshare";
            spec.args = args;
            spec.args.push_back("true");
            spec.output = platform::OutputMode::Discard;
            const auto run = platform::run_child(spec, nullptr, nullptr, test::scaled(std::chrono::seconds(30)));
            if (run.status == platform::ChildRun::Status::Exited && run.code == 0) return args;
        }
        return std::nullopt;
    }();
    return runner ? &*runner : nullptr;
}

// Starts the request console (the program's start-up, then no request) on
// the library in a pid namespace of its own, where no process of this one's
// is to be seen, and waits for its end.
void start_up_unseen(const Scene& scene) {
    platform::ProcessSpec spec;
    spec.program = "unshare";
    spec.args = *namespace_runner();
    spec.args.push_back(NIMBREL_BIN_DIR "/tests/nimbrel-request");
    spec.env = {{"NIMBREL_HOME", scene.paths.root}, {"HOME", scene.home.path()}, {"TMPDIR", scene.temp.path()}};
    // The console ends as soon as it has started, while its check of the
    // library may still be reading: a leak checker would report the check's
    // connection.
    const char* asan = std::getenv("ASAN_OPTIONS");
    spec.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    std::string errors;
    const auto run = platform::run_child(
        spec, nullptr, [&](std::string_view b) { errors.append(b); }, test::scaled(std::chrono::seconds(120)));
    EXPECT_EQ(run.status, platform::ChildRun::Status::Exited) << run.error;
    EXPECT_EQ(run.code, 0) << errors;
}

// The stage at which the work in progress lets the other start-up run.
const char* g_stage = nullptr;
std::atomic<int> g_until{0};
const Scene* g_scene = nullptr;

void start_up_at_stage(const char* stage) {
    if (g_stage && std::strcmp(stage, g_stage) == 0 && g_until.fetch_sub(1) == 1) start_up_unseen(*g_scene);
}

struct StageHooks {
    explicit StageHooks(const Scene& scene, const char* stage, int nth) {
        g_scene = &scene;
        g_stage = stage;
        g_until = nth;
        set_library_stage_hook(start_up_at_stage);
        set_export_stage_hook(start_up_at_stage);
        set_replace_stage_hook(start_up_at_stage);
    }
    ~StageHooks() {
        set_library_stage_hook(nullptr);
        set_export_stage_hook(nullptr);
        set_replace_stage_hook(nullptr);
        g_stage = nullptr;
    }
    bool reached() const { return g_until <= 0; }
};

// Every row has its file, and the library folder holds no other file; gives
// the rows' names in order, lower-cased (each way of adding a sound writes
// them its own way).
std::vector<std::string> whole_library(CoreState& core) {
    std::vector<std::string> names, row_files;
    const Json rows = test::library_rows(core)["sounds"];
    for (const auto& row : rows) {
        names.push_back(row["name"].get<std::string>());
        for (char& ch : names.back()) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string path = row["filepath"].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(path)) << "a saved sound without its file: " << path;
        row_files.push_back(fs::relative(path, core.paths.library_dir).string());
    }
    std::sort(row_files.begin(), row_files.end());
    EXPECT_EQ(test::files_under(core.paths.library_dir), row_files);
    return names;
}

struct RunningWork {
    const char* name;
    const char* stage;  // where the other start-up comes
    int nth;
    // Does the work on the library, checks that it all went through and
    // gives the sounds' names the library then has.
    std::function<std::vector<std::string>(const CoreHandle&, const Scene&)> run;
    std::vector<std::string> names;
};

std::vector<std::string> sound_files(const std::string& folder, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder + "/tone-" + std::string(1, static_cast<char>('a' + i)) + ".mp3");
        put(files.back(), test::mp3_variant(tone_mp3(), i));
    }
    return files;
}

std::vector<std::string> import_files(const CoreHandle& core, const Scene& scene) {
    Json paths = Json::array();
    for (const auto& f : sound_files(scene.home.file("sources"), 3)) paths.push_back(f);
    auto reply = import_paths(*core, Json{{"paths", paths}});
    EXPECT_TRUE(reply);
    if (reply) {
        for (const auto& r : reply->body["results"]) EXPECT_EQ(r["status"], "imported") << json_dump(r);
    }
    return whole_library(*core);
}

std::string archive_of(const std::vector<std::string>& files) {
    TempDir d;
    ZipWriter zip;
    EXPECT_TRUE(zip.open(d.file("a.zip")));
    for (const auto& f : files) EXPECT_TRUE(zip.add_bytes(fs::path(f).filename().string(), test::read_file(f), 0));
    EXPECT_TRUE(zip.close());
    return test::read_file(d.file("a.zip"));
}

std::vector<std::string> merge_archive(const CoreHandle& core, const Scene& scene) {
    const std::string zip = archive_of(sound_files(scene.home.file("sources"), 3));
    auto reply = import_library_archive(*core, ZipSource{{}, zip}, "merge");
    EXPECT_TRUE(reply) << reply.error();
    if (reply) {
        EXPECT_EQ((*reply)["imported"], 3) << json_dump(*reply);
    }
    return whole_library(*core);
}

std::vector<std::string> export_library_now(const CoreHandle& core, const Scene&) {
    sound_files(core->paths.library_dir + "/Foley", 2);
    auto reply = export_library(*core);
    EXPECT_TRUE(reply) << reply.error();
    if (reply) {
        EXPECT_EQ(reply->status, 200) << json_dump(reply->body);
        const std::string saved = reply->body.value("savedTo", "");
        EXPECT_TRUE(fs::is_regular_file(saved)) << json_dump(reply->body);
    }
    return {};
}

// An export of another library with two sounds replaces this one.
std::vector<std::string> replace_library(const CoreHandle& core, const Scene& scene) {
    TempDir other_home;
    AppPaths other = app_paths_for_root(other_home.file("nimbrel"));
    other.user_downloads_dir = other_home.file("Downloads");
    std::string zip;
    {
        auto source = create_core_state(other);
        EXPECT_TRUE(source) << source.error();
        if (!source) return {};
        Json paths = Json::array();
        for (const auto& f : sound_files(other_home.file("sources"), 2)) paths.push_back(f);
        EXPECT_TRUE(import_paths(**source, Json{{"paths", paths}}));
        auto exported = export_library(**source);
        EXPECT_TRUE(exported && exported->status == 200);
        if (!exported) return {};
        zip = exported->body.value("savedTo", "");
    }
    Json old = Json::array({sound_files(scene.home.file("old-sources"), 1).front()});
    EXPECT_TRUE(import_paths(*core, Json{{"paths", old}}));
    auto reply = import_library_archive(*core, ZipSource{zip, {}}, "replace");
    EXPECT_TRUE(reply) << reply.error();
    return whole_library(*core);
}

std::vector<std::string> import_link(const CoreHandle& core, const Scene& scene) {
    const std::string download = sound_files(scene.home.file("sources"), 1).front();
    test::write_script(core->paths.tools_dir + "/yt-dlp",
                       "#!/bin/sh\n"
                       "out=''; prev=''; meta=0\n"
                       "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; [ \"$a\" = '--dump-json' ] && meta=1; "
                       "prev=\"$a\"; done\n"
                       "if [ $meta = 1 ]; then echo '{\"title\":\"Door Slam\"}'; "
                       "else cp '" + download + "' \"$(dirname \"$out\")/output.mp3\"; fi\n");
    const std::string id = new_job_id();
    {
        std::lock_guard lock(core->import_jobs_mutex);
        ImportJob job;
        job.id = id;
        job.url = "https://youtu.be/door";
        core->import_jobs.insert(id, job);
    }
    run_url_import_job(id, "https://youtu.be/door", "", core, [](std::chrono::milliseconds) {});
    {
        std::lock_guard lock(core->import_jobs_mutex);
        const ImportJob* job = core->import_jobs.find(id);
        EXPECT_TRUE(job && job->status == "done") << (job ? job->error.value_or(job->status) : "no job");
    }
    return whole_library(*core);
}

TEST(WorkLeftovers, AStartUpInAnotherPidNamespaceLeavesRunningWorkAlone) {
    if (!namespace_runner()) GTEST_SKIP() << "no pid namespace can be made here";
    const std::vector<std::string> three = {"tone a", "tone b", "tone c"};
    const std::vector<RunningWork> cases = {
        {"a file import, a file staged", "staged", 2, import_files, three},
        {"a file import, a file named in the library before its row", "linked", 2, import_files, three},
        {"an archive merge", "staged", 2, merge_archive, three},
        {"an export", "export-file", 1, export_library_now, {}},
        {"a replacement, its files placed", "placed", 1, replace_library, {"tone a", "tone b"}},
        {"a link import", "linked", 1, import_link, {"door slam"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        auto core = create_core_state(scene.paths);
        ASSERT_TRUE(core) << core.error();
        std::vector<std::string> names;
        {
            StageHooks hooks(scene, c.stage, c.nth);
            names = c.run(*core, scene);
            EXPECT_TRUE(hooks.reached()) << "the other start-up never ran";
        }
        EXPECT_EQ(names, c.names);
        EXPECT_TRUE(entries_named(scene.temp.path(), "nb-").empty()) << "a work folder was left";
    }
}

}  // namespace
}  // namespace nb::work_leftovers
