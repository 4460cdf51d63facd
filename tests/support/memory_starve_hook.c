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
#include "hook_names.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

/* glibc's own allocator, under the name it also exports. */
extern void* __libc_malloc(size_t size);
static int starved;

void* malloc(size_t size) { return starved ? NULL : __libc_malloc(size); }

static void starveOnceWritten(int fd, const struct stat* info) {
    const char* name = getenv("SELFEXT_STARVE_NAME");
    if (!starved && name != NULL && info->st_size != 0 && isFileNamed(fd, name)) starved = 1;
}

int fstat(int fd, struct stat* info) {
    static int (*real)(int, struct stat*);
    if (real == NULL) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, REAL_FSTAT);
    int result = real(fd, info);
    if (result == 0 && S_ISREG(info->st_mode)) starveOnceWritten(fd, info);
    return result;
}
