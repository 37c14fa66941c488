#include <gtest/gtest.h>

#include "core/transport.h"
#include "support/api_fuzz.h"
#include "support/library_fixture.h"

namespace nb {
namespace {

// Any method, path, query and body: a known status with a JSON body, error
// replies shaped {"error": text}, nothing thrown, and the schema intact (no
// request text ever acts as SQL).
TEST(ApiFuzzTest, RandomRequestsKeepTheContract) {
    test::TestLibrary lib;
    ASSERT_TRUE(test::seed_fuzz_library(*lib.core()));
    lib.core()->add_to_resolve = [](const std::string& path, std::uint32_t, bool, bool, bool) -> Result<std::string> {
        if (path.empty()) return err("No file given");
        return std::string("Added");
    };
    auto schema_before = test::schema_object_count(*lib.core());
    ASSERT_TRUE(schema_before);
    ASSERT_EQ(*schema_before, 7);

    test::ApiFuzzer fuzzer(0x5eed1234);
    int counts[6] = {};
    const int kCases = 4000;
    for (int i = 0; i < kCases; ++i) {
        test::FuzzRequest req = fuzzer.next();
        ApiResponse r = handle_api_request(lib.core(), req.method, req.path, req.query, req.body);
        std::string problem = test::fuzz_reply_problem(req, r);
        ASSERT_EQ(problem, "") << "case " << i << ": " << req.method << " " << json_dump(req.path) << " query "
                               << json_dump(Json(req.query)) << " body " << json_dump(req.body);
        ASSERT_NO_THROW((void)json_dump(r.body));
        switch (r.status) {
            case 200: ++counts[0]; break;
            case 400: ++counts[1]; break;
            case 404: ++counts[2]; break;
            case 409: ++counts[3]; break;
            default: ++counts[4]; break;
        }
    }
    // The run must reach real routes, not only the 404 of unknown paths.
    EXPECT_GT(counts[0], kCases / 20);
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);

    auto schema_after = test::schema_object_count(*lib.core());
    ASSERT_TRUE(schema_after);
    EXPECT_EQ(*schema_after, 7);
    ApiResponse list = lib.request("GET", "/api/sounds");
    EXPECT_EQ(list.status, 200);
    ApiResponse check = lib.request("GET", "/api/categories");
    EXPECT_EQ(check.status, 200);
}

}  // namespace
}  // namespace nb
