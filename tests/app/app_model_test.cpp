// The App's start state, its start requests against a real library, the
// automation read from the environment, the settings save and the exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/model/app.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app_fixture.h"
#include "core/library_files.h"
#include "core/settings_store.h"
#include "support/library_fixture.h"
#include "support/time_scale.h"

using namespace nb;
using nb::test::AppFixture;

TEST(AppModel, StartStateBeforeAnyReply) {
    AppFixture f;
    const App& app = *f.app;
    EXPECT_EQ(app.view, View::of(ViewKind::All));
    EXPECT_EQ(app.sort, "date_desc");
    EXPECT_EQ(app.duration_filter, "all");
    EXPECT_TRUE(app.search.empty());
    EXPECT_TRUE(app.category.empty());
    EXPECT_TRUE(app.sounds_loading);
    EXPECT_EQ(app.generation, 0u);
    EXPECT_EQ(app.settings, default_app_settings());
    EXPECT_FALSE(app.settings_loaded);
    EXPECT_EQ(app.applied_font, "sf-pro");
    EXPECT_FLOAT_EQ(app.volume, 0.8f);
    EXPECT_FLOAT_EQ(app.player.volume, 1.0f);
    EXPECT_TRUE(app.categories_expanded);
    EXPECT_TRUE(app.collections_expanded);
    EXPECT_EQ(app.grid_columns, 1u);
    EXPECT_FALSE(app.content_rect.has_area());
    EXPECT_TRUE(app.fx.particles.empty());
    EXPECT_EQ(app.fx.rng, 0u);
    EXPECT_EQ(app.converter.link_format, "mp3");
    EXPECT_EQ(app.converter.bitrate, "192");
    EXPECT_EQ(app.converter.video_quality, "1080");
    EXPECT_EQ(app.converter.converter_tab, "links");
    EXPECT_EQ(app.converter.file_format, "wav");
    EXPECT_FALSE(app.drag_out.ended->load());
    EXPECT_FALSE(app.drag_out.shared->path.has_value());
    EXPECT_FALSE(app.settings_status.has_value());
}

TEST(AppModel, StartRequestsFillTheModelFromTheLibrary) {
    AppFixture f;
    f.add_sound("Door", "Foley");
    f.add_sound("Rain", "Ambience");
    nb::test::write_file(f.core->paths.settings_path, R"({"accentColor": "#FF0000", "sidebarWidth": "wide"})");

    send_start_requests(*f.app);
    EXPECT_EQ(f.app->generation, 1u);
    auto kinds = f.apply(4);
    EXPECT_EQ(kinds.size(), 4u);

    const App& app = *f.app;
    EXPECT_FALSE(app.sounds_loading);
    EXPECT_EQ(app.sounds.size(), 2u);
    EXPECT_EQ(app.total, 2);
    EXPECT_EQ(app.play_queue.size(), 2u);
    auto foley = std::find_if(app.categories.begin(), app.categories.end(),
                              [](const ui::CategoryInfo& c) { return c.name == "Foley"; });
    ASSERT_NE(foley, app.categories.end());
    EXPECT_EQ(foley->count, 1);
    EXPECT_EQ(app.library_total, 2);
    EXPECT_TRUE(app.collections.empty());
    EXPECT_TRUE(app.settings_loaded);
    EXPECT_EQ(app.settings.accent_color, "#FF0000");
    // A stored value of the wrong kind keeps its default.
    EXPECT_FLOAT_EQ(app.settings.sidebar_width, default_app_settings().sidebar_width);
    // Each worker asks for a repaint right after it has sent its reply.
    for (int i = 0; i < 500 && f.repaints->load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(f.repaints->load(), 4);
}

TEST(AppModel, PathsOutsideTheApiAnswerNotFound) {
    AppFixture f;
    for (const char* path : {"/API/sounds", "/apis/sounds", "", "/"}) {
        send_api_request(f.app->backend, RequestTag::of(RequestKind::CountPlay), "GET", path, {}, Json());
        auto replies = f.receive(1);
        ASSERT_EQ(replies.size(), 1u) << path;
        EXPECT_EQ(replies[0].response.status, 404) << path;
        EXPECT_EQ(reply_error_text(replies[0], ""), "Not found") << path;
    }
}

TEST(AppModel, LaterQueryPairWins) {
    AppFixture f;
    f.add_sound("Alpha");
    f.add_sound("Beta");
    // With "name_desc" last, Beta comes first.
    send_api_request(f.app->backend, RequestTag::sound_list(0), "GET", "/api/sounds",
                     {{"sort", "name_asc"}, {"sort", "name_desc"}}, Json());
    auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].decoded.sounds.has_value());
    ASSERT_FALSE(replies[0].decoded.sounds->empty());
    EXPECT_EQ(replies[0].decoded.sounds->front().name, "Beta");
}

TEST(AppModel, ReplyAfterTheInterfaceIsGoneIsDroppedQuietly) {
    AppFixture f;
    auto repaints = f.repaints;
    send_api_request(f.app->backend, RequestTag::of(RequestKind::CategoryList), "GET", "/api/categories", {}, Json());
    f.app.reset();  // the window closed: the receiving end is gone
    for (int i = 0; i < 200 && repaints->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(repaints->load(), 1);  // the worker still finished and asked for its repaint
}

TEST(AppModel, AutomationFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> script;
        std::optional<std::string> start;
        bool has_script;
        std::vector<std::string> steps;
        std::uint32_t wait;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, "7", false, {}, 0},
        {"separators only", " ; ;  ", "7", true, {}, 7},
        {"trim and drop empty", "  click 1 2 ; shot a.png;", std::nullopt, true, {"click 1 2", "shot a.png"}, 40},
        {"plus sign", "wait", "+7", true, {"wait"}, 7},
        {"leading zeros", "wait", "007", true, {"wait"}, 7},
        {"empty start", "wait", "", true, {"wait"}, 40},
        {"minus", "wait", "-1", true, {"wait"}, 40},
        {"space after", "wait", "7 ", true, {"wait"}, 40},
        {"space before", "wait", " 7", true, {"wait"}, 40},
        {"too big", "wait", "4294967296", true, {"wait"}, 40},
        {"largest", "wait", "4294967295", true, {"wait"}, 4294967295u},
        {"not UTF-8", std::string("wait\xff"), "7", false, {}, 0},
    };
    for (const auto& c : cases) {
        nb::test::EnvGuard script("NB_SCRIPT", c.script);
        nb::test::EnvGuard start("NB_SCRIPT_START", c.start);
        nb::test::EnvGuard shot("NB_SCREENSHOT", std::string());
        nb::test::EnvGuard scene("NB_SCENE", std::nullopt);
        AppFixture f;
        read_automation_env(*f.app);
        ASSERT_EQ(f.app->script.has_value(), c.has_script) << c.name;
        if (c.has_script) {
            EXPECT_EQ(f.app->script->steps, c.steps) << c.name;
            EXPECT_EQ(f.app->script->wait_frames, c.wait) << c.name;
        }
        // An empty NB_SCREENSHOT still asks for a screenshot, to an empty path.
        ASSERT_TRUE(f.app->screenshot.has_value()) << c.name;
        EXPECT_EQ(f.app->screenshot->path, "");
        EXPECT_EQ(f.app->scene_preset, "");
    }
}

TEST(AppModel, SettingsSaveWaitsForQuietThenSendsOnce) {
    AppFixture f;
    App& app = *f.app;
    app.frame_time = 10.0;
    app.settings.accent_color = "#123456";
    mark_settings_changed(app);

    app.frame_time = 10.29;
    EXPECT_TRUE(save_settings_if_due(app));  // still waiting
    EXPECT_TRUE(f.quiet(std::chrono::milliseconds(50)));

    app.frame_time = 10.3;
    EXPECT_FALSE(save_settings_if_due(app));
    auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].tag.kind, RequestKind::SaveSettings);
    EXPECT_EQ(read_settings(f.core->paths.settings_path)["accentColor"], "#123456");
    EXPECT_FALSE(save_settings_if_due(app));
}

TEST(AppModel, ChangeJustBeforeCloseIsOnDiskAfterFlush) {
    struct Case {
        const char* name;
        bool save_already_sent;  // the delayed save went out just before the close
    };
    for (const Case& c : {Case{"pending change", false}, Case{"save still running", true}}) {
        AppFixture f;
        App& app = *f.app;
        app.settings.waveform_color = "#ABCDEF";
        mark_settings_changed(app);
        if (c.save_already_sent) {
            app.frame_time += 1.0;
            save_settings_if_due(app);
            app.settings.font_family = "inter";
            mark_settings_changed(app);
        }
        Status flushed = flush_settings_on_exit(app);
        ASSERT_TRUE(flushed.ok()) << c.name << ": " << flushed.error();
        Json stored = read_settings(f.core->paths.settings_path);
        EXPECT_EQ(stored["waveformColor"], "#ABCDEF") << c.name;
        if (c.save_already_sent) EXPECT_EQ(stored["fontFamily"], "inter") << c.name;
        EXPECT_FALSE(app.settings_dirty) << c.name;
    }
}

TEST(AppModel, FlushWithNothingChangedWritesNothing) {
    AppFixture f;
    ASSERT_TRUE(flush_settings_on_exit(*f.app).ok());
    EXPECT_FALSE(std::filesystem::exists(f.core->paths.settings_path));
}

TEST(AppModelDeathTest, ExitWhileWorkersRunDoesNotCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nb::test::TempDir dir;  // made and removed by the parent
    EXPECT_EXIT(
        {
            // Static destructors run on the same road as this handler: if it
            // runs, the exit tore down statics under the running workers.
            std::atexit([] { std::_Exit(7); });
            auto core = create_core_state(app_paths_for_root(dir.path()));
            if (!core) std::_Exit(3);
            App app = new_app(*core, AppHooks{}, [] {});
            for (int i = 0; i < 60; ++i) {
                reload_sounds(app);
                send_api_request(app.backend, RequestTag::of(RequestKind::CategoryList), "GET", "/api/categories",
                                 {}, Json());
                send_api_request(app.backend, RequestTag::of(RequestKind::LoadSettings), "GET", "/api/settings", {},
                                 Json());
            }
            end_process(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A library of one sound, "Door", whose index of durations is damaged: it
// is still read, but nothing may be written into it.
static void make_damaged_library(const AppPaths& paths) {
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        ASSERT_TRUE((*core)->db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES "
                                     "('Door', 'd.mp3', '/x/d.mp3', 'Foley')"));
    }
    nb::test::damage_index_page(paths.db_path, "idx_sounds_duration");
}

TEST(AppModel, ADamagedLibraryIsToldOnceAfterTheFirstList) {
    nb::test::TempDir dir;
    const AppPaths paths = app_paths_for_root(dir.path());
    ASSERT_NO_FATAL_FAILURE(make_damaged_library(paths));
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    App app = new_app(*core, AppHooks{}, [] {});
    send_start_requests(app);
    // The check's verdict comes after the first list, with the other start
    // replies and reports in any order: frames go on until it is shown.
    const auto deadline = std::chrono::steady_clock::now() + nb::test::scaled(std::chrono::seconds(30));
    for (;;) {
        drain_backend_responses(app);
        take_library_notice(app);
        if ((app.library_notice && !app.sounds.empty()) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(app.library_notice);
    EXPECT_EQ(app.library_notice->first, NoticeKind::Error);
    EXPECT_EQ(app.library_notice->second.rfind("The library file " + paths.db_path + " is damaged (", 0), 0u)
        << app.library_notice->second;
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "The library file is damaged: changes are not saved");
    EXPECT_EQ(app.sounds.size(), 1u) << "the library is still read";
    // Dismissed, it stays away.
    app.library_notice.reset();
    take_library_notice(app);
    EXPECT_FALSE(app.library_notice);
    app.backend.requests->wait_idle(60.0);
}

// A favourite asked for on a library that cannot be written is refused,
// and the toast says why: the heart alone would just stay as it was.
TEST(AppModel, ARefusedFavouriteSaysWhy) {
    nb::test::TempDir dir;
    const AppPaths paths = app_paths_for_root(dir.path());
    ASSERT_NO_FATAL_FAILURE(make_damaged_library(paths));
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    App app = new_app(*core, AppHooks{}, [] {});
    reload_sounds(app);
    auto list = app.backend.reply_rx.recv_for(nb::test::scaled(std::chrono::seconds(30)));
    ASSERT_TRUE(list);
    handle_api_response(app, std::move(*list));
    ASSERT_EQ(app.sounds.size(), 1u);
    toggle_favorite(app, app.sounds[0]);
    auto reply = app.backend.reply_rx.recv_for(nb::test::scaled(std::chrono::seconds(30)));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->tag.kind, RequestKind::SaveSound);
    EXPECT_EQ(reply->response.status, 409);
    handle_api_response(app, std::move(*reply));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "The library file is damaged, so the change was not saved.");
    app.backend.requests->wait_idle(60.0);
}

// A library folder moved while the program was closed: the first list
// still shows where the rows said, the look that follows brings them to the
// new folder and the list is asked again; the sound whose file is nowhere is
// told once, by its name, as a notice for the library page.
TEST(AppModel, AMovedLibraryIsListedFromItsNewFolderAndAMissingFileIsToldOnce) {
    nb::test::TempDir dir;
    const AppPaths old_paths = app_paths_for_root(dir.file("Nimbrel"));
    const std::string door = old_paths.library_dir + "/Foley/door.wav";
    const std::string gone = old_paths.library_dir + "/Foley/gone.wav";
    {
        auto core = create_core_state(old_paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        auto insert = (*core)->db.prepare(
            "INSERT INTO sounds (name, filename, filepath, category, tags) VALUES (?, ?, ?, 'Foley', '[]')");
        ASSERT_TRUE(insert) << insert.error();
        for (const std::string& path : {door, gone}) {
            insert->reset();
            ASSERT_TRUE(insert->bind_all({std::filesystem::path(path).stem().string(),
                                          std::filesystem::path(path).filename().string(), path}));
            ASSERT_TRUE(insert->run());
        }
    }
    std::filesystem::create_directories(std::filesystem::path(door).parent_path());
    nb::test::write_file(door, "RIFF");
    std::filesystem::rename(dir.file("Nimbrel"), dir.file("moved"));
    const AppPaths paths = app_paths_for_root(dir.file("moved"));

    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    App app = new_app(*core, AppHooks{}, [] {});
    // Frames go on until what a step waits for has come, as the window's
    // would: the start replies, the look's report and the checks of the
    // library file come in any order.
    auto frames_until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + nb::test::scaled(std::chrono::seconds(30));
        for (;;) {
            drain_backend_responses(app);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto listed_path = [&](const std::string& name) {
        for (const ui::Sound& s : app.sounds)
            if (s.name == name) return s.filepath;
        return std::string("(not listed)");
    };
    send_start_requests(app);
    ASSERT_TRUE(frames_until([&] { return app.sounds.size() == 2; }));
    EXPECT_EQ(listed_path("door"), door) << "the first list as the rows were";
    const std::uint64_t first_generation = app.generation;

    ASSERT_TRUE(frames_until([&] {
        take_library_files_report(app);
        return app.library_files_notice.has_value();
    }));
    EXPECT_EQ(app.library_files_notice->first, NoticeKind::Warning);
    EXPECT_EQ(app.library_files_notice->second, "1 sound has no file: gone. It is listed but cannot be played.");
    EXPECT_GT(app.generation, first_generation) << "the list is asked again";
    EXPECT_TRUE(frames_until([&] { return listed_path("door") == paths.library_dir + "/Foley/door.wav"; }))
        << listed_path("door");
    // The sound without a file is in the new folder too: nothing of the old one is used.
    EXPECT_TRUE(frames_until([&] { return listed_path("gone") == paths.library_dir + "/Foley/gone.wav"; }))
        << listed_path("gone");
    take_library_notice(app);
    EXPECT_FALSE(app.library_notice) << "the library file itself is fine";

    // Dismissed, it stays away.
    app.library_files_notice.reset();
    take_library_files_report(app);
    EXPECT_FALSE(app.library_files_notice);

    // What a change tells after the start (one that puts right what a
    // program that died left) is shown then, with the report, once.
    const std::string later = "The sound's earlier file is kept beside it.";
    tell_at_start(**core, later);
    take_library_files_report(app);
    ASSERT_TRUE(app.library_files_notice) << "a word told after the start was not shown";
    EXPECT_NE(app.library_files_notice->second.find(later), std::string::npos) << app.library_files_notice->second;
    app.library_files_notice.reset();
    take_library_files_report(app);
    EXPECT_FALSE(app.library_files_notice);
    app.backend.requests->wait_idle(60.0);
}

TEST(AppModel, DrainAppliesEveryWaitingReplyInOneGo) {
    AppFixture f;
    f.add_sound("Door");
    send_start_requests(*f.app);
    // Wait until all four workers have delivered, as a frame would find them.
    for (int i = 0; i < 1000 && f.repaints->load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(f.repaints->load(), 4);
    drain_backend_responses(*f.app);
    EXPECT_TRUE(f.app->settings_loaded);
    EXPECT_EQ(f.app->sounds.size(), 1u);
    EXPECT_FALSE(f.app->sounds_loading);
    EXPECT_EQ(f.app->library_total, 1);
    EXPECT_TRUE(f.quiet(std::chrono::milliseconds(50)));
}
