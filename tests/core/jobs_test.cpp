/*
 * Pins the text form of job ids, the exact JSON text that import and convert jobs turn into, and
 * the rule that raising progress cannot lower it. The JSON tests compare whole strings, so key
 * order, number form and left-out keys are all fixed by them. They also change one job in steps,
 * so a later expectation still carries the fields set before it.
 */
#include "core/jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <re2/re2.h>

namespace {

TEST(NewJobId, RandomVersion4UuidsInTheirTextForm) {
    // The fixed 4 is the UUID version and [89ab] holds the variant bits; FullMatch ties the
    // pattern to the whole id.
    const RE2 form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = nb::new_job_id();
        ASSERT_TRUE(RE2::FullMatch(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 2000.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(ImportJobJson, OptionalKeysOnlyWhenSet) {
    nb::ImportJob job;
    job.id = "j1";
    job.url = " https://youtu.be/a";
    EXPECT_EQ(nb::json_dump(nb::import_job_to_json(job)),
              R"({"id":"j1","url":" https://youtu.be/a","status":"pending","progress":0})");

    job.status = "error";
    job.progress = 50;
    job.error = "No space left";
    EXPECT_EQ(nb::json_dump(nb::import_job_to_json(job)),
              R"({"id":"j1","url":" https://youtu.be/a","status":"error","progress":50,"error":"No space left"})");

    // The same job goes on to "done", and an error still set would put its key into the text.
    job.error.reset();
    job.status = "done";
    job.progress = 100;
    job.sound = nb::Json::object({{"id", 7}, {"name", "Rain"}});
    EXPECT_EQ(nb::json_dump(nb::import_job_to_json(job)),
              R"({"id":"j1","url":" https://youtu.be/a","status":"done","progress":100,"sound":{"id":7,"name":"Rain"}})");
}

TEST(ConvertJobJson, ProgressIsAlwaysAFloatAndUnsetKeysAreLeftOut) {
    nb::ConvertJob job;
    job.id = "c1";
    job.url = "Rain.wav";
    job.format = "mp3";
    EXPECT_EQ(nb::json_dump(nb::convert_job_to_json(job)),
              R"({"id":"c1","url":"Rain.wav","format":"mp3","status":"pending","progress":0.0,"message":"Queued"})");

    job.status = "done";
    job.progress = 100;
    job.message = "Saved: Rain (1).mp3";
    job.file_path = "/d/Rain (1).mp3";
    job.file_name = "Rain (1).mp3";
    EXPECT_EQ(nb::json_dump(nb::convert_job_to_json(job)),
              R"({"id":"c1","url":"Rain.wav","format":"mp3","status":"done","progress":100.0,"message":"Saved: Rain (1).mp3","filePath":"/d/Rain (1).mp3","fileName":"Rain (1).mp3"})");

    nb::ConvertJob failed;
    failed.id = "c2";
    failed.status = "error";
    failed.progress = 37.5;
    // emplace returns the string it has just stored, so message and error get the same text.
    failed.message = failed.error.emplace("boom\nline 2");
    EXPECT_EQ(nb::json_dump(nb::convert_job_to_json(failed)),
              R"({"id":"c2","url":"","format":"","status":"error","progress":37.5,"message":"boom\nline 2","error":"boom\nline 2"})");

    // JSON has no NaN or infinity, so the value itself must already be null before it is dumped.
    failed.progress = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(nb::convert_job_to_json(failed)["progress"].is_null());
    failed.progress = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(nb::convert_job_to_json(failed)["progress"].is_null());
}

TEST(RaiseProgress, NeverLowersTheFigure) {
    nb::ConvertJob job;
    nb::raise_progress(job, 5);
    EXPECT_EQ(job.progress, 5);
    nb::raise_progress(job, 50);
    nb::raise_progress(job, 20);
    EXPECT_EQ(job.progress, 50);
}

}  // namespace
