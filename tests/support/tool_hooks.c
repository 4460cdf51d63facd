/* Loaded into selfext-make or selfext-join with LD_PRELOAD, to make happen
 * at a chosen moment, every time, what otherwise comes only by chance:
 *
 *  - SELFEXT_GROW_PATH grows by SELFEXT_GROW_BYTES bytes ('+' each) just
 *    after the tool has first asked fstat about it, as a file still being
 *    written does: the tool then reads more than it was told the file holds.
 *  - The signal numbered SELFEXT_RAISE_SIGNAL is raised just after the
 *    tool's first writev has written, as a Ctrl-C in the middle of writing
 *    a large output would come.
 *  - Something is put at SELFEXT_PUT_PATH just after that first writev, as
 *    another program might put it there while the output is written: a
 *    symbolic link to SELFEXT_PUT_LINK where that is set, else a file
 *    holding SELFEXT_PUT_TEXT.
 *  - SELFEXT_CUT_PATH is cut to SELFEXT_CUT_BYTES bytes just after the
 *    tool has mapped it, as someone truncating the file while the tool
 *    reads it would: pages of the mapping past the new end are then gone.
 *    With SELFEXT_CUT_AT_NAME set, it is cut instead once the tool asks
 *    fstat about a file of that name that holds bytes, as it does once it
 *    has decoded a member into it.
 *
 * Everything else goes on to the C library untouched. */
#define _GNU_SOURCE
#include "hook_names.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static void growOnce(const struct stat* asked) {
    static int grown;
    const char* path = getenv("SELFEXT_GROW_PATH");
    const char* bytes = getenv("SELFEXT_GROW_BYTES");
    struct stat named;
    if (grown || path == NULL || bytes == NULL || stat(path, &named) != 0) return;
    if (named.st_dev != asked->st_dev || named.st_ino != asked->st_ino) return;
    grown = 1;
    size_t count = (size_t)strtoul(bytes, NULL, 10);
    char* more = malloc(count);
    int fd = open(path, O_WRONLY | O_APPEND);
    if (more == NULL || fd < 0) _exit(125); /* the file did not grow: the test must not pass */
    memset(more, '+', count);
    if (write(fd, more, count) != (ssize_t)count) _exit(125);
    close(fd);
    free(more);
}


/* With SELFEXT_CUT_AT_NAME: cuts SELFEXT_CUT_PATH short, once, when `fd`
 * is a file of that name that holds bytes. */
static void cutAtName(int fd, const struct stat* info) {
    static int cut;
    const char* name = getenv("SELFEXT_CUT_AT_NAME");
    const char* path = getenv("SELFEXT_CUT_PATH");
    const char* bytes = getenv("SELFEXT_CUT_BYTES");
    if (cut || name == NULL || path == NULL || bytes == NULL || info->st_size == 0 || !isFileNamed(fd, name)) return;
    cut = 1;
    if (truncate(path, (off_t)strtoul(bytes, NULL, 10)) != 0) _exit(125); /* not cut: the test must not pass */
}

int fstat(int fd, struct stat* info) {
    static int (*real)(int, struct stat*);
    if (real == NULL) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, REAL_FSTAT);
    int result = real(fd, info);
    if (result == 0 && S_ISREG(info->st_mode)) {
        growOnce(info);
        cutAtName(fd, info);
    }
    return result;
}

static void putAtPath(void) {
    const char* path = getenv("SELFEXT_PUT_PATH");
    const char* link = getenv("SELFEXT_PUT_LINK");
    const char* text = getenv("SELFEXT_PUT_TEXT");
    if (path == NULL) return;
    if (link != NULL) {
        if (symlink(link, path) != 0) _exit(125); /* nothing was put there: the test must not pass */
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    size_t length = text == NULL ? 0 : strlen(text);
    if (fd < 0 || write(fd, text, length) != (ssize_t)length) _exit(125);
    close(fd);
}

ssize_t writev(int fd, const struct iovec* vectors, int count) {
    static ssize_t (*real)(int, const struct iovec*, int);
    static int written;
    if (real == NULL) real = (ssize_t (*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    ssize_t result = real(fd, vectors, count);
    if (written) return result;
    written = 1;
    putAtPath();
    const char* signalNumber = getenv("SELFEXT_RAISE_SIGNAL");
    if (signalNumber != NULL) raise(atoi(signalNumber));
    return result;
}

/* Cuts SELFEXT_CUT_PATH short, once, when `fd` is that file. */
static void cutIfMapped(int fd) {
    static int cut;
    const char* path = getenv("SELFEXT_CUT_PATH");
    const char* bytes = getenv("SELFEXT_CUT_BYTES");
    struct stat named, mapped;
    if (cut || path == NULL || bytes == NULL || getenv("SELFEXT_CUT_AT_NAME") != NULL) return;
    if (stat(path, &named) != 0 || fstat(fd, &mapped) != 0) return;
    if (named.st_dev != mapped.st_dev || named.st_ino != mapped.st_ino) return;
    cut = 1;
    if (truncate(path, (off_t)strtoul(bytes, NULL, 10)) != 0) _exit(125); /* not cut: the test must not pass */
}

void* mmap(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (real == NULL) real = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, REAL_MMAP);
    void* result = real(at, size, protection, flags, fd, offset);
    if (result != MAP_FAILED && fd >= 0) cutIfMapped(fd);
    return result;
}

