// The program and the tools run the way an attacker, or an unlucky user,
// would run them. The program: standard descriptors closed, links put at a
// member's name before or while the program looks at it (a build of the
// program with a hook in front of its open wins that race every time), a
// member named like the program's own file, and another file under the
// program's stored name. The tools: an input that grows while it is read,
// an OUTPUT that is one of the inputs (and files on two file systems that
// only their device tells apart), a file-size limit, and a signal while the
// output is written, handled or ignored from the start (preloaded hooks
// make these happen at the moment that matters).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/fresh_file_systems.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tests/support/terminal_run.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/lzw_encoder.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string programName = "SETUP.EXE";

std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

ArchiveMember stored(const std::string& name, const std::string& contents) {
    return storedMember(name, bytesOf(contents));
}

// Everything in `directory` but the named entries: regular files with their
// contents, symbolic links as "-> target", anything else as "?".
Files filesIn(const std::string& directory, const std::vector<std::string>& except = {programName}) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        files[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                      : entry.is_regular_file() ? readText(entry.path().string())
                                                : "?";
    }
    return files;
}

// ---- Closed standard descriptors ---------------------------------------------

struct ClosedCase {
    const char* label;
    std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.label; }

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// Two hundred members put several 2048-byte blocks of console text out
// while member files are open, so that a member file holding descriptor 1
// would take some of it in.
TEST_P(ClosedDescriptors, NoMemberFileTakesTheirPlace) {
    const ClosedCase& c = GetParam();
    TempDir dir;
    std::vector<ArchiveMember> members;
    Files expected;
    std::string console = bannerLine();
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03d.TXT", i);
        std::string contents = "member " + std::to_string(i) + " of two hundred\n";
        members.push_back(stored(name, contents));
        expected[name] = contents;
        console += memberLine(name);
    }
    makeJoined(dir.path(), writeArchive(members));
    RunOptions options;
    options.workDirectory = dir.path();
    options.closedDescriptors = c.closed;
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    bool outputClosed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    if (!outputClosed) {
        EXPECT_EQ(result.output, console);
    }
    EXPECT_EQ(filesIn(dir.path()), expected);
}

// Where each closed descriptor leads while the program waits at the
// question, with its own file and the terminal open: to /dev/null, not to
// one of the files it opened.
TEST_P(ClosedDescriptors, LeadToDevNullWhileTheProgramRuns) {
    const ClosedCase& c = GetParam();
    TempDir dir;
    makeJoined(dir.path(), writeArchive({stored("A.TXT", "new")}));
    writeFileBytes(dir.file("A.TXT"), bytesOf("old"));
    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.closedDescriptors = c.closed;
    options.run.timeoutSeconds = 60;
    options.keys = {"n"};
    std::map<int, std::string> leadsTo;
    options.atPrompt = [&](pid_t pid) {
        for (int fd : c.closed) leadsTo[fd] = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                                               std::to_string(fd)).string();
    };
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.prompts, 1);
    for (int fd : c.closed) EXPECT_EQ(leadsTo[fd], "/dev/null") << "descriptor " << fd;
    EXPECT_EQ(readText(dir.file("A.TXT")), "old");
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"InputAndOutput", {0, 1}}, ClosedCase{"AllThree", {0, 1, 2}},
                                           ClosedCase{"OutputAndErrors", {1, 2}}, ClosedCase{"Input", {0}},
                                           ClosedCase{"Errors", {2}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Links at a member's name ------------------------------------------------------

enum class Before { nothing, ownFile, hardLink };
enum class Race { none, hardLink, symbolicLink };

struct LinkCase {
    const char* label;
    Before before;  // what stands at LINK.TXT when the program starts
    Race race;      // what the hook puts there just before the open for writing
    std::string key;  // the answer to the question, if one comes
};

// A link put at a free name before the creation makes the creation fail, so
// the program asks, as for any file that stands there; the answer is yes,
// and the link is put there again before the open that empties the file.
std::vector<LinkCase> linkCases() {
    return {
        {"HardLinkStandingAtTheNameAndYes", Before::hardLink, Race::none, "y"},
        {"HardLinkPutThereBeforeTheCreation", Before::nothing, Race::hardLink, "y"},
        {"SymbolicLinkPutThereBeforeTheCreation", Before::nothing, Race::symbolicLink, "y"},
        {"HardLinkPutThereAfterYes", Before::ownFile, Race::hardLink, "y"},
        {"SymbolicLinkPutThereAfterYes", Before::ownFile, Race::symbolicLink, "y"},
    };
}

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.label; }

class LinkAtTheName : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAtTheName, IsNeverWrittenThroughAndTheWalkGoesOn) {
    const LinkCase& c = GetParam();
    TempDir outside, dir;
    const std::string target = outside.file("target.txt"), name = dir.file("LINK.TXT");
    writeFileBytes(target, bytesOf("outside, never to be written"));
    makeJoined(dir.path(), writeArchive({stored("LINK.TXT", "from the archive"), stored("NEXT.TXT", "next")}),
               programName, c.race == Race::none ? programPath() : openRaceProgramPath());
    if (c.before == Before::ownFile) writeFileBytes(name, bytesOf("old"));
    if (c.before == Before::hardLink) {
        ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
    }

    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.timeoutSeconds = 60;
    options.outputToTerminal = false;
    if (!c.key.empty()) options.keys = {c.key};
    if (c.race != Race::none) {
        options.run.environment = {{"SELFEXT_RACE_NAME", "LINK.TXT"}};
        options.run.environment.push_back({"SELFEXT_RACE_TARGET", target});
        if (c.race == Race::symbolicLink) options.run.environment.push_back({"SELFEXT_RACE_SYMBOLIC", "1"});
    }
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    std::string question = c.key.empty() ? "" : promptLine("LINK.TXT", c.key);
    EXPECT_EQ(result.output,
              bannerLine() + question + "Unable to open LINK.TXT" + consoleLineEnd + memberLine("NEXT.TXT"));
    EXPECT_EQ(readText(target), "outside, never to be written");
    EXPECT_EQ(readText(dir.file("NEXT.TXT")), "next");
    // The link stays where it was put, untouched.
    struct stat info;
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    if (c.race == Race::symbolicLink) {
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    } else {
        EXPECT_EQ(info.st_nlink, 2u);
        EXPECT_EQ(readText(name), "outside, never to be written");
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkAtTheName, ::testing::ValuesIn(linkCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- A member named like the program's own file -------------------------------------

// With `runningCopy`, the program that runs is a copy elsewhere that its
// user may execute but not read: opening /proc/self/exe opens that copy,
// which fails, so the process cannot tell which file it runs from, and the
// file it opens under its stored name (readable and writable here) is not
// the running image. Without it, SETUP.EXE runs itself.
void expectOwnFileKept(bool runningCopy) {
    TempDir bin, dir;
    const std::string ownFile = makeJoined(
        dir.path(), writeArchive({stored(programName, "would empty the program's own file"), stored("NEXT.TXT", "next")}));
    const std::vector<uint8_t> before = readFileBytes(ownFile);
    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.timeoutSeconds = 60;
    options.outputToTerminal = false;
    options.keys = {"y"};
    if (runningCopy) {
        if (!buildLauncher().empty())
            GTEST_SKIP() << "an emulator reads the program it runs, so it cannot run an execute-only copy";
        bool root = geteuid() == 0;
        const std::string image = bin.file(programName);
        fs::copy_file(ownFile, image);
        // Root reads every file, so the run goes to user nobody, for whom
        // the copy is execute-only; any other user is kept from reading it.
        ASSERT_EQ(chmod(image.c_str(), root ? 0711 : 0111), 0);
        ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(ownFile.c_str(), 0666), 0);
        options.run.program = image;
        options.run.unprivileged = root;
    }
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + promptLine(programName, "y") + "Unable to open " + programName + consoleLineEnd +
                                 memberLine("NEXT.TXT"));
    EXPECT_EQ(readFileBytes(ownFile), before);
    EXPECT_EQ(filesIn(dir.path()), (Files{{"NEXT.TXT", "next"}}));
}

TEST(OwnFileAsMember, IsNeverWrittenWhenTheRunningProgramIsAnotherFile) { expectOwnFileKept(true); }

TEST(OwnFileAsMember, IsNeverWrittenWhenItIsTheRunningProgram) { expectOwnFileKept(false); }

// ---- Another file under the program's stored name ---------------------------------

enum class Started { asAnotherFile, throughAHardLink, throughASymbolicLink };

struct StartCase {
    const char* label;
    Started started;  // how "SETUP (1).EXE" stands beside SETUP.EXE
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.label; }

class StartedUnderAnotherName : public ::testing::TestWithParam<StartCase> {};

// A second download of SETUP.EXE saved as "SETUP (1).EXE" beside an older
// SETUP.EXE opens SETUP.EXE by its stored name: that file is not the one
// running and holds another archive, so it counts as not found. A link to
// the running file under another name leads to the file itself.
TEST_P(StartedUnderAnotherName, ExtractsOnlyFromTheRunningFile) {
    const StartCase& c = GetParam();
    TempDir download, dir;
    makeJoined(dir.path(), writeArchive({stored("OLD.TXT", "from the older download")}));
    const std::string started = dir.file("SETUP (1).EXE");
    if (c.started == Started::asAnotherFile) {
        fs::rename(makeJoined(download.path(), writeArchive({stored("NEW.TXT", "new")})), started);
    } else if (c.started == Started::throughAHardLink) {
        ASSERT_EQ(link(dir.file(programName).c_str(), started.c_str()), 0);
    } else {
        ASSERT_EQ(symlink(programName.c_str(), started.c_str()), 0);
    }
    RunOptions options;
    options.workDirectory = dir.path();
    options.program = started;
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    if (c.started == Started::asAnotherFile) {
        EXPECT_EQ(result.output, "Could not open SETUP.EXE" + consoleLineEnd);
        EXPECT_EQ(filesIn(dir.path(), {programName, "SETUP (1).EXE"}), Files{});
    } else {
        EXPECT_EQ(result.output, bannerLine() + memberLine("OLD.TXT"));
        EXPECT_EQ(filesIn(dir.path(), {programName, "SETUP (1).EXE"}), (Files{{"OLD.TXT", "from the older download"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartedUnderAnotherName,
                         ::testing::Values(StartCase{"AnotherFile", Started::asAnotherFile},
                                           StartCase{"HardLinkToIt", Started::throughAHardLink},
                                           StartCase{"SymbolicLinkToIt", Started::throughASymbolicLink}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- A lowered stack limit ---------------------------------------------------------

// The decoders' tables live on the stack, more of it than a lowered limit
// may give: the program raises the soft limit itself, and where the hard
// limit does not allow enough, stops before any file is made instead of
// dying part way through a member.
struct StackCase {
    const char* label;
    long soft, hard;  // bytes; -1 unlimited
    bool extracts;
};

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.label; }

class StackLimit : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackLimit, ExtractsWholeOrStopsBeforeAnyFile) {
    const StackCase& c = GetParam();
    if (!buildLauncher().empty())
        GTEST_SKIP() << "an emulator keeps the process's stack limit for itself";
    TempDir dir;
    const Bytes text = textLike(300000, 71), binary = binaryLike(200000, 72);
    makeJoined(dir.path(), writeArchive({packedMember("TEXT.M9", 9, text, packMethod9(text)),
                                         packedMember("BINARY.M10", 10, binary, packMethod10(binary))}));
    RunOptions options;
    options.workDirectory = dir.path();
    options.stackSoftLimit = c.soft;
    options.stackHardLimit = c.hard;
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    if (c.extracts) {
        // Both lines end "finished." (their bars move, as members this large do).
        const std::string& out = result.output;
        EXPECT_EQ(out.rfind(bannerLine() + "Extracting TEXT.M9 - ", 0), 0u) << out;
        EXPECT_NE(out.find(finishedText + consoleLineEnd + "Extracting BINARY.M10 - "), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.size() - finishedText.size() - consoleLineEnd.size()), finishedText + consoleLineEnd) << out;
        EXPECT_EQ(filesIn(dir.path()), (Files{{"TEXT.M9", std::string(text.begin(), text.end())},
                                              {"BINARY.M10", std::string(binary.begin(), binary.end())}}));
    } else {
        EXPECT_EQ(result.output, fatalText("unable to allocate buffers"));
        EXPECT_EQ(filesIn(dir.path()), Files{});
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, StackLimit,
                         ::testing::Values(StackCase{"SoftLimitLowered", 64 * 1024, -1, true},
                                           StackCase{"HardLimitJustEnough", 64 * 1024, 400 * 1024, true},
                                           StackCase{"HardLimitTooLow", 64 * 1024, 128 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- The tools ----------------------------------------------------------------------

struct ToolCall {
    std::string tool;  // selfext-make or selfext-join
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment = {};
    long fileSizeLimit = -1;
    std::vector<int> ignoredSignals = {};
};

RunResult runTool(const std::string& directory, const ToolCall& call) {
    RunOptions options;
    options.workDirectory = directory;
    options.program = call.tool;
    options.arguments = call.arguments;
    options.environment = call.environment;
    options.fileSizeLimit = call.fileSizeLimit;
    options.ignoredSignals = call.ignoredSignals;
    options.timeoutSeconds = 300;
    return runProgram(options);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- An input that grows while it is read ---------------------------------------------

struct GrowCase {
    const char* label;
    std::vector<std::string> method;  // the --method arguments, if any
};

void PrintTo(const GrowCase& c, std::ostream* out) { *out << c.label; }

class GrowingInput : public ::testing::TestWithParam<GrowCase> {};

// 4 MB and more: the read space is then a mapping that large pages are
// asked for, which once split so that it could no longer grow.
TEST_P(GrowingInput, IsPackedAsReadWithAWarningAndExtractsWhole) {
    const GrowCase& c = GetParam();
    TempDir dir;
    const Bytes start = textLike(4 << 20, 13);
    const size_t growth = 100000;
    writeFileBytes(dir.file("GROW.DAT"), start);
    ToolCall make{makeToolPath(), c.method};
    make.arguments.insert(make.arguments.end(), {"SETUP.EXE", "GROW.DAT"});
    make.environment = preloading(toolHooksPath());
    make.environment.push_back({"SELFEXT_GROW_PATH", dir.file("GROW.DAT")});
    make.environment.push_back({"SELFEXT_GROW_BYTES", std::to_string(growth)});
    RunResult made = runTool(dir.path(), make);
    Bytes grown = start;
    grown.insert(grown.end(), growth, '+');
    ASSERT_EQ(readFileBytes(dir.file("GROW.DAT")), grown) << "the hook did not grow the file";
    EXPECT_EQ(made.exitStatus, 0) << made.errors;
    EXPECT_TRUE(contains(made.errors, "selfext-make: warning: GROW.DAT: changed while it was read; packed as read, " +
                                          std::to_string(grown.size()) + " bytes\n"))
        << made.errors;

    fs::create_directory(dir.file("out"));
    RunResult extracted = runTool(dir.path(), {makeToolPath(), {"--extract", "SETUP.EXE", "--directory", "out"}});
    EXPECT_EQ(extracted.exitStatus, 0) << extracted.errors;
    EXPECT_EQ(readFileBytes(dir.file("out/GROW.DAT")), grown);
}

INSTANTIATE_TEST_SUITE_P(Methods, GrowingInput,
                         ::testing::Values(GrowCase{"Stored1", {"--method", "1"}}, GrowCase{"Stored2", {"--method", "2"}},
                                           GrowCase{"Lzw8", {"--method", "8"}}, GrowCase{"Lzw9", {"--method", "9"}},
                                           GrowCase{"Adaptive10", {"--method", "10"}},
                                           GrowCase{"Best", {"--method", "best"}}, GrowCase{"Default", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- An OUTPUT that is one of the inputs ----------------------------------------------

struct SameCase {
    const char* label;
    bool makeTool;  // selfext-make, else selfext-join
    std::vector<std::string> arguments;
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.label; }

class OutputIsAnInput : public ::testing::TestWithParam<SameCase> {};

TEST_P(OutputIsAnInput, IsRefusedWithNothingWritten) {
    const SameCase& c = GetParam();
    TempDir dir;
    writeFileBytes(dir.file("same.txt"), bytesOf("an input, to be kept"));
    writeFileBytes(dir.file("ok.txt"), bytesOf("another input"));
    writeFileBytes(dir.file("stub.bin"), readFileBytes(programPath()));
    writeFileBytes(dir.file("arc.arc"), writeArchive({stored("A.TXT", "in a plain archive")}));
    ASSERT_EQ(link(dir.file("same.txt").c_str(), dir.file("LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("same.txt", dir.file("SYM.TXT").c_str()), 0);
    const Files before = filesIn(dir.path(), {});

    RunResult result = runTool(dir.path(), {c.makeTool ? makeToolPath() : joinToolPath(), c.arguments});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.errors, "the same file as the input")) << result.errors;
    EXPECT_TRUE(contains(result.errors, "nothing written")) << result.errors;
    EXPECT_EQ(filesIn(dir.path(), {}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputIsAnInput,
    ::testing::Values(SameCase{"Make", true, {"same.txt", "same.txt", "ok.txt"}},
                      SameCase{"MakeWithForce", true, {"--force", "same.txt", "same.txt", "ok.txt"}},
                      SameCase{"MakeUnderAnotherPath", true, {"./same.txt", "ok.txt", "same.txt"}},
                      SameCase{"MakeThroughAHardLink", true, {"LINK.TXT", "same.txt"}},
                      SameCase{"MakeThroughASymbolicLink", true, {"SYM.TXT", "same.txt"}},
                      SameCase{"MakeFromASymbolicLinkToIt", true, {"--force", "same.txt", "SYM.TXT"}},
                      // OUTPUT's own entry in a DIRECTORY is skipped, but not
                      // the hard and symbolic links to it there.
                      SameCase{"MakeIntoADirectoryThatLinksToIt", true, {"--force", "same.txt", "."}},
                      SameCase{"ArchiveOnly", true, {"--archive-only", "same.txt", "ok.txt", "same.txt"}},
                      SameCase{"MakeOverItsStub", true, {"--stub", "stub.bin", "stub.bin", "ok.txt"}},
                      SameCase{"JoinOverItsArchive", true, {"--join", "arc.arc", "arc.arc"}},
                      SameCase{"JoinOverItsStub", true, {"--join", "arc.arc", "--stub", "stub.bin", "stub.bin"}},
                      SameCase{"JoinToolOverTheArchive", false, {"stub.bin", "arc.arc", "arc.arc"}},
                      SameCase{"JoinToolOverTheStub", false, {"stub.bin", "arc.arc", "stub.bin"}},
                      SameCase{"JoinToolWithForce", false, {"--force", "stub.bin", "arc.arc", "arc.arc"}},
                      SameCase{"JoinToolFromASymbolicLinkToIt", false, {"--force", "stub.bin", "SYM.TXT", "same.txt"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Equal inode numbers on two file systems -------------------------------------------
//
// "The same file" is the same device and inode. Each test makes the file it
// compares first on one fresh file system and the file compared with it
// first on the other, so that the two have equal inode numbers, and the
// same file would be seen where only the inode is looked at.

// Two directories a and b in a fresh directory, each to get a file system
// of its own.
struct MountPoints {
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b");
    MountPoints() {
        fs::create_directory(a);
        fs::create_directory(b);
    }
};

// "" when `x` and `y` have equal inode numbers on different devices, else
// why the test cannot show what it is for.
std::string unlessEqualInodes(const std::string& x, const std::string& y) {
    struct stat first, second;
    if (stat(x.c_str(), &first) != 0 || stat(y.c_str(), &second) != 0) return "cannot look at " + x + " or " + y;
    if (first.st_dev != second.st_dev && first.st_ino == second.st_ino) return "";
    return "tmpfs numbered " + x + " and " + y + " differently (" + std::to_string(first.st_ino) + ", " +
           std::to_string(second.st_ino) + ")";
}

void runOnTwoFileSystems(const MountPoints& at, const std::function<std::string()>& body) {
    FreshFileSystemsRun run = onTwoFreshFileSystems(at.a, at.b, body);
    if (!run.skipped.empty()) GTEST_SKIP() << "two fresh file systems are needed: " << run.skipped;
    EXPECT_TRUE(run.passed) << "a check on the two file systems failed (printed above)";
}

TEST(EqualInodes, AnExistingOutputOnAnotherFileSystemIsNoInput) {
    MountPoints at;
    runOnTwoFileSystems(at, [&] {
        writeFileBytes(at.a + "/IN.TXT", bytesOf("the input"));
        writeFileBytes(at.b + "/OUT.EXE", bytesOf("an earlier output"));
        std::string unfit = unlessEqualInodes(at.a + "/IN.TXT", at.b + "/OUT.EXE");
        if (!unfit.empty()) return unfit;
        RunResult made = runTool(at.dir.path(), {makeToolPath(), {"--force", at.b + "/OUT.EXE", at.a + "/IN.TXT"}});
        EXPECT_EQ(made.exitStatus, 0) << made.errors;
        RunResult test = runTool(at.dir.path(), {makeToolPath(), {"--test", at.b + "/OUT.EXE"}});
        EXPECT_EQ(test.exitStatus, 0) << test.output << test.errors;
        return std::string();
    });
}

TEST(EqualInodes, AMemberFileOnAnotherFileSystemIsNotTheArchiveBeingExtracted) {
    MountPoints at;
    runOnTwoFileSystems(at, [&] {
        makeJoined(at.a, writeArchive({stored("A.TXT", "from the archive")}));
        writeFileBytes(at.b + "/A.TXT", bytesOf("old"));
        std::string unfit = unlessEqualInodes(at.a + "/" + programName, at.b + "/A.TXT");
        if (!unfit.empty()) return unfit;
        RunResult extracted = runTool(
            at.dir.path(), {makeToolPath(), {"--force", "--extract", at.a + "/" + programName, "--directory", at.b}});
        EXPECT_EQ(extracted.exitStatus, 0) << extracted.errors;
        EXPECT_EQ(readText(at.b + "/A.TXT"), "from the archive");
        return std::string();
    });
}

TEST(EqualInodes, ADirectoryOnAnotherFileSystemDoesNotHoldOutput) {
    MountPoints at;
    runOnTwoFileSystems(at, [&] {
        writeFileBytes(at.a + "/OUT.EXE", bytesOf("a file to pack, named like OUTPUT"));
        std::string unfit = unlessEqualInodes(at.a, at.b);
        if (!unfit.empty()) return unfit;
        RunResult made = runTool(at.dir.path(), {makeToolPath(), {at.b + "/OUT.EXE", at.a}});
        EXPECT_EQ(made.exitStatus, 0) << made.errors;
        EXPECT_FALSE(contains(made.errors, "skipped")) << made.errors;
        RunResult list = runTool(at.dir.path(), {makeToolPath(), {"--list", at.b + "/OUT.EXE"}});
        EXPECT_TRUE(contains(list.output, "OUT.EXE ")) << list.output;
        return std::string();
    });
}

// The program, started through a link on one file system to its file on
// the other, is asked about a member file that has its inode number there.
TEST(EqualInodes, AMemberFileOnAnotherFileSystemIsNotTheProgramsOwnFile) {
    MountPoints at;
    runOnTwoFileSystems(at, [&] {
        writeFileBytes(at.b + "/A.TXT", bytesOf("old"));
        makeJoined(at.a, writeArchive({stored("A.TXT", "from the archive")}));
        std::string unfit = unlessEqualInodes(at.a + "/" + programName, at.b + "/A.TXT");
        if (!unfit.empty()) return unfit;
        fs::create_symlink(at.a + "/" + programName, at.b + "/" + programName);
        TerminalRunOptions options;
        options.run.workDirectory = at.b;
        options.run.timeoutSeconds = 60;
        options.outputToTerminal = false;
        options.keys = {"y"};
        TerminalRunResult result = runWithTerminal(options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", "y") + memberLine("A.TXT"));
        EXPECT_EQ(readText(at.b + "/A.TXT"), "from the archive");
        return std::string();
    });
}

// ---- A file-size limit, and signals while the output is written -----------------------------

// A directory with an input of 2 MB that no method packs, the program as a
// stub and a plain archive of the input, for both tools to make OUT.EXE of.
struct OutputFixture {
    TempDir dir;
    OutputFixture() {
        Bytes big = randomBytes(2 << 20, 5);
        writeFileBytes(dir.file("BIG.BIN"), big);
        writeFileBytes(dir.file("stub.bin"), readFileBytes(programPath()));
        writeFileBytes(dir.file("big.arc"), writeArchive({storedMember("BIG.BIN", big)}));
    }
    ToolCall call(bool makeTool) const {
        if (makeTool) return {makeToolPath(), {"OUT.EXE", "BIG.BIN"}};
        return {joinToolPath(), {"stub.bin", "big.arc", "OUT.EXE"}};
    }
    // Nothing but the inputs: no OUT.EXE, no temporary file.
    void expectNothingLeft() const {
        EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"BIG.BIN", "big.arc", "stub.bin"}));
    }
};

class FileSizeLimit : public ::testing::TestWithParam<bool> {};

TEST_P(FileSizeLimit, FailsTheWriteWhichIsReportedAndLeavesNothing) {
    OutputFixture fixture;
    ToolCall call = fixture.call(GetParam());
    call.fileSizeLimit = 1024000;
    RunResult result = runTool(fixture.dir.path(), call);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.errors, "cannot write OUT.EXE: File too large")) << result.errors;
    fixture.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Tools, FileSizeLimit, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Make" : "JoinTool"); });

struct SignalCase {
    const char* label;
    bool makeTool;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.label; }

class SignalWhileWriting : public ::testing::TestWithParam<SignalCase> {};

// The tool's call with its signal raised right after its first write.
ToolCall raisingItsSignal(const OutputFixture& fixture, const SignalCase& c) {
    ToolCall call = fixture.call(c.makeTool);
    call.environment = preloading(toolHooksPath());
    call.environment.push_back({"SELFEXT_RAISE_SIGNAL", std::to_string(c.signalNumber)});
    return call;
}

TEST_P(SignalWhileWriting, RemovesTheTemporaryFileBeforeDying) {
    const SignalCase& c = GetParam();
    OutputFixture fixture;
    ToolCall call = raisingItsSignal(fixture, c);
    RunResult result = runTool(fixture.dir.path(), call);
    EXPECT_EQ(result.termSignal, c.signalNumber) << result.errors;
    fixture.expectNothingLeft();
}

const auto signalCases = ::testing::Values(SignalCase{"MakeSigInt", true, SIGINT},
                                            SignalCase{"MakeSigTerm", true, SIGTERM},
                                            SignalCase{"MakeSigHup", true, SIGHUP},
                                            SignalCase{"JoinToolSigInt", false, SIGINT},
                                            SignalCase{"JoinToolSigHup", false, SIGHUP});

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWriting, signalCases,
                         [](const auto& info) { return std::string(info.param.label); });

class IgnoredSignalWhileWriting : public ::testing::TestWithParam<SignalCase> {};

// A signal the tool was started with ignored (nohup, `trap '' HUP`) is
// left ignored while the output is written: it neither ends the tool nor
// costs the output.
TEST_P(IgnoredSignalWhileWriting, StaysIgnoredAndTheOutputIsWritten) {
    const SignalCase& c = GetParam();
    OutputFixture fixture;
    ToolCall call = raisingItsSignal(fixture, c);
    call.ignoredSignals = {c.signalNumber};
    RunResult result = runTool(fixture.dir.path(), call);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(directoryNames(fixture.dir.path()),
              (std::vector<std::string>{"BIG.BIN", "OUT.EXE", "big.arc", "stub.bin"}));
    RunResult test = runTool(fixture.dir.path(), {makeToolPath(), {"--test", "OUT.EXE"}});
    EXPECT_EQ(test.exitStatus, 0) << test.output << test.errors;
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalWhileWriting, signalCases,
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
