#include "platform/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

// Free memory the heap keeps at its top: what the largest searches free at
// once, and more than ready_freed_memory readies.
constexpr std::size_t kKeptAtTop = 256u << 20;

// The largest block asked for at once: below the size glibc hands to mmap of
// its own, so that every block comes from the heap.
constexpr std::size_t kBlock = 8u << 20;

// Asks for `block`'s pages to be mapped in large pages where the system
// allows it, and touches each: a fault per large page instead of one per
// small page, paid now rather than by the request that first uses them.
void map_pages_now(void* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (start + size) & ~(kLargePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    auto* bytes = static_cast<volatile unsigned char*>(block);
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 0;
}

}  // namespace

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Setting either also stops glibc's own adjustment of both, which starts
    // at 128 KiB and rises only after a large block has been freed once.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptAtTop));
    // One heap for every thread. A search's threads are new each time, and
    // with a heap for each thread they would take whichever heap a thread
    // that ended last left behind (the window's drawing threads keep theirs
    // for good): often one whose pages were never touched. One heap keeps
    // what any of them freed for all of them.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void ready_freed_memory(std::size_t bytes) {
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (std::size_t held = 0; held < bytes; held += kBlock) {
        const std::size_t size = std::min(kBlock, bytes - held);
        void* block = std::malloc(size);
        if (!block) break;
        map_pages_now(block, size);
        blocks.push_back(block);  // reserved above: cannot throw
    }
    // Freed from the last, each joins the free space at the heap's top,
    // which keep_freed_memory keeps.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

void ready_memory_for_reading(std::uintmax_t file_bytes) {
    // A search of many matches on a large library fills the connections'
    // page caches (40 MiB), writes its page as text and decodes it, on up to
    // four threads: about 30 MiB more for a page of 5,000 sounds of a
    // library of a million. Less for a smaller library, none for a small one.
    constexpr std::uintmax_t kMost = 128u << 20;
    const auto bytes = static_cast<std::size_t>(std::min<std::uintmax_t>(file_bytes / 16, kMost));
    if (bytes >= kBlock) ready_freed_memory(bytes);
}

void start_readying_memory_for(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return;
    try {
        std::thread([size] { ready_memory_for_reading(size); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the first searches map their own pages.
    }
}

}  // namespace nb::platform
