/*
 * Checks how requests to import links, convert links and convert local files are validated, turned
 * into job records and handed to threads or workers. Rejected requests and status reads go through
 * the library's request call, while accepted ones call the start functions directly with a
 * callback that records its input, refuses to start, or blocks. No real download or conversion is
 * therefore needed to observe a job. Job tables live in the core behind one mutex for imports and
 * another for conversions, and the ids in a response tie its jobs to the recorded input and to the
 * status routes.
 */
#include "core/job_routes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <re2/re2.h>

#include "support/library_fixture.h"
#include "support/media_tools.h"

namespace nb {
namespace {

using test::TestLibrary;

// Takes the import mutex itself, so the caller must not already hold it: a std::mutex cannot be
// locked twice by one thread.
std::size_t import_count(CoreState& core) {
    std::lock_guard lock(core.import_jobs_mutex);
    return core.import_jobs.size();
}

// Locks the converter mutex for the read, so call it before taking that mutex in a test, never
// inside such a scope.
std::size_t convert_count(CoreState& core) {
    std::lock_guard lock(core.converter_mutex);
    return core.converter.jobs.size();
}

// Keeps the order of the response, which lets callers match ids[i] with the i-th link or path they
// sent. A body without jobIds, or with an id that is not a string, throws instead of giving a
// short list.
std::vector<std::string> job_ids(const ApiResponse& r) {
    std::vector<std::string> ids;
    for (const auto& id : r.body.at("jobIds")) ids.push_back(id.get<std::string>());
    return ids;
}

// Records what the import route hands to its threads without running them.
struct StarterLog {
    std::mutex m;
    std::vector<ImportThreadInput> started;
    // The callback captures this rather than shared ownership, so the log must outlive every call
    // to it. Tests read started without the mutex once start_youtube_imports has returned, which
    // relies on the callback having been called by then.
    ImportStarter starter() {
        return [this](ImportThreadInput input) -> Status {
            std::lock_guard lock(m);
            started.push_back(std::move(input));
            return {};
        };
    }
};

// Records the tasks the queue hands to its workers; the jobs stay as they are.
struct TaskLog {
    std::mutex m;
    std::vector<ConvertTask> tasks;
    // The callback owns a share of the log through self, because a worker thread may still hold it
    // after the test's own pointer has gone out of scope.
    ConvertJobRunner runner(std::shared_ptr<TaskLog> self) {
        return [self](const ConvertTask& task, const CoreHandle&) {
            std::lock_guard lock(self->m);
            self->tasks.push_back(task);
        };
    }
    // Locks m, so it suits a polling predicate but would deadlock if called while the caller holds
    // m.
    std::size_t size() {
        std::lock_guard lock(m);
        return tasks.size();
    }
};

// ---- POST /api/import ----

TEST(ImportRoute, RejectsBadRequestsBeforeCreatingAnything) {
    struct Case {
        const char* body;
        std::string error;
    };
    // A present urls key wins over url even when its list is empty, and entries that are not
    // strings are dropped, so [1, null] counts as no link. Links are checked and echoed untrimmed:
    // three blanks give a message ending in four, one from the separator and three from the link.
    // One bad link fails the whole batch, but the message names just the bad ones.
    const std::vector<Case> cases = {
        {"null", "No URL provided"},
        {R"(["https://www.youtube.com/watch?v=a"])", "No URL provided"},
        {R"({})", "No URL provided"},
        {R"({"url": ""})", "No URL provided"},
        {R"({"url": 5})", "No URL provided"},
        {R"({"urls": [], "url": "https://www.youtube.com/watch?v=a"})", "No URL provided"},
        {R"({"urls": [1, null]})", "No URL provided"},
        {R"({"url": "   "})", "Invalid YouTube URL(s):    "},
        {R"({"url": " https://www.youtube.com/watch?v=a"})", "Invalid YouTube URL(s):  https://www.youtube.com/watch?v=a"},
        {R"({"urls": ["https://www.youtube.com/watch?v=a", "https://vimeo.com/1", "not a link"]})",
         "Invalid YouTube URL(s): https://vimeo.com/1, not a link"},
        {R"({"urls": ["https://www.tiktok.com/@a/video/1"]})", "Invalid YouTube URL(s): https://www.tiktok.com/@a/video/1"},
    };
    TestLibrary lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ApiResponse r = lib.request("POST", "/api/import", {}, Json::parse(c.body));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", c.error}}));
    }
    // The counts are read after the whole loop, so a record left behind by any one of the rejected
    // bodies would show up here.
    EXPECT_EQ(import_count(*lib.core()), 0u);
    EXPECT_EQ(lib.request("GET", "/api/import").body, Json::parse(R"({"jobs": []})"));
}

TEST(ImportRoute, CreatesOnePendingRecordAndOneThreadPerLinkInOrder) {
    TestLibrary lib;
    // Clears the variable for this test, so a value set on the developer's machine cannot
    // influence the browser choice.
    test::EnvGuard env("NIMBREL_YTDLP_BROWSER", std::nullopt);
    StarterLog log;
    const std::vector<std::string> links = {"https://www.youtube.com/watch?v=one", "https://youtu.be/two",
                                            "https://www.youtube.com/shorts/three"};
    auto r = start_youtube_imports(lib.core(), Json{{"urls", links}, {"browser", " Firefox "}}, log.starter());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const auto ids = job_ids(*r);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
    // Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    static const RE2 uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    ASSERT_EQ(log.started.size(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(RE2::FullMatch(ids[i], uuid)) << ids[i];
        EXPECT_EQ(log.started[i].job_id, ids[i]);
        EXPECT_EQ(log.started[i].link, links[i]);
        EXPECT_EQ(log.started[i].browser, "firefox");
        EXPECT_EQ(log.started[i].core, lib.core());
        ApiResponse status = lib.request("GET", "/api/import/status/" + ids[i]);
        ASSERT_EQ(status.status, 200);
        // Comparing the dumped text rather than parsed JSON also pins the key order and the number
        // form: an import's progress starts as the integer 0, whereas a conversion's starts as
        // 0.0.
        EXPECT_EQ(json_dump(status.body),
                  R"({"id":")" + ids[i] + R"(","url":")" + links[i] + R"(","status":"pending","progress":0})");
    }
    ApiResponse list = lib.request("GET", "/api/import");
    ASSERT_EQ(list.body["jobs"].size(), 3u);
    EXPECT_EQ(list.body["jobs"][2]["id"], ids[2]);
}

TEST(ImportRoute, BrowserComesFromTheRequestElseFromTheEnvironment) {
    struct Case {
        Json browser;  // null: key absent
        std::optional<std::string> env;
        std::string chosen;
    };
    // A recognised name in the request wins after lower-casing, so EDGE beats opera. An empty,
    // unknown or non-string value falls back to the environment, which is trimmed and lower-cased
    // but not held to the known names: netscape is passed over, yet Lynx from the environment
    // becomes lynx. Blanks on both sides give an empty choice.
    const std::vector<Case> cases = {
        {"EDGE", "opera", "edge"},       {"chrome", "firefox", "chrome"},  {"", "Opera ", "opera"},
        {"netscape", "Lynx", "lynx"},    {nullptr, std::nullopt, ""},      {42, "brave", "brave"},
        {"  ", "   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json_dump(c.browser) + " / " + c.env.value_or("(unset)"));
        TestLibrary lib;
        test::EnvGuard env("NIMBREL_YTDLP_BROWSER", c.env);
        StarterLog log;
        Json body = {{"url", "https://www.youtube.com/watch?v=x"}};
        // Leaves the key out entirely for the null case, so that a missing browser is tested
        // rather than an explicit JSON null.
        if (!c.browser.is_null()) body["browser"] = c.browser;
        ASSERT_TRUE(start_youtube_imports(lib.core(), body, log.starter()));
        ASSERT_EQ(log.started.size(), 1u);
        EXPECT_EQ(log.started[0].browser, c.chosen);
    }
}

TEST(ImportRoute, AJobWhoseThreadCannotStartEndsAsAnErrorNotPending) {
    TestLibrary lib;
    int calls = 0;
    // Always fails, and counts its calls so the test can show that a refused start is not retried.
    ImportStarter refuse = [&](ImportThreadInput) -> Status {
        ++calls;
        return err("Resource temporarily unavailable (os error 11)");
    };
    auto r = start_youtube_imports(lib.core(), Json{{"url", "https://youtu.be/abc"}}, refuse);
    ASSERT_TRUE(r);
    // The request itself still succeeds with an id; the failure is reported through that job's
    // status, where the starter's text follows a fixed prefix.
    ASSERT_EQ(r->status, 200);
    const auto ids = job_ids(*r);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(calls, 1);
    ApiResponse status = lib.request("GET", "/api/import/status/" + ids[0]);
    EXPECT_EQ(status.body["status"], "error");
    EXPECT_EQ(status.body["error"], "Could not start the import: Resource temporarily unavailable (os error 11)");
}

// ---- POST /api/convert ----

TEST(ConvertRoute, RejectsBadLinkListsBeforeCreatingAnything) {
    const std::string unsupported = "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.";
    struct Case {
        const char* body;
        std::string error;
    };
    // TikTok links pass here although the import route refuses them. The site has to be the link's
    // host: the bare word tiktok fails, and so does a supported name that appears just in the
    // query string. One unsupported link rejects the list, with a fixed message that does not say
    // which.
    const std::vector<Case> cases = {
        {"[]", "No URL provided"},
        {R"({"urls": [], "url": "https://www.tiktok.com/@a/video/1"})", "No URL provided"},
        {R"({"url": "", "format": "mp4"})", "No URL provided"},
        {R"({"url": "   "})", unsupported},
        {R"({"url": "tiktok"})", unsupported},
        {R"({"urls": ["https://www.tiktok.com/@a/video/1", "https://vimeo.com/2"]})", unsupported},
        {R"({"urls": ["https://evil.com/?u=youtube.com"]})", unsupported},
    };
    TestLibrary lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ApiResponse r = lib.request("POST", "/api/convert", {}, Json::parse(c.body));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", c.error}}));
    }
    EXPECT_EQ(convert_count(*lib.core()), 0u);
}

TEST(ConvertRoute, TasksCarryTheRequestedOptionsWithDefaultsAndNormalisedQuality) {
    struct Case {
        std::string body;
        std::string format, bitrate, quality, browser;
    };
    const std::string link = R"("url": "https://www.instagram.com/reel/abc")";
    // Quality survives as 720 or best; 480, 720p, an empty string and the number 720 all become
    // 1080. Format and bitrate strings pass through unchecked, but a value of another type is
    // replaced by the default, so a numeric bitrate of 320 turns into 192.
    const std::vector<Case> cases = {
        {"{" + link + "}", "mp3", "192", "1080", ""},
        {"{" + link + R"(, "format": "mp4", "videoQuality": "720", "browser": "Safari"})", "mp4", "192", "720", "safari"},
        {"{" + link + R"(, "videoQuality": "best", "bitrate": "320"})", "mp3", "320", "best", ""},
        {"{" + link + R"(, "videoQuality": "480"})", "mp3", "192", "1080", ""},
        {"{" + link + R"(, "videoQuality": "720p"})", "mp3", "192", "1080", ""},
        {"{" + link + R"(, "videoQuality": ""})", "mp3", "192", "1080", ""},
        {"{" + link + R"(, "videoQuality": 720})", "mp3", "192", "1080", ""},
        // Format and bitrate are the job's to interpret, not the route's.
        {"{" + link + R"(, "format": "flac", "bitrate": "lots", "browser": 7})", "flac", "lots", "1080", ""},
        {"{" + link + R"(, "format": 3, "bitrate": 320})", "mp3", "192", "1080", ""},
    };
    test::EnvGuard env("NIMBREL_YTDLP_BROWSER", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TestLibrary lib;
        auto log = std::make_shared<TaskLog>();
        auto r = start_link_conversions(lib.core(), Json::parse(c.body), log->runner(log));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        // Tasks arrive on worker threads, so the test has to wait for the log to fill. The wait
        // must come before the lock below, because its predicate calls size(), which takes the
        // same mutex.
        ASSERT_TRUE(test::wait_for([&] { return log->size() == 1; }, std::chrono::seconds(10)));
        std::lock_guard lock(log->m);
        const ConvertTask& t = log->tasks[0];
        EXPECT_EQ(t.id, job_ids(*r)[0]);
        EXPECT_EQ(t.url, "https://www.instagram.com/reel/abc");
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.bitrate, c.bitrate);
        EXPECT_EQ(t.video_quality, c.quality);
        EXPECT_EQ(t.browser, c.browser);
        // A link task has no source path; its absence is what distinguishes it from a file task,
        // which has an empty url instead.
        EXPECT_FALSE(t.source_path);
    }
}

TEST(ConvertRoute, NewJobReadsBackWithExactlyItsSixKeys) {
    TestLibrary lib;
    auto log = std::make_shared<TaskLog>();
    // A supported link with a leading blank is taken, and kept as sent.
    auto r = start_link_conversions(lib.core(), Json{{"urls", {" https://www.tiktok.com/@a/video/1", "https://youtu.be/b"}},
                                                     {"format", "mp4"}},
                                    log->runner(log));
    ASSERT_TRUE(r);
    const auto ids = job_ids(*r);
    ASSERT_EQ(ids.size(), 2u);
    ApiResponse status = lib.request("GET", "/api/convert/status/" + ids[0]);
    ASSERT_EQ(status.status, 200);
    // The status can be compared as exact text because the recording runner never touches the job:
    // it stays pending at 0.0 whether or not a worker has already picked it up.
    EXPECT_EQ(json_dump(status.body), R"({"id":")" + ids[0] +
                                          R"(","url":" https://www.tiktok.com/@a/video/1","format":"mp4","status":"pending","progress":0.0,"message":"Queued"})");
    ApiResponse list = lib.request("GET", "/api/convert");
    ASSERT_EQ(list.body["jobs"].size(), 2u);
    EXPECT_EQ(list.body["jobs"][1]["id"], ids[1]);
    // Ids of the other table, and ids that never existed, are not found.
    for (const std::string& path : std::vector<std::string>{"/api/convert/status/nope", "/api/import/status/" + ids[0]}) {
        ApiResponse missing = lib.request("GET", path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.body, Json({{"error", "Job not found"}})) << path;
    }
}

// ---- POST /api/convert/files ----

TEST(ConvertFilesRoute, RejectsBadRequestsInTheirOrderBeforeCreatingAnything) {
    TestLibrary lib;
    // This file really exists, so the cases that name it get past the file check and fail for the
    // reason under test.
    const std::string a = lib.root() + "/a.wav";
    test::write_file(a, "RIFF");
    struct Case {
        Json body;
        std::string error;
    };
    // The order of checks shows where a body has two faults: an empty list with ogg reports
    // missing files, while a missing file with ogg reports the format. Format names are
    // case-sensitive, so WAV is refused. Only the first missing path is reported, by file name
    // without its folder, and a directory counts as not found.
    const std::vector<Case> cases = {
        {nullptr, "No files provided"},
        {Json{{"paths", Json::array()}, {"format", "ogg"}}, "No files provided"},
        {Json{{"paths", a}}, "No files provided"},
        {Json{{"paths", {1, true}}}, "No files provided"},
        {Json{{"path", a}}, "No files provided"},
        {Json{{"paths", {a}}, {"format", "WAV"}}, "Unsupported format. Use wav, mp3 or m4a."},
        {Json{{"paths", {a}}, {"format", "flac"}}, "Unsupported format. Use wav, mp3 or m4a."},
        {Json{{"paths", {lib.root() + "/gone/x.mp3"}}, {"format", "ogg"}}, "Unsupported format. Use wav, mp3 or m4a."},
        {Json{{"paths", {a, lib.root() + "/gone/missing one.mp3", lib.root() + "/other.mp3"}}},
         "File not found: missing one.mp3"},
        {Json{{"paths", {lib.root()}}}, "File not found: " + std::filesystem::path(lib.root()).filename().string()},
        {Json{{"paths", {""}}}, "File not found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json_dump(c.body));
        ApiResponse r = lib.request("POST", "/api/convert/files", {}, c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", c.error}}));
    }
    EXPECT_EQ(convert_count(*lib.core()), 0u);
}

TEST(ConvertFilesRoute, TasksCarryThePathAndANormalisedBitrate) {
    struct Case {
        Json extra;
        std::string format, bitrate;
    };
    // Only the strings 128 and 192 are kept as bitrates. Anything else becomes 320, including the
    // string 256 and the number 192. A missing or empty format means wav.
    const std::vector<Case> cases = {
        {Json::object(), "wav", "320"},
        {Json{{"format", "mp3"}, {"bitrate", "128"}}, "mp3", "128"},
        {Json{{"format", "mp3"}, {"bitrate", "192"}}, "mp3", "192"},
        {Json{{"format", "mp3"}, {"bitrate", "256"}}, "mp3", "320"},
        {Json{{"format", "mp3"}, {"bitrate", 256}}, "mp3", "320"},
        {Json{{"format", "m4a"}, {"bitrate", 192}}, "m4a", "320"},
        {Json{{"format", ""}, {"bitrate", ""}}, "wav", "320"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json_dump(c.extra));
        TestLibrary lib;
        std::filesystem::create_directories(lib.root() + "/in");
        const std::string first = lib.root() + "/in/Rain Storm.wav";
        const std::string second = lib.root() + "/in/take.2.aiff";
        test::write_file(first, "x");
        test::write_file(second, "x");
        Json body = c.extra;
        // The number between the two paths is skipped rather than rejected, so three entries yield
        // two jobs and ids[1] belongs to the second path.
        body["paths"] = {first, 7, second};
        auto log = std::make_shared<TaskLog>();
        auto r = start_file_conversions(lib.core(), body, log->runner(log));
        ASSERT_TRUE(r);
        const auto ids = job_ids(*r);
        ASSERT_EQ(ids.size(), 2u);
        ASSERT_TRUE(test::wait_for([&] { return log->size() == 2; }, std::chrono::seconds(10)));
        std::lock_guard lock(log->m);
        // Several workers may log their tasks in either order, so tasks are looked up by job id
        // instead of by position.
        std::map<std::string, ConvertTask> by_id;
        for (const auto& t : log->tasks) by_id[t.id] = t;
        const std::string paths[] = {first, second};
        const std::string names[] = {"Rain Storm.wav", "take.2.aiff"};
        for (int i = 0; i < 2; ++i) {
            const ConvertTask& t = by_id.at(ids[i]);
            EXPECT_EQ(t.url, "");
            EXPECT_EQ(t.format, c.format);
            EXPECT_EQ(t.bitrate, c.bitrate);
            EXPECT_EQ(t.video_quality, "");
            EXPECT_EQ(t.browser, "");
            // The comparison holds only if the optional path is set and equal. The worker gets the
            // full path, while the status shows just the file name in url.
            EXPECT_EQ(t.source_path, paths[i]);
            ApiResponse status = lib.request("GET", "/api/convert/status/" + ids[i]);
            EXPECT_EQ(status.body["url"], names[i]);
            EXPECT_EQ(status.body["format"], c.format);
        }
    }
}

// ---- The queue behind the routes ----

// Holds every task until the test lets go, counting how many run at once;
// a released task marks its job done.
struct Gate {
    // Guards the flag and the three counters below. The runner never holds it together with the
    // converter mutex, so the two need no locking order.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int active = 0;
    int most_active = 0;
    int finished = 0;
    ConvertJobRunner runner(std::shared_ptr<Gate> self) {
        return [self](const ConvertTask& task, const CoreHandle& core) {
            {
                std::unique_lock lock(self->m);
                // Counts this task in before taking the maximum: with two already active, active
                // becomes 3 and the peak rises to at least 3.
                self->most_active = std::max(self->most_active, ++self->active);
                // The predicate lets tasks that arrive after the opening pass straight through,
                // and it ignores spurious wake-ups. The wait returns with the mutex held again, so
                // the decrement that follows is protected.
                self->cv.wait(lock, [&] { return self->open; });
                --self->active;
            }
            {
                std::lock_guard lock(core->converter_mutex);
                // The job is looked up by id under the converter mutex and the pointer is not kept
                // beyond it; a job no longer in the table is simply skipped.
                if (ConvertJob* job = core->converter.jobs.find(task.id)) {
                    job->status = "done";
                    job->progress = 100.0;
                }
            }
            std::lock_guard lock(self->m);
            // Counted last, after the job has been marked done, so a finished total of 1000 means
            // that every job update has also been made.
            ++self->finished;
        };
    }
};

TEST(ConvertQueueRoutes, AThousandLinksRunThreeAtATimeAndFinishedJobsArePrunedToAHundred) {
    TestLibrary lib;
    auto gate = std::make_shared<Gate>();
    Json links = Json::array();
    for (int i = 0; i < 1000; ++i) links.push_back("https://www.tiktok.com/@u/video/" + std::to_string(i));
    auto r = start_link_conversions(lib.core(), Json{{"urls", links}}, gate->runner(gate));
    ASSERT_TRUE(r);
    const auto ids = job_ids(*r);
    ASSERT_EQ(ids.size(), 1000u);

    // Waits until three tasks are actually blocked inside the runner. With the gate shut none can
    // leave, so the figures below are stable: 3 running and 1000 - 3 = 997 queued.
    ASSERT_TRUE(test::wait_for(
        [&] {
            std::lock_guard lock(gate->m);
            return gate->active == 3;
        },
        std::chrono::seconds(10)));
    {
        std::lock_guard lock(lib.core()->converter_mutex);
        EXPECT_EQ(lib.core()->converter.running, 3u);
        EXPECT_EQ(lib.core()->converter.queue.size(), 997u);
        EXPECT_EQ(lib.core()->converter.jobs.size(), 1000u);
        const ConvertJob* last = lib.core()->converter.jobs.find(ids.back());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->status, "pending");
        EXPECT_EQ(last->message, "Queued");
    }
    {
        // The flag is changed under the mutex, so a task cannot test it, find it false and then
        // miss the notification before going to sleep.
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(test::wait_for(
        [&] {
            // The lock lasts for one poll only, which lets workers take the same mutex between
            // polls to update their jobs and fetch more work.
            std::lock_guard lock(lib.core()->converter_mutex);
            return lib.core()->converter.running == 0 && lib.core()->converter.queue.empty();
        },
        std::chrono::seconds(60)));
    {
        std::lock_guard lock(gate->m);
        EXPECT_EQ(gate->finished, 1000);
        // Three active tasks were already seen above, so this upper bound means the peak was
        // exactly three.
        EXPECT_LE(gate->most_active, 3);
    }
    // Finished jobs are only dropped when a new one comes in.
    EXPECT_EQ(convert_count(*lib.core()), 1000u);
    // The gate is still open, so this job may be pending or done by the time the table is read;
    // the checks below therefore look at keys and not at its status.
    auto more = start_link_conversions(lib.core(), Json{{"url", "https://youtu.be/next"}}, gate->runner(gate));
    ASSERT_TRUE(more);
    const std::string newest = job_ids(*more)[0];
    std::lock_guard lock(lib.core()->converter_mutex);
    const auto& keys = lib.core()->converter.jobs.keys();
    // The new job takes one of the 100 places, leaving 99 for the newest finished ones: ids[901]
    // to ids[999]. The 901 oldest, ids[0] to ids[900], are gone, and the remaining keys keep their
    // order of creation.
    ASSERT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), ids[901]);
    EXPECT_EQ(keys.back(), newest);
}

}  // namespace
}  // namespace nb
