// Finding the files to pack. Every refusal is collected, not only the
// first, so that one run names everything that must change; the files are
// only looked at here (stat and the directory listing), never read.
#include "tools/make/input_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "tools/make/file_identity.h"
#include "tools/make/member_names.h"
#include "tools/pack/output_file.h"

namespace selfext {

namespace {

const char nameAdvice[] = " (give it another with --name NAME before the file, or use --dos-names)";
// For a name given with --name, which --dos-names leaves as it is.
const char givenNameAdvice[] =
    " (the name given with --name: give one of 1 to 12 bytes with no '/', '\\', ':' or control byte)";
const char givenNameTakenAdvice[] = " (the name given with --name: give this file another)";

std::string inDirectory(const std::string& directory, const std::string& name) {
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The names in `directory` but "." and "..", in byte order.
bool directoryEntries(const std::string& directory, std::vector<std::string>& names, std::string& error) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        error = directory + ": " + std::strerror(errno);
        return false;
    }
    while (const struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return true;
}

// The directory entry that OUTPUT names: its directory, by identity, so
// that any spelling of the directory matches, and its name.
struct OutputEntry {
    FileIdentity directory;
    std::string name;
};

OutputEntry outputEntry(const std::string& output) {
    OutputEntry entry;
    size_t slash = output.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    struct stat info;
    if (output.empty() || stat(directory.c_str(), &info) != 0) return entry;
    entry = {identityOf(info), lastPathComponent(output)};
    return entry;
}

bool holdsOutput(const std::string& directory, const OutputEntry& output) {
    struct stat info;
    return !output.name.empty() && stat(directory.c_str(), &info) == 0 && isSameFile(output.directory, info);
}

// The regular files directly inside `directory`; a symbolic link counts as
// what it points to, as a FILE on the command line does. OUTPUT's own
// entry is left out by name alone: the file there is what this run
// replaces. Any other name for that file (a hard or symbolic link beside
// it) is packed as found, and the output is then refused as one of the
// inputs, since that name would go on holding the old output.
void addDirectory(const FileArgument& argument, const OutputEntry& output, InputPlan& plan) {
    if (!argument.name.empty()) {
        plan.errors.push_back(argument.path + ": a directory; --name names one file");
        return;
    }
    std::vector<std::string> names;
    std::string error;
    if (!directoryEntries(argument.path, names, error)) {
        plan.errors.push_back(error);
        return;
    }
    bool outputHere = holdsOutput(argument.path, output);
    for (const std::string& name : names) {
        InputFile input{inDirectory(argument.path, name), name, {}};
        if (outputHere && name == output.name)
            plan.warnings.push_back(input.path + ": skipped: it is OUTPUT, which this run writes");
        else if (stat(input.path.c_str(), &input.info) != 0)
            plan.warnings.push_back(input.path + ": skipped: " + std::strerror(errno));
        else if (S_ISDIR(input.info.st_mode))
            plan.warnings.push_back(input.path + ": skipped: a directory (an archive holds no directories)");
        else if (!S_ISREG(input.info.st_mode))
            plan.warnings.push_back(input.path + ": skipped: not a regular file");
        else
            plan.files.push_back(input);
    }
}

void addArgument(const FileArgument& argument, const OutputEntry& output, InputPlan& plan) {
    InputFile input{argument.path, argument.name.empty() ? lastPathComponent(argument.path) : argument.name, {},
                    !argument.name.empty()};
    if (stat(argument.path.c_str(), &input.info) != 0)
        plan.errors.push_back(argument.path + ": " + std::strerror(errno));
    else if (S_ISDIR(input.info.st_mode))
        addDirectory(argument, output, plan);
    else if (!S_ISREG(input.info.st_mode))
        plan.errors.push_back(argument.path + ": not a regular file");
    else
        plan.files.push_back(input);
}

void checkSizes(InputPlan& plan) {
    for (const InputFile& input : plan.files) {
        if (static_cast<uint64_t>(input.info.st_size) <= largestSize) continue;
        plan.errors.push_back(input.path + ": too large (" + std::to_string(input.info.st_size) +
                              " bytes); a member may hold at most " + std::to_string(largestSize) + " bytes");
    }
}

void checkNames(InputPlan& plan) {
    std::map<std::string, std::string> pathOfName;
    for (const InputFile& input : plan.files) {
        std::string fault = memberNameFault(input.name);
        if (!fault.empty())
            plan.errors.push_back(input.path + ": member name '" + input.name + "' " + fault +
                                  (input.named ? givenNameAdvice : nameAdvice));
        else if (!pathOfName.emplace(input.name, input.path).second)
            plan.errors.push_back(input.path + ": same member name '" + input.name + "' as " +
                                  pathOfName[input.name] + (input.named ? givenNameTakenAdvice : nameAdvice));
    }
}

}  // namespace

InputPlan planInputs(const std::vector<FileArgument>& arguments, bool dosNames, const std::string& output) {
    InputPlan plan;
    const OutputEntry outputAt = outputEntry(output);
    for (const FileArgument& argument : arguments) addArgument(argument, outputAt, plan);
    if (dosNames) {
        std::vector<std::string> names;
        std::vector<bool> named;  // the files of a --name, whose names stay as given
        for (const InputFile& input : plan.files) {
            names.push_back(input.name);
            named.push_back(input.named);
        }
        giveDosNames(names, named);
        for (size_t i = 0; i < names.size(); ++i) plan.files[i].name = names[i];
    }
    checkSizes(plan);
    checkNames(plan);
    return plan;
}

}  // namespace selfext
