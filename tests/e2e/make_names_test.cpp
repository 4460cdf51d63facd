// End-to-end tests of how selfext-make names members and finds files:
// --name, the automatic MS-DOS names of --dos-names (extracted by the real
// program under those names), the member names that are refused, and
// DIRECTORY arguments with what is skipped inside them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive_readback.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"

namespace selfext::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> memberNames(const std::string& archivePath) {
    std::vector<std::string> names;
    for (const ParsedMember& member : parseArchive(readFileBytes(archivePath), 0)) names.push_back(member.name);
    return names;
}

// Each file's content is its own path, so that a member shows which file it holds.
void writeNamedFile(const TempDir& dir, const std::string& path) {
    fs::create_directories(fs::path(dir.file(path)).parent_path());
    writeFileBytes(dir.file(path), bytesOf(path));
}

// --- --dos-names -----------------------------------------------------------------------

struct DosCase {
    std::vector<std::string> args;  // the file's path, with a --name in front for a fixed one
    std::string member;             // the name it must get
};

// In the order given on the command line; the expected names show that
// fixed and valid names are never taken by a made-up one, whichever comes first.
const DosCase dosCases[] = {
    {{"in/configure.ac"}, "CONFIG~1.AC"},
    {{"in/notes.txt"}, "NOTES~1.TXT"},  // NOTES.TXT is fixed by a --name below
    {{"in/CMakeLists.txt"}, "CMAKEL~1.TXT"},
    {{"in/configuration.ac"}, "CONFIG~2.AC"},
    {{"in/configure.am"}, "CONFIG~1.AM"},
    {{"--name", "NOTES.TXT", "in/other.txt"}, "NOTES.TXT"},
    // A name given with --name is kept as given, even where it is no MS-DOS name.
    {{"--name", "lower.txt", "in/given1"}, "lower.txt"},
    {{"--name", "a b+c.longx", "in/given2"}, "a b+c.longx"},
    {{"in/readme.txt"}, "README~1.TXT"},  // README.TXT below is valid already and keeps its name
    {{"b/README.TXT"}, "README.TXT"},
    {{"in/README"}, "README"},
    {{"in/page.html"}, "PAGE.HTM"},
    {{"in/a+b c.txt"}, "A_B_C.TXT"},
    {{"in/\xC3\xA4pfel.txt"}, "_PFEL.TXT"},  // one '_' for the two bytes of one character
    {{"in/.profile"}, "PROFILE"},
    {{"in/x.tar.gz"}, "X_TAR.GZ"},
    {{"in/c:d.txt"}, "C_D.TXT"},
    {{"in/back\\slash"}, "BACK_S~1"},
    {{"in/tab\x01x"}, "TAB_X"},
    {{"in/Mixed~1.Txt"}, "MIXED~1.TXT"},
    {{"c/notes.txt"}, "NOTES~2.TXT"},
    // A device's name opens the device on MS-DOS and Windows, valid or made up.
    {{"in/nul"}, "NUL~1"},
    {{"in/aux.h"}, "AUX~1.H"},
    {{"d/CON.TXT"}, "CON~1.TXT"},
    {{"in/com1.log"}, "COM1~1.LOG"},
    {{"in/lpt9"}, "LPT9~1"},
};

TEST(MakeDosNames, EveryFileGetsAUniqueMsDosNameThatTheProgramExtracts) {
    TempDir dir;
    std::vector<std::string> args = {"--dos-names", "run/SETUP.EXE"};
    for (const DosCase& c : dosCases) {
        writeNamedFile(dir, c.args.back());
        args.insert(args.end(), c.args.begin(), c.args.end());
    }
    fs::create_directories(dir.file("run"));
    RunResult run = runTool(args, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    std::vector<ParsedMember> members = parseJoined(readFileBytes(dir.file("run/SETUP.EXE")));
    ASSERT_EQ(members.size(), std::size(dosCases));
    for (size_t i = 0; i < members.size(); ++i) {
        const DosCase& c = dosCases[i];
        EXPECT_EQ(members[i].name, c.member) << c.args.back();
        // The packing list shows which name each renamed file got.
        std::string source = c.args.back();
        bool renamed = c.member != fs::path(source).filename().string();
        std::replace(source.begin(), source.end(), '\x01', '?');  // control bytes shown as '?'

        EXPECT_EQ(contains(run.output, c.member + " ") && contains(run.output, "from " + source), renamed)
            << c.member << "\n" << run.output;
    }
    RunOptions options;
    options.workDirectory = dir.file("run");
    options.program = dir.file("run/SETUP.EXE");
    runProgram(options);
    for (const DosCase& c : dosCases)
        EXPECT_EQ(readFileBytes(dir.file("run/" + c.member)), bytesOf(c.args.back())) << c.member;
}

// Past ~9 the number takes a character more from the base, so that the
// name still fits in eight.
TEST(MakeDosNames, ANumberOfTwoDigitsCutsTheBaseToFive) {
    TempDir dir;
    std::vector<std::string> args = {"--dos-names", "--archive-only", "OUT.ARC"};
    std::vector<std::string> expected;
    for (int i = 1; i <= 11; ++i) {
        std::string path = "in/configuration-" + std::to_string(i) + ".ac";
        writeNamedFile(dir, path);
        args.push_back(path);
        expected.push_back(i < 10 ? "CONFIG~" + std::to_string(i) + ".AC" : "CONFI~" + std::to_string(i) + ".AC");
    }
    RunResult run = runTool(args, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(memberNames(dir.file("OUT.ARC")), expected);
}

// --- --name ---------------------------------------------------------------------------------

TEST(MakeName, GivesTheNextFileItsMemberName) {
    TempDir dir;
    writeNamedFile(dir, "in/a-very-long-name.txt");
    writeNamedFile(dir, "in/B.TXT");
    writeNamedFile(dir, "other/B.TXT");
    RunResult run = runTool({"--archive-only", "--name", "LONG.TXT", "OUT.ARC", "in/a-very-long-name.txt", "in/B.TXT",
                           "--name=B2.TXT", "other/B.TXT"},
                          dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(memberNames(dir.file("OUT.ARC")), (std::vector<std::string>{"LONG.TXT", "B.TXT", "B2.TXT"}));
    EXPECT_TRUE(contains(run.output, "from in/a-very-long-name.txt")) << run.output;
    EXPECT_TRUE(contains(run.output, "from other/B.TXT")) << run.output;
}

TEST(MakeName, MisplacedNamesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"OUT.EXE", "A.TXT", "--name"},
        {"OUT.EXE", "A.TXT", "--name", "X.TXT"},
        {"OUT.EXE", "--name", "X.TXT", "--name", "Y.TXT", "A.TXT"},
        {"OUT.EXE", "--name=", "A.TXT"},
        {"--list", "A.ARC", "--name", "X.TXT"},
        {"--test", "A.ARC", "--dos-names"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        writeFileBytes(dir.file("A.TXT"), bytesOf("a"));
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(contains(run.errors, "selfext-make: ") && contains(run.errors, "--name")) << run.errors;
        EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"A.TXT"});
    }
}

// --- Refused member names -------------------------------------------------------------------

// A name given with --name is mended with another --name (--dos-names
// keeps it); a file's own name with either.
TEST(MakeNames, RefusedNamesSayWhyAndSuggestAWayOut) {
    struct Case {
        std::vector<std::string> args;  // the files, relative to the test's directory
        std::string message;
    };
    const Case cases[] = {
        {{"--name", "a/b", "in/A.TXT"}, "'a/b' holds '/'"},
        {{"--name", "a\\b", "in/A.TXT"}, "'a\\b' holds '\\'"},
        {{"--name", "a:b", "in/A.TXT"}, "'a:b' holds ':'"},
        {{"--name", "a\tb", "in/A.TXT"}, "holds a control byte"},
        {{"--name", "a\x7F" "b", "in/A.TXT"}, "holds a control byte"},
        {{"--name", ".", "in/A.TXT"}, "'.' names no file"},
        {{"--name", "..", "in/A.TXT"}, "'..' names no file"},
        {{"--name", "THIRTEEN.TEXT", "in/A.TXT"}, "is longer than 12 bytes"},
        {{"in/c:d.txt"}, "'c:d.txt' holds ':'"},
        {{"in/back\\sl"}, "holds '\\'"},
        {{"in/tab\x01x"}, "holds a control byte"},
        {{"in/CMakeLists.txt"}, "'CMakeLists.txt' is longer than 12 bytes"},
        {{"in/A.TXT", "other/A.TXT"}, "other/A.TXT: same member name 'A.TXT' as in/A.TXT"},
        {{"in/A.TXT", "--name", "A.TXT", "in/B.TXT"}, "same member name 'A.TXT'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* path : {"in/A.TXT", "in/B.TXT", "other/A.TXT", "in/c:d.txt", "in/back\\sl", "in/tab\x01x",
                                 "in/CMakeLists.txt"})
            writeNamedFile(dir, path);
        fs::create_directories(dir.file("out"));
        std::vector<std::string> args = {"out/SETUP.EXE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_TRUE(contains(run.errors, "selfext-make: ")) << run.errors;
        EXPECT_TRUE(contains(run.errors, c.message)) << c.message << ": " << run.errors;
        if (c.args.size() >= 3 && c.args[c.args.size() - 3] == "--name")
            EXPECT_TRUE(contains(run.errors, "(the name given with --name: give ") &&
                        !contains(run.errors, "--dos-names")) << run.errors;
        else
            EXPECT_TRUE(contains(run.errors, "--name NAME") && contains(run.errors, "--dos-names")) << run.errors;
        // Control bytes are shown as '?', as the program shows them.
        EXPECT_FALSE(contains(run.errors, "\t") || contains(run.errors, "\x01") || contains(run.errors, "\x7F"))
            << run.errors;
        EXPECT_TRUE(directoryNames(dir.file("out")).empty()) << c.message;
    }
}

// A name outside ASCII is packed as it stands, though its UTF-8 bytes fall
// in the C1 range that listings hide (0x80-0x9F): only C0 controls and DEL
// are refused. --extract gives the file the very same name.
TEST(MakeNames, UtfEightNamesWithBytesOfTheC1RangeArePacked) {
    const std::vector<std::string> names = {
        "\xC3\x89T\xC3\x89.TXT",           // an E with an acute: C3 89
        "\xE2\x80\xA6.TXT",                 // an ellipsis: E2 80 A6
        "\xC2\x9F" "A.TXT",                 // the character U+009F itself, encoded: C2 9F
    };
    TempDir dir;
    std::vector<std::string> args = {"-q", "--archive-only", "OUT.ARC"};
    for (const std::string& name : names) {
        writeNamedFile(dir, "in/" + name);
        args.push_back("in/" + name);
    }
    RunResult made = runTool(args, dir.path());
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    EXPECT_EQ(memberNames(dir.file("OUT.ARC")), names);
    fs::create_directories(dir.file("out"));
    RunResult extracted = runTool({"-q", "-x", "OUT.ARC", "-C", "out"}, dir.path());
    EXPECT_EQ(extracted.exitStatus, 0) << extracted.errors;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(directoryNames(dir.file("out")), sorted);
}

// --- Directories ----------------------------------------------------------------------------

TEST(MakeDirectory, PacksTheRegularFilesDirectlyInsideInNameOrder) {
    TempDir dir;
    for (const char* path : {"in/b.txt", "in/a.txt", "in/C.TXT", "in/.hidden", "in/sub/DEEP.TXT", "extra/X.TXT"})
        writeNamedFile(dir, path);
    fs::create_symlink("a.txt", dir.file("in/link.txt"));
    fs::create_symlink("nowhere", dir.file("in/dangling"));
    ASSERT_EQ(mkfifo(dir.file("in/pipe").c_str(), 0600), 0);
    for (bool quiet : {false, true}) {
        std::vector<std::string> args = {"--archive-only", "--force", "OUT.ARC", "in", "extra/X.TXT"};
        if (quiet) args.insert(args.begin(), "--quiet");
        RunResult run = runTool(args, dir.path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(memberNames(dir.file("OUT.ARC")),
                  (std::vector<std::string>{".hidden", "C.TXT", "a.txt", "b.txt", "link.txt", "X.TXT"}));
        std::vector<ParsedMember> members = parseArchive(readFileBytes(dir.file("OUT.ARC")), 0);
        EXPECT_EQ(members[4].unpackedSize, std::string("in/a.txt").size());  // the file a link points to
        for (const char* skipped : {"in/sub", "in/dangling", "in/pipe"}) {
            EXPECT_EQ(contains(run.errors, std::string("warning: ") + skipped + ": skipped"), !quiet)
                << skipped << "\n" << run.errors;
        }
        if (quiet) {
            EXPECT_EQ(run.errors, "");
        }
        EXPECT_FALSE(contains(run.errors, "DEEP.TXT")) << run.errors;
    }
    ASSERT_EQ(runTool({"--test", "OUT.ARC"}, dir.path()).exitStatus, 0);
}

// Made again into the DIRECTORY it packs, the earlier output is skipped with
// a warning, under any spelling of OUTPUT and of the directory; packed, it
// would grow the file with each run. Without --force it is kept, as any
// existing OUTPUT is.
TEST(MakeDirectory, AnEarlierOutputInsideTheDirectoryIsSkipped) {
    struct Case {
        std::vector<std::string> args;  // "@" stands for the test's directory
        std::string output;             // as it appears in the warning
        bool plain;
    };
    const Case cases[] = {
        {{"dist/SETUP.EXE", "dist"}, "dist/SETUP.EXE", false},
        {{"./dist/SETUP.EXE", "dist/"}, "dist/SETUP.EXE", false},
        {{"dist/SETUP.EXE", "./dist"}, "./dist/SETUP.EXE", false},
        {{"@/dist/SETUP.EXE", "dist"}, "dist/SETUP.EXE", false},
        {{"dist/SETUP.EXE", "@/dist"}, "@/dist/SETUP.EXE", false},
        {{"SETUP.EXE", "."}, "./SETUP.EXE", false},  // run inside the directory
        {{"--archive-only", "dist/ALL.ARC", "dist"}, "dist/ALL.ARC", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeNamedFile(dir, "dist/A.TXT");
        writeNamedFile(dir, "dist/B.TXT");
        bool inside = c.args.back() == ".";
        std::string cwd = inside ? dir.file("dist") : dir.path();
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg[0] == '@') arg = dir.path() + arg.substr(1);
        const std::string& output = args[args.size() - 2];
        std::string outputPath = output[0] == '/' ? output : cwd + "/" + output;
        std::string shown = c.output[0] == '@' ? dir.path() + c.output.substr(1) : c.output;
        std::string label = ::testing::PrintToString(c.args);
        const std::vector<std::string> members = {"A.TXT", "B.TXT"};

        RunResult first = runTool(args, cwd);
        ASSERT_EQ(first.exitStatus, 0) << label << ": " << first.errors;
        EXPECT_EQ(first.errors, "") << label;
        const Bytes made = readFileBytes(outputPath);
        RunResult kept = runTool(args, cwd);
        EXPECT_EQ(kept.exitStatus, 1) << label;
        EXPECT_TRUE(contains(kept.errors, "exists; use --force to replace it")) << label << ": " << kept.errors;
        EXPECT_FALSE(contains(kept.errors, "the same file as the input")) << label << ": " << kept.errors;
        for (bool quiet : {false, true}) {
            args.insert(args.begin(), quiet ? "-qf" : "-f");
            RunResult again = runTool(args, cwd);
            args.erase(args.begin());
            EXPECT_EQ(again.exitStatus, 0) << label << ": " << again.errors;
            EXPECT_EQ(again.errors, quiet ? "" : "selfext-make: warning: " + shown +
                                                  ": skipped: it is OUTPUT, which this run writes\n")
                << label;
            EXPECT_EQ(readFileBytes(outputPath), made) << label;
            std::vector<std::string> names;
            for (const ParsedMember& member : c.plain ? parseArchive(made, 0) : parseJoined(made))
                names.push_back(member.name);
            EXPECT_EQ(names, members) << label;
        }
    }
}

TEST(MakeDirectory, RefusalsForDirectories) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"OUT.EXE", "empty"}, "nothing to pack"},
        {{"OUT.EXE", "only-dirs"}, "nothing to pack"},
        {{"OUT.EXE", "--name", "X.TXT", "full"}, "full: a directory; --name names one file"},
        {{"OUT.EXE", "full", "again/A.TXT"}, "same member name 'A.TXT'"},
        {{"OUT.EXE", "full", "full"}, "same member name 'A.TXT'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir.file("empty"));
        fs::create_directories(dir.file("only-dirs/sub"));
        writeNamedFile(dir, "full/A.TXT");
        writeNamedFile(dir, "again/A.TXT");
        RunResult run = runTool(c.args, dir.path());
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_TRUE(contains(run.errors, "selfext-make: ") && contains(run.errors, c.message)) << c.message << ": "
            << run.errors;
        EXPECT_FALSE(fs::exists(dir.file("OUT.EXE"))) << c.message;
    }
}

}  // namespace
}  // namespace selfext::test
