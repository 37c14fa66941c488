#include "platform/memory.h"

#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nb::platform {

namespace {

// The largest block asked for at once: well below the size glibc hands to
// mmap of its own (keep_freed_memory), so that every block comes from the
// thread's heap.
constexpr std::size_t kBlock = 8u << 20;

// Asks for `block`'s pages to be mapped in large pages where the system
// allows it, and touches each: a fault per large page instead of one per
// small page, paid now rather than by the request that first uses them.
void map_pages_now(void* block, std::size_t size) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (start + size) & ~(kLargePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    auto* bytes = static_cast<volatile unsigned char*>(block);
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 0;
}

void ready_heap(std::size_t bytes) {
    std::vector<void*> blocks;
    for (std::size_t held = 0; held < bytes; held += kBlock) {
        const std::size_t size = std::min(kBlock, bytes - held);
        void* block = std::malloc(size);
        if (!block) break;
        map_pages_now(block, size);
        try {
            blocks.push_back(block);
        } catch (const std::bad_alloc&) {
            std::free(block);
            break;
        }
    }
    // Freed from the last, each joins the free space at the heap's top,
    // which keep_freed_memory keeps.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

}  // namespace

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Setting either also stops glibc's own adjustment of both, which starts
    // at 128 KiB and rises only after a large block has been freed once.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

void ready_thread_heaps(std::size_t heaps, std::size_t bytes_each) {
    // Every thread takes a heap of its own while the others still hold
    // theirs: a thread that ended before the next began would hand its heap
    // on instead.
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t arrived = 0, expected = heaps;
    std::vector<std::thread> threads;
    threads.reserve(heaps);
    for (std::size_t i = 0; i < heaps; ++i) {
        try {
            threads.emplace_back([&] {
                void* first = std::malloc(1);  // a thread's heap is chosen at its first allocation
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++arrived;
                    all_in.notify_all();
                    all_in.wait(lock, [&] { return arrived >= expected; });
                }
                ready_heap(bytes_each);
                std::free(first);
            });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex);
            expected = threads.size();
            all_in.notify_all();
            break;
        }
    }
    for (auto& t : threads) t.join();
}

void ready_heaps_for_reading(std::uintmax_t file_bytes) {
    // A search of many matches reads on up to four threads at once, while
    // start-up's other requests take heaps of their own; its memory (pages
    // read, rows written, the list decoded) grows with the library, up to
    // what the connections' page caches hold.
    constexpr std::size_t kHeaps = 6;
    constexpr std::uintmax_t kMostEach = 16u << 20;
    const auto each = static_cast<std::size_t>(std::min<std::uintmax_t>(file_bytes / 50, kMostEach));
    if (each >= kBlock / 8) ready_thread_heaps(kHeaps, each);
}

}  // namespace nb::platform
