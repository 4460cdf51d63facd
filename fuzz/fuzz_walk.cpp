// Fuzz target: the whole program on one archive, from the start sequence
// through the member walk and every extraction, to its exit.
//
// The input is the archive itself. It is written as the program's own file
// into a private work directory, which is the current directory only while
// the input runs (libFuzzer's own relative paths stay valid). A file named
// KEEP.TXT stands there before each run; the harness's keyboard never allows
// it to be replaced. After each run the target checks that nothing appeared
// beside the work directory and that KEEP.TXT is unchanged, then removes
// whatever the run extracted.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/program_start.h"
#include "fuzz/harness.h"

namespace {

const char ownFileName[] = "FUZZ.EXE";
const char keptContents[] = "left alone unless the answer is y\n";

std::string rootDirectory, workDirectory;
int callerDirectory = -1;

[[noreturn]] void fault(const char* what, const char* detail = "") {
    fprintf(stderr, "walk fault: %s %s\n", what, detail);
    abort();
}

void makeDirectories() {
    char pattern[] = "/tmp/selfext-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) fault("mkdtemp failed");
    rootDirectory = pattern;
    workDirectory = rootDirectory + "/work";
    if (mkdir(workDirectory.c_str(), 0700) != 0) fault("mkdir failed");
    callerDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (callerDirectory < 0) fault("cannot hold the caller's directory");
}

// Only the work directory may stand in the root: a file beside it would
// mean that a member escaped the current directory.
void checkRootHoldsOnlyWork() {
    for (const std::string& name : selfext::fuzz::entriesOf(rootDirectory))
        if (name != "work") fault("a file was created outside the current directory:", name.c_str());
}

void emptyWorkDirectory() {
    for (const std::string& name : selfext::fuzz::entriesOf("."))
        if (unlink(name.c_str()) != 0) fault("cannot remove", name.c_str());
}

void runWholeProgram(void*) { runProgram(); }

// Runs at the fuzzer's normal end; after a crash the directories stay, with
// the files of the input that crashed.
void removeDirectories() {
    if (fchdir(callerDirectory) != 0) return;
    rmdir(workDirectory.c_str());
    rmdir(rootDirectory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeDirectories();
    atexit(removeDirectories);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace selfext::fuzz;
    resetProgramState(snugBufferSize(size));
    if (chdir(workDirectory.c_str()) != 0) fault("cannot enter the work directory");
    writeWholeFile(ownFileName, data, size);
    writeWholeFile(protectedName, keptContents, strlen(keptContents));
    stubConfig.archiveOffset = 0;
    for (unsigned i = 0; i < sizeof stubConfig.ownName; ++i)
        stubConfig.ownName[i] = i < sizeof ownFileName ? ownFileName[i] : 0;

    if (runUntilExit(runWholeProgram, nullptr)) fault("runProgram returned instead of ending the program");

    checkRootHoldsOnlyWork();
    if (contentsOf(protectedName) != keptContents) fault("an existing file was changed without a 'y'");
    emptyWorkDirectory();
    if (fchdir(callerDirectory) != 0) fault("cannot return to the caller's directory");
    return 0;
}
