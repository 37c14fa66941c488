#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/transport.h"
#include "support/library_fixture.h"

namespace nb {
namespace {

// Many workers at once on one library, as the interface's request threads
// run: every reply arrives, nothing fails with a locked database, no play
// count or settings key is lost, and readers never see a half-written file.
TEST(ConcurrencyTest, MixedReadsAndWritesLoseNothing) {
    test::TestLibrary lib;
    constexpr int kSounds = 5;
    for (int i = 0; i < kSounds; ++i) lib.add_sound(test::sound_seed("rain " + std::to_string(i), 2.0, 1000));
    ASSERT_EQ(lib.request("PATCH", "/api/settings", {}, Json({{"base", 1}})).status, 200);

    constexpr int kThreads = 16;
    constexpr int kRounds = 60;
    auto [tx, rx] = make_channel<ApiReplyOf<int>>();
    std::atomic<int> wakes{0};
    std::atomic<int> plays[kSounds + 1] = {};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, tx = tx] {
            for (int round = 0; round < kRounds; ++round) {
                const int sound = 1 + (t + round) % kSounds;
                const std::string sp = "/api/sounds/" + std::to_string(sound);
                ApiRequestOf<int> req{tx, t * 1000 + round, "GET", "", nullptr, lib.core(), {}, [&] { ++wakes; }};
                switch (round % 6) {
                    case 0:
                        req.method = "POST";
                        req.path = sp + "/play";
                        ++plays[sound];
                        break;
                    case 1:
                        req.method = "PATCH";
                        req.path = sp;
                        req.body = Json({{"is_favorite", round % 4 == 1}, {"description", "t" + std::to_string(t)}});
                        break;
                    case 2:
                        req.path = "/api/sounds";
                        req.query = {{"search", "rain"}, {"limit", "3"}};
                        break;
                    case 3:
                        req.method = "PATCH";
                        req.path = "/api/settings";
                        req.body = Json({{"thread" + std::to_string(t), round}});
                        break;
                    case 4:
                        req.path = "/api/settings";
                        break;
                    default:
                        req.path = round % 2 ? "/api/sounds/duplicates" : "/api/categories";
                        break;
                }
                run_api_request<int>(std::move(req));
            }
        });
    }
    for (auto& th : threads) th.join();

    auto replies = rx.drain();
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(wakes.load(), kThreads * kRounds);
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.tag);
        ASSERT_EQ(reply.response.status, 200) << json_dump(reply.response.body);
        if (reply.tag % 1000 % 6 == 4) {
            // A reader sees the old or the new file, never a missing or partial one.
            EXPECT_EQ(reply.response.body.value("base", 0), 1);
        }
    }
    for (int s = 1; s <= kSounds; ++s) EXPECT_EQ(lib.column(s, "times_played"), plays[s].load()) << s;

    Json settings = lib.request("GET", "/api/settings").body;
    EXPECT_EQ(settings["base"], 1);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread's last settings write (round 57) survives all the others.
        EXPECT_EQ(settings["thread" + std::to_string(t)], 57) << t;
    }
}

}  // namespace
}  // namespace nb
