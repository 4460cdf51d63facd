// Reading the file that is listed, tested, extracted or joined. A pipe is
// read as standard input is, in blocks to its end; a device, a directory or
// a socket is refused before it is opened, since opening or reading one can
// block or act (a terminal, a tape) or never end (/dev/zero).
#include "tools/make/read_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/make/command_line.h"
#include "tools/make/input_files.h"
#include "tools/pack/join.h"

namespace selfext {

namespace {

// All that `fd` gives, up to one byte more than any file the program reads.
bool readStream(int fd, const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
    uint8_t block[1 << 16];
    bytes.clear();
    for (;;) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > kLargestSize) {
            error = name + ": more than " + std::to_string(kLargestSize) + " bytes, more than the program reads";
            return false;
        }
    }
}

std::string notReadable(const std::string& path) { return "cannot read " + path + ": not a regular file or a pipe"; }

// Opening a named pipe waits for its writer, as a reader of a pipe does.
// What was opened is looked at again: the name may have changed meanwhile.
bool readPipe(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    bool pipe = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
    if (!pipe) error = notReadable(path);
    bool read = pipe && readStream(fd, path, bytes, error);
    ::close(fd);
    return read;
}

}  // namespace

std::string sourceName(const std::string& path) { return path == kStandardInput ? "standard input" : path; }

bool readSource(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (path == kStandardInput) return readStream(STDIN_FILENO, sourceName(path), bytes, error);
    struct stat info;
    // A name that cannot be looked at is left to the file reader, which
    // says why it cannot be opened.
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return readWholeFile(path, bytes, error);
    if (S_ISFIFO(info.st_mode)) return readPipe(path, bytes, error);
    error = notReadable(path);
    return false;
}

SourceFile sourceFileOf(const std::string& path) {
    struct stat info;
    int status = path == kStandardInput ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
    SourceFile source;
    if (status == 0 && S_ISREG(info.st_mode)) source = {true, info.st_dev, info.st_ino};
    return source;
}

}  // namespace selfext
