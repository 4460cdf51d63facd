// The in-memory files of memory_file.h, over memfd_create.
#include "tools/pack/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace selfext {

int createMemoryFile(const char* name, const uint8_t* bytes, size_t size) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Descriptor 32767 is kept; 32768 is closed and reported as EMFILE, as if descriptors had run
    // out.
    if (fd > INT16_MAX) {
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    if (!refillMemoryFile(fd, bytes, size)) {
        // close may overwrite errno, so the refill's cause is saved across it.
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
