#include "core/ordered_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// An item whose making throws on a worker thread reaches the caller as that
// item's exception, in its place in the list; the items around it are made
// and taken as usual, whatever the number of workers.
TEST(OrderedPool, AnExceptionInMakingAnItemReachesItsTaker) {
    for (std::size_t workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        nb::OrderedPool<int> pool(5, workers, 5, [](std::size_t i) -> int {
            if (i == 1 || i == 3) throw std::runtime_error("item " + std::to_string(i) + " broke");
            return static_cast<int>(i) * 10;
        });
        std::vector<std::string> taken;
        for (std::size_t i = 0; i < 5; ++i) {
            try {
                taken.push_back(std::to_string(pool.take(i)));
            } catch (const std::runtime_error& e) {
                taken.push_back(e.what());
            }
        }
        EXPECT_EQ(taken, (std::vector<std::string>{"0", "item 1 broke", "20", "item 3 broke", "40"}));
    }
}
