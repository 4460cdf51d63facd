// What gcc's code may call that a C library and libgcc would give: the four
// memory functions for a copy, a fill or a comparison of a block, and the
// 64-bit count of trailing zeros. Nothing else provides them here: libgcc
// is built for protected mode. The memory functions are plain byte loops:
// the blocks they get are small, and gcc's own string instructions address
// through 16-bit SI and DI in this mode (see cmake/platforms/dos.cmake).
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    unsigned char* t = (unsigned char*)to;
    const unsigned char* f = (const unsigned char*)from;
    while (count--) *t++ = *f++;
    return to;
}

void* memmove(void* to, const void* from, size_t count) {
    unsigned char* t = (unsigned char*)to;
    const unsigned char* f = (const unsigned char*)from;
    if (t < f) {
        while (count--) *t++ = *f++;
    } else {
        while (count--) t[count] = f[count];
    }
    return to;
}

void* memset(void* to, int byte, size_t count) {
    unsigned char* t = (unsigned char*)to;
    while (count--) *t++ = (unsigned char)byte;
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (; count--; ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

// The trailing zero bits of a value that is not 0.
int __ctzdi2(unsigned long long value) {
    unsigned low = (unsigned)value;
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz((unsigned)(value >> 32));
}
}
