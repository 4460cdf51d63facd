#include "tests/support/program_target.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/run_program.h"

namespace selfext::test {

namespace {

struct TargetBudget {
    const char* target;
    size_t bytes;
};

// The shipped files' budget holds for x86-64 and MS-DOS. The others are
// ceilings for the programs of Debian 12's gcc 12 cross compilers (MinGW-w64's
// for Windows), set with some room above what those compilers made of the
// program when its targets were added: a program that outgrows one has
// grown enough to be looked at, and a program that shrinks keeps its budget.
// The i386 and aarch64 programs were given 1,024 bytes more than they took
// (17,164 and 20,256) when they became static programs with their own
// local time.
const TargetBudget budgets[] = {
    {"linux-x86_64", 16252},
    {"dos", 16252},
    // Raised for --any-name, whose code the room left did not hold: 208 bytes
    // on i386 with 28 left, and on x86-64 Windows 336 bytes of code with 56
    // left before the next 512-byte step. The i386 program won the room back
    // with a 4-byte stack alignment (18,128 bytes) and is held to 18,188.
    {"linux-i386", 18188},
    {"linux-aarch64", 21280},
    {"windows-x86_64", 20000},  // a PE file grows in steps of 512 bytes
    {"windows-i686", 19500},    // the Windows budget, for the 32-bit program too
};

// A Linux target: the machine names that run its programs natively, and
// else the qemu-user emulator. The programs are static: they need no
// loader or C library of their system here.
struct LinuxTarget {
    const char* target;
    const char* machines[2];
    const char* emulator;
};

const LinuxTarget linuxTargets[] = {
    {"linux-x86_64", {"x86_64", nullptr}, "qemu-x86_64"},
    {"linux-i386", {"x86_64", "i686"}, "qemu-i386"},
    {"linux-aarch64", {"aarch64", nullptr}, "qemu-aarch64"},
};

// The full path of `command` in PATH, or "".
std::string onPath(const std::string& command) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= directories.size();) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string candidate = directories.substr(start, end - start) + "/" + command;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

std::string ownTarget() { return SELFEXT_TARGET; }

size_t programBudget(const std::string& target) {
    for (const TargetBudget& budget : budgets)
        if (target == budget.target) return budget.bytes;
    return 0;
}

bool targetLauncher(const std::string& target, std::vector<std::string>& launcher, std::string& why) {
    launcher.clear();
    if (target == ownTarget()) return true;
    if (!buildLauncher().empty()) {
        why = "this suite runs under an emulator itself";
        return false;
    }
    struct utsname system;
    if (uname(&system) != 0) {
        why = "uname failed";
        return false;
    }
    for (const LinuxTarget& known : linuxTargets) {
        if (target != known.target) continue;
        for (const char* machine : known.machines) {
            if (machine != nullptr && std::string(system.machine) == machine) return true;
        }
        for (const std::string& name : {std::string(known.emulator) + "-static", std::string(known.emulator)}) {
            std::string emulator = onPath(name);
            if (emulator.empty()) continue;
            launcher = {emulator};
            return true;
        }
        why = std::string("neither runs natively here nor is ") + known.emulator + " installed";
        return false;
    }
    why = "no way to run " + target + " programs is known here";
    return false;
}

}  // namespace selfext::test
