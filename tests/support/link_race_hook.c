/* Loaded into the program under test with LD_PRELOAD, to win for certain a
 * race that an attacker can only try to win: just before the program opens
 * SELFEXT_RACE_NAME for writing, whatever stands at that name is removed and
 * a link to SELFEXT_RACE_TARGET put there instead, a hard link or, with
 * SELFEXT_RACE_SYMBOLIC set, a symbolic one. The open then goes on to the
 * system as the program asked for it. Every other open passes untouched. */
/* The hook defines the C library's symbols open and open64 both, so it must
 * see each under its own name: with 64-bit file offsets on a 32-bit system
 * the header would make open another name for open64. */
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void putLink(const char* path) {
    const char* name = getenv("SELFEXT_RACE_NAME");
    const char* target = getenv("SELFEXT_RACE_TARGET");
    if (name == NULL || target == NULL || strcmp(path, name) != 0) return;
    unlink(path);
    int failed = getenv("SELFEXT_RACE_SYMBOLIC") ? symlink(target, path) : link(target, path);
    if (failed) _exit(125); /* the race was not set up: the test must not pass */
}

static int openHooked(const char* path, int flags, va_list rest) {
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(rest, int) : 0;
    if ((flags & O_ACCMODE) != O_RDONLY) putLink(path);
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = openHooked(path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = openHooked(path, flags, rest);
    va_end(rest);
    return fd;
}
