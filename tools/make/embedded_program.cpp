// Looking up the programs built into selfext-make by target.
#include "tools/make/embedded_program.h"

#include <cstdio>
#include <vector>

namespace selfext {

namespace {

// `--target windows` is the 32-bit program: it runs on every Windows that
// the x86-64 one runs on (64-bit Windows runs it through WoW64), and on
// 32-bit Windows and on Windows for ARM before Windows 11, which emulate
// 32-bit x86 programs only; the x86-64 program gains nothing that a
// self-extracting file needs.
struct TargetAlias {
    const char* alias;
    const char* target;
};
const TargetAlias knownAliases[] = {{"windows", "windows-i686"}};

}  // namespace

// An entry found may still have null `bytes`: the target is known, but its program was not built
// in.
const EmbeddedProgram* embeddedProgramFor(const std::string& target) {
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (target == embeddedPrograms[i].target) return &embeddedPrograms[i];
    return nullptr;
}

std::string targetOf(const std::string& name) {
    for (const TargetAlias& alias : knownAliases)
        if (name == alias.alias) return alias.target;
    return name;
}

std::string targetAliases() {
    std::string aliases;
    for (const TargetAlias& alias : knownAliases) {
        if (!aliases.empty()) aliases += ", ";
        aliases += std::string(alias.alias) + " stands for " + alias.target;
    }
    return aliases;
}

std::string targetNames(bool builtOnly) {
    std::vector<const char*> names;
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (!builtOnly || embeddedPrograms[i].bytes != nullptr) names.push_back(embeddedPrograms[i].target);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

std::string targetTable() {
    std::string table;
    char line[128];
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        if (program.bytes == nullptr)
            std::snprintf(line, sizeof line, "%-15s not built in (scripts/build-targets builds it)\n", program.target);
        else
            std::snprintf(line, sizeof line, "%-15s %6zu bytes%s\n", program.target, program.size,
                          std::string(program.target) == embeddedOwnTarget ? "  the default" : "");
        table += line;
    }
    for (const TargetAlias& alias : knownAliases) {
        std::snprintf(line, sizeof line, "%-15s stands for %s\n", alias.alias, alias.target);
        table += line;
    }
    return table;
}

std::string targetSummary() {
    std::string summary = "\nBuilt-in programs for --target NAME (--targets lists them with their sizes):\n  " +
                          targetNames(true) + "; " + targetAliases() + "\n";
    std::string missing;
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (embeddedPrograms[i].bytes == nullptr) missing += std::string(missing.empty() ? "" : ", ") +
                                                             embeddedPrograms[i].target;
    if (!missing.empty())
        summary += "Not built in (scripts/build-targets builds them in):\n  " + missing + "\n";
    return summary;
}

std::vector<std::vector<uint8_t>> builtInPrograms() {
    std::vector<std::vector<uint8_t>> programs;
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (embeddedPrograms[i].bytes != nullptr)
            programs.emplace_back(embeddedPrograms[i].bytes, embeddedPrograms[i].bytes + embeddedPrograms[i].size);
    return programs;
}

}  // namespace selfext
