/* What the preloaded libraries of the tests (tool_hooks.c,
 * memory_starve_hook.c) share: the C library's own names of the calls they
 * take the place of, and the name of an open file. */
#pragma once
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The C library's own name of the fstat that goes with this struct stat:
 * with 64-bit file offsets (and time) on a 32-bit system the header makes
 * fstat another name for fstat64 (or __fstat64_time64), which is then the
 * function a library defines and the one the tool calls. The same goes for
 * mmap and mmap64. */
#if !defined(__USE_FILE_OFFSET64) || __WORDSIZE == 64
#define REAL_FSTAT "fstat"
#define REAL_MMAP "mmap"
#elif defined(__USE_TIME_BITS64)
#define REAL_FSTAT "__fstat64_time64"
#define REAL_MMAP "mmap64"
#else
#define REAL_FSTAT "fstat64"
#define REAL_MMAP "mmap64"
#endif

/* Whether `fd` is open on a file whose name (its last part) is `name`. */
static inline int isFileNamed(int fd, const char* name) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = 0;
    const char* base = strrchr(target, '/');
    return base != NULL && strcmp(base + 1, name) == 0;
}
