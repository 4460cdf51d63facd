// What selfext-make and selfext-join share on the command line: the version
// they print, the status of a bad command line, what --force does to an
// existing output, and the check that what they printed as their result
// reached standard output.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/pack/output_file.h"

namespace selfext {

// The project's version, set by the build.
const char toolVersion[] = SELFEXT_VERSION;

// The exit status of a bad command line; 1 stands for every other failure.
const int exitUsage = 2;

// An existing OUTPUT is replaced with --force (a regular file only) and
// kept without it.
inline ExistingOutput existingOutputUnder(bool force) { return {force, "use --force to replace it"}; }

// `status`, or 1 when what was printed did not all reach standard output
// (a full disk, a closed descriptor): for --help, --version, and
// selfext-make's --list and --test, the printed text is the result, and the
// buffered part of it fails only here, at the flush. The message starts
// with the name of `tool`, as every error of the tools does.
inline int printed(const char* tool, int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", tool, std::strerror(errno));
    return 1;
}

}  // namespace selfext
