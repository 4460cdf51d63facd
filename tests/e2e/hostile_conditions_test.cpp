// The program and the tools run the way an attacker, or an unlucky user,
// would run them: standard descriptors closed, links put at a member's name
// before or while the program looks at it (a preloaded hook wins that race
// every time), a member named like the program's own file, and another file
// under the program's stored name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_run.h"
#include "tools/pack/archive.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string kProgram = "SETUP.EXE";

std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

ArchiveMember stored(const std::string& name, const std::string& contents) {
    return storedMember(name, bytesOf(contents));
}

// The regular files of `directory` but the named ones, with their contents;
// anything else (a link, a directory) shows as "?".
Files filesIn(const std::string& directory, const std::vector<std::string>& except = {kProgram}) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        files[name] = entry.is_regular_file() && !entry.is_symlink() ? readText(entry.path().string()) : "?";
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

// Forty members put more than one 512-byte block of console text out while
// member files are open, so that a member file holding descriptor 1 would
// take some of it in.
TEST_P(ClosedDescriptors, NoMemberFileTakesTheirPlace) {
    const ClosedCase& c = GetParam();
    TempDir dir;
    std::vector<ArchiveMember> members;
    Files expected;
    std::string console = bannerLine();
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%02d.TXT", i);
        std::string contents = "member " + std::to_string(i) + " of forty\n";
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

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"InputAndOutput", {0, 1}}, ClosedCase{"AllThree", {0, 1, 2}},
                                           ClosedCase{"OutputAndErrors", {1, 2}}, ClosedCase{"Input", {0}}),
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

std::vector<LinkCase> linkCases() {
    return {
        {"HardLinkStandingAtTheNameAndYes", Before::hardLink, Race::none, "y"},
        {"HardLinkPutThereBeforeTheCreation", Before::nothing, Race::hardLink, ""},
        {"SymbolicLinkPutThereBeforeTheCreation", Before::nothing, Race::symbolicLink, ""},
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
    makeJoined(dir.path(), writeArchive({stored("LINK.TXT", "from the archive"), stored("NEXT.TXT", "next")}));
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
        options.run.environment = {{"LD_PRELOAD", linkRaceHookPath()},
                                   {"SELFEXT_RACE_NAME", "LINK.TXT"},
                                   {"SELFEXT_RACE_TARGET", target}};
        if (c.race == Race::symbolicLink) options.run.environment.push_back({"SELFEXT_RACE_SYMBOLIC", "1"});
    }
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    std::string question = c.key.empty() ? "" : promptLine("LINK.TXT", c.key);
    EXPECT_EQ(result.output,
              bannerLine() + question + "Unable to open LINK.TXT" + kLineEnd + memberLine("NEXT.TXT"));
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
// user may execute but not read: the kernel then keeps /proc/self/exe from
// the process, which cannot tell which file it runs from, and the file it
// opens under its stored name (readable and writable here) is not the
// running image. Without it, SETUP.EXE runs itself.
void expectOwnFileKept(bool runningCopy) {
    TempDir bin, dir;
    const std::string ownFile = makeJoined(
        dir.path(), writeArchive({stored(kProgram, "would empty the program's own file"), stored("NEXT.TXT", "next")}));
    const std::vector<uint8_t> before = readFileBytes(ownFile);
    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.timeoutSeconds = 60;
    options.outputToTerminal = false;
    options.keys = {"y"};
    if (runningCopy) {
        bool root = geteuid() == 0;
        const std::string image = bin.file(kProgram);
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
    EXPECT_EQ(result.output, bannerLine() + promptLine(kProgram, "y") + "Unable to open " + kProgram + kLineEnd +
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
        ASSERT_EQ(link(dir.file(kProgram).c_str(), started.c_str()), 0);
    } else {
        ASSERT_EQ(symlink(kProgram.c_str(), started.c_str()), 0);
    }
    RunOptions options;
    options.workDirectory = dir.path();
    options.program = started;
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    if (c.started == Started::asAnotherFile) {
        EXPECT_EQ(result.output, "Could not open SETUP.EXE" + kLineEnd);
        EXPECT_EQ(filesIn(dir.path(), {kProgram, "SETUP (1).EXE"}), Files{});
    } else {
        EXPECT_EQ(result.output, bannerLine() + memberLine("OLD.TXT"));
        EXPECT_EQ(filesIn(dir.path(), {kProgram, "SETUP (1).EXE"}), (Files{{"OLD.TXT", "from the older download"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartedUnderAnotherName,
                         ::testing::Values(StartCase{"AnotherFile", Started::asAnotherFile},
                                           StartCase{"HardLinkToIt", Started::throughAHardLink},
                                           StartCase{"SymbolicLinkToIt", Started::throughASymbolicLink}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
