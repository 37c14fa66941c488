#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

// Pages the calling thread has touched for the first time, as the system
// counts them.
long thread_page_faults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt;
}

// How many heaps the allocator holds: one, until threads of its own were
// given others (glibc reports each as a "<heap" element).
int heap_count() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    for (std::string_view rest(text, size); rest.find("<heap ") != std::string_view::npos;) {
        rest.remove_prefix(rest.find("<heap ") + 6);
        ++heaps;
    }
    std::free(text);
    return heaps;
}

TEST(ReadyFreedMemory, AThreadStartedLaterFindsItsFirstLargeBlockAlreadyMapped) {
    nb::platform::keep_freed_memory();
    nb::platform::ready_freed_memory(16u << 20);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    // A thread takes a heap that an earlier thread left before the shared
    // one, so earlier tests in this process would decide what it finds.
    if (heap_count() != 1) GTEST_SKIP() << "earlier threads of this process hold heaps of their own";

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
    // Fresh memory faults in each of the block's 2,048 pages.
    EXPECT_LT(faults, 200) << "faults touching " << kBytes / 4096 << " pages";
}

}  // namespace
