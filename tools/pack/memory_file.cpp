// The in-memory files of memory_file.h, over memfd_create. The web page's
// module has no memfd, but its whole file system lives in memory: there the
// file is /tmp/NAME, emptied and reused by the next decoder (the module runs
// one at a time), so that what a closed one held is not kept; under its
// name, as that file system measures an open file by its name.
#include "tools/pack/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace selfext {

namespace {

int openMemoryFile(const char* name) {
#ifdef __EMSCRIPTEN__
    std::string path = std::string("/tmp/") + name;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#else
    return memfd_create(name, MFD_CLOEXEC);
#endif
}

}  // namespace

int createMemoryFile(const char* name, const uint8_t* bytes, size_t size) {
    int fd = openMemoryFile(name);
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    if (!refillMemoryFile(fd, bytes, size)) {
        int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

bool refillMemoryFile(int fd, const uint8_t* bytes, size_t size) {
    // Truncating leaves the offset where it was; without the seek, a refill would start there,
    // behind a gap of zeros.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    while (size != 0) {
        ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        // A write may take only part: with 10 bytes left and 4 taken, the next pass writes the
        // remaining 6.
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace selfext
