#include "app/model/job_polling.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/model/dispatcher.h"
#include "app_fixture.h"
#include "core/jobs.h"

namespace nb {
namespace {

template <class Job>
Job job(std::string id, std::string status) {
    Job j;
    j.id = std::move(id);
    j.status = std::move(status);
    return j;
}

TEST(JobPolling, WhichRowsAreDue) {
    const std::unordered_map<std::string, double> polled = {{"e", 9.6}, {"f", 9.5}, {"a", 2.0}};
    const std::unordered_set<std::string> in_flight = {"c"};
    const std::vector<std::string> ids = {"a", "b", "starting-3.25", "err-3.5", "c", "d", "e", "f", "g"};
    const std::vector<std::string> statuses = {"pending", "error", "pending", "pending", "downloading",
                                               "done",    "pending", "converting", "Done"};
    std::vector<ui::ImportJob> imports;
    std::vector<ui::ConvertJob> conversions;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        imports.push_back(job<ui::ImportJob>(ids[i], statuses[i]));
        conversions.push_back(job<ui::ConvertJob>(ids[i], statuses[i]));
    }
    std::vector<std::string> due_imports, due_conversions;
    std::size_t position = 0;
    while (auto id = next_import_job_to_poll(imports, position, polled, in_flight, 10.0)) due_imports.push_back(*id);
    EXPECT_EQ(position, imports.size());
    position = 0;
    while (auto id = next_convert_job_to_poll(conversions, position, polled, in_flight, 10.0)) {
        due_conversions.push_back(*id);
    }
    // e was polled 0.4 s ago; f exactly 0.5 s ago is due again; "Done" is not final.
    // Imports skip their placeholders, conversions their failed-start rows.
    EXPECT_EQ(due_imports, (std::vector<std::string>{"a", "err-3.5", "f", "g"}));
    EXPECT_EQ(due_conversions, (std::vector<std::string>{"a", "starting-3.25", "f", "g"}));

    // A row never polled is due at once, even at the very start of the clock.
    std::size_t start = 0;
    EXPECT_EQ(next_import_job_to_poll({job<ui::ImportJob>("x", "pending")}, start, {}, {}, 0.5), "x");
    start = 0;
    EXPECT_EQ(next_import_job_to_poll({job<ui::ImportJob>("x", "pending")}, start, {}, {}, 0.4), std::nullopt);
}

TEST(JobPolling, PlaceholdersCountAsRunningButAreNotPolled) {
    test::AppFixture f;
    App& app = *f.app;
    app.import_jobs = {job<ui::ImportJob>("starting-1", "pending"), job<ui::ImportJob>("a", "done")};
    app.frame_time = 5.0;
    poll_import_jobs(app);
    EXPECT_TRUE(app.import_polls_in_flight.empty());
    EXPECT_TRUE(any_import_running(app));
    app.import_jobs.pop_back();
    app.import_jobs[0].status = "error";
    EXPECT_FALSE(any_import_running(app));
    app.converter.convert_jobs = {job<ui::ConvertJob>("c", "downloading")};
    EXPECT_TRUE(any_conversion_running(app));
}

// A link import running in the core: the interface asks for it once per
// 0.5 s at most, never while its last question is unanswered, and stops when
// it is done.
TEST(JobPolling, ARunningImportIsPolledUntilItEnds) {
    test::AppFixture f;
    App& app = *f.app;
    const auto set_core_job = [&](const std::string& status) {
        std::lock_guard lock(f.core->import_jobs_mutex);
        ImportJob j;
        j.id = "job-1";
        j.url = "https://www.youtube.com/watch?v=abc";
        j.status = status;
        j.progress = status == "done" ? 100 : 40;
        f.core->import_jobs.insert(j.id, j);
    };
    set_core_job("downloading");
    app.import_jobs = {job<ui::ImportJob>("job-1", "pending")};
    app.import_jobs[0].url = "https://www.youtube.com/watch?v=abc";

    int sent = 0;
    double last_sent = -1.0;
    const auto frame = [&](double t) {
        app.frame_time = t;
        const bool was_in_flight = app.import_polls_in_flight.contains("job-1");
        const double before = app.import_poll_times.contains("job-1") ? app.import_poll_times["job-1"] : -1.0;
        poll_import_jobs(app);
        const double after = app.import_poll_times.contains("job-1") ? app.import_poll_times["job-1"] : -1.0;
        if (after != before) {
            EXPECT_FALSE(was_in_flight) << "a second request while one is in flight, at " << t;
            if (last_sent >= 0.0) EXPECT_GE(t - last_sent, kJobPollInterval) << "polled again too soon, at " << t;
            EXPECT_TRUE(app.import_polls_in_flight.contains("job-1"));
            last_sent = t;
            ++sent;
        }
    };

    frame(1.0);
    EXPECT_EQ(sent, 1);
    // The reply has not been applied: later frames wait for it, however late.
    frame(1.6);
    frame(2.5);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(f.apply(1), (std::vector<RequestKind>{RequestKind::ImportStatus}));
    EXPECT_FALSE(app.import_polls_in_flight.contains("job-1"));
    EXPECT_EQ(app.import_jobs[0].status, "downloading");
    // Answered, and more than 0.5 s after the last poll: asked again at once.
    frame(2.55);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(f.apply(1), (std::vector<RequestKind>{RequestKind::ImportStatus}));
    frame(2.8);
    frame(3.0);
    EXPECT_EQ(sent, 2) << "less than 0.5 s after the last poll";
    set_core_job("done");
    frame(3.05);
    EXPECT_EQ(sent, 3);
    f.apply(1);
    EXPECT_EQ(app.import_jobs[0].status, "done");
    EXPECT_TRUE(app.import_done_at.contains("job-1"));
    for (double t = 4.0; t < 8.0; t += 0.5) frame(t);
    EXPECT_EQ(sent, 3) << "a finished job is not polled";
    EXPECT_FALSE(any_import_running(app));
}

// A failed file import leaves a toast; it stays 3.5 s and is gone the first frame after.
TEST(JobPolling, ToastOfAFinishedImportExpiresOnTime) {
    test::AppFixture f;
    App& app = *f.app;
    app.frame_time = 10.0;
    app.importing = true;
    send_api_request(app.backend, RequestTag::of(RequestKind::ImportFiles), "POST", "/api/import/paths", {},
                     Json::object());
    f.apply(1);
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_TRUE(app.toast->text.starts_with("Import failed: ")) << app.toast->text;
    EXPECT_DOUBLE_EQ(app.toast->shown_at, 10.0);
    app.import_results = ImportResults{{}, 10.0};
    for (const auto& [t, toast, notice] : std::vector<std::tuple<double, bool, bool>>{
             {12.0, true, true}, {13.5, true, true}, {13.51, false, true}, {19.0, false, true}, {19.01, false, false}}) {
        app.frame_time = t;
        expire_notices(app);
        EXPECT_EQ(app.toast.has_value(), toast) << t;
        EXPECT_EQ(app.import_results.has_value(), notice) << t;
    }
}

}  // namespace
}  // namespace nb
