#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <thread>

namespace {

// Pages the calling thread has touched for the first time, as the system
// counts them.
long thread_page_faults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt;
}

TEST(ReadyThreadHeaps, AThreadStartedLaterFindsItsFirstLargeBlockAlreadyMapped) {
    nb::platform::keep_freed_memory();
    nb::platform::ready_thread_heaps(2, 16u << 20);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif

    constexpr std::size_t kBytes = 8u << 20;
    long faults = -1;
    std::thread([&] {
        const long before = thread_page_faults();
        auto* block = static_cast<volatile unsigned char*>(std::malloc(kBytes));
        ASSERT_NE(block, nullptr);
        for (std::size_t i = 0; i < kBytes; i += 4096) block[i] = 1;
        faults = thread_page_faults() - before;
        std::free(const_cast<unsigned char*>(block));
    }).join();
    // A heap of its own, fresh, faults each of the block's 2,048 pages.
    EXPECT_LT(faults, 200) << "faults touching " << kBytes / 4096 << " pages";
}

}  // namespace
