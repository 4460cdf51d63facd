// Anonymous in-memory files (memfd) for running the program's decoders on
// bytes held in memory: the decoders read and write through file handles,
// and such a file gives them one without touching the disk. Shared by
// selfext-make's in-memory checks and the fuzz targets.
#pragma once
#include <cstddef>
#include <cstdint>

namespace selfext {

// A new in-memory file holding `size` bytes (none when `bytes` is null),
// positioned at its start; closed on exec. Its descriptor fits the
// program's 16-bit handles. -1 with errno set when no such file can be had.
int createMemoryFile(const char* name, const uint8_t* bytes, size_t size);

// Replaces everything in the in-memory file `fd` with `size` bytes and
// positions it at its start; false with errno set when that fails.
bool refillMemoryFile(int fd, const uint8_t* bytes, size_t size);

}  // namespace selfext
