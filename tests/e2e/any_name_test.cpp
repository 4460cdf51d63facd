// Files made to run under any name (--any-name) beside files made without,
// each started the ways a download is: in place, renamed, moved and started
// from another directory, through a symbolic link, and as SETUP (1).EXE
// beside an older SETUP.EXE. Made with --any-name, the file that runs is the
// one extracted, into the current directory, and the banner names it; made
// without, every start behaves as it always has. Where the system cannot
// say which file runs (no /proc), the stored name is opened as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_run.h"
#include "tools/pack/archive.h"
#include "format/archive_format.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string storedFileName = "SETUP.EXE";

ArchiveMember stored(const std::string& name, const std::string& contents) {
    return storedMember(name, bytesOf(contents));
}

// Writes `path`: the built program joined with `archive` under the stored
// name SETUP.EXE, to run under any name or under that one.
void writeJoined(const std::string& path, const std::vector<ArchiveMember>& members, OwnFile ownFile) {
    std::vector<uint8_t> joined;
    std::string error;
    if (!joinBytes(readFileBytes(programPath()), writeArchive(members), storedFileName, joined, error, ownFile))
        throw std::runtime_error(error);
    writeFileBytes(path, joined);
    if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod " + path);
}

// The regular files in `directory` with their contents, but the named ones.
Files filesIn(const std::string& directory, const std::vector<std::string>& except) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end() || !entry.is_regular_file()) continue;
        std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        files[name] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

// ---- Started as a user starts a download -----------------------------------------

enum class Start { inPlace, renamed, fromAnotherDirectory, throughSymbolicLink, besideOlderDownload };

struct StartCase {
    const char* label;
    Start start;
    std::string fileName;   // the name of the file made, where it lies
    std::string started;    // what is started, relative to the work directory
    std::string shown;      // the name the banner shows when made with --any-name
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.label; }

class StartedAsADownload : public ::testing::TestWithParam<StartCase> {};

// The run of one case, and the files it left in the work directory beside
// the program's files and links.
struct CaseRun {
    RunResult result;
    Files extracted;
};

CaseRun runCase(const StartCase& c, OwnFile ownFile) {
    TempDir work, elsewhere;
    bool apart = c.start == Start::fromAnotherDirectory || c.start == Start::throughSymbolicLink;
    const std::string made = (apart ? elsewhere : work).file(c.fileName);
    writeJoined(made, {stored("NEW.TXT", "from the file started")}, ownFile);
    if (c.start == Start::besideOlderDownload)
        writeJoined(work.file(storedFileName), {stored("OLD.TXT", "from the older download")}, ownFile);
    if (c.start == Start::throughSymbolicLink) fs::create_symlink(made, work.file(c.started));
    RunOptions options;
    options.workDirectory = work.path();
    options.program = c.start == Start::fromAnotherDirectory ? made : work.file(c.started);
    options.timeoutSeconds = 60;
    CaseRun run{runProgram(options), {}};
    run.extracted = filesIn(work.path(), {c.fileName, c.started, storedFileName});
    return run;
}

TEST_P(StartedAsADownload, RunsTheStartedFileOnlyWhenMadeToRunUnderAnyName) {
    const StartCase& c = GetParam();
    const Files extracted = {{"NEW.TXT", "from the file started"}};

    CaseRun anyName = runCase(c, OwnFile::anyName);
    EXPECT_EQ(anyName.result.exitStatus, 1);
    EXPECT_EQ(anyName.result.output, bannerLine(c.shown) + memberLine("NEW.TXT"));
    EXPECT_EQ(anyName.extracted, extracted);

    CaseRun storedName = runCase(c, OwnFile::byStoredName);
    EXPECT_EQ(storedName.result.exitStatus, 1);
    if (c.start == Start::inPlace) {
        EXPECT_EQ(storedName.result.output, bannerLine() + memberLine("NEW.TXT"));
        EXPECT_EQ(storedName.extracted, extracted);
    } else {
        EXPECT_EQ(storedName.result.output, "Could not open SETUP.EXE" + consoleLineEnd);
        EXPECT_EQ(storedName.extracted, Files{});
    }
}

// A name far longer than any member's, as a download may be called.
const std::string longName = "My Program Setup (1) - " + std::string(200, 'x') + ".exe";

// The banner shows the name the file was started under: a symbolic link by
// its own name, though the file read is the one it leads to.
INSTANTIATE_TEST_SUITE_P(
    Starts, StartedAsADownload,
    ::testing::Values(StartCase{"InPlace", Start::inPlace, "SETUP.EXE", "SETUP.EXE", "SETUP.EXE"},
                      StartCase{"Renamed", Start::renamed, "setup (1).exe", "setup (1).exe", "setup (1).exe"},
                      StartCase{"RenamedToALongName", Start::renamed, longName, longName, longName},
                      StartCase{"MovedAndStartedFromAThirdDirectory", Start::fromAnotherDirectory, "Setup.exe", "",
                                "Setup.exe"},
                      StartCase{"ThroughASymbolicLink", Start::throughSymbolicLink, "setup (2).exe", "install",
                                "install"},
                      StartCase{"BesideAnOlderSetupExe", Start::besideOlderDownload, "SETUP (1).EXE",
                                "SETUP (1).EXE", "SETUP (1).EXE"}),
    [](const auto& info) { return std::string(info.param.label); });

// The program's own file, opened through the system, is still known as the
// file the walk reads: a member under the name the file runs as is asked
// about and, even after yes, never opened for writing.
TEST(AnyName, MemberNamedLikeTheRunningFileIsNeverWritten) {
    TempDir dir;
    const std::string ownFile = dir.file("GO.EXE");
    writeJoined(ownFile, {stored("GO.EXE", "would empty the program's own file"), stored("NEXT.TXT", "next")},
                OwnFile::anyName);
    const std::vector<uint8_t> before = readFileBytes(ownFile);
    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.program = ownFile;
    options.run.timeoutSeconds = 60;
    options.outputToTerminal = false;
    options.keys = {"y"};
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine("GO.EXE") + promptLine("GO.EXE", "y") + "Unable to open GO.EXE" + consoleLineEnd +
                                 memberLine("NEXT.TXT"));
    EXPECT_EQ(readFileBytes(ownFile), before);
    EXPECT_EQ(filesIn(dir.path(), {"GO.EXE"}), (Files{{"NEXT.TXT", "next"}}));
}

// ---- Where the system cannot say --------------------------------------------------

// Runs `program` in `directory` with an empty file system over /proc, in a
// mount namespace of its own; false where this machine allows no such
// namespace (no privilege) or the program runs through an emulator or
// valgrind, which name the program they run whatever /proc holds.
bool runWithoutProc(const std::string& directory, const std::string& program, RunResult& result,
                    std::string& why) {
    const char* memcheckLogs = std::getenv("SELFEXT_MEMCHECK_LOGS");
    if (!buildLauncher().empty() || (memcheckLogs != nullptr && *memcheckLogs != 0)) {
        why = "an emulator or valgrind names the program it runs without /proc";
        return false;
    }
    const std::string unshare = "/usr/bin/unshare";
    const std::string hideProc = "mount -t tmpfs none /proc && exec \"$0\"";
    if (access(unshare.c_str(), X_OK) != 0 ||
        std::system((unshare + " --mount sh -c 'mount -t tmpfs none /proc' 2>/dev/null").c_str()) != 0) {
        why = "no mount namespace can be made here";
        return false;
    }
    RunOptions options;
    options.workDirectory = directory;
    options.program = program;
    options.launcher = {unshare, "--mount", "sh", "-c", hideProc};
    options.timeoutSeconds = 60;
    result = runProgram(options);
    return true;
}

TEST(AnyName, WithoutProcOpensTheStoredNameAsBefore) {
    struct NoProcCase {
        std::string fileName;  // the file's name in the work directory
        std::string output;
    };
    const std::vector<NoProcCase> cases = {
        {"SETUP.EXE", bannerLine() + memberLine("NEW.TXT")},
        {"setup (1).exe", "Could not open SETUP.EXE" + consoleLineEnd},
    };
    for (const NoProcCase& c : cases) {
        TempDir dir;
        writeJoined(dir.file(c.fileName), {stored("NEW.TXT", "new")}, OwnFile::anyName);
        RunResult result;
        std::string why;
        if (!runWithoutProc(dir.path(), dir.file(c.fileName), result, why)) GTEST_SKIP() << why;
        EXPECT_EQ(result.exitStatus, 1) << c.fileName << ": " << result.errors;
        EXPECT_EQ(result.output, c.output) << c.fileName;
    }
}

// ---- The tools ------------------------------------------------------------------

RunResult runTool(const std::string& tool, const std::string& directory, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.workDirectory = directory;
    options.program = tool;
    options.arguments = arguments;
    options.timeoutSeconds = 60;
    return runProgram(options);
}

// selfext-make --any-name and selfext-join --any-name write the block with
// the mark and the stored name; the file runs renamed and from elsewhere,
// and selfext-make still finds its archive to list, test and extract it.
TEST(AnyName, ToolsMakeAFileThatRunsRenamedAndReadItBack) {
    TempDir dir, elsewhere;
    writeFileBytes(dir.file("NEW.TXT"), bytesOf("from the file started"));
    writeFileBytes(dir.file("archive.arc"), writeArchive({stored("NEW.TXT", "from the file started")}));
    struct ToolCase {
        std::string tool;
        std::vector<std::string> arguments;  // which write SETUP.EXE
    };
    const std::vector<ToolCase> cases = {
        {makeToolPath(), {"--quiet", "--any-name", "SETUP.EXE", "NEW.TXT"}},
        {makeToolPath(), {"--quiet", "--any-name", "--join", "archive.arc", "SETUP.EXE"}},
        {joinToolPath(), {"--any-name", programPath(), "archive.arc", "SETUP.EXE"}},
    };
    std::vector<uint8_t> expectedBlock;
    std::string error;
    ASSERT_TRUE(patchProgram(readFileBytes(programPath()), storedFileName, expectedBlock, error, OwnFile::anyName));
    const long at = findStubConfig(readFileBytes(programPath()), error);
    ASSERT_GE(at, 0) << error;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
        fs::remove(dir.file(storedFileName));
        RunResult made = runTool(c.tool, dir.path(), c.arguments);
        ASSERT_EQ(made.exitStatus, 0) << made.errors;
        const std::vector<uint8_t> file = readFileBytes(dir.file(storedFileName));
        ASSERT_GE(file.size(), expectedBlock.size());
        EXPECT_TRUE(std::equal(expectedBlock.begin() + at, expectedBlock.begin() + at + configBlockLength,
                               file.begin() + at))
            << "the block differs";

        RunResult listed = runTool(makeToolPath(), dir.path(), {"--list", storedFileName});
        EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
        EXPECT_NE(listed.output.find("NEW.TXT"), std::string::npos) << listed.output;
        EXPECT_EQ(runTool(makeToolPath(), dir.path(), {"--test", storedFileName}).exitStatus, 0);

        const std::string moved = elsewhere.file("setup (3).exe");
        fs::copy_file(dir.file(storedFileName), moved, fs::copy_options::overwrite_existing);
        TempDir third;
        RunOptions options;
        options.workDirectory = third.path();
        options.program = moved;
        options.timeoutSeconds = 60;
        RunResult run = runProgram(options);
        EXPECT_EQ(run.output, bannerLine("setup (3).exe") + memberLine("NEW.TXT"));
        EXPECT_EQ(filesIn(third.path(), {}), (Files{{"NEW.TXT", "from the file started"}}));
    }

    // Joined to a program that is not built in, the block is searched for,
    // and found with the mark in it.
    std::vector<uint8_t> other = readFileBytes(programPath());
    other.push_back('X');
    writeFileBytes(dir.file("OTHER"), other);
    ASSERT_EQ(runTool(joinToolPath(), dir.path(), {"--any-name", "--force", "OTHER", "archive.arc", storedFileName})
                  .exitStatus,
              0);
    RunResult listed = runTool(makeToolPath(), dir.path(), {"--list", storedFileName});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    EXPECT_NE(listed.output.find("NEW.TXT"), std::string::npos) << listed.output;
}

// --any-name belongs to the file that is joined: the modes that join no
// program refuse it rather than drop it unseen.
TEST(AnyName, ModesThatJoinNoProgramRefuseIt) {
    TempDir dir;
    writeFileBytes(dir.file("NEW.TXT"), bytesOf("new"));
    writeFileBytes(dir.file("archive.arc"), writeArchive({stored("NEW.TXT", "new")}));
    const std::vector<std::vector<std::string>> refused = {
        {"--any-name", "--archive-only", "OUT.ARC", "NEW.TXT"},
        {"--any-name", "--list", "archive.arc"},
        {"--any-name", "--test", "archive.arc"},
        {"--any-name", "--extract", "archive.arc"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        RunResult result = runTool(makeToolPath(), dir.path(), arguments);
        EXPECT_EQ(result.exitStatus, 2) << arguments[1];
        EXPECT_NE(result.errors.find("--any-name"), std::string::npos) << result.errors;
    }
    EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"NEW.TXT", "archive.arc"}));
}

}  // namespace
