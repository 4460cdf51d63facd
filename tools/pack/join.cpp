// Joining and whole-file input and output for the packing tools.
//
// Output goes through a temporary file renamed into place, written from
// the pieces it is made of (the program, headers, packed data), so that a
// large archive is never copied into one buffer just to be written.
#include "tools/pack/join.h"

#include "format/archive_format.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace selfext {

namespace {

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

const size_t kLargePage = size_t(1) << 21;
const size_t kSmallestRead = 1 << 16;

// Opens `path` for reading and gives its descriptor, or -1 with `error`
// set when it cannot be opened or is not a regular file.
int openRegularFile(const std::string& path, struct stat& info, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// What stands at a name, for the refusal to replace it.
const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string existsMessage(const std::string& path) { return path + " exists; use --force to replace it"; }

// Moves the finished temporary file to `path` only if nothing stands there.
// A file system without the no-replace rename gets a hard link, which fails
// on an existing name just the same, and the temporary name goes.
bool renameWithoutReplacing(const std::string& temporary, const std::string& path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temporary.c_str(), path.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

}  // namespace

// Writes every piece in order, as many as one writev takes at a time; a
// short write resumes inside the piece where it stopped.
bool writePieces(int fd, const std::vector<ByteRange>& pieces) {
    size_t next = 0, doneInNext = 0;
    std::vector<struct iovec> vectors;
    while (next < pieces.size()) {
        vectors.clear();
        for (size_t i = next; i < pieces.size() && vectors.size() < IOV_MAX; ++i) {
            size_t skip = i == next ? doneInNext : 0;
            vectors.push_back({const_cast<uint8_t*>(pieces[i].data) + skip, pieces[i].size - skip});
        }
        ssize_t put = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        size_t left = static_cast<size_t>(put);
        if (left == 0 && pieces[next].size - doneInNext != 0) return false;
        while (next < pieces.size() && left >= pieces[next].size - doneInNext) {
            left -= pieces[next].size - doneInNext;
            doneInNext = 0;
            ++next;
        }
        doneInNext += left;
    }
    return true;
}

namespace {

// --- The temporary file and the signals that would leave it behind ---------
//
// While the temporary file exists, SIGINT, SIGTERM and SIGHUP remove it
// before they end the process, so that an interrupted tool leaves nothing.
// The signals are held back from just before mkstemp until the name is
// known, and again from just before the rename: no signal can come between
// the file's creation (or its rename) and the handler's knowing of it.

const int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};
const size_t kCleanedUpCount = sizeof kCleanedUpSignals / sizeof kCleanedUpSignals[0];

// The temporary file to remove, or null; read by the handler.
std::atomic<const char*> temporaryToRemove{nullptr};

void removeTemporaryAndDie(int signalNumber) {
    const char* temporary = temporaryToRemove.load();
    if (temporary != nullptr) ::unlink(temporary);
    // SA_RESETHAND has put the default action back: raised again, the
    // signal ends the process as it would have without the handler.
    raise(signalNumber);
}

class TemporaryCleanup {
public:
    // Installs the handlers (not for a signal the process ignores, as under
    // nohup) with the signals held back.
    TemporaryCleanup() {
        sigemptyset(&signals_);
        for (int signalNumber : kCleanedUpSignals) sigaddset(&signals_, signalNumber);
        sigprocmask(SIG_BLOCK, &signals_, &mask_);
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndDie;
        action.sa_mask = signals_;
        action.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < kCleanedUpCount; ++i) {
            sigaction(kCleanedUpSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kCleanedUpSignals[i], &action, nullptr);
        }
    }
    TemporaryCleanup(const TemporaryCleanup&) = delete;
    TemporaryCleanup& operator=(const TemporaryCleanup&) = delete;
    // From here a signal removes `path`, which must outlive this object.
    void watch(const char* path) {
        temporaryToRemove.store(path);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }
    // From here the signals wait until the object goes.
    void holdSignals() { sigprocmask(SIG_BLOCK, &signals_, nullptr); }
    // A signal that came while held is taken as the mask comes back, with
    // the handling the process had before.
    ~TemporaryCleanup() {
        holdSignals();
        temporaryToRemove.store(nullptr);
        for (size_t i = 0; i < kCleanedUpCount; ++i) sigaction(kCleanedUpSignals[i], &previous_[i], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    sigset_t signals_, mask_;
    struct sigaction previous_[kCleanedUpCount];
};

}  // namespace

bool changedWhileRead(int fd, const struct stat& atOpen, uint64_t bytesRead) {
    struct stat now;
    if (fstat(fd, &now) != 0) return true;
    return bytesRead != static_cast<uint64_t>(atOpen.st_size) || now.st_size != atOpen.st_size ||
           now.st_mtim.tv_sec != atOpen.st_mtim.tv_sec || now.st_mtim.tv_nsec != atOpen.st_mtim.tv_nsec;
}

bool sameFileAsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    struct stat target;
    if (stat(output.c_str(), &target) != 0) return false;  // nothing there yet: no input can be it
    for (const std::string& input : inputs) {
        struct stat info;
        if (stat(input.c_str(), &info) != 0 || info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
        error = output + ": the same file as the input " + input + "; nothing written";
        return true;
    }
    return false;
}

std::vector<uint8_t> unjoinedStubConfig() {
    std::vector<uint8_t> block(configBlockLength);
    for (size_t i = 0; i < archiveOffsetFieldLength; ++i) block[i] = static_cast<uint8_t>(unjoinedArchiveOffset >> (8 * i));
    for (size_t i = 0; i < nameFieldLength; ++i)
        block[archiveOffsetFieldLength + i] = static_cast<uint8_t>(unjoinedOwnName[i]);
    return block;
}

long findStubConfig(const std::vector<uint8_t>& program, std::string& error) {
    const std::vector<uint8_t> block = unjoinedStubConfig();
    auto first = std::search(program.begin(), program.end(), block.begin(), block.end());
    if (first == program.end()) {
        error = "no configuration block found: not an unjoined selfext program";
        return -1;
    }
    if (std::search(first + 1, program.end(), block.begin(), block.end()) != program.end()) {
        error = "the configuration block stands more than once in the program";
        return -1;
    }
    return static_cast<long>(first - program.begin());
}

bool joinBytes(const std::vector<uint8_t>& program, const std::vector<uint8_t>& archive,
               const std::string& ownName, std::vector<uint8_t>& joined, std::string& error) {
    if (!patchProgram(program, ownName, joined, error)) return false;
    joined.insert(joined.end(), archive.begin(), archive.end());
    return true;
}

bool patchProgram(const std::vector<uint8_t>& program, const std::string& ownName,
                  std::vector<uint8_t>& joined, std::string& error) {
    if (ownName.empty() || ownName.size() > longestName) {
        error = "the output's name '" + ownName + "' must be 1 to 12 bytes long";
        return false;
    }
    long at = findStubConfig(program, error);
    if (at < 0) return false;
    if (program.size() > 0xFFFFFFFFu) {
        error = "the program file is too large";
        return false;
    }
    joined = program;
    uint32_t offset = static_cast<uint32_t>(program.size());
    for (size_t i = 0; i < archiveOffsetFieldLength; ++i) joined[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (size_t i = 0; i < nameFieldLength; ++i)
        joined[at + archiveOffsetFieldLength + i] = i < ownName.size() ? static_cast<uint8_t>(ownName[i]) : 0;
    return true;
}

// Through FileBytes, so that both whole-file readers share one read loop;
// the copy into the vector takes the place of the bounce block's.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FileBytes file;
    if (!file.read(path, error)) return false;
    bytes.assign(file.data(), file.data() + file.size());
    return true;
}

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string outputRefusal(const std::string& path, ExistingOutput existing) {
    // Only what can be looked at is refused here; a name that cannot be
    // looked at cannot be written either, and the write says why.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "";
    if (!S_ISREG(info.st_mode)) return path + " is " + kindOf(info.st_mode) + "; only a regular file is ever replaced";
    return existing == ExistingOutput::keep ? existsMessage(path) : "";
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         bool executable, std::string& error, ExistingOutput existing) {
    return writePiecesAtomically(path, {{bytes.data(), bytes.size()}}, executable, error, existing);
}

bool writePiecesAtomically(const std::string& path, const std::vector<ByteRange>& pieces,
                           bool executable, std::string& error, ExistingOutput existing) {
    error = outputRefusal(path, existing);
    if (!error.empty()) return false;
    size_t slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = directory + "/.selfext-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    TemporaryCleanup cleanup;
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a temporary file in", directory);
        return false;
    }
    const std::string temporary(name.data());
    cleanup.watch(temporary.c_str());
    mode_t mask = umask(0);
    umask(mask);
    // No fsync: the rename already keeps a half-written file from ever
    // standing under `path`, and what is written is made again from its
    // inputs, like a linker's output; forcing it to the disk would cost the
    // packing a tenth of its time.
    bool written = writePieces(fd, pieces) && fchmod(fd, (executable ? 0777 : 0666) & ~mask) == 0;
    if (::close(fd) != 0) written = false;
    cleanup.holdSignals();
    if (!written) {
        error = systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    // Looked at again right before the rename: what came to stand at the
    // name while the output was written is not replaced either.
    error = existing == ExistingOutput::keep ? "" : outputRefusal(path, existing);
    bool moved = error.empty() && (existing == ExistingOutput::keep ? renameWithoutReplacing(temporary, path)
                                                                   : ::rename(temporary.c_str(), path.c_str()) == 0);
    if (!moved) {
        if (error.empty()) error = errno == EEXIST ? existsMessage(path) : systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void adviseLargePages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLargePage - 1);
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only advice
#else
    (void)data;
    (void)size;
#endif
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
    size_t capacity = std::max(static_cast<size_t>(info.st_size) + 1, kSmallestRead);
    size_ = 0;
    for (;;) {
        if (size_ == capacity_ && !reserve(std::max(capacity, 2 * capacity_))) {
            error = systemError("cannot read", path);
            ::close(fd);
            return false;
        }
        ssize_t got = ::read(fd, data_ + size_, capacity_ - size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError("cannot read", path);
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
