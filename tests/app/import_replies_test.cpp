// Replies of imports and of the Settings screen's library actions: the status
// texts with their plurals, the link import rows and the status polling.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app_fixture.h"

using namespace nb;
using nb::test::AppFixture;
using nb::test::reply_of;

namespace {

std::string results_body(const std::vector<std::pair<std::string, std::string>>& status_and_category) {
    Json results = Json::array();
    int n = 0;
    for (const auto& [status, category] : status_and_category) {
        Json r = Json::object();
        r["originalName"] = "f" + std::to_string(++n) + ".mp3";
        r["displayName"] = "F" + std::to_string(n);
        r["category"] = category;
        r["status"] = status;
        results.push_back(r);
    }
    Json body = Json::object();
    body["results"] = results;
    return json_dump(body);
}

struct StatusCase {
    const char* name;
    RequestKind kind;
    std::uint16_t status;
    std::string body;
    NoticeKind notice;
    std::string text;
    // Requests the reply sends: list, categories (reload after import) and collections.
    std::size_t requests;
};

std::vector<ui::ImportJob> rows(const App& app) { return app.import_jobs; }

}  // namespace

TEST(ImportReplies, SettingsStatusTexts) {
    const std::string dup3 = R"({"totalGroups": 3, "duplicates": [
        {"count": 2, "sounds": [{"name": "Door"}, {"name": "Door 2"}]},
        {"count": 4, "sounds": [{"name": "Hit"}, {"name": 5}, {"name": "Hit B"}]},
        {"count": 9, "sounds": [{"name": "never shown"}]}]})";
    const std::vector<StatusCase> cases = {
        {"mixed import", RequestKind::ImportFilesFromSettings, 200,
         results_body({{"imported", "Foley"}, {"imported", "Foley"}, {"skipped", "Foley"}, {"imported", "Uncategorized"}}),
         NoticeKind::Success, "Imported 3 of 4 files \u2014 1 duplicate skipped \u00b7 1 needs a category.", 2},
        {"nothing to import", RequestKind::ImportFilesFromSettings, 200, R"({"results": []})", NoticeKind::Info,
         "Imported 0 of 0 files.", 0},
        {"one skipped", RequestKind::ImportFilesFromSettings, 200, results_body({{"skipped", "Foley"}}),
         NoticeKind::Info, "Imported 0 of 1 file \u2014 1 duplicate skipped.", 0},
        {"three need a category", RequestKind::ImportFilesFromSettings, 200,
         results_body({{"imported", "Uncategorized"}, {"imported", "Uncategorized"}, {"imported", "Uncategorized"},
                       {"skipped", "Foley"}, {"skipped", "Foley"}, {"error", "Uncategorized"}}),
         NoticeKind::Success, "Imported 3 of 6 files \u2014 2 duplicates skipped \u00b7 3 need a category.", 2},
        {"undecodable results count as none", RequestKind::ImportFilesFromSettings, 200,
         R"({"results": [{"status": 1}]})", NoticeKind::Info, "Imported 0 of 0 files.", 0},
        {"file import failed", RequestKind::ImportFilesFromSettings, 500, R"({"error": "No paths provided"})",
         NoticeKind::Error, "No paths provided", 0},
        {"file import failed, fallback", RequestKind::ImportFilesFromSettings, 404, "{}", NoticeKind::Error,
         "Import failed", 0},
        {"normalised one", RequestKind::NormalizeSounds, 200, R"({"normalized": 1})", NoticeKind::Success,
         "Normalized 1 sound.", 0},
        {"normalised none", RequestKind::NormalizeSounds, 200, R"({"normalized": 2.5})", NoticeKind::Success,
         "Normalized 0 sounds.", 0},
        {"normalisation failed", RequestKind::NormalizeSounds, 500, "{}", NoticeKind::Error, "Normalization failed", 0},
        {"no duplicates", RequestKind::FindDuplicates, 200, R"({"totalGroups": 0, "duplicates": []})",
         NoticeKind::Success, "No similar sounds were found.", 0},
        {"duplicates with examples", RequestKind::FindDuplicates, 200, dup3, NoticeKind::Info,
         "Found 3 similar groups. 2 similar: Door, Door 2 \u00b7 4 similar: Hit, Hit B", 0},
        {"one group without a list", RequestKind::FindDuplicates, 200, R"({"totalGroups": 1})", NoticeKind::Info,
         "Found 1 similar group. ", 0},
        {"duplicate scan failed", RequestKind::FindDuplicates, 500, R"({"error": "locked"})", NoticeKind::Error,
         "locked", 0},
        {"exported", RequestKind::ExportLibrary, 200, R"({"savedTo": "/home/u/Downloads/lib.zip"})",
         NoticeKind::Success, "Library exported to /home/u/Downloads/lib.zip.", 0},
        {"exported without a path", RequestKind::ExportLibrary, 200, "{}", NoticeKind::Success,
         "Library exported to .", 0},
        {"export failed", RequestKind::ExportLibrary, 500, "{}", NoticeKind::Error, "Export failed", 0},
        {"archive imported", RequestKind::ImportLibraryArchive, 200, R"({"imported": 12})", NoticeKind::Success,
         "Imported 12 sounds.", 3},
        {"archive import failed", RequestKind::ImportLibraryArchive, 500, R"({"error": "Not a library archive"})",
         NoticeKind::Error, "Not a library archive", 0},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        std::vector<std::string> revealed;
        app.hooks.reveal_in_explorer = [&](const std::string& p) { revealed.push_back(p); };
        app.normalizing = app.finding_duplicates = app.exporting = app.settings_importing = true;
        app.dialog = ConfirmDialog{};
        std::uint64_t generation = app.generation;

        handle_api_response(app, reply_of(RequestTag::of(c.kind), c.status, c.body));
        ASSERT_TRUE(app.settings_status.has_value()) << c.name;
        EXPECT_EQ(app.settings_status->first, c.notice) << c.name;
        EXPECT_EQ(app.settings_status->second, c.text) << c.name;
        EXPECT_EQ(app.normalizing, c.kind != RequestKind::NormalizeSounds) << c.name;
        EXPECT_EQ(app.finding_duplicates, c.kind != RequestKind::FindDuplicates) << c.name;
        EXPECT_EQ(app.exporting, c.kind != RequestKind::ExportLibrary) << c.name;
        EXPECT_EQ(app.settings_importing, c.kind != RequestKind::ImportFilesFromSettings &&
                                              c.kind != RequestKind::ImportLibraryArchive)
            << c.name;
        EXPECT_EQ(app.dialog.has_value(), c.kind != RequestKind::NormalizeSounds) << c.name;
        bool export_ok = c.kind == RequestKind::ExportLibrary && c.status == 200;
        EXPECT_EQ(revealed.size(), export_ok ? 1u : 0u) << c.name;
        // A reload after an import raises the generation and highlights what is new.
        EXPECT_EQ(app.generation != generation, c.requests >= 2) << c.name;
        EXPECT_EQ(app.highlight_new, c.requests >= 2) << c.name;
        EXPECT_EQ(f.receive(c.requests).size(), c.requests) << c.name;
        EXPECT_TRUE(f.quiet(std::chrono::milliseconds(50))) << c.name;
    }
}

TEST(ImportReplies, FileImportFromTheLibraryPage) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::optional<std::string> toast;
        std::optional<std::size_t> results;
        bool reload;
    };
    const std::vector<Case> cases = {
        {"imported", 200, results_body({{"imported", "Foley"}, {"error", "Foley"}}), std::nullopt, 2, true},
        {"all skipped", 200, results_body({{"skipped", "Foley"}}), std::nullopt, 1, false},
        {"empty", 200, R"({"results": []})", std::nullopt, 0, false},
        {"failed", 400, R"({"error": "No paths provided"})", "Import failed: No paths provided", std::nullopt, false},
        {"failed, fallback", 500, "[]", "Import failed: please try again", std::nullopt, false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.importing = true;
        app.frame_time = 7.5;
        handle_api_response(app, reply_of(RequestTag::of(RequestKind::ImportFiles), c.status, c.body));
        EXPECT_FALSE(app.importing) << c.name;
        EXPECT_EQ(app.toast.has_value(), c.toast.has_value()) << c.name;
        if (app.toast && c.toast) {
            EXPECT_EQ(app.toast->text, *c.toast) << c.name;
            EXPECT_DOUBLE_EQ(app.toast->shown_at, 7.5) << c.name;
        }
        ASSERT_EQ(app.import_results.has_value(), c.results.has_value()) << c.name;
        if (c.results) {
            EXPECT_EQ(app.import_results->results.size(), *c.results) << c.name;
            EXPECT_DOUBLE_EQ(app.import_results->at, 7.5) << c.name;
        }
        EXPECT_EQ(app.highlight_new, c.reload) << c.name;
        f.receive(c.reload ? 2 : 0);
    }
}

TEST(ImportReplies, LinkBatchesAreMatchedByTheirOwnReply) {
    AppFixture f;
    App& app = *f.app;
    app.frame_time = 3.25;
    send_link_import(app, {"https://youtu.be/a", "https://youtu.be/b"}, "firefox");
    app.frame_time = 4.0;
    send_link_import(app, {"https://youtu.be/c"}, "");
    ASSERT_EQ(app.import_jobs.size(), 2u);
    EXPECT_EQ(app.import_jobs[0].id, "starting-3.25");
    EXPECT_EQ(app.import_jobs[0].url, "https://youtu.be/a");
    EXPECT_EQ(app.import_jobs[0].status, "pending");
    EXPECT_EQ(app.import_jobs[1].id, "starting-4");

    // The real requests go to a route the core answers on its own; the replies
    // used here are built by hand, the second batch's first.
    auto sent = f.receive(2);
    ASSERT_EQ(sent.size(), 2u);
    std::uint64_t first_seq = app.pending_link_batches[0].seq;
    std::uint64_t second_seq = app.pending_link_batches[1].seq;
    ASSERT_NE(first_seq, second_seq);
    std::set<std::uint64_t> sent_seqs{sent[0].tag.seq, sent[1].tag.seq};
    EXPECT_EQ(sent_seqs, (std::set<std::uint64_t>{first_seq, second_seq}));

    app.frame_time = 12.0;
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::ImportLinks, second_seq), 400,
                                      R"({"error": "No URL provided"})"));
    // The first batch's placeholder stays while its reply is on its way.
    ASSERT_EQ(app.import_jobs.size(), 2u);
    EXPECT_EQ(app.import_jobs[0].id, "starting-3.25");
    EXPECT_EQ(app.import_jobs[1].id, "error-12");
    EXPECT_EQ(app.import_jobs[1].url, "https://youtu.be/c");
    EXPECT_EQ(app.import_jobs[1].status, "error");
    EXPECT_EQ(app.import_jobs[1].error, "No URL provided");

    // Three job ids for a batch of two links: the third row has no url.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::ImportLinks, first_seq), 200,
                                      R"({"jobIds": ["j1", "j2", "j3"]})"));
    auto after = rows(app);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].id, "error-12");
    EXPECT_EQ(after[1].id, "j1");
    EXPECT_EQ(after[1].url, "https://youtu.be/a");
    EXPECT_EQ(after[2].url, "https://youtu.be/b");
    EXPECT_EQ(after[3].id, "j3");
    EXPECT_EQ(after[3].url, "");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(after[i].status, "pending");
        EXPECT_DOUBLE_EQ(after[i].progress, 0.0);
    }
    EXPECT_TRUE(app.pending_link_batches.empty());

    // A reply whose batch is unknown adds its jobs without links.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::ImportLinks, 999), 200,
                                      R"({"jobIds": ["j4"]})"));
    ASSERT_EQ(app.import_jobs.size(), 5u);
    EXPECT_EQ(app.import_jobs[4].url, "");
    // Job ids that do not decode add nothing.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::ImportLinks, 998), 200,
                                      R"({"jobIds": [1]})"));
    EXPECT_EQ(app.import_jobs.size(), 5u);
}

TEST(ImportReplies, StatusPolling) {
    struct Case {
        const char* name;
        std::string previous_status;
        std::uint16_t status;
        std::string body;
        std::string row_status;  // afterwards
        std::string row_url;
        bool reload;
    };
    const std::string sound = json_dump(nb::test::sound_json(8, "Thunder"));
    const std::vector<Case> cases = {
        {"progress", "pending", 200, R"({"id": "j1", "url": "", "status": "downloading", "progress": 50})",
         "downloading", "https://youtu.be/a", false},
        {"finished", "converting", 200,
         R"({"id": "j1", "url": "https://y/b", "status": "done", "progress": 100, "sound": )" + sound + "}", "done",
         "https://y/b", true},
        {"finished again", "done", 200, R"({"id": "j1", "url": "", "status": "done", "progress": 100})", "done",
         "https://youtu.be/a", false},
        {"failed request keeps the row", "pending", 404, R"({"id": "j1", "url": "", "status": "done"})", "pending",
         "https://youtu.be/a", false},
        {"undecodable body keeps the row", "pending", 200, R"({"error": "Job not found"})", "pending",
         "https://youtu.be/a", false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        ui::ImportJob row;
        row.id = "j1";
        row.url = "https://youtu.be/a";
        row.status = c.previous_status;
        app.import_jobs.push_back(row);
        app.import_polls_in_flight = {"j1", "other"};
        app.frame_time = 20.0;

        handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::ImportStatus, "j1"), c.status, c.body));
        EXPECT_EQ(app.import_polls_in_flight, (std::unordered_set<std::string>{"other"})) << c.name;
        EXPECT_EQ(app.import_jobs[0].status, c.row_status) << c.name;
        EXPECT_EQ(app.import_jobs[0].url, c.row_url) << c.name;
        EXPECT_EQ(app.import_done_at.contains("j1"), c.reload) << c.name;
        EXPECT_EQ(app.highlight_new, c.reload) << c.name;
        if (c.reload) {
            EXPECT_DOUBLE_EQ(app.import_done_at["j1"], 20.0);
            ASSERT_TRUE(app.import_jobs[0].sound.has_value());
            EXPECT_EQ(app.import_jobs[0].sound->name, "Thunder");
        }
        f.receive(c.reload ? 2 : 0);
    }

    // A job no longer listed only loses its in-flight mark.
    AppFixture f;
    f.app->import_polls_in_flight = {"gone"};
    handle_api_response(*f.app, reply_of(RequestTag::with_text(RequestKind::ImportStatus, "gone"), 200,
                                         R"({"id": "gone", "url": "", "status": "done", "progress": 100})"));
    EXPECT_TRUE(f.app->import_polls_in_flight.empty());
    EXPECT_TRUE(f.app->import_jobs.empty());
    EXPECT_FALSE(f.app->highlight_new);
}
