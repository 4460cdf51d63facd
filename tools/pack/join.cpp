#include "tools/pack/join.h"

#include "tools/pack/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace selfext {

using namespace format;

namespace {

const char kUnjoinedName[] = "<SELFEXTSTUB>";

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> unjoinedStubConfig() {
    std::vector<uint8_t> block(4 + kNameField, 0xFF);
    for (size_t i = 0; i < kNameField; ++i) block[4 + i] = static_cast<uint8_t>(kUnjoinedName[i]);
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
    if (ownName.empty() || ownName.size() > kLongestName) {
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
    for (int i = 0; i < 4; ++i) joined[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (size_t i = 0; i < kNameField; ++i)
        joined[at + 4 + i] = i < ownName.size() ? static_cast<uint8_t>(ownName[i]) : 0;
    joined.insert(joined.end(), archive.begin(), archive.end());
    return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<size_t>(info.st_size));  // one allocation, no copies as it grows
    uint8_t block[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError("cannot read", path);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    return true;
}

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         bool executable, std::string& error) {
    size_t slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = directory + "/.selfext-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a temporary file in", directory);
        return false;
    }
    std::string temporary(name.data());
    mode_t mask = umask(0);
    umask(mask);
    // No fsync: the rename already keeps a half-written file from ever
    // standing under `path`, and what is written is made again from its
    // inputs, like a linker's output; forcing it to the disk would cost the
    // packing a tenth of its time.
    bool written = writeAll(fd, bytes) && fchmod(fd, (executable ? 0777 : 0666) & ~mask) == 0;
    if (::close(fd) != 0) written = false;
    if (!written) {
        error = systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool joinFiles(const std::string& stubPath, const std::string& archivePath,
               const std::string& outputPath, std::string& error) {
    std::vector<uint8_t> program, archive, joined;
    if (!readWholeFile(stubPath, program, error)) return false;
    if (!readWholeFile(archivePath, archive, error)) return false;
    if (!joinBytes(program, archive, lastPathComponent(outputPath), joined, error)) {
        error = stubPath + ": " + error;
        return false;
    }
    return writeFileAtomically(outputPath, joined, true, error);
}

}  // namespace selfext
