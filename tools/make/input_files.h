// The files to pack, found from the command line before anything is read:
// each FILE as it stands, each DIRECTORY as the regular files directly
// inside it, every one with its member name, kind and size checked.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace selfext {

// The decoders and the member walk count sizes and positions as signed
// 32-bit numbers: no member size and no file may go beyond this.
const uint64_t largestSize = 0x7FFFFFFF;

struct FileArgument {
    std::string path;
    std::string name;  // given with --name; empty for the file's own name
};

struct InputFile {
    std::string path;
    std::string name;  // the member name
    struct stat info;
    bool named = false;  // the name was given with --name
};

struct InputPlan {
    std::vector<InputFile> files;
    std::vector<std::string> errors;    // each a refusal naming its file; nothing may be packed
    std::vector<std::string> warnings;  // what was skipped inside a directory, and why
};

// The files of `arguments` in order, a directory's in the byte order of
// their names; with `dosNames`, the names that are not MS-DOS names are
// made into unique ones. The entry `output` names (empty: none) is skipped
// with a warning where a DIRECTORY holds it: it is the output of an earlier
// run, about to be replaced, not a file to pack.
InputPlan planInputs(const std::vector<FileArgument>& arguments, bool dosNames, const std::string& output);

}  // namespace selfext
