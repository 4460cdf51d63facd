// Output files written whole and atomically: a temporary file in the same
// directory, renamed into place, so that no partial file ever stands at the
// output's name, and removed when a signal ends the tool while it exists.
// Shared by selfext-make, selfext-join and the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/archive.h"

namespace selfext {

// What writing an output does with a file that already stands at its name.
// Nothing but a regular file is ever replaced: a symbolic link, a device,
// a pipe or a directory at the name stays as it is, and the write fails.
struct ExistingOutput {
    // true: a regular file is replaced; false: whatever stands there stays
    // and the write fails.
    bool replaceRegular = true;
    // The tool's words for replacing it all the same, for the refusal
    // "PATH exists; HOW" ("use --force to replace it").
    std::string howToReplace;
};

// Why nothing may be written at `path` under `existing` ("PATH exists; use
// --force to replace it", "PATH is a symbolic link; ..."), or "" when it
// may: nothing stands there yet, or a regular file that may be replaced.
std::string outputRefusal(const std::string& path, const ExistingOutput& existing);

// Whether `output` names the same file (device and inode) as one of
// `inputs`; sets `error`, naming both, when it does. Writing it would
// replace an input with the output made from it.
bool sameFileAsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

// Writes `bytes` to `path` through a temporary file in the same directory
// that is renamed into place, so that no partial file is ever left at
// `path`; `executable` gives it mode 0777 less the umask. What stands at
// `path` is replaced only as `existing` allows; where it keeps a file, one
// that appears there while the output is written is not replaced either.
// Nothing is left behind on a failure, nor when SIGINT, SIGTERM or SIGHUP
// ends the process while the temporary file exists.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool executable,
                         std::string& error, const ExistingOutput& existing = ExistingOutput{});
// The same for the bytes of `pieces` one after the other, written as they
// stand, with no copy of them gathered first.
bool writePiecesAtomically(const std::string& path, const std::vector<ByteRange>& pieces, bool executable,
                           std::string& error, const ExistingOutput& existing = ExistingOutput{});
// Writes the bytes of `pieces` to the open descriptor `fd` (standard output,
// say); false with errno set when a write fails.
bool writePieces(int fd, const std::vector<ByteRange>& pieces);

// The last path component of `path`.
std::string lastPathComponent(const std::string& path);

}  // namespace selfext
