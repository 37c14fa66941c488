// Replies of imports and of the Settings screen's library actions: the status
// texts with their plurals, the link import rows and the status polling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/model/confirm_dialog.h"
#include "app/model/dispatcher.h"
#include "app/model/file_import.h"
#include "app/model/library_actions.h"
#include "app/model/library_requests.h"
#include "app_fixture.h"
#include "support/library_files.h"

using namespace nb;
using nb::test::AppFixture;
using nb::test::reply_of;

namespace {

// Builds the JSON body of a file import reply from (status, category) pairs, in that order. The
// files are numbered from 1, so the first pair becomes f1.mp3 with the display name F1. The
// Settings tests and the library page tests both use it, so a change to the fields here reaches
// both tables.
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

// One reply and what the Settings page must show for it. The requests field also decides other
// checks in the loop: 2 or more means the reply reloaded the library, so the generation must
// change and new sounds must be highlighted, while 0 means nothing may be sent at all.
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

// Returns a copy, so the rows a test has taken stay as they were when later replies change
// app.import_jobs.
std::vector<ui::ImportJob> rows(const App& app) { return app.import_jobs; }

}  // namespace

// Each row is a hand-made reply given to a new app, so no state carries over from one row to the
// next. The texts are compared whole, which pins the singular and plural forms, the separators and
// the fallback text used when a failed reply has no error message.
TEST(ImportReplies, SettingsStatusTexts) {
    // The reply says 3 groups, but the text gives examples from the first two alone, so the third
    // group's name must not appear. In the second group the name 5 is not a string and is dropped,
    // while the count of 4 is still shown as sent: "4 similar: Hit, Hit B".
    const std::string dup3 = R"({"totalGroups": 3, "duplicates": [
        {"count": 2, "sounds": [{"name": "Door"}, {"name": "Door 2"}]},
        {"count": 4, "sounds": [{"name": "Hit"}, {"name": 5}, {"name": "Hit B"}]},
        {"count": 9, "sounds": [{"name": "never shown"}]}]})";
    // In "three need a category" there are six results: three imported, two skipped and one error.
    // The error is also Uncategorized, yet the text says 3 need a category, because that count
    // covers imported files alone. With nothing imported the notice is Info and no reload is sent,
    // as in "one skipped". A count that is not a whole number, such as 2.5, reads as 0.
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
        {"some sounds could not be normalised", RequestKind::NormalizeSounds, 200,
         R"({"success": false, "normalized": 1, "failed": [{"id": 2, "name": "one.wav", "error": "No space left on device"}]})",
         NoticeKind::Error, "Normalized 1 sound. 1 could not be normalized: one.wav: No space left on device", 0},
        {"many could not be normalised", RequestKind::NormalizeSounds, 200,
         R"({"success": false, "normalized": 0, "failed": [{"name": "a", "error": "x"}, {"name": "b", "error": "y"},
             {"name": "c", "error": "z"}, {"name": "d", "error": "w"}, {"name": "e", "error": "v"}]})",
         NoticeKind::Error, "Normalized 0 sounds. 5 could not be normalized: a: x \u00b7 b: y \u00b7 c: z \u00b7 and 2 more", 0},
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
        {"exported with a sound left out", RequestKind::ExportLibrary, 200,
         R"({"savedTo": "/d/lib.zip", "leftOut": [{"id": 4, "name": "Door"}]})", NoticeKind::Warning,
         "Library exported to /d/lib.zip. 1 sound left out, its file gone: Door", 0},
        {"exported with sounds left out", RequestKind::ExportLibrary, 200,
         R"({"savedTo": "/d/lib.zip", "leftOut": [{"name": "a"}, {"name": "b"}, {"name": "c"}, {"name": "d"}]})",
         NoticeKind::Warning,
         "Library exported to /d/lib.zip. 4 sounds left out, their files gone: a \u00b7 b \u00b7 c \u00b7 and 1 more", 0},
        {"export failed", RequestKind::ExportLibrary, 500, "{}", NoticeKind::Error, "Export failed", 0},
        {"archive imported", RequestKind::ImportLibraryArchive, 200, R"({"imported": 12})", NoticeKind::Success,
         "Imported 12 sounds.", 3},
        {"archive imported with failures", RequestKind::ImportLibraryArchive, 200,
         R"({"imported": 1, "failed": 2, "errors": [{"name": "b.mp3", "error": "No space left on device"}]})",
         NoticeKind::Warning, "Imported 1 sound. 2 files could not be imported (b.mp3: No space left on device).", 3},
        {"archive import failed", RequestKind::ImportLibraryArchive, 500, R"({"error": "Not a library archive"})",
         NoticeKind::Error, "Not a library archive", 0},
    };
    // The ASSERT in the body leaves the whole test on failure, so later rows do not run then. The
    // row's name is printed with each check to tell which one broke.
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        // Collects the paths passed to the reveal hook instead of opening a file manager, so the
        // calls can be counted further down.
        std::vector<std::string> revealed;
        app.hooks.reveal_in_explorer = [&](const std::string& p) { revealed.push_back(p); };
        // All four busy flags start as true, though one action is being answered. That way the
        // checks below catch both a reply that leaves its own flag set and one that clears the
        // flag of another action still running.
        app.normalizing = app.finding_duplicates = app.exporting = app.settings_importing = true;
        // An open dialog is placed here to show which replies close it: the one for
        // NormalizeSounds does, whether it succeeded or failed, and the others must leave it open.
        app.dialog = ConfirmDialog{};
        // Taken before the reply is handled, since a reload changes app.generation and the later
        // check needs the old value to compare with.
        std::uint64_t generation = app.generation;

        handle_api_response(app, reply_of(RequestTag::of(c.kind), c.status, c.body));
        ASSERT_TRUE(app.settings_status.has_value()) << c.name;
        EXPECT_EQ(app.settings_status->first, c.notice) << c.name;
        EXPECT_EQ(app.settings_status->second, c.text) << c.name;
        // Under the row of the action that produced it.
        const std::map<RequestKind, std::string_view> rows = {
            {RequestKind::ImportFilesFromSettings, kAddMp3Row}, {RequestKind::NormalizeSounds, kNormalizeRow},
            {RequestKind::FindDuplicates, kDuplicatesRow},      {RequestKind::ExportLibrary, kExportRow},
            {RequestKind::ImportLibraryArchive, kArchiveRow}};
        // The lookup uses at(), which throws for a kind the map does not hold. A new row in the
        // table with another request kind therefore needs its entry in this map too.
        EXPECT_EQ(app.settings_page.status_row, std::string(rows.at(c.kind))) << c.name;
        EXPECT_EQ(app.normalizing, c.kind != RequestKind::NormalizeSounds) << c.name;
        EXPECT_EQ(app.finding_duplicates, c.kind != RequestKind::FindDuplicates) << c.name;
        EXPECT_EQ(app.exporting, c.kind != RequestKind::ExportLibrary) << c.name;
        // Two kinds share this one flag: importing files and importing an archive both clear it,
        // and the three other kinds must leave it true.
        EXPECT_EQ(app.settings_importing, c.kind != RequestKind::ImportFilesFromSettings &&
                                              c.kind != RequestKind::ImportLibraryArchive)
            << c.name;
        EXPECT_EQ(app.dialog.has_value(), c.kind != RequestKind::NormalizeSounds) << c.name;
        // The reveal depends on the kind and the 200 status, not on the path: the "exported
        // without a path" row also expects one call. A failed export must not call the hook.
        bool export_ok = c.kind == RequestKind::ExportLibrary && c.status == 200;
        EXPECT_EQ(revealed.size(), export_ok ? 1u : 0u) << c.name;
        // A reload after an import raises the generation and highlights what is new.
        EXPECT_EQ(app.generation != generation, c.requests >= 2) << c.name;
        EXPECT_EQ(app.highlight_new, c.requests >= 2) << c.name;
        // First the expected number of requests is collected, then the channel must stay silent
        // for 50 milliseconds. Both steps are needed: the first finds a missing request, the
        // second finds one too many.
        EXPECT_EQ(f.receive(c.requests).size(), c.requests) << c.name;
        EXPECT_TRUE(f.quiet(std::chrono::milliseconds(50))) << c.name;
    }
}

// An outcome stays with the action that produced it, or goes when another
// action starts; a dialog that only asked and was cancelled changes nothing.
TEST(ImportReplies, AnOutcomeStaysUnderItsRowUntilAnotherActionStarts) {
    AppFixture f;
    App& app = *f.app;
    app.hooks.reveal_in_explorer = [](const std::string&) {};
    // Returns copies of the notice and its row as a pair, so a value taken now can be compared
    // with the state after later steps.
    auto outcome = [&] {
        return std::make_pair(app.settings_status, app.settings_page.status_row);
    };
    // This sends a real export request, but the reply handled next is written by hand with a fixed
    // path. The real replies are left alone until the end of the test.
    start_library_export(app);
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::ExportLibrary), 200, R"({"savedTo": "/d/a.zip"})"));
    const auto exported = outcome();
    ASSERT_TRUE(exported.first);
    EXPECT_EQ(exported.first->second, "Library exported to /d/a.zip.");
    EXPECT_EQ(exported.second, std::string(kExportRow));

    ask_normalize_all(app);
    EXPECT_EQ(outcome(), exported) << "asking moves nothing";
    apply_dialog_decision(app, DialogDecision::Cancel);
    EXPECT_FALSE(app.dialog);
    EXPECT_EQ(outcome(), exported) << "cancelled, the page is as it was";

    // The same dialog as before, now confirmed. The notice must go as soon as the work starts,
    // before any reply has come, so that the export's outcome is not read as the result of
    // normalising.
    ask_normalize_all(app);
    apply_dialog_decision(app, DialogDecision::Confirm);
    EXPECT_FALSE(app.settings_status) << "confirmed, normalising starts and the export's outcome goes";
    EXPECT_FALSE(app.settings_page.status_row);

    // A scan started while normalising runs: each outcome lands under its own row.
    start_duplicate_scan(app);
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::NormalizeSounds), 200, R"({"normalized": 2})"));
    EXPECT_EQ(app.settings_page.status_row, std::string(kNormalizeRow));
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::FindDuplicates), 200, R"({"totalGroups": 0})"));
    EXPECT_EQ(app.settings_page.status_row, std::string(kDuplicatesRow));
    EXPECT_EQ(app.settings_status->second, "No similar sounds were found.");
    // Three real requests were sent on the way: the export, the confirmed normalising and the
    // duplicate scan. They are collected here so that none is still open when the fixture goes
    // away.
    f.receive(3);
}

// The notice names the first few sounds Normalize all left as they were; the
// list under it keeps every one with its reason, until another outcome
// takes the notice's place.
TEST(ImportReplies, EverySoundNormalizeAllLeftIsKeptWithItsReasonForItsList) {
    AppFixture f;
    App& app = *f.app;
    // Six entries fail but five are kept: the one with only an id has no name to show and is
    // dropped, while "e" has a name and no error and stays with an empty reason. The order of the
    // reply is kept.
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::NormalizeSounds), 200,
                                      R"({"success": false, "normalized": 0, "failed": [{"name": "a", "error": "x"},
                                          {"name": "b", "error": "y"}, {"name": "c", "error": "z"}, {"id": 4},
                                          {"name": "d", "error": "w"}, {"name": "e"}]})"));
    const std::vector<LeftSound> all = {{"a", "x"}, {"b", "y"}, {"c", "z"}, {"d", "w"}, {"e", ""}};
    EXPECT_EQ(app.settings_page.left_sounds, all);
    EXPECT_FALSE(app.settings_page.left_sounds_open);

    // Opened by hand, because the first reply leaves the list closed. The next reply must both
    // empty the list and close it, or an open list with nothing in it would stay under the new
    // notice.
    app.settings_page.left_sounds_open = true;
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::NormalizeSounds), 200, R"({"normalized": 3})"));
    EXPECT_TRUE(app.settings_page.left_sounds.empty()) << "a later outcome left every sound levelled";
    EXPECT_FALSE(app.settings_page.left_sounds_open);
}

TEST(ImportReplies, FileImportFromTheLibraryPage) {
    // The two optional fields tell the outcomes apart: a failed import sets a toast and no
    // results, and a successful one sets results and no toast, even when the list is empty. The
    // reload flag is separate, since results can arrive without anything new in the library.
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::optional<std::string> toast;
        std::optional<std::size_t> results;
        bool reload;
    };
    // Unlike on the Settings page, the error text here gets the prefix "Import failed: ". In the
    // "all skipped" row one result is kept for display, but no file was imported, so the list is
    // not reloaded. The body "[]" has no error field and gives the fallback text.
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
        // The toast and the results are stamped with the frame time, not the system clock, so a
        // fixed value here can be checked exactly below.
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
        // A reload sends two requests, for the list and the categories. They are collected here
        // before the fixture of this row is destroyed.
        f.receive(c.reload ? 2 : 0);
    }
}

TEST(ImportReplies, LinkBatchesAreMatchedByTheirOwnReply) {
    AppFixture f;
    App& app = *f.app;
    app.frame_time = 3.25;
    // A batch gets a single placeholder row, whatever its number of links. It shows the first
    // link, and its id is "starting-" plus the frame time without trailing zeros: 3.25 gives
    // "starting-3.25" and 4.0 gives "starting-4". The frame time is moved between the two calls so
    // that the two ids differ.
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
    // The sequence number is what ties a reply to its batch, so replies may come in another order
    // than the requests. It is read from the pending batches here because the hand-made replies
    // below must carry the same numbers.
    std::uint64_t first_seq = app.pending_link_batches[0].seq;
    std::uint64_t second_seq = app.pending_link_batches[1].seq;
    ASSERT_NE(first_seq, second_seq);
    // Compared as a set, so the test does not depend on the order in which the two requests are
    // received.
    std::set<std::uint64_t> sent_seqs{sent[0].tag.seq, sent[1].tag.seq};
    EXPECT_EQ(sent_seqs, (std::set<std::uint64_t>{first_seq, second_seq}));

    // The id of an error row is made from the time of the reply, not of the request: 12.0 gives
    // "error-12" for a batch that was started at 4.0.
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
    // The first batch's placeholder is removed and its three jobs are added at the end, so the
    // older error row moves to the front: error-12, j1, j2, j3. Links are paired with job ids by
    // position, which leaves nothing for j3.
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
    // Both batches are gone by now: a failed reply removes its batch just as a successful one
    // does. Otherwise a batch that was already answered would stay pending.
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
    // The first status is the row's state before the reply, and it matters for the outcome: the
    // same "done" reply reloads the library when the row was converting and does nothing more when
    // the row was done already.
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
    // An empty url in the reply keeps the link the row has, as in "progress", while a filled one
    // replaces it, as in "finished". The 404 row carries a body that would decode to "done", so it
    // shows that the HTTP status is checked before the body is used.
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
        // Two polls are marked as in flight. The reply for j1 must remove its own mark in all the
        // cases, failed ones included, or that job could look as if it were still being polled.
        // The mark of "other" must stay.
        app.import_polls_in_flight = {"j1", "other"};
        app.frame_time = 20.0;

        // The job id travels in the request tag, so the poll can be matched to its row even when
        // the body has no id, as with "Job not found".
        handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::ImportStatus, "j1"), c.status, c.body));
        EXPECT_EQ(app.import_polls_in_flight, (std::unordered_set<std::string>{"other"})) << c.name;
        EXPECT_EQ(app.import_jobs[0].status, c.row_status) << c.name;
        EXPECT_EQ(app.import_jobs[0].url, c.row_url) << c.name;
        EXPECT_EQ(app.import_done_at.contains("j1"), c.reload) << c.name;
        EXPECT_EQ(app.highlight_new, c.reload) << c.name;
        // The one row with a reload is also the one whose reply holds a sound, so the stamp and
        // the sound are checked together here.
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

// ---- Imports started from the interface ----

namespace {

// Puts the results into one string that can be compared at once. Each entry ends with a space, so
// expected values such as "Door.MP3=imported " need it too. An error text follows in parentheses,
// which shows the reason directly in a failed check. No results at all gives "(none)", while an
// empty list gives an empty string.
std::string imported_names(const App& app) {
    std::string out;
    if (!app.import_results) return "(none)";
    for (const auto& r : app.import_results->results) out += r.original_name + "=" + r.status + (r.error ? "(" + *r.error + ")" : "") + " ";
    return out;
}

}  // namespace

TEST(FileImportStart, KeepsMp3FilesAndCountsTheRestInTheNotice) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // made in the temporary folder
        std::string own_drag;            // the file being dragged out, if any
        std::optional<std::string> toast;
        std::string imported;  // the results, in order; "(none)" when nothing was sent
    };
    // Files are judged by their extension, in any case: Door.MP3 and Wind.Mp3 are taken. The file
    // being dragged out of the app is left out silently, so with Own.mp3 and d.txt the notice
    // counts one skipped file, not two.
    const std::vector<Case> cases = {
        {"one wav", {"a.wav"}, "", "1 file skipped \u2014 only .mp3 files are supported", "(none)"},
        {"two wav and an upper-case mp3", {"b.wav", "c.WAV", "Door.MP3"}, "",
         "2 files skipped \u2014 only .mp3 files are supported", "Door.MP3=imported "},
        {"mixed case, in order", {"Wind.Mp3", "Rain.mp3"}, "", std::nullopt, "Wind.Mp3=imported Rain.mp3=imported "},
        {"only the file dragged out", {"Out.mp3"}, "Out.mp3", std::nullopt, "(none)"},
        {"the dragged file is not counted as skipped", {"Own.mp3", "d.txt"}, "Own.mp3",
         "1 file skipped \u2014 only .mp3 files are supported", "(none)"},
        {"nothing", {}, "", std::nullopt, "(none)"},
    };
    // Raised by 50 before each file is written, across all rows: the first file gets 350, the next
    // 400. No two files therefore hold the same tone, which matters because an import reports
    // duplicates as skipped.
    int frequency = 300;
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.frame_time = 5.5;
        std::vector<std::string> paths;
        std::filesystem::create_directories(f.dir.file("in"));
        for (const auto& name : c.files) {
            paths.push_back(f.dir.file("in/" + name));
            // Every file gets MP3 bytes, also a.wav and d.txt. A file is thus refused for its name
            // alone, and not because its content could not be read.
            test::write_file(paths.back(), test::mp3_tone_bytes(frequency += 50, "0.5"));
        }
        if (!c.own_drag.empty()) app.drag_out.dragging = f.dir.file("in/" + c.own_drag);
        start_import_paths(app, paths);
        ASSERT_EQ(app.toast.has_value(), c.toast.has_value()) << c.name;
        if (c.toast) {
            EXPECT_EQ(app.toast->text, *c.toast) << c.name;
            EXPECT_DOUBLE_EQ(app.toast->shown_at, 5.5) << c.name;
        }
        // The text "(none)" in the table stands for no request sent. In that case the importing
        // flag must stay false, and the row ends after checking that nothing went out.
        const bool sent = c.imported != "(none)";
        EXPECT_EQ(app.importing, sent) << c.name;
        if (!sent) {
            EXPECT_TRUE(f.quiet()) << c.name;
            continue;
        }
        // The reply ends the import, keeps the results and reloads the list.
        EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::ImportFiles}) << c.name;
        EXPECT_FALSE(app.importing) << c.name;
        EXPECT_EQ(imported_names(app), c.imported) << c.name;
        // Looks on disk too: the folder named after the result's category in the library must hold
        // something, so a reply that says "imported" without a stored file fails here.
        for (const auto& r : app.import_results->results) {
            const std::string folder = f.core->paths.library_dir + "/" + r.category;
            EXPECT_FALSE(test::folder_names(folder).empty()) << c.name << ": nothing in " << folder;
        }
        f.apply(2);  // the list and the categories
    }
}

TEST(FileImportStart, TheDialogAsksForSeveralMp3FilesAndHandsOnWhatWasChosen) {
    AppFixture f;
    App& app = *f.app;
    app.frame_time = 2.0;
    std::vector<platform::FileDialogSpec> asked;
    using Chosen = Result<std::optional<std::vector<std::string>>>;
    // Cancelled: nothing happens.
    pick_and_import_audio_files(app, [&](const platform::FileDialogSpec& spec) -> Chosen {
        asked.push_back(spec);
        return std::optional<std::vector<std::string>>();
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Add audio files");
    EXPECT_EQ(asked[0].filter_name, "MP3 audio");
    EXPECT_EQ(asked[0].extensions, (std::vector<std::string>{"mp3", "MP3"}));
    EXPECT_TRUE(asked[0].multiple);
    EXPECT_FALSE(app.toast);
    EXPECT_FALSE(app.importing);
    EXPECT_TRUE(f.quiet());
    // A dialog that cannot run says why.
    pick_and_import_audio_files(app, [](const platform::FileDialogSpec&) -> Chosen { return err("no dialog here"); });
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "no dialog here");
    EXPECT_FALSE(app.importing);
    // Chosen files go to the import, the others are reported.
    const std::string mp3 = f.dir.file("Knock.mp3");
    test::write_file(mp3, test::mp3_tone_bytes(700, "0.5"));
    // Knock.mp3 exists, but x.ogg is just a name: it is skipped by its extension and needs no
    // file. The notice and the import both come from this one call, so a refused file does not
    // hold back the others.
    pick_and_import_audio_files(
        app, [&](const platform::FileDialogSpec&) -> Chosen { return std::optional(std::vector<std::string>{mp3, "x.ogg"}); });
    EXPECT_EQ(app.toast->text, "1 file skipped \u2014 only .mp3 files are supported");
    EXPECT_TRUE(app.importing);
    EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::ImportFiles});
    EXPECT_EQ(imported_names(app), "Knock.mp3=imported ");
    f.apply(2);
}

TEST(LinkImportStart, OneLinkPerTrimmedLineWithTheChosenBrowser) {
    AppFixture f;
    App& app = *f.app;
    app.settings.download_browser = "firefox";
    app.frame_time = 9.0;
    // Nothing but white space leaves no link after trimming, so neither a row nor a batch is made
    // and no request is sent.
    import_links(app, " \n\t  \r\n");
    EXPECT_TRUE(app.import_jobs.empty());
    EXPECT_TRUE(app.pending_link_batches.empty());
    EXPECT_TRUE(f.quiet());

    // Lines may end in \r\n and have spaces or tabs around them, and empty lines are dropped. The
    // five line breaks' worth of text leaves two links, in the order they were typed.
    import_links(app, "\n  https://youtu.be/a \r\n\n\thttps://youtu.be/b\n");
    ASSERT_EQ(app.import_jobs.size(), 1u);
    EXPECT_EQ(app.import_jobs[0].id, "starting-9");
    EXPECT_EQ(app.import_jobs[0].url, "https://youtu.be/a");
    EXPECT_EQ(app.import_jobs[0].status, "pending");
    ASSERT_EQ(app.pending_link_batches.size(), 1u);
    EXPECT_EQ(app.pending_link_batches[0].links, (std::vector<std::string>{"https://youtu.be/a", "https://youtu.be/b"}));
    // The core starts one job per link; the rows follow the reply.
    EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::ImportLinks});
    ASSERT_EQ(app.import_jobs.size(), 2u);
    EXPECT_EQ(app.import_jobs[0].url, "https://youtu.be/a");
    EXPECT_EQ(app.import_jobs[1].url, "https://youtu.be/b");
    // A result other than 0 from rfind with position 0 means the id does not begin with
    // "starting-": the placeholder is gone and the row carries an id from the core.
    EXPECT_NE(app.import_jobs[0].id.rfind("starting-", 0), 0u);
}

TEST(DroppedFiles, GoToTheImportOrTheConversionAndFollowTheHover) {
    // One call of route_dropped_files: the state before it, the lists it gets, and the three flags
    // expected after it. A hover can come from the hovered list or from the window system, and
    // listed_before says which, because an empty list ends the first kind alone.
    struct Case {
        const char* name;
        ViewKind view;
        std::vector<std::string> dropped;
        std::vector<std::string> hovered;
        bool hovering_before;
        bool listed_before;  // the hover came from the hovered list
        bool own_in_flight;  // the drop source holds "own.mp3"
        bool hovering;       // afterwards
        bool importing;
        bool converting;
    };
    // Compare the two rows that hover own.mp3 and b.mp3: with the drag-out in flight there is no
    // overlay, without it the foreign file b.mp3 is enough to show one. On Settings a hover is
    // cleared and a drop is ignored. A drop that starts an import or a conversion also ends the
    // hover.
    const std::vector<Case> cases = {
        {"hover on a library page", ViewKind::All, {}, {"a.mp3"}, false, false, false, true, false, false},
        {"hover on the converter", ViewKind::Converter, {}, {"a.mov"}, false, false, false, true, false, false},
        {"hover on settings", ViewKind::Settings, {}, {"a.mp3"}, true, true, false, false, false, false},
        {"drop on settings is ignored", ViewKind::Settings, {"a.mp3"}, {}, false, false, false, false, false, false},
        {"the listed hover ends", ViewKind::All, {}, {}, true, true, false, false, false, false},
        {"a hover reported by the window system stays", ViewKind::Favorites, {}, {}, true, false, false, true, false,
         false},
        {"a drag-out in flight shows no overlay", ViewKind::All, {}, {"own.mp3", "b.mp3"}, false, false, true, false,
         false, false},
        {"only the own file hovers", ViewKind::All, {}, {"own.mp3"}, false, false, false, false, false, false},
        {"one foreign file is enough", ViewKind::All, {}, {"own.mp3", "b.mp3"}, false, false, false, true, false,
         false},
        {"drop on a library page imports", ViewKind::Recent, {"a.mp3"}, {"a.mp3"}, true, true, false, false, true,
         false},
        {"drop on the converter converts", ViewKind::Converter, {"a.wav"}, {}, true, false, false, false, false, true},
        {"the own file dropped back converts nothing", ViewKind::Converter, {"own.mp3"}, {}, false, false, false, false,
         false, false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.view = View::of(c.view);
        app.files_hovering = c.hovering_before;
        app.files_hovering_listed = c.listed_before;
        const std::string own = f.dir.file("own.mp3");
        test::write_file(own, test::mp3_tone_bytes(500, "0.5"));
        // The dragged path is set in all rows, and the shared path only when the drag is in
        // flight. A row can thus show that the app's own file is still recognised by its path
        // after the drop source has let go of it.
        app.drag_out.dragging = own;
        if (c.own_in_flight) app.drag_out.shared->path = own;
        // Turns names into full paths and makes the files that are missing. The check for an
        // existing file keeps own.mp3 as written above, and lets a name stand in both the dropped
        // and the hovered list.
        auto in_dir = [&](const std::vector<std::string>& names) {
            std::vector<std::string> out;
            for (const auto& n : names) {
                out.push_back(f.dir.file(n));
                if (!std::filesystem::exists(out.back())) test::write_file(out.back(), test::mp3_tone_bytes(600, "0.5"));
            }
            return out;
        };
        route_dropped_files(app, in_dir(c.dropped), in_dir(c.hovered));
        EXPECT_EQ(app.files_hovering, c.hovering) << c.name;
        EXPECT_EQ(app.importing, c.importing) << c.name;
        EXPECT_EQ(app.converter.converting, c.converting) << c.name;
        // Rows that start nothing must also send nothing. The two lines after this one wait for
        // the single reply that the import or the conversion brings.
        if (!c.importing && !c.converting) EXPECT_TRUE(f.quiet()) << c.name;
        if (c.importing) EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::ImportFiles}) << c.name;
        if (c.converting) EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::StartConvert}) << c.name;
    }
}

TEST(ImportRows, StagesTitlesAndSubtitles) {
    struct Case {
        const char* status;
        const char* text;
        int index;
    };
    // The index counts the working stages from 0 to 4, and -1 marks a status outside that
    // sequence: queued, finished, failed or unknown. The match is exact, so "Done" is not "done"
    // and is shown as it came, like "paused".
    const std::vector<Case> stages = {
        {"pending", "Queued", -1},         {"fetching_metadata", "Reading source", 0},
        {"categorizing", "Categorizing", 1}, {"downloading", "Downloading", 2},
        {"converting", "Converting audio", 3}, {"generating_waveform", "Analyzing waveform", 4},
        {"done", "Added to library", -1}, {"error", "Failed", -1},
        {"Done", "Done", -1},              {"paused", "paused", -1},
    };
    for (const auto& c : stages) {
        const ImportStage s = import_stage(c.status);
        EXPECT_EQ(s.text, c.text) << c.status;
        EXPECT_EQ(s.index, c.index) << c.status;
    }
    // One job is filled step by step to show which title wins: the fixed text first, then the link
    // once there is one, then the sound's name, which goes before the link.
    ui::ImportJob job;
    job.status = "downloading";
    EXPECT_EQ(import_row_title(job), "YouTube link");
    EXPECT_EQ(import_row_subtitle(job), "Downloading");
    job.url = "https://youtu.be/x";
    EXPECT_EQ(import_row_title(job), "https://youtu.be/x");
    job.sound = ui::Sound{};
    job.sound->name = "Thunder Crack";
    EXPECT_EQ(import_row_title(job), "Thunder Crack");
    job.status = "error";
    job.error = "Sign in to confirm\n\nyt-dlp exited with code 1";
    // The explanation stands alone in the row; the tool's words after the
    // empty line are for the hover text.
    EXPECT_EQ(import_row_subtitle(job), "Sign in to confirm");
    job.error = "Could not reach the site. Check your internet connection and try again.\n\n"
                "yt-dlp exited with code 1: ERROR: [youtube] x: Failed to resolve 'www.youtube.com'\n";
    EXPECT_EQ(import_row_subtitle(job), "Could not reach the site. Check your internet connection and try again.");
    // A text with no explanation is shown on one line.
    job.error = "yt-dlp exited with code 1: ERROR: first\nsecond";
    EXPECT_EQ(import_row_subtitle(job), "yt-dlp exited with code 1: ERROR: first second");
    EXPECT_EQ(skipped_files_text(1), "1 file skipped \u2014 only .mp3 files are supported");
    EXPECT_EQ(skipped_files_text(3), "3 files skipped \u2014 only .mp3 files are supported");
}

// A sound whose file ffmpeg cannot read, left as it was by Normalize all, is
// told under the outcome with its file's name once and the reason in words.
TEST(ImportReplies, ASoundWhoseFileCannotBeReadIsNamedOnceInNormalizeAllsOutcome) {
    AppFixture f;
    App& app = *f.app;
    f.add_sound("Broken Hum");
    // Replaces the sound's file with text that begins like an ID3 tag but holds no audio. The
    // sound stays in the library, so Normalize all tries it and fails on the file.
    nb::test::put(f.core->paths.library_dir + "/Broken Hum.mp3", "ID3-no-audio-at-all");
    ask_normalize_all(app);
    apply_dialog_decision(app, DialogDecision::Confirm);
    std::vector<RequestKind> kinds;
    // Other replies may arrive before the one for normalising, so they are applied one at a time
    // until that kind is seen. The limit of 10 ends the loop when it does not come, and the ASSERT
    // below then reports the missing notice.
    for (int i = 0; i < 10 && std::find(kinds.begin(), kinds.end(), RequestKind::NormalizeSounds) == kinds.end(); ++i) {
        for (RequestKind kind : f.apply(1)) kinds.push_back(kind);
    }
    ASSERT_TRUE(app.settings_status);
    const std::string& told = app.settings_status->second;
    // Counts how often the file name occurs. Each search goes on one character after the last hit,
    // so the loop moves forward and ends at npos.
    auto times_named = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("Broken Hum.mp3"); at != std::string::npos; at = text.find("Broken Hum.mp3", at + 1)) ++n;
        return n;
    };
    // With position 0, rfind returns 0 only when the text begins with the given words. The rest is
    // left open because the reason after the name comes from the failed tool run.
    EXPECT_EQ(told.rfind("Normalized 0 sounds. 1 could not be normalized: Broken Hum.mp3: ", 0), 0u) << told;
    EXPECT_EQ(times_named(told), 1u) << told;
    ASSERT_EQ(app.settings_page.left_sounds.size(), 1u);
    const LeftSound& left = app.settings_page.left_sounds[0];
    EXPECT_EQ(left.name, "Broken Hum.mp3");
    // The notice puts the name in front of the reason, so a reason that held the name as well
    // would show it twice. The reason must not show a /dev/fd/ path either, which would tell the
    // user nothing about which file is meant.
    EXPECT_EQ(times_named(left.reason), 0u) << left.reason;
    EXPECT_EQ(left.reason.find("/dev/fd/"), std::string::npos) << left.reason;
    EXPECT_NE(left.reason.find("; the sound was left as it was"), std::string::npos) << left.reason;
}
