// End-to-end tests of what selfext-make and selfext-join say: names shown as
// the Windows program reads them (UTF-8, else code page 437) with nothing
// that drives a terminal, the Ratio column for any declared size, messages
// that name the right thing (OUTPUT's name, a member without a name) and
// say what helps, and the warnings of --target dos for the names MS-DOS
// cannot create.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive_readback.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"
#include "tools/pack/archive.h"

namespace selfext::test {
namespace {

namespace fs = std::filesystem;

// --- Names as shown -------------------------------------------------------------------------

struct ShownName {
    const char* what;
    std::string stored;  // the name field's bytes
    std::string shown;   // in UTF-8
    size_t cells;        // the terminal cells it takes
};

const ShownName shownNames[] = {
    {"code page 437 letters", "CAF\x82.TXT", "CAF\xC3\xA9.TXT", 8},
    {"code page 437's upper half", "\xA0\xE1\xFF\xDB.T", "\xC3\xA1\xC3\x9F\xC2\xA0\xE2\x96\x88.T", 6},
    {"UTF-8 continuing in 0x80-0x9F", "\xC3\x89T\xC3\x89.TXT", "\xC3\x89T\xC3\x89.TXT", 7},
    {"UTF-8 naming a C1 control", "A\xC2\x9B" "B.TXT", "A?B.TXT", 7},
    {"an overlong sequence, no UTF-8", "\xC0\xAF.TXT", "\xE2\x94\x94\xC2\xBB.TXT", 6},
    {"a surrogate, no UTF-8", "\xED\xA0\x80.TXT", "\xCF\x86\xC3\xA1\xC3\x87.TXT", 7},
    {"a control byte beside code page 437", "\x1B\x82.TXT", "?\xC3\xA9.TXT", 6},
};

// `text` holds no byte above 0x7F but those of the names shown.
bool onlyShownNamesOutsideAscii(std::string text) {
    for (const ShownName& name : shownNames)
        for (size_t at; (at = text.find(name.shown)) != std::string::npos;) text.erase(at, name.shown.size());
    for (unsigned char c : text)
        if (c > 0x7F) return false;
    return true;
}

// Every name in --list, --test and --extract as the table says, padded to
// the column by the cells it takes, and nothing else outside ASCII.
TEST(ShownNames, AreUtf8OrCodePage437WithControlsHidden) {
    TempDir dir;
    std::vector<ArchiveMember> members;
    for (const ShownName& name : shownNames) members.push_back(storedMember(name.stored, bytesOf("x")));
    writeFileBytes(dir.file("NAMES.ARC"), writeArchive(members));
    fs::create_directories(dir.file("out"));
    RunResult list = runTool({"--list", dir.file("NAMES.ARC")});
    RunResult test = runTool({"--test", dir.file("NAMES.ARC")});
    RunResult extract = runTool({"-x", dir.file("NAMES.ARC"), "-C", dir.file("out")});
    for (const RunResult* run : {&list, &test, &extract}) {
        EXPECT_EQ(run->exitStatus, 0) << run->errors;
        EXPECT_TRUE(onlyShownNamesOutsideAscii(run->output)) << run->output;
    }
    for (const ShownName& name : shownNames) {
        std::string padded = name.shown + std::string(12 - name.cells, ' ');
        EXPECT_TRUE(contains(list.output, "\n" + padded + "       2           1")) << name.what << "\n" << list.output;
        EXPECT_TRUE(contains("\n" + test.output, "\n" + padded + "  ok")) << name.what << "\n" << test.output;
        EXPECT_TRUE(contains("\n" + extract.output, "\n" + padded + "  extracted")) << name.what << "\n"
                                                                                    << extract.output;
        // The file itself is named by the stored bytes, as the program names it on Linux.
        EXPECT_TRUE(fs::exists(dir.file("out/" + name.stored))) << name.what;
    }
}

// A path of this system is no code page 437 text: a byte outside UTF-8
// shows as \xNN.
TEST(ShownNames, PathsShowBytesOutsideUtf8AsEscapes) {
    TempDir dir;
    RunResult run = runTool({"OUT.EXE", "caf\xE9.txt"}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.errors, "selfext-make: caf\\xE9.txt: No such file")) << run.errors;
}

// --- Numbers and names in messages ----------------------------------------------------------

// A declared size far beyond the data (a damaged header) would make a
// ratio of eleven digits; the column says the member grew past what it shows.
TEST(Messages, TheRatioColumnHoldsAnyDeclaredSize) {
    TempDir dir;
    std::vector<uint8_t> archive = writeArchive({storedMember("SMALL.TXT", bytesOf("1234"))});
    const size_t compressedSizeAt = 15;  // in the first member's header
    for (size_t i = 0; i < 4; ++i) archive[compressedSizeAt + i] = 0xFF;
    writeFileBytes(dir.file("HUGE.ARC"), archive);
    RunResult run = runTool({"--list", dir.file("HUGE.ARC")});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;  // the member is cut short, and said to be
    EXPECT_TRUE(contains(lineFor(run.output, "SMALL.TXT"), " <-999% ")) << run.output;
    EXPECT_TRUE(contains(lineFor(run.output, "1 member"), " <-999%")) << run.output;
    EXPECT_FALSE(contains(run.output, "-107374")) << run.output;
}

// OUTPUT's name is the program's own name: a wrong one is told as
// OUTPUT's, by every way of writing a self-extracting file, before any
// input is read.
TEST(Messages, AnOutputNameTooLongIsOutputsFault) {
    struct Case {
        std::string tool;
        std::vector<std::string> args;
    };
    const std::string longName = "LONGNAMEXXXXX.EXE";
    const Case cases[] = {
        {joinToolPath(), {programPath(), "IN.ARC", longName}},
        {joinToolPath(), {"MISSING", "IN.ARC", longName}},
        {makeToolPath(), {"--join", "IN.ARC", longName}},
        {makeToolPath(), {longName, "IN.ARC"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
        RunResult run = runTool(c.args, dir.path(), false, c.tool);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitStatus, 1) << label;
        EXPECT_TRUE(contains(run.errors, ": OUTPUT " + longName + " has a name of 17 bytes;")) << run.errors;
        EXPECT_TRUE(contains(run.errors, "name OUTPUT like SETUP.EXE")) << run.errors;
        EXPECT_FALSE(contains(run.errors, programPath()) || contains(run.errors, "MISSING")) << run.errors;
        EXPECT_FALSE(fs::exists(dir.file(longName))) << label;
    }
}

// A member without a name is named by its place in the archive.
TEST(Messages, AMemberWithoutANameIsNamedByItsPlace) {
    TempDir dir;
    writeFileBytes(dir.file("ALL.ARC"),
                   writeArchive({storedMember("A.TXT", bytesOf("a")), storedMember("", bytesOf("b"))}));
    fs::create_directories(dir.file("out"));
    RunResult run = runTool({"-x", dir.file("ALL.ARC"), "-C", dir.file("out")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.errors, "selfext-make: member 2 (no name): refused: its name is empty")) << run.errors;
    EXPECT_FALSE(contains(run.errors, ": : ")) << run.errors;
}

// --- --target dos ----------------------------------------------------------------------------

struct DosNameCase {
    std::vector<std::string> args;  // the file, with a --name in front for a name of its own
    bool dosNames;                  // --dos-names given
    std::string warning;            // what the warning says after the name, or "" for none
};

const DosNameCase dosNameCases[] = {
    {{"in/README.TXT"}, false, ""},
    {{"in/readme.txt"}, false, ""},  // MS-DOS makes the letters upper case itself
    {{"in/my notes.txt"}, false, "'my notes.txt' is no MS-DOS name"},
    {{"in/r\xC3\xA9sum\xC3\xA9.txt"}, false, "'r\xC3\xA9sum\xC3\xA9.txt' is no MS-DOS name"},
    {{"in/LONGNAME1.TX"}, false, "'LONGNAME1.TX' is no MS-DOS name"},
    {{"in/CON.TXT"}, false, "'CON.TXT' is no MS-DOS name"},
    {{"in/my notes.txt"}, true, ""},
    {{"--name", "my notes.txt", "in/README.TXT"}, true, "'my notes.txt' is no MS-DOS name"},
};

TEST(TargetDos, EveryNameMsDosCannotCreateIsToldWithWhatHelps) {
    for (const DosNameCase& c : dosNameCases) {
        TempDir dir;
        std::vector<std::string> args = {"--target", "dos", "SETUP.EXE"};
        if (c.dosNames) args.push_back("--dos-names");
        for (const std::string& arg : c.args) {
            if (arg.rfind("in/", 0) == 0) {
                fs::create_directories(dir.file("in"));
                writeFileBytes(dir.file(arg), bytesOf("x"));
            }
            args.push_back(arg);
        }
        RunResult run = runTool(args, dir.path());
        std::string label = ::testing::PrintToString(args);
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(run.errors, "warning")) << label << ": " << run.errors;
            continue;
        }
        bool named = c.args.front() == "--name";
        EXPECT_TRUE(contains(run.errors, "selfext-make: warning: member name " + c.warning)) << label << run.errors;
        EXPECT_TRUE(contains(run.errors, "MS-DOS cannot create; " +
                                             std::string(named ? "give --name an MS-DOS name" : "--dos-names")))
            << label << ": " << run.errors;
        // Told, and only told: without --target dos nothing is said.
        args.erase(args.begin(), args.begin() + 2);
        args.insert(args.begin(), "--force");
        EXPECT_FALSE(contains(runTool(args, dir.path()).errors, "warning")) << label;
    }
}

// --join has no files to rename: the advice is to pack them again.
TEST(TargetDos, JoinWarnsOfTheArchivesNames) {
    TempDir dir;
    writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("my notes.txt", bytesOf("a"))}));
    RunResult run = runTool({"--join", "IN.ARC", "--target", "dos", "SETUP.EXE"}, dir.path());
    EXPECT_TRUE(contains(run.errors, "warning: member name 'my notes.txt' is no MS-DOS name")) << run.errors;
    EXPECT_TRUE(contains(run.errors, "; pack the files again with --dos-names")) << run.errors;
}

// Two names that MS-DOS takes for one would put both members in one file.
TEST(TargetDos, NamesThatAreOneToMsDosAreTold) {
    TempDir dir;
    writeFileBytes(dir.file("a.txt"), bytesOf("a"));
    writeFileBytes(dir.file("A.TXT"), bytesOf("A"));
    RunResult run = runTool({"--target", "dos", "SETUP.EXE", "a.txt", "A.TXT"}, dir.path());
    EXPECT_TRUE(contains(run.errors, "warning: member name 'A.TXT' is to MS-DOS the same name as 'a.txt' (A.TXT)"))
        << run.errors;
}

}  // namespace
}  // namespace selfext::test
