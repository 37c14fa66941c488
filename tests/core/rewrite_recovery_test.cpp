// A rewrite (a trim, a levelling) at the moment its new file has the sound's
// name and its row is not yet recorded: the program killed there, another
// program started then, a commit that fails there on a file system that
// cannot exchange two names. Whatever comes, the sound's file and row agree,
// no audio the row tells of is lost, and a trim sent again cuts once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // RENAME_EXCHANGE
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/json_util.h"
#include "base/work_lock.h"
#include "core/core_state.h"
#include "core/file_identity.h"
#include "core/library_files.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/paths.h"
#include "core/rewrite/rewrite_file.h"
#include "core/sound_file_lock.h"
#include "core/router/router.h"
#include "core/transport.h"
#include "core/sound_time/media_analysis.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/proc_locks.h"
#include "support/refused_names.h"
#include "support/small_file_system.h"
#include "support/test_support.h"
#include "support/time_scale.h"

namespace {

// As a file system without them answers (support/refused_names.h). Calls
// made while neither is refused go to the kernel as the C library's would.
std::atomic<bool>& g_refuse_exchange = nb::test::g_refuse_name_exchange;
std::atomic<bool>& g_refuse_links = nb::test::g_refuse_hard_links;

}  // namespace

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) noexcept {
    if ((flags & RENAME_EXCHANGE) != 0 && g_refuse_exchange.load()) {
        errno = EINVAL;
        return -1;
    }
    const int renamed = static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
    if (renamed == 0 && (flags & RENAME_NOREPLACE) != 0) {
        if (auto after = nb::test::g_after_rename_to_free_name.load()) after(new_path);
    }
    return renamed;
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (g_refuse_links.load()) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::SoundSeed;

// A tone quiet enough that a levelling changes it.
void make_quiet_tone(const std::string& path, double seconds) {
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-af",
                      "volume=-30dB", "-ac", "1", path});
}

// The length of the audio at `path`, as the program measures a sound.
double seconds_of(const std::string& path) { return sound_length(path)->value_or(0); }

// The names in a folder that a rewrite gives its work files.
std::vector<std::string> work_files_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (is_work_file_name(entry.path().filename().string())) found.push_back(entry.path().filename().string());
    }
    return found;
}

// One sound of the library: its file, and the row as the window reads it.
struct Sound {
    std::int64_t id = 0;
    std::string path;
    std::string bytes;
    double seconds = 0;
};

Sound add_quiet_sound(CoreState& core, const std::string& name, double seconds) {
    Sound s;
    s.path = core.paths.library_dir + "/" + name;
    make_quiet_tone(s.path, seconds);
    s.bytes = test::read_file(s.path);
    s.seconds = seconds_of(s.path);
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto insert = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) VALUES (?, ?, ?, 'Foley', ?, ?)");
    EXPECT_TRUE(insert) << insert.error();
    if (!insert) return s;
    EXPECT_TRUE(insert->bind_all({name, name, s.path, s.seconds, static_cast<std::int64_t>(s.bytes.size())}));
    EXPECT_TRUE(insert->run());
    s.id = core.db.last_insert_rowid();
    return s;
}

Sound add_quiet_sound(test::TestLibrary& lib, const std::string& name, double seconds) {
    return add_quiet_sound(*lib.core(), name, seconds);
}

// The trim the window sends: the range and the audio it was chosen on.
Json trim_body(const Sound& s) {
    return Json{{"id", s.id},
                {"startTime", 0.5},
                {"endTime", 2.5},
                {"base", {{"duration", s.seconds}, {"file_size", static_cast<std::int64_t>(s.bytes.size())}}}};
}

RouteResult send(const CoreHandle& core, const std::string& what, const Json& body) {
    return route_api_request(core, "POST", {"sounds", what}, {}, body);
}

// The row and the file agree: its size, and its length within a frame.
void expect_row_tells_of_file(const CoreHandle& core, const Sound& s) {
    auto row = route_api_request(core, "GET", {"sounds", std::to_string(s.id)}, {}, nullptr);
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->body.value("file_size", std::int64_t{-1}), static_cast<std::int64_t>(fs::file_size(s.path)));
    EXPECT_NEAR(row->body.value("duration", 0.0), seconds_of(s.path), 0.1);
}

// ---- Killed at the moment, then started again ----

int g_moment_pipe = -1;
bool g_kill_at_moment = true;
const char* g_moment = "rewrite-renamed";

// Where a rewrite's new file has the sound's name and its row is not yet
// recorded (or the moment before, its old file kept and the new one not yet
// in place): killed there, or held there (the parent is told) until killed.
void at_the_moment(const char* stage) {
    if (std::string_view(stage) != g_moment) return;
    if (g_kill_at_moment) ::raise(SIGKILL);
    (void)!::write(g_moment_pipe, "x", 1);
    for (;;) ::pause();
}

// A take the user saves at the sound's name once the rewrite is dead and
// before the next start: written aside and renamed over the name, or
// written into the file there, at its size.
enum class Saved { Nothing, RenamedOver, InPlace };

// The take saved at `path` as `saved` says; its bytes.
std::string save_a_take(const std::string& path, Saved saved, const test::TempDir& dir) {
    if (saved == Saved::RenamedOver) {
        const std::string take = dir.file("take.mp3");
        test::make_media({"-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-ac", "1", take});
        const std::string aside = folder_of(path) + "/take being saved.mp3";
        fs::copy_file(take, aside);
        fs::rename(aside, path);
        return test::read_file(path);
    }
    // Other audio in the frames after the first kilobyte, the size kept.
    std::string bytes = test::read_file(path);
    for (std::size_t i = std::min<std::size_t>(1024, bytes.size() / 2); i < bytes.size(); ++i) bytes[i] ^= 0x5a;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// How many times `text` holds `what`.
std::size_t times_in(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// What a start tells of its clean-up, as the window shows it with the look
// at the sounds' files that follows its first list.
std::string told_at_start(const CoreHandle& core) {
    std::promise<void> looked;
    start_library_files_check(core, [&] { looked.set_value(); });
    looked.get_future().wait();
    const std::optional<LibraryFilesReport> report = library_files_report(*core);
    return report ? report->notice : std::string("(no report)");
}

TEST(RewriteRecovery, ARewriteKilledWithItsFileInPlaceIsUndoneAtTheNextStartAndARetryCutsOnce) {
    struct Case {
        const char* name;
        bool trim;  // else a levelling by id
        bool another_program_starts;  // while held at the moment, before the kill
        test::Found found = test::Found::Same;
        const char* moment = "rewrite-renamed";
        // A take saved at the name then stays, byte for byte, and the old
        // file is kept beside it, told once.
        Saved saved = Saved::Nothing;
        // The next start on a file system that exchanges no names.
        bool exchange_refused = false;
        // A start before it killed once it gave the old file its name
        // beside the take and before it let go of the kept name; or that
        // name held by another file of the user's, which stays.
        enum class Beside { Free, NamedAlready, TakenByAnother } beside = Beside::Free;
    };
    const Case cases[] = {
        {"a trim killed there", true, false},
        {"a levelling killed there", false, false},
        {"a trim held there while another program starts", true, true},
        {"a levelling held there while another program starts", false, true},
        {"a trim killed there, the folder then reached through a link", true, false, test::Found::ThroughALink},
        {"a levelling killed there, the folder then reached through a link", false, false, test::Found::ThroughALink},
        {"a trim killed there, the folder then moved", true, false, test::Found::Moved},
        {"a levelling killed there, the folder then moved", false, false, test::Found::Moved},
        {"a trim killed there, a take then saved over its name", true, false, test::Found::Same, "rewrite-renamed",
         Saved::RenamedOver},
        {"a trim killed there, a take then written into its file", true, false, test::Found::Same,
         "rewrite-renamed", Saved::InPlace},
        {"a levelling killed there, a take then saved over its name", false, false, test::Found::Same,
         "rewrite-renamed", Saved::RenamedOver},
        {"a levelling killed there, a take then written into its file", false, false, test::Found::Same,
         "rewrite-renamed", Saved::InPlace},
        {"a trim killed with its old file kept and its new one not yet in place, a take then saved over its name",
         true, false, test::Found::Same, "rewrite-old-kept", Saved::RenamedOver},
        {"a trim killed there, a take then saved over its name, the next start on a file system that exchanges "
         "no names",
         true, false, test::Found::Same, "rewrite-renamed", Saved::RenamedOver, true},
        {"a trim held there while another program starts, a take then saved over its name, which that program "
         "finds as it trims",
         true, true, test::Found::Same, "rewrite-renamed", Saved::RenamedOver},
        {"a trim killed there, a take then saved over its name, a start killed once it named the old file beside "
         "the take",
         true, false, test::Found::Same, "rewrite-renamed", Saved::RenamedOver, false, Case::Beside::NamedAlready},
        {"a trim killed there, a take then saved over its name, the name beside it held by another file",
         true, false, test::Found::Same, "rewrite-renamed", Saved::RenamedOver, false, Case::Beside::TakenByAnother},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string home = dir.file("home");
        const AppPaths paths = app_paths_for_root(home);
        Sound s;
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            s = add_quiet_sound(**core, "door.mp3", 4);
        }
        const Json body = c.trim ? trim_body(s) : Json{{"ids", {s.id}}};
        const std::string what = c.trim ? "trim" : "normalize";

        int moment[2];
        ASSERT_EQ(::pipe(moment), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(moment[0]);
            g_moment_pipe = moment[1];
            g_kill_at_moment = !c.another_program_starts;
            g_moment = c.moment;
            auto core = create_core_state(paths);
            if (!core) ::_exit(2);
            set_rewrite_stage_hook(at_the_moment);
            (void)send(*core, what, body);
            ::_exit(0);
        }
        ::close(moment[1]);
        Fd told(moment[0]);
        CoreHandle another_program;
        if (c.another_program_starts) {
            char x = 0;
            ASSERT_EQ(::read(told.get(), &x, 1), 1) << "the rewrite never reached the moment";
            // Its start-up clean-up runs while the rewrite is live.
            auto another = create_core_state(paths);
            ASSERT_TRUE(another) << another.error();
            another_program = *another;
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the rewrite was not killed at the moment";

        const AppPaths next = test::found_as(c.found, dir, home);
        s.path = next.library_dir + "/door.mp3";
        if (c.saved != Saved::Nothing && another_program) {
            // The program that started beside the live rewrite has told what
            // its start found; it meets the dead rewrite's note as it next
            // changes a sound, long after its start, and tells it then.
            const std::string at_its_start = told_at_start(another_program);
            EXPECT_EQ(at_its_start, "");
            const std::string take = save_a_take(s.path, c.saved, dir);
            (void)send(another_program, what, body);
            EXPECT_TRUE(test::read_file(s.path) == take) << "the take saved at the sound's name was replaced";
            const std::string beside = next.library_dir + "/door (kept by Nimbrel).mp3";
            EXPECT_TRUE(test::read_file(beside) == s.bytes) << "the sound's old audio is not kept beside the take";
            EXPECT_EQ(work_files_in(next.library_dir), std::vector<std::string>{});
            EXPECT_EQ(told_after_report(*another_program), 1);
            const std::optional<LibraryFilesReport> report = library_files_report(*another_program);
            ASSERT_TRUE(report);
            EXPECT_EQ(times_in(report->notice, beside), 1u) << report->notice;
            continue;
        }
        another_program.reset();
        if (c.saved != Saved::Nothing) {
            const std::string take = save_a_take(s.path, c.saved, dir);
            const std::string first_beside = next.library_dir + "/door (kept by Nimbrel).mp3";
            const std::string another_file = "another file of the user's";
            if (c.beside == Case::Beside::NamedAlready) {
                const std::vector<std::string> kept = work_files_in(next.library_dir);
                ASSERT_EQ(kept.size(), 1u) << "the rewrite kept no old file";
                fs::create_hard_link(next.library_dir + "/" + kept[0], first_beside);
            } else if (c.beside == Case::Beside::TakenByAnother) {
                test::write_file(first_beside, another_file);
            }
            const std::string beside = c.beside == Case::Beside::TakenByAnother
                                           ? next.library_dir + "/door (kept by Nimbrel 2).mp3"
                                           : first_beside;
            {
                g_refuse_exchange = c.exchange_refused;
                auto started = create_core_state(next);
                g_refuse_exchange = false;
                ASSERT_TRUE(started) << started.error();
                EXPECT_TRUE(test::read_file(s.path) == take) << "the take saved at the sound's name was replaced";
                EXPECT_TRUE(test::read_file(beside) == s.bytes) << "the sound's old audio is not kept beside the take";
                EXPECT_EQ(work_files_in(next.library_dir), std::vector<std::string>{});
                const std::string told = told_at_start(*started);
                EXPECT_EQ(times_in(told, beside), 1u) << told;
            }
            // Done once: the next start finds nothing left to do or tell.
            auto again = create_core_state(next);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(told_at_start(*again), "");
            EXPECT_TRUE(test::read_file(s.path) == take);
            EXPECT_TRUE(test::read_file(beside) == s.bytes);
            EXPECT_FALSE(fs::exists(next.library_dir + "/door (kept by Nimbrel 3).mp3"));
            if (c.beside == Case::Beside::TakenByAnother) {
                EXPECT_EQ(test::read_file(first_beside), another_file);
            } else {
                EXPECT_FALSE(fs::exists(next.library_dir + "/door (kept by Nimbrel 2).mp3"));
            }
            continue;
        }
        auto started = create_core_state(next);
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(test::read_file(s.path) == s.bytes) << "the sound's old audio is not back at its name";
        // The rows are brought to the folder as it is found now, as after
        // the window's first list.
        (void)settle_library_files(**started);
        expect_row_tells_of_file(*started, s);
        EXPECT_EQ(work_files_in(next.library_dir), std::vector<std::string>{});

        // Sent again as before: done once, on the audio the row tells of.
        auto again = send(*started, what, body);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->status, 200) << json_dump(again->body);
        if (c.trim) {
            EXPECT_NEAR(seconds_of(s.path), 2.0, 0.1);
        } else {
            EXPECT_EQ(json_dump(again->body), R"({"success":true,"normalized":1})");
            EXPECT_NEAR(seconds_of(s.path), s.seconds, 0.1);
        }
        expect_row_tells_of_file(*started, s);
        EXPECT_EQ(work_files_in(next.library_dir), std::vector<std::string>{});
    }
}

// ---- A start beside another program's live change ----

// Runs the program's change `what` on the sound `id` in a child that is
// killed at `stage` (a rewrite's "rewrite-renamed", a delete's
// "delete-file-aside"); with `hold`, it stays there, told through the
// pipe, until killed. The child's id.
int g_stage_pipe = -1;
const char* g_stage = nullptr;
void at_stage(const char* stage) {
    if (!g_stage || std::string_view(stage) != g_stage) return;
    if (g_stage_pipe < 0) ::raise(SIGKILL);
    (void)!::write(g_stage_pipe, "x", 1);
    for (;;) ::pause();
}

pid_t change_in_a_child(const AppPaths& paths, const char* stage, int pipe_end,
                        const std::function<void(const CoreHandle&)>& change) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    g_stage_pipe = pipe_end;
    g_stage = stage;
    auto core = create_core_state(paths);
    if (!core) ::_exit(2);
    set_rewrite_stage_hook(at_stage);
    set_sound_change_stage_hook(at_stage);
    change(*core);
    ::_exit(0);
}

// Kills the child when the test leaves, however it leaves.
struct KilledAtEnd {
    pid_t child;
    ~KilledAtEnd() {
        if (child <= 0) return;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
};

bool killed(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ApiResponse delete_request(const CoreHandle& core, std::int64_t id) {
    return handle_api_request(core, "DELETE", "/api/sounds/" + std::to_string(id), {}, nullptr);
}

std::vector<std::string> listed_names(const Json& list) {
    std::vector<std::string> names;
    for (const Json& sound : list["sounds"]) names.push_back(sound.value("name", ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Another program's delete paused after setting its file aside holds the
// sound files' lock for as long as it pauses: a program that starts then
// answers its first list without waiting for it, and puts right what
// programs that died left (a trim killed with its new file in place, a
// delete killed after setting its file aside) all the same, leaving the
// paused delete's file to it.
TEST(RewriteRecovery, AStartBesideAPausedDeleteAnswersAtOnceAndPutsRightWhatDeadProgramsLeft) {
    test::TempDir dir;
    const AppPaths paths = app_paths_for_root(dir.file("home"));
    Sound door, glass, wind;
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        door = add_quiet_sound(**core, "door.mp3", 4);
        glass = add_quiet_sound(**core, "glass.mp3", 1);
        wind = add_quiet_sound(**core, "wind.mp3", 1);
    }
    ASSERT_TRUE(killed(change_in_a_child(paths, "rewrite-renamed", -1,
                                         [&](const CoreHandle& core) { (void)send(core, "trim", trim_body(door)); })))
        << "the trim was not killed with its file in place";
    ASSERT_TRUE(killed(change_in_a_child(paths, "delete-file-aside", -1,
                                         [&](const CoreHandle& core) { (void)delete_request(core, glass.id); })))
        << "the delete was not killed with its file aside";
    int paused[2];
    ASSERT_EQ(::pipe(paused), 0);
    const pid_t deleting = change_in_a_child(paths, "delete-file-aside", paused[1],
                                             [&](const CoreHandle& core) { (void)delete_request(core, wind.id); });
    ::close(paused[1]);
    KilledAtEnd paused_delete{deleting};
    Fd told(paused[0]);
    char x = 0;
    ASSERT_EQ(::read(told.get(), &x, 1), 1) << "the delete never set its file aside";

    // Started beside it, on a thread of its own: should the start wait for
    // the paused delete, that wait is cut short by the delete's end.
    std::promise<std::optional<Json>> listed;
    std::future<std::optional<Json>> first_list = listed.get_future();
    CoreHandle started;
    std::thread start([&] {
        auto core = create_core_state(paths);
        if (!core) return listed.set_value(std::nullopt);
        started = *core;
        const ApiResponse list = handle_api_request(started, "GET", "/api/sounds", {}, nullptr);
        listed.set_value(list.status == 200 ? std::optional<Json>(json_expanded(list.body)) : std::nullopt);
    });
    const bool answered = first_list.wait_for(test::scaled(std::chrono::seconds(60))) == std::future_status::ready;
    if (!answered) ::kill(deleting, SIGKILL);
    start.join();
    ASSERT_TRUE(answered) << "the start waited for the paused delete";
    const std::optional<Json> list = first_list.get();
    ASSERT_TRUE(list) << "the start or its first list failed";
    EXPECT_EQ(listed_names(*list), (std::vector<std::string>{"door.mp3", "glass.mp3", "wind.mp3"}));
    EXPECT_TRUE(test::read_file(door.path) == door.bytes) << "the trimmed sound's old audio is not back";
    expect_row_tells_of_file(started, door);
    EXPECT_TRUE(test::read_file(glass.path) == glass.bytes) << "the deleted sound's file is not back";
    EXPECT_FALSE(fs::exists(wind.path)) << "the paused delete's file was put back under it";
    const std::vector<std::string> files = test::files_under(paths.library_dir);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.ends_with("/wind.mp3") && f.rfind(".nimbrel-", 0) == 0; }),
              1)
        << "the paused delete's file is not where it set it aside";

    ::kill(deleting, SIGKILL);
    paused_delete.child = 0;
    ASSERT_TRUE(killed(deleting));
    started.reset();
    auto again = create_core_state(paths);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(test::read_file(wind.path) == wind.bytes) << "the killed delete's file is not back";
    EXPECT_EQ(test::files_under(paths.library_dir),
              (std::vector<std::string>{"door.mp3", "glass.mp3", "wind.mp3"}));
}

// ---- Beside a program whose locks are refused ----

// Runs the change `change` in a child with the program's own locks, held at
// `stage` (told through `told`) until a byte comes through `go`; the child
// ends with 0 where the change was answered 200.
struct HeldChange {
    pid_t pid = -1;
    Fd told;
    Fd go;
    ~HeldChange() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The change's answer, once let go: whether it was 200.
    bool answered_ok() {
        const char x = 'g';
        if (::write(go.get(), &x, 1) != 1) return false;
        int status = 0;
        const bool ended = ::waitpid(pid, &status, 0) == pid;
        pid = 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

int g_go_pipe = -1;
void held_at_stage(const char* stage) {
    if (!g_stage || std::string_view(stage) != g_stage) return;
    (void)!::write(g_stage_pipe, "x", 1);
    char x = 0;
    (void)!::read(g_go_pipe, &x, 1);
}

void hold_change_in_a_child(HeldChange& held, const AppPaths& paths, const char* stage,
                            const std::function<int(const CoreHandle&)>& change) {
    int told[2], go[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(go), 0);
    held.pid = ::fork();
    ASSERT_GE(held.pid, 0);
    if (held.pid == 0) {
        ::close(told[0]);
        ::close(go[1]);
        g_stage_pipe = told[1];
        g_go_pipe = go[0];
        g_stage = stage;
        auto core = create_core_state(paths);
        if (!core) ::_exit(2);
        set_rewrite_stage_hook(held_at_stage);
        set_sound_change_stage_hook(held_at_stage);
        ::_exit(change(*core) == 200 ? 0 : 1);
    }
    ::close(told[1]);
    ::close(go[0]);
    held.told = Fd(told[0]);
    held.go = Fd(go[1]);
    char x = 0;
    ASSERT_EQ(::read(held.told.get(), &x, 1), 1) << "the change never reached " << stage;
}

// The request console, the program's own start and request path, run with
// its locks refused as `refused` says (tests/fakes/refused_locks.c) on the
// requests of `input`, one a line.
struct RefusedConsole {
    test::TempDir io;
    pid_t pid = -1;
    ~RefusedConsole() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::vector<std::string> answers() const {
        std::vector<std::string> lines;
        std::string out = test::read_file(io.file("out")), line;
        for (char c : out) {
            if (c != '\n') {
                line += c;
            } else {
                lines.push_back(std::exchange(line, {}));
            }
        }
        return lines;
    }
};

void start_refused_console(RefusedConsole& c, const std::string& home, const std::string& refused,
                           const std::string& input) {
    test::write_file(c.io.file("in"), input);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The stand-in comes before the sanitizer's runtime in the list of
    // what is loaded, which that runtime would otherwise refuse.
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    c.pid = ::fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        const int in = ::open(c.io.file("in").c_str(), O_RDONLY);
        const int out = ::open(c.io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(c.io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("NIMBREL_HOME", home.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);  // where an export is written
        ::setenv("NB_REFUSED_LOCKS", refused.c_str(), 1);
        ::setenv("LD_PRELOAD", NIMBREL_BIN_DIR "/tests/librefused-locks.so", 1);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        const char* exe = NIMBREL_BIN_DIR "/tests/nimbrel-request";
        ::execl(exe, exe, static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// Until `done` holds or the time runs out; whether it held.
bool comes_to_pass(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(60));
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ended(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// Another program's change held part-way, beside a program whose locks its
// disk refuses (NFS refusing an exclusive lock on what is open for reading
// only, or a machine without a lock service) while the first one's are
// granted. The refused program starts, lists, exports and trims another
// sound: it never settles, removes or puts back anything of the live
// change, never waits at its start, and tells once what it left; where it
// can lock nothing it refuses its own changes in words. Let go, the held
// change ends as it would alone.
TEST(RewriteRecovery, AProgramWhoseLocksAreRefusedLeavesAnotherProgramsLiveChangeAlone) {
    enum class Change { TrimNoted, TrimWriting, Delete };
    struct Case {
        const char* name;
        const char* refused;
        Change change;
    };
    const Case cases[] = {
        {"NFS, a trim between its rename and its record", "nfs", Change::TrimNoted},
        {"NFS, a trim writing its new file", "nfs", Change::TrimWriting},
        {"NFS, a delete with its file set aside", "nfs", Change::Delete},
        {"no locks, a trim between its rename and its record", "none", Change::TrimNoted},
        {"no locks, a trim writing its new file", "none", Change::TrimWriting},
        {"no locks, a delete with its file set aside", "none", Change::Delete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string home = dir.file("home");
        const AppPaths paths = app_paths_for_root(home);
        Sound door, rain;
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            door = add_quiet_sound(**core, "door.mp3", 4);
            rain = add_quiet_sound(**core, "rain.mp3", 4);
        }
        HeldChange held;
        const char* stage = c.change == Change::TrimNoted    ? "rewrite-renamed"
                            : c.change == Change::TrimWriting ? "rewrite-written"
                                                              : "delete-file-aside";
        hold_change_in_a_child(held, paths, stage, [&](const CoreHandle& core) {
            if (c.change == Change::Delete) return static_cast<int>(delete_request(core, door.id).status);
            auto reply = send(core, "trim", trim_body(door));
            return reply ? static_cast<int>(reply->status) : 0;
        });
        if (HasFatalFailure()) return;

        RefusedConsole refused;
        const Json trim_rain{{"method", "POST"}, {"path", "/api/sounds/trim"}, {"body", trim_body(rain)}};
        start_refused_console(refused, home, c.refused,
                              R"({"method": "GET", "path": "/api/sounds?limit=1"})" "\n"
                              R"({"method": "POST", "path": "/api/library/export"})" "\n" +
                                  json_dump(trim_rain) + "\n");
        if (HasFatalFailure()) return;
        int status = 0;
        bool console_ended = false;
        ASSERT_TRUE(comes_to_pass([&] {
            console_ended = console_ended || ended(refused.pid, status);
            return console_ended || !refused.answers().empty();
        })) << "the refused program's start waited for the live change";
        ASSERT_FALSE(refused.answers().empty()) << test::read_file(refused.io.file("err"));
        // Its export and trim go on, or wait for the live change's lock.
        ASSERT_TRUE(comes_to_pass([&] {
            console_ended = console_ended || ended(refused.pid, status);
            return console_ended || test::waits_for_a_lock(refused.pid);
        })) << "the refused program neither ended nor waited for a lock";

        EXPECT_TRUE(held.answered_ok()) << "the held change failed once let go";
        if (!console_ended) {
            ASSERT_EQ(::waitpid(refused.pid, &status, 0), refused.pid);
        }
        refused.pid = 0;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_file(refused.io.file("err"));

        const std::vector<std::string> answers = refused.answers();
        ASSERT_EQ(answers.size(), 3u) << test::read_file(refused.io.file("err"));
        const bool can_lock = std::string_view(c.refused) == "nfs";
        for (std::size_t i = 1; i < answers.size(); ++i) {
            auto answer = json_parse(answers[i]);
            ASSERT_TRUE(answer) << answers[i];
            EXPECT_EQ((*answer)["status"], can_lock ? 200 : 503) << answers[i];
        }
        if (can_lock) {
            EXPECT_NEAR(seconds_of(rain.path), 2.0, 0.1) << "the refused program's own trim was not done";
        } else {
            EXPECT_TRUE(test::read_file(rain.path) == rain.bytes) << "a trim without its lock changed the sound";
            const std::string errors = test::read_file(refused.io.file("err"));
            const std::string told = "may still be under way in another program";
            EXPECT_NE(errors.find(told), std::string::npos) << errors;
            EXPECT_EQ(errors.find(told), errors.rfind(told)) << "told more than once: " << errors;
        }

        auto after = create_core_state(paths);
        ASSERT_TRUE(after) << after.error();
        expect_row_tells_of_file(*after, rain);
        std::vector<std::string> expected{"rain.mp3"};
        if (c.change == Change::Delete) {
            EXPECT_EQ(handle_api_request(*after, "GET", "/api/sounds/" + std::to_string(door.id), {}, nullptr).status,
                      404);
        } else {
            EXPECT_NEAR(seconds_of(door.path), 2.0, 0.1) << "the held trim's audio is not at its name";
            expect_row_tells_of_file(*after, door);
            expected.insert(expected.begin(), "door.mp3");
        }
        // The lock file a disk that refuses the folder's lock is locked by
        // stays for the next holder; nothing else is left.
        std::vector<std::string> files = test::files_under(paths.library_dir);
        std::erase(files, kSoundFileLockName);
        EXPECT_EQ(files, expected);
    }
}

// ---- What a killed rewrite leaves that no note names ----

// A rewrite's file that no note names, found at the next start beside a
// sound whose row it may tell of: a trim killed with its new file in place
// and the library file then put back by hand from a copy made before the
// trim (which holds no note of it), so that the row tells of the old file
// only the trim's kept name still holds; or a levelling killed with its new
// file written, before its note. It never takes the sound's name from a file
// that stands there (the trimmed file, a take the user saved since). It
// goes back only where the sound's file is missing and it is the very file
// the row records, and the trim sent again then cuts once; otherwise it is
// kept and the user told: where the row records no identity of its file,
// one of its size and length may be another sound's (two of one length
// and encoding in one folder). No audio the row tells of is lost.
TEST(RewriteRecovery, AFileNoNoteNamesNeverTakesTheNameOfAFileThatStands) {
    enum class Killed { TrimRenamed, LevellingWritten };
    enum class Then {
        LibraryFilePutBack,
        LibraryFilePutBackAndSoundFileRemoved,
        AnotherTakeSaved,
        AnotherSoundsFileRemoved,
    };
    struct Case {
        const char* name;
        Killed killed;
        Then then;
        double listed_off;     // added to the length the row lists
        bool identity;         // the row records its file's identity, as imports do
        bool put_back;
    };
    const Case cases[] = {
        {"a killed trim, the library file put back: the trimmed file at the sound's name", Killed::TrimRenamed,
         Then::LibraryFilePutBack, 0, false, false},
        {"the same, the row listing another length", Killed::TrimRenamed, Then::LibraryFilePutBack, 1.5, false,
         false},
        {"a killed trim, the library file put back, the sound's file then removed", Killed::TrimRenamed,
         Then::LibraryFilePutBackAndSoundFileRemoved, 0, true, true},
        {"the same, the row recording no identity of its file", Killed::TrimRenamed,
         Then::LibraryFilePutBackAndSoundFileRemoved, 0, false, false},
        {"a levelling killed with its file written, another take then saved at the sound's name",
         Killed::LevellingWritten, Then::AnotherTakeSaved, 0, false, false},
        {"a levelling killed with its file written, the file of another sound of its length and encoding then "
         "removed, neither row recording an identity",
         Killed::LevellingWritten, Then::AnotherSoundsFileRemoved, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const AppPaths paths = app_paths_for_root(dir.file("home"));
        Sound door, gate;
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            door = add_quiet_sound(**core, "door.mp3", 4);
            if (c.then == Then::AnotherSoundsFileRemoved) {
                gate = add_quiet_sound(**core, "gate.mp3", 4);
                ASSERT_EQ(gate.bytes.size(), door.bytes.size()) << "the two sounds are not of one size";
            }
            door.seconds += c.listed_off;
            std::lock_guard<std::mutex> lock((*core)->db_mutex);
            ASSERT_TRUE((*core)->db.exec("UPDATE sounds SET duration = " + std::to_string(door.seconds)));
            if (c.identity) {
                ASSERT_TRUE(record_identity((*core)->db, door.id, *identity_of(door.path)));
            }
        }
        const std::string copy = dir.file("nimbrel.db.copy");
        fs::copy_file(paths.db_path, copy);
        ASSERT_FALSE(fs::exists(paths.db_path + "-wal")) << "the copy would miss what the log holds";
        if (c.killed == Killed::TrimRenamed) {
            ASSERT_TRUE(killed(change_in_a_child(paths, "rewrite-renamed", -1,
                                                 [&](const CoreHandle& core) { (void)send(core, "trim", trim_body(door)); })))
                << "the trim was not killed with its file in place";
        } else {
            ASSERT_TRUE(killed(change_in_a_child(paths, "rewrite-written", -1, [&](const CoreHandle& core) {
                (void)send(core, "normalize", Json{{"ids", {door.id}}});
            }))) << "the levelling was not killed with its file written";
        }
        // The library file put back from the copy made before the change:
        // where the row records no identity, so it is again, as a library of
        // a version before identities left it.
        if (c.then != Then::AnotherTakeSaved) {
            for (const char* companion : {"-wal", "-shm"}) fs::remove(paths.db_path + companion);
            fs::copy_file(copy, paths.db_path, fs::copy_options::overwrite_existing);
        }
        if (c.then == Then::LibraryFilePutBackAndSoundFileRemoved) fs::remove(door.path);
        if (c.then == Then::AnotherSoundsFileRemoved) fs::remove(gate.path);
        if (c.then == Then::AnotherTakeSaved) {
            test::TempDir made;
            test::make_media({"-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-ac", "1", made.file("take.mp3")});
            fs::copy_file(made.file("take.mp3"), door.path, fs::copy_options::overwrite_existing);
        }
        const std::vector<std::string> kept = work_files_in(paths.library_dir);
        ASSERT_EQ(kept.size(), 1u) << "the change left no file of its own";
        if (c.then == Then::AnotherSoundsFileRemoved) {
            ASSERT_EQ(fs::file_size(paths.library_dir + "/" + kept[0]), gate.bytes.size())
                << "the levelled file is not of the other sound's size";
        }
        const std::string kept_bytes = test::read_file(paths.library_dir + "/" + kept[0]);
        const std::string at_name = fs::exists(door.path) ? test::read_file(door.path) : std::string();

        auto started = create_core_state(paths);
        ASSERT_TRUE(started) << started.error();
        // What the window shows with the look at the sounds' files that
        // follows its first list.
        std::promise<void> looked;
        start_library_files_check(*started, [&] { looked.set_value(); });
        looked.get_future().wait();
        const std::optional<LibraryFilesReport> report = library_files_report(**started);
        ASSERT_TRUE(report);
        const std::string& told = report->notice;
        if (c.put_back) {
            EXPECT_TRUE(test::read_file(door.path) == door.bytes) << "the sound's audio is not back at its name";
            EXPECT_EQ(work_files_in(paths.library_dir), std::vector<std::string>{});
            EXPECT_NE(told.find("was put back as its file " + door.path), std::string::npos) << told;
            auto again = send(*started, "trim", trim_body(door));
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(again->status, 200) << json_dump(again->body);
            EXPECT_NEAR(seconds_of(door.path), 2.0, 0.1);
            expect_row_tells_of_file(*started, door);
            continue;
        }
        if (c.then == Then::LibraryFilePutBackAndSoundFileRemoved) {
            EXPECT_FALSE(fs::exists(door.path)) << "a file was put back as the sound's by its size and length";
        } else {
            EXPECT_TRUE(test::read_file(door.path) == at_name) << "the file at the sound's name was replaced";
        }
        EXPECT_EQ(told.find("put back"), std::string::npos) << told;
        const std::string at = paths.library_dir + "/" + kept[0];
        if (c.killed == Killed::TrimRenamed || c.then == Then::AnotherSoundsFileRemoved) {
            EXPECT_TRUE(test::read_file(at) == kept_bytes) << "the kept file was removed";
        }
        if (c.killed == Killed::TrimRenamed) {
            EXPECT_TRUE(kept_bytes == door.bytes) << "the trim kept another file";
            EXPECT_EQ(told, at + " was kept: it may hold the audio the library lists for door.mp3, whose file "
                                 "does not hold it.");
        }
        if (c.then == Then::AnotherSoundsFileRemoved) {
            EXPECT_FALSE(fs::exists(gate.path)) << "another sound's levelled audio was put back as its file";
            EXPECT_EQ(told, at + " was kept: it may hold the audio the library lists for gate.mp3, whose file "
                                 "does not hold it.");
        }
    }
}

// ---- A commit that fails at the moment, without name exchange ----

std::function<void()> g_at_moment;
void run_at_moment(const char* stage) {
    if (std::string_view(stage) == "rewrite-renamed" && g_at_moment) std::exchange(g_at_moment, nullptr)();
}

// Takes every byte the file system at `folder` has left.
void fill(const std::string& filler) {
    Fd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'x');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    while (::write(fd.get(), block.data(), 1) > 0) {
    }
}

TEST(RewriteRecovery, WithoutNameExchangeATrimWhoseCommitFindsTheDiskFullChangesNothingAndARetryCutsOnce) {
    struct Case {
        const char* name;
        bool links;  // the file system gives a file a second name
    };
    const Case cases[] = {{"names are not exchanged (NFS, CIFS)", true},
                          {"names are neither exchanged nor given twice (exFAT, FAT)", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const auto run = test::run_on_small_file_system(root.path(), "4m", [&](const auto& say) {
            g_refuse_exchange = true;
            g_refuse_links = !c.links;
            const AppPaths paths = app_paths_for_root(root.path() + "/home");
            auto core = create_core_state(paths);
            if (!core) return say("no library: " + core.error());
            const std::string path = paths.library_dir + "/door.mp3";
            make_quiet_tone(path, 4);
            const std::string bytes = test::read_file(path);
            const double seconds = seconds_of(path);
            {
                std::lock_guard<std::mutex> lock((*core)->db_mutex);
                (void)(*core)->db.exec(
                    "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) VALUES ('Door', "
                    "'door.mp3', '" + path + "', 'Foley', " + std::to_string(seconds) + ", " +
                    std::to_string(bytes.size()) + ")");
            }
            Sound s{1, path, bytes, seconds};
            auto row_before = route_api_request(*core, "GET", {"sounds", "1"}, {}, nullptr);

            const std::string filler = root.path() + "/filler";
            g_at_moment = [&] { fill(filler); };
            set_rewrite_stage_hook(run_at_moment);
            auto reply = send(*core, "trim", trim_body(s));
            set_rewrite_stage_hook(nullptr);
            ::unlink(filler.c_str());
            auto row_after = route_api_request(*core, "GET", {"sounds", "1"}, {}, nullptr);
            Json out{{"reached", g_at_moment == nullptr},
                     {"status", reply ? reply->status : 0},
                     {"reply", reply ? reply->body : Json(reply.error())},
                     {"kept", test::read_file(path) == bytes},
                     {"row kept", row_before && row_after && row_before->body == row_after->body}};

            auto again = send(*core, "trim", trim_body(s));
            out["again"] = again ? again->status : 0;
            out["seconds"] = seconds_of(path);
            out["size"] = static_cast<std::int64_t>(fs::file_size(path));
            auto row = route_api_request(*core, "GET", {"sounds", "1"}, {}, nullptr);
            if (row) out["row"] = row->body;
            say(json_dump(out));
        });
        if (!run.mounted) GTEST_SKIP() << "no file system can be mounted here: " << run.said;
        ASSERT_TRUE(run.ended) << run.said;
        auto out = json_parse(run.said);
        ASSERT_TRUE(out) << run.said;
        EXPECT_EQ((*out)["reached"], true) << "the trim never reached its commit";
        EXPECT_EQ((*out)["status"], 503) << run.said;
        EXPECT_EQ((*out)["reply"], Json({{"error", disk_full_text(kLibraryDiskHolding)}})) << run.said;
        EXPECT_EQ((*out)["kept"], true) << "the sound's file was changed";
        EXPECT_EQ((*out)["row kept"], true) << "the sound's row was changed";
        EXPECT_EQ((*out)["again"], 200) << run.said;
        EXPECT_NEAR((*out)["seconds"].get<double>(), 2.0, 0.1) << "the retry did not cut once";
        EXPECT_EQ((*out)["row"].value("file_size", std::int64_t{-1}), (*out)["size"]) << run.said;
        EXPECT_NEAR((*out)["row"].value("duration", 0.0), (*out)["seconds"].get<double>(), 0.1) << run.said;
    }
}

// ---- A base checked against the file opened ----

// The row tells of other audio than its file holds (the file changed by
// another program, or by hand): a trim whose base holds for the row is
// refused, and told the sound as its file is; the range chosen on that is
// cut once.
TEST(RewriteRecovery, ATrimWhoseBaseHoldsForTheRowButNotForItsFileIsToldTheSoundAsItIs) {
    test::TestLibrary lib;
    const std::string path = lib.core()->paths.library_dir + "/door.mp3";
    const Sound s = add_quiet_sound(lib, "door.mp3", 4);
    // The file cut to 3 s elsewhere; the row still tells of 4 s.
    test::TempDir made;
    make_quiet_tone(made.file("three.mp3"), 3);
    fs::copy_file(made.file("three.mp3"), path, fs::copy_options::overwrite_existing);
    const std::string three = test::read_file(path);

    const ApiResponse refused = lib.request("POST", "/api/sounds/trim", {}, trim_body(s));
    EXPECT_EQ(refused.status, 409) << json_dump(refused.body);
    EXPECT_TRUE(test::read_file(path) == three) << "the file was cut";
    ASSERT_TRUE(refused.body.contains("sound")) << json_dump(refused.body);
    const Json& told = refused.body["sound"];
    EXPECT_EQ(told.value("file_size", std::int64_t{-1}), static_cast<std::int64_t>(three.size()));
    EXPECT_NEAR(told.value("duration", 0.0), seconds_of(path), 0.1);
    EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(s.id)).body, told);

    // The range chosen on the sound as it was told.
    Json body = trim_body(s);
    body["base"] = Json{{"duration", told["duration"]}, {"file_size", told["file_size"]}};
    const ApiResponse cut = lib.request("POST", "/api/sounds/trim", {}, body);
    ASSERT_EQ(cut.status, 200) << json_dump(cut.body);
    EXPECT_NEAR(seconds_of(path), 2.0, 0.1);
    expect_row_tells_of_file(lib.core(), Sound{s.id, path, "", 0});
}

}  // namespace
}  // namespace nb
