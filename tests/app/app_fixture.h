#pragma once
// An App over a temporary library, without a window: requests run on real
// worker threads against a real database, and the test drains the replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app.h"
#include "app/model/dispatcher.h"
#include "core/core_state.h"
#include "core/library_identity.h"
#include "core/paths.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb::test {

struct AppFixture {
    TempDir dir;
    CoreHandle core;
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<App> app;
    std::shared_ptr<InFlightCount> requests;  // kept when a test drops the App

    AppFixture() {
        AppPaths paths = app_paths_for_root(dir.path());
        paths.user_downloads_dir = dir.file("user-downloads");
        // Jobs never reach the network: the yt-dlp they find fails at once,
        // with a failure that is not retried.
        write_script(paths.tools_dir + "/yt-dlp", "#!/bin/sh\necho 'ERROR: no network in tests' >&2\nexit 1\n");
        auto made = create_core_state(paths);
        if (!made) throw std::runtime_error(made.error());
        core = std::move(made).value();
        app = std::make_unique<App>(new_app(core, AppHooks{}, [r = repaints] { r->fetch_add(1); }));
        requests = app->backend.requests;
    }

    // Requests, link imports and conversions run on detached threads. They
    // are waited for, so that none is still at work when the test ends and
    // the process tears down the statics those threads use.
    ~AppFixture() {
        requests->wait_idle(60.0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (jobs_at_work() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    bool jobs_at_work() const {
        {
            std::lock_guard<std::mutex> lock(core->import_jobs_mutex);
            bool at_work = false;
            core->import_jobs.for_each([&](const std::string&, const ImportJob& job) {
                at_work = at_work || (job.status != "done" && job.status != "error");
            });
            if (at_work) return true;
        }
        std::lock_guard<std::mutex> lock(core->converter_mutex);
        return core->converter.running > 0 || !core->converter.queue.empty();
    }

    // The library as the window's lists say it was read from, which a
    // change of a sound of theirs names.
    ui::LibraryRead library() {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        auto identity = library_identity(core->db);
        if (!identity) throw std::runtime_error(identity.error());
        return ui::LibraryRead{*identity};
    }

    // The tag of a change by id of a sound of library(), as the window
    // sends it.
    RequestTag change_of(RequestKind kind, std::int64_t id) {
        RequestTag tag = RequestTag::for_sound(kind, id);
        tag.library = library();
        return tag;
    }

    // Inserts one sounds row and gives its id.
    std::int64_t add_sound(const std::string& name, const std::string& category = "Foley", bool favorite = false) {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        auto stmt = core->db.prepare(
            "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, is_favorite) "
            "VALUES (?, ?, ?, ?, '[]', 1.5, 1000, ?)");
        if (!stmt) throw std::runtime_error(stmt.error());
        std::string file = name + ".mp3";
        auto bound = stmt->bind_all({name, file, core->paths.library_dir + "/" + file, category,
                                     std::int64_t{favorite ? 1 : 0}});
        if (!bound) throw std::runtime_error(bound.error());
        if (auto ran = stmt->run(); !ran) throw std::runtime_error(ran.error());
        return core->db.last_insert_rowid();
    }

    // Waits for `count` replies (10 s at most each) and gives them in arrival
    // order without applying them.
    std::vector<ApiReply> receive(std::size_t count) {
        std::vector<ApiReply> out;
        while (out.size() < count) {
            auto reply = app->backend.reply_rx.recv_for(std::chrono::seconds(10));
            if (!reply) {
                ADD_FAILURE() << "timed out waiting for reply " << out.size() + 1 << " of " << count;
                break;
            }
            out.push_back(std::move(*reply));
        }
        return out;
    }

    // Waits for `count` replies and applies each as it arrives; gives their kinds.
    // Replies may send further requests, whose replies count too.
    std::vector<RequestKind> apply(std::size_t count) {
        std::vector<RequestKind> kinds;
        while (kinds.size() < count) {
            auto got = receive(1);
            if (got.empty()) break;
            kinds.push_back(got[0].tag.kind);
            handle_api_response(*app, std::move(got[0]));
        }
        return kinds;
    }

    // Applies every reply, and those of the requests they send, until no
    // request is left running.
    void settle() {
        for (;;) {
            ASSERT_TRUE(requests->wait_idle(60.0)) << "a request never answered";
            std::vector<ApiReply> replies = drain_replies(app->backend);
            if (replies.empty()) return;
            handle_api_responses(*app, std::move(replies));
        }
    }

    // Nothing more arrives within a short wait.
    bool quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
        auto reply = app->backend.reply_rx.recv_for(wait);
        if (reply) ADD_FAILURE() << "unexpected reply " << request_kind_name(reply->tag.kind);
        return !reply;
    }
};

inline ApiReply reply_of(RequestTag tag, std::uint16_t status, const std::string& body_text) {
    auto body = json_parse(body_text);
    EXPECT_TRUE(body.has_value()) << body_text;
    return ApiReply{std::move(tag), ApiResponse{body.value_or(Json()), status}};
}

inline Json sound_json(std::int64_t id, const std::string& name, bool favorite = false) {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["filename"] = name + ".mp3";
    j["filepath"] = "/lib/" + name + ".mp3";
    j["category"] = "Foley";
    j["tags"] = Json::array();
    j["duration"] = 2.0;
    j["is_favorite"] = favorite;
    return j;
}

// The library the lists made below say they were read from.
inline const ui::LibraryRead kListedLibrary{"listed-library"};

inline ApiReply sound_list_reply(std::uint64_t generation, const std::vector<std::int64_t>& ids,
                                 std::uint16_t status = 200) {
    Json sounds = Json::array();
    for (auto id : ids) sounds.push_back(sound_json(id, "s" + std::to_string(id)));
    Json body = Json::object();
    body["sounds"] = sounds;
    body["total"] = ids.size();
    body[kLibraryField] = *kListedLibrary.identity;
    return ApiReply{RequestTag::sound_list(generation), ApiResponse{body, status}};
}

// The tag of a change by id of a sound those lists gave, as the window
// sends it.
inline RequestTag change_of_listed(RequestKind kind, std::int64_t id) {
    RequestTag tag = RequestTag::for_sound(kind, id);
    tag.library = kListedLibrary;
    return tag;
}

}  // namespace nb::test
