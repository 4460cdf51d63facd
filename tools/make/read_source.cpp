// Reading the file that is listed, tested, extracted or joined. A pipe is
// read as standard input is, in blocks to its end: into memory, or for
// --list, --test, --extract and --join into a temporary file that is then
// mapped. A device, a directory or a socket is refused before it is opened,
// since opening or reading one can block or act (a terminal, a tape) or
// never end (/dev/zero).
//
// A pipe this process already holds is read through the descriptor it has,
// never opened again by name. /dev/stdin, /dev/fd/N, or a FIFO that
// standard input stands on, name a pipe whose writer may well have written
// everything and closed its end before the tool started; the data waits in
// the pipe, but opening a named pipe anew waits for a new writer, which
// never comes. A pipe this process holds open for writing is refused:
// reading it would never come to an end, the tool itself being a writer.
#include "tools/make/read_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "tools/make/command_line.h"
#include "tools/make/input_files.h"
#include "tools/pack/input_file.h"

namespace selfext {

namespace {

// Where the blocks of a stream go as they are read: into memory, or into
// the temporary file. False, with `error` set, when they cannot be kept.
using KeepBlock = std::function<bool(const uint8_t* block, size_t size, std::string& error)>;

KeepBlock intoMemory(std::vector<uint8_t>& bytes) {
    bytes.clear();
    return [&bytes](const uint8_t* block, size_t size, std::string&) {
        bytes.insert(bytes.end(), block, block + size);
        return true;
    };
}

// All that `fd` gives, up to one byte more than any file the program reads.
// A descriptor left non-blocking by whoever passed it on is waited on as a
// blocking one would be.
bool readStream(int fd, const std::string& name, const KeepBlock& keep, std::string& error) {
    uint8_t block[1 << 16];
    uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (got < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        if (!keep(block, static_cast<size_t>(got), error)) return false;
        total += static_cast<uint64_t>(got);
        if (total > largestSize) {
            error = name + ": more than " + std::to_string(largestSize) + " bytes, more than the program reads";
            return false;
        }
    }
}

std::string notReadable(const std::string& path) { return "cannot read " + path + ": not a regular file or a pipe"; }

// The descriptor that `path` spells out in the system's names for a
// process's own descriptors (/dev/stdin, /dev/fd/N, /proc/self/fd/N), or -1.
int spelledDescriptor(const std::string& path) {
    const char* const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd)
        if (path == standard[fd]) return fd;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string number = path.substr(prefix.size());
        bool digits = !number.empty() && number.size() <= 9 &&
                      number.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::stoi(number) : -1;
    }
    return -1;
}

// How this process holds the pipe that `info` describes, among the
// descriptors `path` may stand for: the one it spells out, and standard
// input, output and error.
struct HeldPipe {
    int readable = -1;     // a descriptor it can be read through, or -1
    bool written = false;  // a descriptor here can write to it
};

HeldPipe heldPipe(const std::string& path, const struct stat& info) {
    HeldPipe held;
    const FileIdentity pipe = identityOf(info);
    for (int fd : {spelledDescriptor(path), STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat at;
        int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
        if (flags < 0 || fstat(fd, &at) != 0 || !isSameFile(pipe, at)) continue;
        int access = flags & O_ACCMODE;
        if (access != O_RDONLY) held.written = true;
        if (access != O_WRONLY && held.readable < 0) held.readable = fd;
    }
    return held;
}

// Opening a named pipe that no descriptor here holds waits for its writer,
// as a reader of a pipe does. What was opened is looked at again: the name
// may have changed meanwhile.
bool readPipe(const std::string& path, const struct stat& info, const KeepBlock& keep, std::string& error) {
    HeldPipe held = heldPipe(path, info);
    if (held.written) {
        error = "cannot read " + path + ": a pipe this tool holds open for writing, so reading it would never end";
        return false;
    }
    if (held.readable >= 0) return readStream(held.readable, path, keep, error);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat opened;
    bool pipe = fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode);
    if (!pipe) error = notReadable(path);
    bool read = pipe && readStream(fd, path, keep, error);
    ::close(fd);
    return read;
}

// --- Mapping --------------------------------------------------------------------

// A mapped page past the end of a file someone has cut short raises SIGBUS
// when it is read. The one mapping the tool holds is guarded: the handler
// puts zeros over the rest of it and notes the change, so that the read goes
// on and the tool then says the file changed, instead of being killed. A
// fault anywhere else is the tool's own and ends it as before. (Jumping out
// of the read with siglongjmp was rejected: it would leave the reader's C++
// frames without their destructors.)
struct Guarded {
    uint8_t* start = nullptr;
    size_t size = 0;
};
Guarded guarded;
volatile sig_atomic_t cutShort = 0;

void onBusError(int, siginfo_t* info, void*) {
    uint8_t* at = static_cast<uint8_t*>(info->si_addr);
    bool ours = guarded.start != nullptr && at >= guarded.start && at < guarded.start + guarded.size;
    uintptr_t page = reinterpret_cast<uintptr_t>(at) & ~static_cast<uintptr_t>(getpagesize() - 1);
    uint8_t* from = reinterpret_cast<uint8_t*>(page);
    if (ours && mmap(from, static_cast<size_t>(guarded.start + guarded.size - from), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        cutShort = 1;
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault comes again and ends the tool
}

// Maps all of `source.file.fd`, which is open.
bool mapSource(const std::string& name, ArchiveSource& source, std::string& error) {
    struct stat info;
    if (fstat(source.file.fd, &info) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (info.st_size == 0) return true;
    if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        error = "cannot read " + name + ": larger than this system can map";
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, source.file.fd, 0);
    if (mapping == MAP_FAILED && errno == ENOMEM) throw std::bad_alloc();
    if (mapping == MAP_FAILED) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    guarded = Guarded{static_cast<uint8_t*>(mapping), size};
    cutShort = 0;
    source.mapping = mapping;
    source.file.data = static_cast<const uint8_t*>(mapping);
    source.file.size = size;
    return true;
}

// --- Streams --------------------------------------------------------------------

// A new file in TMPDIR (else /tmp) that no name leads to, or -1 with
// `error` set. O_TMPFILE makes it so at once; where the file system does not
// have it, a named file is made and unlinked.
int openSpool(std::string& error) {
    const char* set = std::getenv("TMPDIR");
    std::string directory = set != nullptr && *set != 0 ? set : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = directory + "/.selfext-spool-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) error = "cannot create a temporary file in " + directory + ": " + std::strerror(errno);
    return fd;
}

// Why a write into the temporary file failed: past a file-size limit
// (ulimit -f; the tool ignores SIGXFSZ), the limit itself.
std::string spoolFailure(const std::string& name, int reason) {
    std::string text = "cannot hold " + name + " in a temporary file: ";
    struct rlimit limit;
    if (reason == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return text + "it is larger than the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) + " bytes";
    return text + std::strerror(reason);
}

KeepBlock intoSpool(int spool, const std::string& name) {
    return [spool, name](const uint8_t* block, size_t size, std::string& error) {
        while (size > 0) {
            ssize_t put = ::write(spool, block, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = spoolFailure(name, put == 0 ? ENOSPC : errno);
                return false;
            }
            block += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    };
}

// The stream `path` (standard input as `fd`, or the named pipe `pipe`)
// copied to its end into a temporary file, which is mapped.
bool spoolStream(const std::string& path, int fd, const struct stat* pipe, ArchiveSource& source,
                 std::string& error) {
    source.file.fd = openSpool(error);
    if (source.file.fd < 0) return false;
    const std::string name = sourceName(path);
    KeepBlock keep = intoSpool(source.file.fd, name);
    if (!(pipe != nullptr ? readPipe(path, *pipe, keep, error) : readStream(fd, name, keep, error))) return false;
    return mapSource(name, source, error);
}

}  // namespace

std::string sourceName(const std::string& path) { return path == standardInputName ? "standard input" : path; }

bool readSource(const std::string& path, SourceBytes& source, std::string& error) {
    if (path != standardInputName) return readNamedSource(path, source, error);
    source = SourceBytes{};
    struct stat info;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) source.file = identityOf(info);
    return readStream(STDIN_FILENO, sourceName(path), intoMemory(source.bytes), error);
}

bool readNamedSource(const std::string& path, SourceBytes& source, std::string& error) {
    source = SourceBytes{};
    struct stat info;
    // A name that cannot be looked at is left to the file reader, which
    // says why it cannot be opened.
    if (stat(path.c_str(), &info) != 0) return readWholeFile(path, source.bytes, error);
    if (S_ISREG(info.st_mode)) {
        source.file = identityOf(info);
        return readWholeFile(path, source.bytes, error);
    }
    if (S_ISFIFO(info.st_mode)) return readPipe(path, info, intoMemory(source.bytes), error);
    error = notReadable(path);
    return false;
}

ArchiveSource::~ArchiveSource() {
    if (mapping != nullptr) {
        guarded = Guarded{};
        munmap(mapping, file.size);
    }
    if (file.fd >= 0) ::close(file.fd);
}

bool openArchiveSource(const std::string& path, ArchiveSource& source, std::string& error) {
    struct stat info;
    if (path == standardInputName) {
        // Standard input on a regular file is mapped as it stands, unless
        // something has read part of it already: what is left is then a stream.
        bool whole = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0;
        source.file.fd = whole ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
        if (whole && source.file.fd >= 0) {
            source.identity = identityOf(info);
            return mapSource(sourceName(path), source, error);
        }
        return spoolStream(path, STDIN_FILENO, nullptr, source, error);
    }
    // A device, a directory or a socket is refused unopened; a name that
    // cannot be looked at is left to open, which says why.
    bool named = stat(path.c_str(), &info) == 0;
    if (named && S_ISFIFO(info.st_mode)) return spoolStream(path, -1, &info, source, error);
    if (named && !S_ISREG(info.st_mode)) {
        error = notReadable(path);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = fd < 0 ? "cannot open " + path + ": " + std::strerror(errno) : notReadable(path);
        if (fd >= 0) ::close(fd);
        return false;
    }
    source.file.fd = fd;
    source.identity = identityOf(info);
    return mapSource(path, source, error);
}

bool mappingCutShort(const ArchiveSource& source) { return source.mapping != nullptr && cutShort != 0; }

}  // namespace selfext
