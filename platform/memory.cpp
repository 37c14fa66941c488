#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nb::platform {

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Setting either also stops glibc's own adjustment of both, which starts
    // at 128 KiB and rises only after a large block has been freed once.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace nb::platform
