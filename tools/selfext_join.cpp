// selfext-join [--any-name] [--force] [STUB] ARCHIVE OUTPUT: writes OUTPUT,
// the program STUB with its configuration block filled in, followed by the
// archive. An existing OUTPUT is replaced only with --force, and only a
// regular file.
// Without STUB, the program for this system installed with the tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/make/input_files.h"
#include "tools/make/read_source.h"
#include "tools/pack/join.h"
#include "tools/pack/output_file.h"
#include "tools/tool_conventions.h"

namespace {

using namespace selfext;

const char toolName[] = "selfext-join";
const char usageText[] = "usage: selfext-join [--any-name] [--force] [STUB] ARCHIVE OUTPUT\n";
const char helpText[] =
    "\n"
    "Writes OUTPUT: the selfext program STUB with its configuration block filled in\n"
    "(the archive's offset and OUTPUT's last path component, at most 12 bytes, the\n"
    "name the file must be run under unless --any-name is given), followed by the\n"
    "archive ARCHIVE.\n"
    "Without STUB it joins the program for " SELFEXT_OWN_TARGET " installed with the tool,\n"
    "PREFIX/lib/selfext/" SELFEXT_OWN_TARGET "/" SELFEXT_OWN_PROGRAM_NAME "; the other systems' programs stand\n"
    "beside it, in PREFIX/lib/selfext/TARGET/.\n"
    "\n"
    "      --any-name  let OUTPUT run under any name and from any directory: the\n"
    "                  program opens its own file through the system, and the\n"
    "                  stored name only where the system cannot say\n"
    "  -f, --force     replace an existing OUTPUT (a regular file only)\n"
    "  -h, --help      print this help\n"
    "  -V, --version   print the version\n";

// Both inputs are read whole before anything is written, so either may be a
// pipe (a shell's <(...)) as well as a file: the join needs only their bytes,
// the configuration block found in STUB's and ARCHIVE's appended as they
// stand. OUTPUT is only ever written as a regular file, so a pipe can never
// be OUTPUT, and the check that OUTPUT is none of the inputs still holds.
// That check and the refusal of an existing OUTPUT come first, before a
// pipe is read.
bool joinInputs(const std::string& stub, const std::string& archive, const std::string& output,
                const ExistingOutput& existing, OwnFile ownFile, std::string& error) {
    error = ownNameRefusal(output);
    if (!error.empty() || sameFileAsAnInput(output, {stub, archive}, error)) return false;
    error = outputRefusal(output, existing);
    if (!error.empty()) return false;
    SourceBytes program, appended;
    if (!readNamedSource(stub, program, error)) return false;
    // The program reads no file larger than largestSize: such a file would
    // run and extract nothing. A regular ARCHIVE is measured before it is read.
    struct stat info;
    bool measured = stat(archive.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (!measured && !readNamedSource(archive, appended, error)) return false;
    uint64_t size = program.bytes.size() + (measured ? static_cast<uint64_t>(info.st_size) : appended.bytes.size());
    if (size > largestSize) {
        error = output + ": would be " + std::to_string(size) + " bytes, more than the program can read (" +
                std::to_string(largestSize) + "); nothing written";
        return false;
    }
    if (measured && !readNamedSource(archive, appended, error)) return false;
    std::vector<uint8_t> joined;
    if (!joinBytes(program.bytes, appended.bytes, lastPathComponent(output), joined, error, ownFile)) {
        error = stub + ": " + error;
        return false;
    }
    return writeFileAtomically(output, joined, true, error, existing);
}

// This system's program as installed with the tool: the same prefix's
// lib/selfext/TARGET/, found from where the running selfext-join is (after
// symbolic links), so that a package and an install under any prefix agree.
bool installedProgram(std::string& path, std::string& error) {
    std::error_code failure;
    std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        error = "no STUB given, and where selfext-join is installed is unknown (/proc/self/exe: " +
                failure.message() + "): give STUB";
        return false;
    }
    path = (tool.parent_path() / SELFEXT_PROGRAMS_FROM_BIN / SELFEXT_OWN_TARGET / SELFEXT_OWN_PROGRAM_NAME)
               .lexically_normal()
               .string();
    if (access(path.c_str(), F_OK) == 0) return true;
    error = "no STUB given, and no program for " SELFEXT_OWN_TARGET " is installed at " + path + ": give STUB";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at its start: closed descriptors 0, 1 and 2 are
    // opened on /dev/null, so that no file opened here takes their place,
    // and SIGXFSZ is ignored: past a file-size limit the write then fails
    // with EFBIG and is reported instead of the signal ending the process.
    platformStart();
    bool force = false, anyName = false, flagsEnded = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (flagsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            flagsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            std::printf("%s%s", usageText, helpText);
            return printed(toolName, 0);
        } else if (argument == "--version" || argument == "-V") {
            std::printf("%s %s\n", toolName, toolVersion);
            return printed(toolName, 0);
        } else if (argument == "--force" || argument == "-f") {
            force = true;
        } else if (argument == "--any-name") {
            anyName = true;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n%s", toolName, argument.c_str(), usageText);
            return exitUsage;
        }
    }
    if (operands.size() < 2 || operands.size() > 3) {
        std::fprintf(stderr, "%s: %s\n%s", toolName, operands.size() < 2 ? "too few arguments" : "too many arguments",
                     usageText);
        return exitUsage;
    }
    std::string error, stub;
    if (operands.size() == 2) {
        if (!installedProgram(stub, error)) {
            std::fprintf(stderr, "%s: %s\n", toolName, error.c_str());
            return 1;
        }
        operands.insert(operands.begin(), stub);
    }
    // Out of memory (a low ulimit -v, say) ends the run with a message and
    // status 1; OUTPUT is written through a temporary file that goes then.
    try {
        OwnFile ownFile = anyName ? OwnFile::anyName : OwnFile::byStoredName;
        if (joinInputs(operands[0], operands[1], operands[2], existingOutputUnder(force), ownFile, error)) return 0;
    } catch (const std::bad_alloc&) {
        error = "not enough memory to write " + operands[2];
    }
    std::fprintf(stderr, "%s: %s\n", toolName, error.c_str());
    return 1;
}
