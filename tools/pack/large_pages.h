// Large pages for the packing tools' big blocks of memory: the whole-file
// reads, the encoders' output and the adaptive dictionary. One page size
// for all of them, that of x86-64 and aarch64 Linux (2 MiB).
#pragma once
#include <cstddef>

namespace selfext {

constexpr size_t largePage = size_t(1) << 21;

// Asks for large pages for the whole ones inside [data, data + size), which
// must be anonymous memory; a system without them keeps small pages.
void adviseLargePages(void* data, size_t size);

}  // namespace selfext
