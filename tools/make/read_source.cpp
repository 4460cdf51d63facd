// Reading the file that is listed, tested, extracted or joined. A pipe is
// read as standard input is, in blocks to its end; a device, a directory or
// a socket is refused before it is opened, since opening or reading one can
// block or act (a terminal, a tape) or never end (/dev/zero).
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
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/make/command_line.h"
#include "tools/make/input_files.h"
#include "tools/pack/input_file.h"

namespace selfext {

namespace {

// All that `fd` gives, up to one byte more than any file the program reads.
// A descriptor left non-blocking by whoever passed it on is waited on as a
// blocking one would be.
bool readStream(int fd, const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
    uint8_t block[1 << 16];
    bytes.clear();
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
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > largestSize) {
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
bool readPipe(const std::string& path, const struct stat& info, std::vector<uint8_t>& bytes, std::string& error) {
    HeldPipe held = heldPipe(path, info);
    if (held.written) {
        error = "cannot read " + path + ": a pipe this tool holds open for writing, so reading it would never end";
        return false;
    }
    if (held.readable >= 0) return readStream(held.readable, path, bytes, error);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat opened;
    bool pipe = fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode);
    if (!pipe) error = notReadable(path);
    bool read = pipe && readStream(fd, path, bytes, error);
    ::close(fd);
    return read;
}

}  // namespace

std::string sourceName(const std::string& path) { return path == standardInputName ? "standard input" : path; }

bool readSource(const std::string& path, SourceBytes& source, std::string& error) {
    if (path != standardInputName) return readNamedSource(path, source, error);
    source = SourceBytes{};
    struct stat info;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) source.file = identityOf(info);
    return readStream(STDIN_FILENO, sourceName(path), source.bytes, error);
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
    if (S_ISFIFO(info.st_mode)) return readPipe(path, info, source.bytes, error);
    error = notReadable(path);
    return false;
}

ArchiveSource::~ArchiveSource() {
    if (mapping_ != nullptr) munmap(mapping_, file.size);
    if (file.fd >= 0) ::close(file.fd);
}

bool openArchiveSource(const std::string& path, ArchiveSource& source, std::string& error) {
    struct stat info;
    bool regular = path != standardInputName && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        if (!readSource(path, source.stream, error)) return false;
        source.file = inMemory(source.stream.bytes);
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = fd < 0 ? "cannot open " + path + ": " + std::strerror(errno) : notReadable(path);
        if (fd >= 0) ::close(fd);
        return false;
    }
    source.file.fd = fd;
    source.stream.file = identityOf(info);
    if (info.st_size == 0) return true;
    if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        error = "cannot read " + path + ": larger than this system can map";
        return false;
    }
    void* mapping = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    source.mapping_ = mapping;
    source.file.data = static_cast<const uint8_t*>(mapping);
    source.file.size = static_cast<size_t>(info.st_size);
    return true;
}

}  // namespace selfext
