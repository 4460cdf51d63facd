// Large-page advice: only advice, which a kernel without transparent large
// pages ignores.
#include "tools/pack/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace selfext {

void adviseLargePages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + largePage - 1) & ~(largePage - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(largePage - 1);
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only advice
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace selfext
