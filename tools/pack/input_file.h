// Input files read whole: a regular file opened and checked for being one,
// read into memory of its own, and looked at again afterwards for a change
// while it was read. Shared by selfext-make, selfext-join and the tests.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selfext {

// Opens `path` for reading and gives its descriptor with `info` filled in,
// or -1 with `error` set ("cannot open PATH: ...", "cannot read PATH: not a
// regular file") when it cannot be opened or is not a regular file.
int openRegularFile(const std::string& path, struct stat& info, std::string& error);

// Reads `path` into `bytes`, or sets `error`.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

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

}  // namespace selfext
