// Looking up the programs built into selfext-make by target.
#include "tools/make/embedded_program.h"

namespace selfext {

// An entry found may still have null `bytes`: the target is known, but its program was not built
// in.
const EmbeddedProgram* embeddedProgramFor(const std::string& target) {
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (target == embeddedPrograms[i].target) return &embeddedPrograms[i];
    return nullptr;
}

std::string targetNames() {
    std::string names;
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        // The separator precedes its name: of three, i = 1 adds ", " and i = 2, the last, " or ".
        if (i > 0) names += i + 1 == embeddedProgramCount ? " or " : ", ";
        names += embeddedPrograms[i].target;
    }
    return names;
}

}  // namespace selfext
