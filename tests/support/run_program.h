// Test support: temporary directories, whole files, joining the built
// program with an archive, and running the joined program as a user would.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace selfext::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(const std::string& text);
// The names of everything in `directory`, sorted, so that a file left behind
// or missing shows in one comparison.
std::vector<std::string> directoryNames(const std::string& directory);

// Paths fixed by the build.
std::string programPath();  // build/selfext
std::string joinToolPath();  // build/selfext-join
std::string makeToolPath();  // build/selfext-make
std::string sourceDirectory();  // the top of the project's source tree
std::string openRaceProgramPath();  // the program built with tests/support/open_race_hook.cpp
std::string toolHooksPath();  // the LD_PRELOAD library of tests/support/tool_hooks.c
std::string memoryStarveHookPath();  // that of tests/support/memory_starve_hook.c

// The environment that preloads the library at `path` into a run. A
// sanitized build's program is told not to insist on its sanitizer runtime
// coming first (any ASAN_OPTIONS of the caller are kept).
std::vector<std::pair<std::string, std::string>> preloading(const std::string& path);

// Writes directory/ownName: the built program (or the program file at
// `programFile`) joined with `archive`.
std::string makeJoined(const std::string& directory, const std::vector<uint8_t>& archive,
                       const std::string& ownName = "SETUP.EXE", const std::string& programFile = programPath());

struct RunOptions {
    std::string workDirectory;      // the current directory of the run
    std::string program;            // path of the file to run (default: workDirectory/SETUP.EXE)
    std::vector<std::string> arguments;  // given to the program after its name
    // The command that runs the program, with its options (an emulator such
    // as qemu-user); empty for the build's own launcher (buildLauncher).
    std::vector<std::string> launcher;
    // Set in the child's environment on top of what it inherits (e.g. TZ).
    std::vector<std::pair<std::string, std::string>> environment;
    std::string standardInput;      // file for standard input (default: /dev/null)
    // An open descriptor for standard input instead, when it is >= 0: a pipe
    // whose writer has gone, which opening by name would wait on for good.
    int standardInputDescriptor = -1;
    std::string standardOutput;     // file for standard output instead of the pipe (e.g. /dev/full)
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, or -1 for none
    long addressSpaceLimit = -1;    // RLIMIT_AS in bytes (ulimit -v), or -1 for none
    // RLIMIT_STACK's soft and hard limits in bytes (-1: unlimited), or none
    // set when stackSoftLimit is 0. Such a run goes without valgrind, whose
    // own stack the limit would bound.
    long stackSoftLimit = 0, stackHardLimit = -1;
    // Run as user and group nobody (65534) when the tests run as root, so
    // that file permissions bind the program; workDirectory is then opened
    // up to mode 0777. Without root the run keeps the caller's user.
    bool unprivileged = false;
    int timeoutSeconds = 120;       // the run is killed after this long
    // Standard error to a pseudo-terminal instead of a pipe, for programs
    // that write more when it is a terminal; still collected into errors.
    bool errorsToTerminal = false;
    // Descriptors closed in the child just before the exec, as a shell's
    // `<&- >&-` leaves them (the output of a closed 1 or 2 is then lost).
    std::vector<int> closedDescriptors;
    // Signals the run starts with ignored, as under nohup or `trap '' HUP`.
    std::vector<int> ignoredSignals;
    // When set, the run has this directory as its root, entered by chroot
    // in a user namespace of its own where the caller is root (so that no
    // privilege is needed), and only `environment` as its environment;
    // workDirectory and program are paths inside it, and no launcher or
    // memcheck is used. Exit status rootRefusedStatus where neither the
    // namespace nor chroot is allowed.
    std::string rootDirectory;
};
const int rootRefusedStatus = 120;

struct RunResult {
    std::string output;  // everything written to standard output, byte for byte
    std::string errors;  // standard error
    int exitStatus = -1; // the exit status, or -1 if the process did not exit normally
    int termSignal = 0;  // the signal that ended the process, or 0
    bool timedOut = false;
};

// Runs the program with standard input from /dev/null (or the file named in
// the options), standard output to a pipe (standard error too, unless it goes
// to a terminal) and no controlling terminal (so the keyboard gives no key).
RunResult runProgram(const RunOptions& options);

// The child's side of a run, after its standard output and error are set up:
// standard input, environment, limits, user, current directory, then exec.
// Never returns; exit status 126 or 127 when the setup or exec fails.
// With SELFEXT_MEMCHECK_LOGS set to a directory (scripts/memcheck does so)
// and no launcher, a file that starts as the built program does (the
// program itself or joined, not a tool) runs under valgrind's memcheck: its
// output stays byte for byte the same, memcheck reports into a file of that
// directory, and any error it finds makes the exit status
// memcheckErrorStatus. Not with a file size limit of 0: valgrind writes
// small files of its own as it starts.
[[noreturn]] void execProgram(const RunOptions& options);
const int memcheckErrorStatus = 99;

// What the programs of this build are started through: nothing where this
// machine runs them itself; in a cross build for another processor, the
// emulator that ctest starts the tests with (CMAKE_CROSSCOMPILING_EMULATOR),
// so that the suite runs whether or not the system would start them itself
// (SELFEXT_TEST_LAUNCHER: its words with '|' between them).
std::vector<std::string> buildLauncher();
// Parent's side before the fork: opens up workDirectory for an unprivileged run.
void prepareRun(const RunOptions& options);

// Joins `archive`, runs it in `directory` and gives the result.
RunResult runArchive(const std::string& directory, const std::vector<uint8_t>& archive);

}  // namespace selfext::test
