// Parsing selfext-make's command line.
#include "tools/make/command_line.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/make/embedded_program.h"

namespace selfext {

const char usageText[] =
    "usage: selfext-make [OPTION...] OUTPUT [--name NAME] FILE|DIRECTORY...\n"
    "       selfext-make --archive-only [OPTION...] OUTPUT|- FILE|DIRECTORY...\n"
    "       selfext-make --join ARCHIVE [--target NAME|--stub PATH] [--any-name]\n"
    "                    [--force] [--quiet] OUTPUT\n"
    "       selfext-make --list FILE [--offset N]\n"
    "       selfext-make --test FILE [--offset N] [--quiet]\n"
    "       selfext-make --extract FILE [--offset N] [--directory DIR] [--force] [--quiet]\n"
    "       selfext-make --targets\n";

const char helpText[] =
    "\n"
    "Packs every FILE into an archive and joins it to the selfext program, writing\n"
    "the self-extracting OUTPUT. Run in a directory, OUTPUT extracts the files there;\n"
    "it must be run under its own name (the last part of OUTPUT, at most 12 bytes)\n"
    "and from its own directory, unless made with --any-name.\n"
    "Members are named after the files' last path components (at most 12 bytes).\n"
    "A DIRECTORY stands for the regular files directly inside it, in name order,\n"
    "but OUTPUT itself.\n"
    "An existing OUTPUT is kept unless --force is given.\n"
    "\n"
    "  -m, --method N     1 or 2 (stored), 8, 9 or 10 (packed), or best (the\n"
    "                     smallest of all); by default 10, stored where packing\n"
    "                     does not help\n"
    "  -9, --tight        search for a smaller packing with methods 8, 9 and 10\n"
    "                     (and best): slower, never larger\n"
    "  -j, --jobs N       pack on N threads (by default one per online processor);\n"
    "                     the output is the same for every N\n"
    "      --name NAME    the member name of the next FILE\n"
    "      --dos-names    give every file whose name is no MS-DOS name a unique\n"
    "                     8.3 name (CMakeLists.txt becomes CMAKEL~1.TXT)\n"
    "  -f, --force        replace an existing OUTPUT (a regular file only), or let\n"
    "                     --extract replace files that exist (never writing\n"
    "                     through a link: the name is removed and made anew)\n"
    "      --any-name     let OUTPUT run under any name and from any directory: its\n"
    "                     program opens its own file through the system, and the\n"
    "                     stored name only where the system cannot say (MS-DOS 2,\n"
    "                     Linux without /proc)\n"
    "      --check        decode the packed archive in memory before writing it,\n"
    "                     so that a packing fault leaves nothing written\n"
    "      --archive-only write the plain archive, not a self-extracting file;\n"
    "                     OUTPUT - writes it to standard output\n"
    "      --join ARCHIVE join an archive made before instead of packing files\n"
    "      --stub PATH    join to the program file PATH instead of the built-in one\n"
    "      --target NAME  join the built-in program for the system NAME (listed\n"
    "                     below); by default the one selfext-make was built for\n"
    "      --targets      list the built-in programs with their sizes\n"
    "  -l, --list FILE    list the members of an archive or a self-extracting file\n"
    "  -t, --test FILE    decode every member in memory and check its CRC\n"
    "  -x, --extract FILE extract every member without running the file, with the\n"
    "                     program's own decoders and names\n"
    "  -C, --directory DIR\n"
    "                     extract into DIR instead of the current directory,\n"
    "                     made with its parents where it does not exist\n"
    "      --offset N     read the archive that starts at byte N of FILE, for a\n"
    "                     file made from another program (--stub) in which more\n"
    "                     than one place could be the configuration block\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -h, --help         print this help\n"
    "  -V, --version      print the version\n"
    "\n"
    "The FILE of -l, -t and -x is an operand: -tq FILE is -t -q FILE.\n"
    "With --target dos, every member name MS-DOS cannot create is warned of.\n"
    "FILE - reads standard input for --list, --test and --extract, ARCHIVE - for\n"
    "--join; a pipe given by name is read the same way. Standard input cannot be\n"
    "packed (a FILE named - is ./-).\n";

void complain(const std::string& message) { std::fprintf(stderr, "%s: %s\n", toolName, message.c_str()); }

namespace {

// The short options and the long ones they stand for.
struct ShortOption {
    char letter;
    const char* flag;
    // Has to agree with what parseFlag does for the flag. If it were false for an option with a
    // value, spelledOut would go on reading the value's characters as further option letters.
    bool takesValue;
};

const ShortOption shortOptions[] = {
    {'m', "--method", true}, {'q', "--quiet", false}, {'l', "--list", false}, {'t', "--test", false},
    {'f', "--force", false}, {'h', "--help", false},  {'V', "--version", false},
    {'x', "--extract", false}, {'C', "--directory", true}, {'j', "--jobs", true},
    {'9', "--tight", false},
};

const ShortOption* shortOption(char letter) {
    for (const ShortOption& option : shortOptions)
        if (option.letter == letter) return &option;
    return nullptr;
}

// The arguments with every cluster of short options spelled out as the long
// options it stands for: "-qm9" and "-q -m 9" both as "--quiet --method 9",
// "-tq" as "--test --quiet". A value is the rest of the cluster or else the
// next argument, whatever it looks like; after "--" nothing is an option.
bool spelledOut(int argc, char** argv, std::vector<std::string>& arguments) {
    bool flagsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // The size test lets a lone "-" through as an operand, and the last test leaves long
        // options and "--" as they are.
        if (flagsEnded || argument.size() < 2 || argument[0] != '-' || argument[1] == '-') {
            // The "--" itself stays in the list, because parseArguments has to meet it too in
            // order to stop looking for options.
            flagsEnded = flagsEnded || argument == "--";
            arguments.push_back(argument);
            continue;
        }
        for (size_t at = 1; at < argument.size(); ++at) {
            const ShortOption* option = shortOption(argument[at]);
            if (option == nullptr) {
                complain(std::string("unknown option -") + argument[at]);
                return false;
            }
            arguments.push_back(option->flag);
            if (!option->takesValue) continue;
            // Neither a rest of the cluster nor a further argument is left, so argv[++i] below
            // would run past the last argument.
            if (at + 1 == argument.size() && i + 1 == argc) {
                complain(std::string("-") + option->letter + " needs a value");
                return false;
            }
            // In "-qm9" the m stands at 2, so the value is the substring from 3, "9". In "-q -m 9"
            // nothing follows the m, so the next argument is taken and i moves past it, which
            // keeps a value such as "-5" from being split up as a cluster. An '=' is not removed
            // here: "-m=9" gives the value "=9".
            arguments.push_back(at + 1 < argument.size() ? argument.substr(at + 1) : argv[++i]);
            break;
        }
    }
    return true;
}

// The option of a mode that reads a file, or "" for the others.
const char* modeFlag(Mode mode) {
    switch (mode) {
    case Mode::join: return "--join";
    case Mode::list: return "--list";
    case Mode::test: return "--test";
    case Mode::extract: return "--extract";
    default: return "";
    }
}

// Mode::make stands for no mode chosen yet, so a second mode option is refused even when it
// repeats the first.
bool setMode(Options& options, Mode mode, const std::string& flag) {
    if (options.mode != Mode::make) {
        complain(flag + " cannot be combined with another of --archive-only, --join, --list, --test, --extract");
        return false;
    }
    options.mode = mode;
    return true;
}

// Takes the value of `flag`, either glued on with '=' or as the next argument.
bool takeValue(const std::vector<std::string>& arguments, size_t& i, const std::string& flag, std::string& value) {
    const std::string& argument = arguments[i];
    // Compares one character more than the flag, so that the '=' has to match as well. For
    // "--jobs=4" the flag has 6 characters, 7 are compared and the value starts at 7. "--jobs="
    // gives an empty value and still succeeds; callers that cannot use one have to refuse it
    // themselves.
    if (argument.size() > flag.size() && argument.compare(0, flag.size() + 1, flag + "=") == 0) {
        value = argument.substr(flag.size() + 1);
        return true;
    }
    if (i + 1 >= arguments.size()) {
        complain(flag + " needs a value");
        return false;
    }
    // Leaves i on the value, so that the loop in parseArguments steps past it and does not read it
    // as an option or operand.
    value = arguments[++i];
    return true;
}

// True for the bare flag and for the flag with a glued value, but not for a longer word: "--jobsx"
// is not "--jobs". Switches without a value are compared whole in parseFlag instead, so
// "--quiet=1" ends as an unknown option.
bool isFlag(const std::string& argument, const std::string& flag) {
    return argument == flag || argument.compare(0, flag.size() + 1, flag + "=") == 0;
}

// --name NAME, held in `pendingName` until its FILE comes.
bool takeName(const std::vector<std::string>& arguments, size_t& i, std::string& pendingName) {
    std::string name;
    if (!takeValue(arguments, i, "--name", name)) return false;
    if (name.empty() || !pendingName.empty()) {
        complain(name.empty() ? "--name needs a name" : "two --name for one FILE: '" + pendingName +
                                                            "' and '" + name + "'");
        return false;
    }
    pendingName = name;
    return true;
}

const unsigned mostJobs = 1024;

// --jobs N: a count of threads from 1 to mostJobs, in decimal digits.
bool takeJobs(const std::vector<std::string>& arguments, size_t& i, Options& options) {
    std::string value;
    if (!takeValue(arguments, i, "--jobs", value)) return false;
    unsigned long count = 0;
    bool digits = !value.empty() && value.size() <= 4;
    for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        count = count * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || count < 1 || count > mostJobs) {
        complain("bad thread count '" + value + "': use 1 to " + std::to_string(mostJobs));
        return false;
    }
    options.jobs = static_cast<unsigned>(count);
    return true;
}

// --offset N: a byte offset that the 32-bit field of a configuration block
// can hold, in decimal digits.
bool takeOffset(const std::vector<std::string>& arguments, size_t& i, Options& options) {
    std::string value;
    if (!takeValue(arguments, i, "--offset", value)) return false;
    uint64_t offset = 0;
    bool digits = !value.empty() && value.size() <= 10;
    for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        offset = offset * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits || offset > UINT32_MAX) {
        complain("bad offset '" + value + "': use a byte offset from 0 to " + std::to_string(UINT32_MAX));
        return false;
    }
    options.offset = offset;
    return true;
}

// --target NAME: one of the targets that selfext-make knows, built in or
// not, or an alias of one.
bool takeTarget(const std::vector<std::string>& arguments, size_t& i, Options& options) {
    std::string name;
    if (!takeValue(arguments, i, "--target", name)) return false;
    options.target = targetOf(name);
    if (embeddedProgramFor(options.target) != nullptr) return true;
    complain("unknown target '" + name + "': use " + targetNames() + " (" + targetAliases() + ")");
    return false;
}

bool parseFlag(const std::vector<std::string>& arguments, size_t& i, Options& options, std::string& pendingName) {
    const std::string& argument = arguments[i];
    std::string value;
    const std::pair<const char*, Mode> answers[] = {
        {"--help", Mode::help}, {"--version", Mode::version}, {"--targets", Mode::targets}};
    for (const auto& [flag, mode] : answers) {
        if (argument != flag) continue;
        options.mode = mode;
        return true;
    }
    const std::pair<const char*, bool Options::*> switches[] = {
        {"--quiet", &Options::quiet}, {"--check", &Options::check},
        {"--force", &Options::force}, {"--dos-names", &Options::dosNames}, {"--any-name", &Options::anyName}};
    for (const auto& [flag, field] : switches) {
        if (argument != flag) continue;
        options.*field = true;
        return true;
    }
    if (argument == "--archive-only") return setMode(options, Mode::archiveOnly, argument);
    if (argument == "--tight") {
        options.method.tight = true;
        return true;
    }
    if (isFlag(argument, "--jobs")) return takeJobs(arguments, i, options);
    if (isFlag(argument, "--offset")) return takeOffset(arguments, i, options);
    if (isFlag(argument, "--method")) {
        if (!takeValue(arguments, i, "--method", value)) return false;
        if (parseMethod(value, options.method)) return true;
        complain("unknown method '" + value + "': use 1, 2, 8, 9, 10 or best");
        return false;
    }
    if (isFlag(argument, "--name")) return takeName(arguments, i, pendingName);
    if (isFlag(argument, "--stub")) return takeValue(arguments, i, "--stub", options.stubPath);
    if (isFlag(argument, "--target")) return takeTarget(arguments, i, options);
    if (isFlag(argument, "--directory")) {
        if (!takeValue(arguments, i, "--directory", options.directory)) return false;
        if (!options.directory.empty()) return true;
        // Taken as no --directory, an empty DIR (an unset variable in a
        // script) would put the files in the current directory unasked.
        complain("--directory needs a directory");
        return false;
    }
    // The modes that read a file take it as an operand (or glued on with
    // '='), like any other operand, so that they go with the other options
    // in any order: "-tq FILE", "-t -q FILE" and "-q -t FILE" alike.
    const std::pair<const char*, Mode> sources[] = {
        {"--join", Mode::join}, {"--list", Mode::list}, {"--test", Mode::test}, {"--extract", Mode::extract}};
    for (const auto& [name, mode] : sources) {
        const std::string flag = name;
        if (!isFlag(argument, flag)) continue;
        if (argument != flag) {
            options.source = argument.substr(flag.size() + 1);
            options.sourceGiven = true;
        }
        return setMode(options, mode, flag);
    }
    complain("unknown option " + argument);
    return false;
}

// An operand; every one but OUTPUT takes the --name in front of it.
void addOperand(const std::string& operand, Options& options, std::string& pendingName) {
    bool output = options.operands.empty();
    options.operands.push_back(operand);
    options.givenNames.push_back(output ? "" : pendingName);
    if (!output) pendingName.clear();
}

// The FILE of --list, --test and --extract, or the ARCHIVE of --join: the
// first operand, unless it was glued on with '='.
bool takeSource(Options& options) {
    if (std::string(modeFlag(options.mode)).empty()) return true;
    if (!options.sourceGiven && !options.operands.empty()) {
        options.source = options.operands.front();
        options.operands.erase(options.operands.begin());
        options.givenNames.erase(options.givenNames.begin());
    }
    if (!options.source.empty()) return true;
    complain(std::string(modeFlag(options.mode)) + (options.mode == Mode::join ? " needs an ARCHIVE" : " needs a FILE"));
    return false;
}

// `pendingName`: a --name that no FILE has taken.
bool operandsFit(const Options& options, const std::string& pendingName) {
    size_t count = options.operands.size();
    bool packs = options.mode == Mode::make || options.mode == Mode::archiveOnly;
    bool named = !pendingName.empty() ||
                 std::any_of(options.givenNames.begin(), options.givenNames.end(),
                             [](const std::string& name) { return !name.empty(); });
    if (!packs && (named || options.dosNames)) {
        complain("--name and --dos-names name the files packed; --join, --list and --test pack none");
        return false;
    }
    if (!pendingName.empty()) {
        complain("--name " + pendingName + " is followed by no FILE");
        return false;
    }
    switch (options.mode) {
    case Mode::make:
    case Mode::archiveOnly:
        if (count >= 2) return true;
        complain(count == 0 ? "no OUTPUT and no FILE given" : "no FILE given");
        return false;
    case Mode::join:
        if (count == 1) return true;
        complain(count == 0 ? "--join ARCHIVE needs an OUTPUT" : "--join takes one ARCHIVE and one OUTPUT");
        return false;
    case Mode::list:
    case Mode::test:
    case Mode::extract:
        if (count == 0) return true;
        complain(std::string(modeFlag(options.mode)) + " reads one FILE; '" + options.operands.front() +
                 "' is one too many");
        return false;
    case Mode::help:
    case Mode::version:
    case Mode::targets: break;
    }
    return true;
}

// --target chooses the program that is joined: it goes with making and
// --join only, and not beside --stub, which names another program.
bool targetFits(const Options& options) {
    // Called only when a target was given. Past the first return, either the mode joins nothing or
    // --stub was given too, and joins tells which message fits.
    bool joins = options.mode == Mode::make || options.mode == Mode::join;
    if (joins && options.stubPath.empty()) return true;
    if (!joins)
        complain("--target chooses the program joined when making or with --join; --archive-only joins none, and "
                 "--list, --test and --extract read files made for any target");
    else
        complain("--target and --stub both choose the program; give one of them");
    return false;
}

// "-" stands for a stream in two places only: standard output as the
// OUTPUT of --archive-only, and standard input as the FILE of --list,
// --test and --extract or the ARCHIVE of --join. Anywhere else it is a
// slip on the command line, not a file that happens to be named "-" (that
// one is ./-), and is told as one.
bool streamsFit(const Options& options) {
    bool joins = options.mode == Mode::make || options.mode == Mode::join;
    bool packs = options.mode == Mode::make || options.mode == Mode::archiveOnly;
    if (joins && !options.operands.empty() && options.operands.front() == standardOutputName) {
        complain("a self-extracting file runs only under its own name, so it cannot go to standard output; "
                 "--archive-only - writes the plain archive there");
        return false;
    }
    // A member is a file: it takes the file's name and time, and its size is
    // checked before anything is packed.
    bool packsStream = packs && std::find(options.operands.begin() + 1, options.operands.end(), standardInputName) !=
                                    options.operands.end();
    if (packsStream) {
        complain("- as a FILE: standard input cannot be packed, only files (a file named - is ./-)");
        return false;
    }
    if (options.stubPath == standardInputName) {
        complain("--stub -: the program is read from a file, not from standard input (a file named - is ./-)");
        return false;
    }
    return true;
}

}  // namespace

bool parseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> arguments;
    if (!spelledOut(argc, argv, arguments)) return false;
    bool flagsEnded = false;
    std::string pendingName;  // a --name still waiting for its FILE
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!flagsEnded && argument == "--") {
            flagsEnded = true;
        } else if (!flagsEnded && argument.size() > 1 && argument[0] == '-') {
            if (!parseFlag(arguments, i, options, pendingName)) return false;
            if (options.mode == Mode::help || options.mode == Mode::version || options.mode == Mode::targets)
                return true;
        } else {
            addOperand(argument, options, pendingName);
        }
    }
    if (options.mode == Mode::archiveOnly && !options.stubPath.empty()) {
        complain("--stub has no use with --archive-only");
        return false;
    }
    if (!options.target.empty() && !targetFits(options)) return false;
    bool reads = options.mode == Mode::list || options.mode == Mode::test || options.mode == Mode::extract;
    if (!reads && options.offset != noOffset) {
        complain("--offset is for --list, --test and --extract");
        return false;
    }
    if (options.mode != Mode::extract && !options.directory.empty()) {
        complain("--directory is for --extract");
        return false;
    }
    if (options.anyName && options.mode != Mode::make && options.mode != Mode::join) {
        complain("--any-name is for the self-extracting file made or joined; the other modes join no program");
        return false;
    }
    if ((options.mode == Mode::list || options.mode == Mode::test) && options.force) {
        complain("--force replaces files that --list and --test never write");
        return false;
    }
    return takeSource(options) && operandsFit(options, pendingName) && streamsFit(options);
}


}  // namespace selfext
