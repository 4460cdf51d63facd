// memcpy and memset for the program on i386 and aarch64 Linux, which link no
// C library: the compiler calls them for copies and fills whose length it
// does not know (on x86-64, memcpy_x86_64.S; memset is never called there).
//
// Byte loops, as the code built for size would write inline: only the
// decoders built for speed copy much at once, a window slide of 32 KB once
// in some 80 KB of output. Built with -fno-tree-loop-distribute-patterns
// (cmake/platforms/posix.cmake), so that the loops do not become calls of
// themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    unsigned char* out = (unsigned char*)to;
    const unsigned char* in = (const unsigned char*)from;
    while (count-- != 0) *out++ = *in++;
    return to;
}

void* memset(void* to, int value, size_t count) {
    unsigned char* out = (unsigned char*)to;
    while (count-- != 0) *out++ = (unsigned char)value;
    return to;
}
}
