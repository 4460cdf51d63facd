// End-to-end tests of what both tools promise around their work: an
// existing OUTPUT is never destroyed (kept without --force, and nothing but
// a regular file replaced with it, also one that appears while the output
// is written), the output's mode, the plain archive on standard output,
// the short options, --help and --version, errors prefixed with the tool's
// name, a standard output that is full or closed, and the tables' columns
// aligned by display width.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive_readback.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"
#include "tests/support/terminal_run.h"
#include "tools/pack/archive.h"

namespace selfext::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes earlierContents = bytesOf("an earlier file that must survive");

// --- An existing OUTPUT -------------------------------------------------------------

// What stands at OUTPUT before the run.
struct Existing {
    const char* what;
    std::function<bool(const TempDir&)> make;  // false: cannot be made here (no root for a device)
    bool regular;                              // a regular file, which --force may replace
};

const Existing existingOutputCases[] = {
    {"a regular file", [](const TempDir& d) { writeFileBytes(d.file("OUT.EXE"), earlierContents); return true; }, true},
    {"a symbolic link to a file",
     [](const TempDir& d) {
         writeFileBytes(d.file("target"), earlierContents);
         fs::create_symlink("target", d.file("OUT.EXE"));
         return true;
     },
     false},
    {"a dangling symbolic link", [](const TempDir& d) { fs::create_symlink("nowhere", d.file("OUT.EXE")); return true; },
     false},
    {"a directory", [](const TempDir& d) { return fs::create_directory(d.file("OUT.EXE")); }, false},
    {"a named pipe", [](const TempDir& d) { return mkfifo(d.file("OUT.EXE").c_str(), 0600) == 0; }, false},
    {"a device",
     [](const TempDir& d) { return mknod(d.file("OUT.EXE").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }, false},
};

// The ways of writing OUTPUT, each given the directory (holding A.TXT and
// the plain archive IN.ARC) and whether --force is given.
struct Writer {
    const char* what;
    std::function<std::vector<std::string>(bool force)> args;
    std::string tool;
    bool selfExtracting;  // else a plain archive
};

std::vector<std::string> withForce(bool force, std::vector<std::string> args) {
    if (force) args.insert(args.begin(), "--force");
    return args;
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> list = {
        {"selfext-make", [](bool f) { return withForce(f, {"OUT.EXE", "A.TXT"}); }, makeToolPath(), true},
        {"selfext-make -f", [](bool f) { return f ? std::vector<std::string>{"-f", "OUT.EXE", "A.TXT"}
                                                  : std::vector<std::string>{"OUT.EXE", "A.TXT"}; },
         makeToolPath(), true},
        {"selfext-make --archive-only", [](bool f) { return withForce(f, {"--archive-only", "OUT.EXE", "A.TXT"}); },
         makeToolPath(), false},
        {"selfext-make --join", [](bool f) { return withForce(f, {"--join", "IN.ARC", "OUT.EXE"}); }, makeToolPath(),
         true},
        {"selfext-join", [](bool f) { return withForce(f, {programPath(), "IN.ARC", "OUT.EXE"}); }, joinToolPath(),
         true},
    };
    return list;
}

TEST(ExistingOutput, IsKeptWithoutForceAndOnlyARegularFileIsReplacedWithIt) {
    for (const Writer& writer : writers()) {
        for (const Existing& existing : existingOutputCases) {
            for (bool force : {false, true}) {
                std::string label = std::string(writer.what) + ", " + existing.what + (force ? ", --force" : "");
                TempDir dir;
                writeFileBytes(dir.file("A.TXT"), bytesOf("the new content"));
                writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("the new content"))}));
                if (!existing.make(dir)) {
                    ASSERT_NE(geteuid(), 0u) << label << ": cannot be made, even as root";
                    continue;  // a device needs root
                }
                struct stat before;
                ASSERT_EQ(lstat(dir.file("OUT.EXE").c_str(), &before), 0) << label;
                std::vector<std::string> names = directoryNames(dir.path());

                RunResult run = runTool(writer.args(force), dir.path(), false, writer.tool);
                EXPECT_EQ(directoryNames(dir.path()), names) << label;  // no temporary file left either
                struct stat after;
                ASSERT_EQ(lstat(dir.file("OUT.EXE").c_str(), &after), 0) << label;
                if (existing.regular && force) {
                    EXPECT_EQ(run.exitStatus, 0) << label << ": " << run.errors;
                    EXPECT_NE(after.st_ino, before.st_ino) << label;
                    RunResult test = runTool({"--test", dir.file("OUT.EXE")});
                    EXPECT_EQ(test.exitStatus, 0) << label << ": " << test.output << test.errors;
                    EXPECT_EQ(lineFor(test.output, "A.TXT"), "ok") << label << ": " << test.output;
                    continue;
                }
                EXPECT_EQ(run.exitStatus, 1) << label << ": " << run.errors;
                std::string tool = fs::path(writer.tool).filename().string();
                std::string expected = existing.regular ? ": OUT.EXE exists; use --force to replace it"
                                                        : ": OUT.EXE is ";
                EXPECT_TRUE(contains(run.errors, tool + expected)) << label << ": " << run.errors;
                EXPECT_EQ(contains(run.errors, "only a regular file is ever replaced"), !existing.regular)
                    << label << ": " << run.errors;
                // The same thing stands there, untouched.
                EXPECT_EQ(after.st_ino, before.st_ino) << label;
                EXPECT_EQ(after.st_mode, before.st_mode) << label;
                if (existing.regular) {
                    EXPECT_EQ(readFileBytes(dir.file("OUT.EXE")), earlierContents) << label;
                }
                if (fs::exists(dir.file("target"))) {
                    EXPECT_EQ(readFileBytes(dir.file("target")), earlierContents) << label;
                }
            }
        }
    }
}

// What another program puts at OUTPUT while the tool writes the output
// (a preloaded hook puts it there right after the first write).
struct Appearing {
    const char* what;
    bool symbolicLink;  // else a regular file
    bool force;
    bool replaced;      // the output takes its place
};

const Appearing appearingCases[] = {
    {"a regular file", false, false, false},
    {"a symbolic link, --force", true, true, false},
    {"a regular file, --force", false, true, true},
};

// The last look at OUTPUT comes with the rename itself, so whatever came to
// stand there meanwhile is kept as it would have been at the start.
TEST(ExistingOutput, WhatAppearsAtOutputWhileItIsWrittenIsTreatedAsIfItStoodThere) {
    const std::string putText = "put there while the tool wrote";
    for (const Writer& writer : writers()) {
        for (const Appearing& appearing : appearingCases) {
            std::string label = std::string(writer.what) + ", " + appearing.what;
            TempDir dir;
            writeFileBytes(dir.file("A.TXT"), bytesOf("the new content"));
            writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("the new content"))}));
            writeFileBytes(dir.file("target"), earlierContents);
            RunOptions options;
            options.workDirectory = dir.path();
            options.program = writer.tool;
            options.arguments = writer.args(appearing.force);
            options.environment = preloading(toolHooksPath());
            options.environment.push_back({"SELFEXT_PUT_PATH", dir.file("OUT.EXE")});
            options.environment.push_back({"SELFEXT_PUT_TEXT", putText});
            if (appearing.symbolicLink) options.environment.push_back({"SELFEXT_PUT_LINK", "target"});
            RunResult run = runProgram(options);

            EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"A.TXT", "IN.ARC", "OUT.EXE", "target"}))
                << label;  // no temporary file left
            EXPECT_EQ(readFileBytes(dir.file("target")), earlierContents) << label;
            if (appearing.replaced) {
                EXPECT_EQ(run.exitStatus, 0) << label << ": " << run.errors;
                RunResult test = runTool({"--test", dir.file("OUT.EXE")});
                EXPECT_EQ(lineFor(test.output, "A.TXT"), "ok") << label << ": " << test.output << test.errors;
                continue;
            }
            EXPECT_EQ(run.exitStatus, 1) << label << ": " << run.errors;
            std::string tool = fs::path(writer.tool).filename().string();
            std::string expected = appearing.symbolicLink
                                       ? ": OUT.EXE is a symbolic link; only a regular file is ever replaced"
                                       : ": OUT.EXE exists; use --force to replace it";
            EXPECT_TRUE(contains(run.errors, tool + expected)) << label << ": " << run.errors;
            if (appearing.symbolicLink)
                EXPECT_TRUE(fs::is_symlink(dir.file("OUT.EXE"))) << label;
            else
                EXPECT_EQ(readFileBytes(dir.file("OUT.EXE")), bytesOf(putText)) << label;
        }
    }
}

// The arguments in the wrong order: the file meant to be packed stands
// first, as OUTPUT. It stays as it was, and the refusal is named beside any
// other error.
TEST(ExistingOutput, AFileGivenAsOutputByMistakeIsKept) {
    for (bool otherExists : {true, false}) {
        TempDir dir;
        writeFileBytes(dir.file("README.md"), earlierContents);
        if (otherExists) writeFileBytes(dir.file("DEMO.SH"), bytesOf("echo demo"));
        RunResult run = runTool({"README.md", "DEMO.SH"}, dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(readFileBytes(dir.file("README.md")), earlierContents);
        EXPECT_TRUE(contains(run.errors, "selfext-make: README.md exists; use --force to replace it")) << run.errors;
        EXPECT_EQ(contains(run.errors, "selfext-make: DEMO.SH: No such file"), !otherExists) << run.errors;
        EXPECT_EQ(directoryNames(dir.path()).size(), otherExists ? 2u : 1u);
    }
}

// --- Output permissions ----------------------------------------------------------------------

// A self-extracting file is made executable, a plain archive is not, and
// both leave to the umask what it takes away, as a compiler's output does.
TEST(OutputMode, IsWhatTheUmaskLeaves) {
    for (const Writer& writer : writers()) {
        for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077), mode_t(0)}) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
            std::string label = std::string(writer.what) + ", umask " + octal;
            TempDir dir;
            writeFileBytes(dir.file("A.TXT"), bytesOf("the new content"));
            writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("the new content"))}));
            mode_t before = umask(mask);  // the tool inherits it
            RunResult run = runTool(writer.args(false), dir.path(), false, writer.tool);
            umask(before);
            ASSERT_EQ(run.exitStatus, 0) << label << ": " << run.errors;
            struct stat info;
            ASSERT_EQ(stat(dir.file("OUT.EXE").c_str(), &info), 0) << label;
            mode_t expected = (writer.selfExtracting ? 0777 : 0666) & ~mask;
            EXPECT_EQ(info.st_mode & 07777, expected) << label;
        }
    }
}

// --- The plain archive on standard output ---------------------------------------------------

TEST(ArchiveToStandardOutput, WritesTheSameArchiveWithTheListOnStandardError) {
    TempDir dir;
    writeFileBytes(dir.file("A.TXT"), bytesOf("first file, first file, first file"));
    writeFileBytes(dir.file("B.TXT"), bytesOf("second"));
    ASSERT_EQ(runTool({"--quiet", "--archive-only", "FILE.ARC", "A.TXT", "B.TXT"}, dir.path()).exitStatus, 0);
    const Bytes archive = readFileBytes(dir.file("FILE.ARC"));
    for (bool quiet : {false, true}) {
        std::vector<std::string> args = {"--archive-only", "-", "A.TXT", "B.TXT"};
        if (quiet) args.insert(args.begin(), "-q");
        RunResult run = runTool(args, dir.path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(bytesOf(run.output), archive);
        EXPECT_EQ(contains(run.errors, "A.TXT") && contains(run.errors, "B.TXT"), !quiet) << run.errors;
        if (quiet) {
            EXPECT_EQ(run.errors, "");
        }
        EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "FILE.ARC"}));
    }
}

TEST(ArchiveToStandardOutput, NeverATerminalNorASelfExtractingFile) {
    TempDir dir;
    writeFileBytes(dir.file("A.TXT"), bytesOf("a"));
    TerminalRunOptions terminal;
    terminal.run.program = makeToolPath();
    terminal.run.arguments = {"--archive-only", "-", "A.TXT"};
    terminal.run.workDirectory = dir.path();
    TerminalRunResult onTerminal = runWithTerminal(terminal);
    EXPECT_EQ(onTerminal.exitStatus, 1) << onTerminal.output;
    EXPECT_TRUE(contains(onTerminal.output, "selfext-make: will not write an archive to a terminal"))
        << onTerminal.output;
    EXPECT_FALSE(contains(onTerminal.output, "A.TXT")) << onTerminal.output;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-", "A.TXT"},
                                                 std::vector<std::string>{"--join", "X.ARC", "-"}}) {
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 2) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(contains(run.errors, "selfext-make: a self-extracting file runs only under its own name"))
            << run.errors;
        EXPECT_TRUE(contains(run.errors, "usage: selfext-make")) << run.errors;
    }
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"A.TXT"});
}

// --- Short options ----------------------------------------------------------------------

// Each short form must do just what its long form does.
TEST(ShortOptions, DoWhatTheirLongFormsDo) {
    struct Case {
        std::vector<std::string> shortForm, longForm;  // OUT is replaced by a fresh output for each
    };
    const Case cases[] = {
        {{"-m", "9", "OUT", "A.TXT"}, {"--method", "9", "OUT", "A.TXT"}},
        {{"-m8", "OUT", "A.TXT"}, {"--method=8", "OUT", "A.TXT"}},
        {{"-qm", "1", "OUT", "A.TXT"}, {"--quiet", "--method", "1", "OUT", "A.TXT"}},
        {{"-q", "OUT", "A.TXT"}, {"--quiet", "OUT", "A.TXT"}},
        {{"-l", "SAMPLE.EXE"}, {"--list", "SAMPLE.EXE"}},
        {{"-t", "SAMPLE.EXE"}, {"--test", "SAMPLE.EXE"}},
        {{"-l", "SAMPLE.EXE"}, {"--list=SAMPLE.EXE"}},
        // A mode's FILE is an operand, so the mode bundles and goes in any order.
        {{"-tq", "SAMPLE.EXE"}, {"--test", "SAMPLE.EXE", "--quiet"}},
        {{"-t", "-q", "SAMPLE.EXE"}, {"--quiet", "--test=SAMPLE.EXE"}},
        {{"SAMPLE.EXE", "-qt"}, {"--test", "--quiet", "SAMPLE.EXE"}},
        {{"-qxC", "X", "SAMPLE.EXE"}, {"--extract", "SAMPLE.EXE", "--quiet", "--directory", "X"}},
        {{"-f", "-q", "SAMPLE.EXE", "A.TXT"}, {"--force", "--quiet", "SAMPLE.EXE", "A.TXT"}},
        {{"-h"}, {"--help"}},
        {{"-V"}, {"--version"}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> outputs;
        std::vector<RunResult> runs;
        for (const auto* form : {&c.shortForm, &c.longForm}) {
            TempDir dir;
            writeFileBytes(dir.file("A.TXT"), bytesOf("some text, some text, some text"));
            // One time for both, so that listings and outputs can be compared.
            struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, dir.file("A.TXT").c_str(), times, 0), 0);
            ASSERT_EQ(runTool({"-q", "SAMPLE.EXE", "A.TXT"}, dir.path()).exitStatus, 0);
            runs.push_back(runTool(*form, dir.path()));
            outputs.push_back(fs::exists(dir.file("OUT")) ? readFileBytes(dir.file("OUT"))
                                                          : readFileBytes(dir.file("SAMPLE.EXE")));
        }
        std::string label = ::testing::PrintToString(c.shortForm);
        EXPECT_EQ(runs[0].exitStatus, 0) << label << ": " << runs[0].errors;
        EXPECT_EQ(runs[0].exitStatus, runs[1].exitStatus) << label;
        EXPECT_EQ(runs[0].output, runs[1].output) << label;
        EXPECT_EQ(runs[0].errors, runs[1].errors) << label;
        EXPECT_EQ(outputs[0], outputs[1]) << label;
    }
}

// --- --help, --version, usage and errors -------------------------------------------------

TEST(Conventions, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const std::string& tool : {makeToolPath(), joinToolPath()}) {
        std::string name = fs::path(tool).filename().string();
        for (const char* flag : {"--help", "-h", "--version", "-V"}) {
            RunResult run = runTool({flag}, "", false, tool);
            EXPECT_EQ(run.exitStatus, 0) << name << " " << flag;
            EXPECT_EQ(run.errors, "") << name << " " << flag;
            bool help = flag[1] == 'h' || flag[2] == 'h';
            EXPECT_TRUE(contains(run.output, help ? "usage: " + name : name + " 1.")) << name << " " << flag
                << run.output;
            if (help) {
                EXPECT_TRUE(contains(run.output, "--force")) << run.output;
            }
        }
    }
}

// "-" is a stream only as the OUTPUT of --archive-only and as the FILE or
// ARCHIVE that is read; anywhere else it is a usage error, even with a file
// named "-" at hand (./- names that one), and nothing is written.
TEST(Conventions, ALoneDashWhereNoStreamIsMeantIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const char packedRefusal[] = "- as a FILE: standard input cannot be packed, only files (a file named - is ./-)";
    const char joinedRefusal[] = "a self-extracting file runs only under its own name, so it cannot go to standard output; "
                           "--archive-only - writes the plain archive there";
    const char stubRefusal[] = "--stub -: the program is read from a file, not from standard input (a file named - is ./-)";
    const Case cases[] = {
        {{"OUT.EXE", "-"}, packedRefusal},
        {{"OUT.EXE", "A.TXT", "-"}, packedRefusal},
        {{"OUT.EXE", "--name", "B.TXT", "-"}, packedRefusal},
        {{"--archive-only", "OUT.ARC", "-"}, packedRefusal},
        {{"--archive-only", "-", "-"}, packedRefusal},
        {{"-", "A.TXT"}, joinedRefusal},
        {{"-f", "-", "-"}, joinedRefusal},
        {{"--join", "IN.ARC", "-"}, joinedRefusal},
        {{"--stub", "-", "OUT.EXE", "A.TXT"}, stubRefusal},
        {{"--join", "IN.ARC", "--stub", "-", "OUT.EXE"}, stubRefusal},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("A.TXT"), bytesOf("a"));
        writeFileBytes(dir.file("-"), readFileBytes(programPath()));  // packable, and a sound stub too
        writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
        const std::vector<std::string> before = directoryNames(dir.path());
        RunResult run = runTool(c.args, dir.path());
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitStatus, 2) << label << ": " << run.errors;
        EXPECT_EQ(run.output, "") << label;
        EXPECT_TRUE(contains(run.errors, std::string("selfext-make: ") + c.message + "\nusage: selfext-make"))
            << label << ": " << run.errors;
        EXPECT_EQ(directoryNames(dir.path()), before) << label;
    }
    // The way out the message names.
    TempDir dir;
    writeFileBytes(dir.file("-"), bytesOf("a file named -"));
    RunResult made = runTool({"-q", "OUT.EXE", "./-"}, dir.path());
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    EXPECT_EQ(lineFor(runTool({"--test", "OUT.EXE"}, dir.path()).output, "-"), "ok");
}

// Where what a mode prints is its result, a standard output that cannot
// take it (a full disk) gives status 1 and says so, instead of 0.
TEST(Conventions, PrintingToAFullStandardOutputFails) {
    TempDir dir;
    writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {makeToolPath(), {"--help"}},          {makeToolPath(), {"--version"}},
        {makeToolPath(), {"--list", "IN.ARC"}}, {makeToolPath(), {"--test", "IN.ARC"}},
        {joinToolPath(), {"--help"}},          {joinToolPath(), {"--version"}},
    };
    for (const auto& [tool, args] : cases) {
        std::string name = fs::path(tool).filename().string();
        RunOptions options;
        options.workDirectory = dir.path();
        options.program = tool;
        options.arguments = args;
        options.standardOutput = "/dev/full";
        RunResult run = runProgram(options);
        EXPECT_EQ(run.exitStatus, 1) << name << " " << args[0];
        EXPECT_EQ(run.errors, name + ": cannot write to standard output: No space left on device\n")
            << name << " " << args[0];
    }
}

// With standard output (and input) closed, as a shell's `<&- >&-` leaves
// them, a file the tool opens would take descriptor 1; the tools work as
// with them open: the in-memory check of --check and --test does not report
// sound members as damaged, and --extract writes the files whole.
TEST(Conventions, ClosedStandardDescriptorsChangeNothing) {
    TempDir dir;
    Bytes text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("abcabd\n"[i % 7]));
    writeFileBytes(dir.file("A.TXT"), text);
    fs::create_directories(dir.file("out"));
    const std::vector<std::string> steps[] = {
        {"--check", "OUT.EXE", "A.TXT"},
        {"--test", "OUT.EXE"},
        {"--extract", "OUT.EXE", "-C", "out"},
    };
    for (const auto& args : steps) {
        RunOptions options;
        options.workDirectory = dir.path();
        options.program = makeToolPath();
        options.arguments = args;
        options.closedDescriptors = {0, 1};
        RunResult run = runProgram(options);
        EXPECT_EQ(run.exitStatus, 0) << args[0] << ": " << run.errors;
        EXPECT_EQ(run.errors, "") << args[0];
    }
    EXPECT_EQ(readFileBytes(dir.file("out/A.TXT")), text);
}

// Every line a tool writes to standard error starts with its name, but the
// usage text that follows a usage error.
TEST(Conventions, EveryErrorIsPrefixedWithTheToolsName) {
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {makeToolPath(), {"--frobnicate"}, 2},
        {makeToolPath(), {"-z"}, 2},
        {makeToolPath(), {"-m"}, 2},
        {makeToolPath(), {"-f", "--list", "A.TXT"}, 2},
        {makeToolPath(), {"OUT.EXE", "MISSING.TXT", "ALSO.TXT"}, 1},
        {makeToolPath(), {"--list", "MISSING.EXE"}, 1},
        {makeToolPath(), {"--test", "A.TXT"}, 1},
        {joinToolPath(), {"--frobnicate", "a", "b", "c"}, 2},
        {joinToolPath(), {"a"}, 2},
        {joinToolPath(), {"IN.ARC", "OUT.EXE"}, 1},  // no STUB, and none installed beside the build
        {joinToolPath(), {"MISSING", "IN.ARC", "OUT.EXE"}, 1},
        {joinToolPath(), {programPath(), "IN.ARC", "A.TXT"}, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("A.TXT"), bytesOf("a"));
        writeFileBytes(dir.file("IN.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
        RunResult run = runTool(c.args, dir.path(), false, c.tool);
        std::string name = fs::path(c.tool).filename().string(), label = name + " " + ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitStatus, c.status) << label << ": " << run.errors;
        EXPECT_EQ(run.output, "") << label;
        ASSERT_FALSE(run.errors.empty()) << label;
        size_t usage = run.errors.find("usage: ");
        std::string errors = run.errors.substr(0, usage);
        EXPECT_EQ(usage != std::string::npos, c.status == 2) << label << ": " << run.errors;
        ASSERT_FALSE(errors.empty()) << label;
        for (size_t at = 0; at < errors.size(); at = errors.find('\n', at) + 1)
            EXPECT_EQ(errors.compare(at, name.size() + 2, name + ": "), 0) << label << ": " << run.errors;
    }
}

// --- Columns by display width ---------------------------------------------------------------

struct WideName {
    std::string name;
    size_t width;  // terminal cells
};

const WideName wideNames[] = {
    {"PLAIN.TXT", 9},
    {"\xC3\xA4.TXT", 5},                  // a two-byte letter, one cell
    {"\xE4\xB8\xAD.TXT", 6},              // a wide character: three bytes, two cells
    {"\xE4\xB8\xAD\xE4\xB8\xAD.T", 6},    // two wide characters: eight bytes, six cells
    {"c\xCC\xA7.TXT", 5},                 // a combining cedilla takes no cell
};

// `line` starts with `name`, then spaces up to `column` cells, then `rest`.
void expectAligned(const std::string& output, const WideName& wide, size_t column, const std::string& lead,
                   const std::string& rest) {
    std::string start = lead + wide.name + std::string(column - wide.width, ' ') + rest;
    EXPECT_TRUE(contains("\n" + output, "\n" + start)) << "'" << start << "' in\n" << output;
}

TEST(Columns, ListTestAndThePackingListAlignByDisplayWidth) {
    for (bool thirteen : {false, true}) {
        TempDir dir;
        std::vector<ArchiveMember> members;
        for (const WideName& wide : wideNames) members.push_back(storedMember(wide.name, bytesOf("x")));
        // A name field with no NUL holds thirteen bytes: the column widens for all.
        if (thirteen) members.push_back(storedMember("THIRTEEN.ABCD", bytesOf("x")));
        writeFileBytes(dir.file("WIDE.ARC"), writeArchive(members));
        size_t column = thirteen ? 13 : 12;
        RunResult list = runTool({"--list", dir.file("WIDE.ARC")});
        RunResult test = runTool({"--test", dir.file("WIDE.ARC")});
        EXPECT_EQ(list.exitStatus, 0) << list.errors;
        expectAligned(list.output, {"Name", 4}, column, "", "  Method");
        for (const WideName& wide : wideNames) {
            expectAligned(list.output, wide, column, "", "       2           1           1");
            expectAligned(test.output, wide, column, "", "  ok");
        }
    }
    TempDir dir;
    std::vector<std::string> args = {"--archive-only", "OUT.ARC"};
    for (const WideName& wide : wideNames) {
        writeFileBytes(dir.file(wide.name), bytesOf("x"));
        args.push_back(wide.name);
    }
    RunResult pack = runTool(args, dir.path());
    ASSERT_EQ(pack.exitStatus, 0) << pack.errors;
    for (const WideName& wide : wideNames) expectAligned(pack.output, wide, 12, "  ", "  method  2");
}

}  // namespace
}  // namespace selfext::test
