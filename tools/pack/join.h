// Joining: the program file with its configuration block filled in, followed
// by the archive. Shared by selfext-join, selfext-make and the tests.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/archive.h"

namespace selfext {

// The 17 bytes that stand in an unjoined program's configuration block.
std::vector<uint8_t> unjoinedStubConfig();

// The offset of the configuration block in `program`; sets `error` and gives
// -1 when the block is missing or stands more than once.
long findStubConfig(const std::vector<uint8_t>& program, std::string& error);

// The joined bytes: `program` with archiveOffset = its length and ownName =
// `ownName`, then `archive`. Sets `error` and gives false when the block is
// missing or doubled or the name is longer than 12 bytes.
bool joinBytes(const std::vector<uint8_t>& program, const std::vector<uint8_t>& archive,
               const std::string& ownName, std::vector<uint8_t>& joined, std::string& error);

// The first part of joinBytes' result: `program` with its configuration
// block filled in, for an archive that follows it. The same errors.
bool patchProgram(const std::vector<uint8_t>& program, const std::string& ownName,
                  std::vector<uint8_t>& patched, std::string& error);

// Whole files. Reads `path` into `bytes`, or sets `error`.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// What writing an output does with a file that already stands at its name.
// Nothing but a regular file is ever replaced: a symbolic link, a device,
// a pipe or a directory at the name stays as it is, and the write fails.
enum class ExistingOutput {
    keep,            // whatever stands there stays; the write fails
    replaceRegular,  // a regular file is replaced
};

// Why nothing may be written at `path` under `existing` ("PATH exists; use
// --force to replace it", "PATH is a symbolic link; ..."), or "" when it
// may: nothing stands there yet, or a regular file that may be replaced.
std::string outputRefusal(const std::string& path, ExistingOutput existing);

// Writes `bytes` to `path` through a temporary file in the same directory
// that is renamed into place, so that no partial file is ever left at
// `path`; `executable` gives it mode 0777 less the umask. What stands at
// `path` is replaced only as `existing` allows; with `keep`, a file that
// appears there while the output is written is not replaced either.
// Nothing is left behind on a failure, nor when SIGINT, SIGTERM or SIGHUP
// ends the process while the temporary file exists.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         bool executable, std::string& error,
                         ExistingOutput existing = ExistingOutput::replaceRegular);
// The same for the bytes of `pieces` one after the other, written as they
// stand, with no copy of them gathered first.
bool writePiecesAtomically(const std::string& path, const std::vector<ByteRange>& pieces,
                           bool executable, std::string& error,
                           ExistingOutput existing = ExistingOutput::replaceRegular);
// Writes the bytes of `pieces` to the open descriptor `fd` (standard output,
// say); false with errno set when a write fails.
bool writePieces(int fd, const std::vector<ByteRange>& pieces);

// A whole file read into memory of its own. Large files are read straight
// into an anonymous mapping that asks for large pages, so that neither a
// bounce buffer, nor clearing the memory first, nor a fault per small page
// costs time. The memory is given back when the object goes.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    // Reads `path` (all of it, also when it has grown since it was looked
    // at), or sets `error` as readWholeFile does.
    bool read(const std::string& path, std::string& error);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Whether the file changed while it was read (see changedWhileRead):
    // the bytes are then what the reads gave, not the file as it stands.
    bool changed() const { return changed_; }

private:
    bool reserve(size_t capacity);
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;  // the mapping's length
    bool changed_ = false;
};

// Whether the file behind `fd`, which `atOpen` describes as it was opened,
// changed while `bytesRead` bytes were read from it to its end: a count
// other than its size then, or a size or modification time other than then.
bool changedWhileRead(int fd, const struct stat& atOpen, uint64_t bytesRead);

// Whether `output` names the same file (device and inode) as one of
// `inputs`; sets `error`, naming both, when it does. Writing it would
// replace an input with the output made from it.
bool sameFileAsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

// Asks for large pages for the whole ones inside [data, data + size), which
// must be anonymous memory; a system without them keeps small pages.
void adviseLargePages(void* data, size_t size);

// The last path component of `path`.
std::string lastPathComponent(const std::string& path);

}  // namespace selfext
