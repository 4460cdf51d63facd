// Reading input files whole, into anonymous memory that asks for large
// pages (see input_file.h).
#include "tools/pack/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace selfext {

namespace {

// The least first mapping: a file that has grown since it was looked at
// is read on without a new mapping for every few bytes.
const size_t smallestRead = 1 << 16;

std::string readError(const std::string& path) { return "cannot read " + path + ": " + std::strerror(errno); }

}  // namespace

int openRegularFile(const std::string& path, struct stat& info, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool changedWhileRead(int fd, const struct stat& atOpen, uint64_t bytesRead) {
    struct stat now;
    if (fstat(fd, &now) != 0) return true;
    return bytesRead != static_cast<uint64_t>(atOpen.st_size) || now.st_size != atOpen.st_size ||
           now.st_mtim.tv_sec != atOpen.st_mtim.tv_sec || now.st_mtim.tv_nsec != atOpen.st_mtim.tv_nsec;
}

// Through FileBytes, so that both whole-file readers share one read loop;
// the copy into the vector takes the place of the bounce block's.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FileBytes file;
    if (!file.read(path, error)) return false;
    bytes.assign(file.data(), file.data() + file.size());
    return true;
}

FileBytes::~FileBytes() {
    if (data_ != nullptr) munmap(data_, capacity_);
}

bool FileBytes::reserve(size_t capacity) {
    void* at = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (at == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(at);
    capacity_ = capacity;
#if defined(MADV_HUGEPAGE)
    // The whole mapping, not only the large pages inside it: advice on a
    // part splits the mapping, and mremap cannot grow a range that spans
    // more than one. The kernel uses large pages only where they fit.
    madvise(data_, capacity_, MADV_HUGEPAGE);  // only advice
#endif
    return true;
}

bool FileBytes::read(const std::string& path, std::string& error) {
    struct stat info;
    int fd = openRegularFile(path, info, error);
    if (fd < 0) return false;
    // One byte more than the file holds, so that its end is seen by a read
    // that gives 0 without the space having to grow first.
    size_t capacity = std::max(static_cast<size_t>(info.st_size) + 1, smallestRead);
    size_ = 0;
    for (;;) {
        if (size_ == capacity_ && !reserve(std::max(capacity, 2 * capacity_))) {
            error = readError(path);
            ::close(fd);
            return false;
        }
        ssize_t got = ::read(fd, data_ + size_, capacity_ - size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = readError(path);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        size_ += static_cast<size_t>(got);
    }
    changed_ = changedWhileRead(fd, info, size_);
    ::close(fd);
    return true;
}

}  // namespace selfext
