// selfext-make's command line: the usage and help texts, the options, and
// the parser that turns the arguments into them. Short options are spelled
// out as their long forms first, so that every option is parsed in one place.
#pragma once
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"
#include "tools/make/member_packing.h"

namespace selfext {

extern const char usageText[];
extern const char helpText[];

enum class Mode { make, archiveOnly, join, list, test, extract, help, version, targets };

struct Options {
    Mode mode = Mode::make;
    MethodRequest method;
    std::string stubPath;  // empty: the built-in program
    std::string target;    // whose built-in program is joined; empty: this system's
    std::string source;    // the archive of --join, the file of --list, --test and --extract
    bool sourceGiven = false;  // glued on to its option with '=', not an operand
    std::string directory; // where --extract writes; empty: the current directory
    uint64_t offset = noOffset;  // --offset: where the archive of --list, --test, --extract starts
    bool quiet = false;
    bool check = false;     // decode the packed archive before writing it
    bool force = false;     // replace an existing output (a regular file), or --extract's files
    bool dosNames = false;  // make up MS-DOS names for the files that lack one
    bool anyName = false;   // the self-extracting file runs under any name, from anywhere
    unsigned jobs = 0;      // packing threads; 0: one per online processor
    std::vector<std::string> operands;
    std::vector<std::string> givenNames;  // the --name of each operand, or empty
};

// "-": as the OUTPUT of --archive-only, standard output; as the FILE of
// --list, --test and --extract or the ARCHIVE of --join, standard input.
inline constexpr char standardOutputName[] = "-";
inline constexpr char standardInputName[] = "-";

// The name that starts every message of the tool.
inline constexpr char toolName[] = "selfext-make";

// Writes "selfext-make: MESSAGE" to standard error: every error and
// warning of the tool goes out this way.
void complain(const std::string& message);

// Fills `options` from the command line; on a usage error it says what is
// wrong and gives false.
bool parseArguments(int argc, char** argv, Options& options);

}  // namespace selfext
