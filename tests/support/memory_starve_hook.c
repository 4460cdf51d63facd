/* Loaded into selfext-make with LD_PRELOAD, to make memory run out at a
 * chosen moment, every time: every allocation fails (malloc gives NULL, so
 * operator new throws) once the tool asks fstat about a file named
 * SELFEXT_STARVE_NAME that holds bytes, as it does once it has decoded a
 * member into it. So memory runs out in the middle of extracting that
 * member, which no limit of the address space can time: the decoders
 * allocate nothing as they go.
 *
 * Of its own library: it takes malloc's place, which a sanitizer's runtime
 * holds in a sanitized build (its tests go without it there). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* glibc's own allocator, under the name it also exports. */
extern void* __libc_malloc(size_t size);
static int starved;

void* malloc(size_t size) { return starved ? NULL : __libc_malloc(size); }

static void starveOnceWritten(int fd, const struct stat* info) {
    const char* name = getenv("SELFEXT_STARVE_NAME");
    char link[64], target[4096];
    if (starved || name == NULL || info->st_size == 0) return;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return;
    target[length] = 0;
    const char* base = strrchr(target, '/');
    if (base != NULL && strcmp(base + 1, name) == 0) starved = 1;
}

/* As in tool_hooks.c: the C library's name of the fstat of this struct stat. */
#if !defined(__USE_FILE_OFFSET64) || __WORDSIZE == 64
#define REAL_FSTAT "fstat"
#elif defined(__USE_TIME_BITS64)
#define REAL_FSTAT "__fstat64_time64"
#else
#define REAL_FSTAT "fstat64"
#endif

int fstat(int fd, struct stat* info) {
    static int (*real)(int, struct stat*);
    if (real == NULL) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, REAL_FSTAT);
    int result = real(fd, info);
    if (result == 0 && S_ISREG(info->st_mode)) starveOnceWritten(fd, info);
    return result;
}
