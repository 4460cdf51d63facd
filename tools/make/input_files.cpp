// Finding the files to pack. Every refusal is collected, not only the
// first, so that one run names everything that must change; the files are
// only looked at here (stat and the directory listing), never read.
#include "tools/make/input_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "tools/make/member_names.h"
#include "tools/pack/join.h"

namespace selfext {

namespace {

const char kNameAdvice[] = " (give it another with --name NAME before the file, or use --dos-names)";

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

// The regular files directly inside `directory`; a symbolic link counts as
// what it points to, as a FILE on the command line does.
void addDirectory(const FileArgument& argument, InputPlan& plan) {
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
    for (const std::string& name : names) {
        InputFile input{inDirectory(argument.path, name), name, {}};
        if (stat(input.path.c_str(), &input.info) != 0)
            plan.warnings.push_back(input.path + ": skipped: " + std::strerror(errno));
        else if (S_ISDIR(input.info.st_mode))
            plan.warnings.push_back(input.path + ": skipped: a directory (an archive holds no directories)");
        else if (!S_ISREG(input.info.st_mode))
            plan.warnings.push_back(input.path + ": skipped: not a regular file");
        else
            plan.files.push_back(input);
    }
}

void addArgument(const FileArgument& argument, InputPlan& plan) {
    InputFile input{argument.path, argument.name.empty() ? lastPathComponent(argument.path) : argument.name, {}};
    if (stat(argument.path.c_str(), &input.info) != 0)
        plan.errors.push_back(argument.path + ": " + std::strerror(errno));
    else if (S_ISDIR(input.info.st_mode))
        addDirectory(argument, plan);
    else if (!S_ISREG(input.info.st_mode))
        plan.errors.push_back(argument.path + ": not a regular file");
    else
        plan.files.push_back(input);
}

void checkSizes(InputPlan& plan) {
    for (const InputFile& input : plan.files) {
        if (static_cast<uint64_t>(input.info.st_size) <= kLargestSize) continue;
        plan.errors.push_back(input.path + ": too large (" + std::to_string(input.info.st_size) +
                              " bytes); a member may hold at most " + std::to_string(kLargestSize) + " bytes");
    }
}

void checkNames(InputPlan& plan) {
    std::map<std::string, std::string> pathOfName;
    for (const InputFile& input : plan.files) {
        std::string fault = memberNameFault(input.name);
        if (!fault.empty())
            plan.errors.push_back(input.path + ": member name '" + input.name + "' " + fault + kNameAdvice);
        else if (!pathOfName.emplace(input.name, input.path).second)
            plan.errors.push_back(input.path + ": same member name '" + input.name + "' as " +
                                  pathOfName[input.name] + kNameAdvice);
    }
}

}  // namespace

InputPlan planInputs(const std::vector<FileArgument>& arguments, bool dosNames) {
    InputPlan plan;
    std::vector<bool> named;  // the files of a --name, whose names stay as given
    for (const FileArgument& argument : arguments) {
        addArgument(argument, plan);
        named.resize(plan.files.size(), !argument.name.empty());
    }
    if (dosNames) {
        std::vector<std::string> names;
        for (const InputFile& input : plan.files) names.push_back(input.name);
        giveDosNames(names, named);
        for (size_t i = 0; i < names.size(); ++i) plan.files[i].name = names[i];
    }
    checkSizes(plan);
    checkNames(plan);
    return plan;
}

}  // namespace selfext
