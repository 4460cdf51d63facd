// A file known by its device and inode rather than by a path, so that every
// spelling of it (another path, a symbolic or hard link) is the same file:
// the archive being extracted, which no member may replace, and the
// directory that holds OUTPUT, whose entry a DIRECTORY argument skips.
#pragma once
#include <sys/stat.h>

namespace selfext {

struct FileIdentity {
    bool known = false;  // false: no such file (a pipe, memory, a name that could not be looked at)
    dev_t device = 0;
    ino_t inode = 0;
};

inline FileIdentity identityOf(const struct stat& info) { return {true, info.st_dev, info.st_ino}; }

// Whether `info` describes the file `identity` stands for.
inline bool isSameFile(const FileIdentity& identity, const struct stat& info) {
    return identity.known && info.st_dev == identity.device && info.st_ino == identity.inode;
}

}  // namespace selfext
