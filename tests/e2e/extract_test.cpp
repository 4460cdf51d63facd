// End-to-end tests of selfext-make --extract: files packed by the tool with
// every method come out byte for byte with their times, from a
// self-extracting file or a plain archive, from a path, a pipe or standard
// input, into the current directory or --directory; what already stands at a
// member's name (files, links, directories) is kept, or with --force replaced
// without ever being written through; damaged and refused members are each
// named on stderr and give status 1; bad command lines give status 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/local_time.h"
#include "tests/support/pipe_input.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"
#include "tools/pack/archive.h"

namespace selfext::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// selfext-make with `args` in `cwd`, standard input on the open descriptor
// `input` (-1: /dev/null), under a time limit: a tool that waits on a pipe
// for good ends as timed out instead of holding the test.
RunResult runToolWithin(const std::vector<std::string>& args, const std::string& cwd, int input = -1) {
    RunOptions options;
    options.program = makeToolPath();
    options.arguments = args;
    options.workDirectory = cwd;
    options.standardInputDescriptor = input;
    options.timeoutSeconds = 20;
    return runProgram(options);
}

std::time_t modificationTime(const std::string& path) {
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// The regular files and links in `directory` with their contents (a link
// shows as "-> target", a directory as "<dir>").
Files filesIn(const std::string& directory) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "<dir>";
        } else {
            files[name] = asText(readFileBytes(entry.path().string()));
        }
    }
    return files;
}

// Samples that every method packs differently: text, noise, runs of the
// run-length marker, and the smallest files.
Files sampleFiles() {
    std::string text, noise, runs;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 89) + ": the quick brown fox\n";
    uint32_t state = 7;
    for (int i = 0; i < 9000; ++i) noise += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < 100; ++i) runs += std::string(200 + i, static_cast<char>(i % 3 ? i : 0x90)) + "\x90x";
    return {{"TEXT.TXT", text}, {"NOISE.BIN", noise}, {"RUNS.BIN", runs}, {"EMPTY.DAT", ""}, {"ONE.TXT", "1"}};
}

// 12:34:57 local, an odd second: the member holds 12:34:56.
const std::time_t sampleTime = localMoment(2024, 6, 1, 12, 34, 57);
const std::time_t sampleTimeStored = localMoment(2024, 6, 1, 12, 34, 56);

// Packs the samples with `method` into dir/NAME (plain or self-extracting).
std::string packSamples(const TempDir& dir, const std::string& method, bool plain, const std::string& name) {
    fs::create_directories(dir.file("in"));
    std::vector<std::string> args = {"--quiet", "--method", method};
    if (plain) args.push_back("--archive-only");
    args.push_back(dir.file(name));
    for (const auto& [file, contents] : sampleFiles()) {
        std::string path = dir.file("in/" + file);
        writeFileBytes(path, bytesOf(contents));
        struct timespec times[2] = {{sampleTime, 0}, {sampleTime, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        args.push_back(path);
    }
    RunResult run = runTool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    return dir.file(name);
}

// --- Every method, every way of naming the input and the directory ---------------

struct RoundTripCase {
    const char* label;
    std::string method;
    bool plain;        // a plain archive instead of a self-extracting file
    bool fromStdin;    // FILE is -, the archive on standard input
    bool intoOption;   // --directory DIR (or -C) instead of the current directory
    bool shortForms;   // -x, -C
};

class ExtractRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ExtractRoundTrip, EveryFileComesOutWholeWithItsTime) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    std::string archive = packSamples(dir, c.method, c.plain, c.plain ? "ALL.ARC" : "SETUP.EXE");
    fs::create_directories(dir.file("out"));
    std::vector<std::string> args = {c.shortForms ? "-x" : "--extract", c.fromStdin ? "-" : archive};
    if (c.intoOption) {
        args.push_back(c.shortForms ? "-C" : "--directory");
        args.push_back(dir.file("out"));
    }
    // Run from elsewhere when a directory is named, so that one written
    // into the current directory by mistake shows.
    fs::create_directories(dir.file("cwd"));
    std::string cwd = c.intoOption ? dir.file("cwd") : dir.file("out");
    RunResult run = runTool(args, cwd, false, makeToolPath(), c.fromStdin ? archive : "");
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Files samples = sampleFiles();
    EXPECT_EQ(filesIn(dir.file("out")), samples);
    EXPECT_TRUE(fs::is_empty(dir.file("cwd")));
    for (const auto& [name, contents] : samples) {
        EXPECT_EQ(modificationTime(dir.file("out/" + name)), sampleTimeStored) << name;
        EXPECT_TRUE(contains(run.output, name + " ")) << run.output;
    }
    EXPECT_TRUE(contains(run.output, "5 of 5 members extracted")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractRoundTrip,
    ::testing::Values(RoundTripCase{"Method1", "1", false, false, true, false},
                      RoundTripCase{"Method2Plain", "2", true, false, false, false},
                      RoundTripCase{"Method8FromStdin", "8", false, true, true, true},
                      RoundTripCase{"Method9PlainFromStdin", "9", true, true, false, false},
                      RoundTripCase{"Method10ShortForms", "10", false, false, true, true},
                      RoundTripCase{"BestIntoTheCurrentDirectory", "best", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// --- What stands at a member's name ---------------------------------------------------

struct ExistingCase {
    const char* label;
    bool force;
    int status;
    const char* message;  // on stderr, after "selfext-make: NAME: "
};

const std::string memberContents = "member contents\n";
const std::string outsideText = "outside, never to be written\n";

// Every kind of thing at a name: a file, a read-only file, a live and a
// dangling symbolic link (both pointing outside), a hard link to a file
// outside, and a directory.
void plantNames(const TempDir& dir) {
    std::string out = dir.file("out");
    fs::create_directories(out + "/SUB.DIR");
    writeFileBytes(dir.file("outside.txt"), bytesOf(outsideText));
    writeFileBytes(out + "/FILE.TXT", bytesOf("older file"));
    writeFileBytes(out + "/RO.TXT", bytesOf("read only"));
    ASSERT_EQ(chmod((out + "/RO.TXT").c_str(), 0444), 0);
    ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), (out + "/LIVE.TXT").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing.txt").c_str(), (out + "/DANGLING.TXT").c_str()), 0);
    ASSERT_EQ(link(dir.file("outside.txt").c_str(), (out + "/HARD.TXT").c_str()), 0);
}

const char* const plantedEntries[] = {"FILE.TXT", "RO.TXT", "LIVE.TXT", "DANGLING.TXT", "HARD.TXT", "SUB.DIR"};

std::vector<ExistingCase> existingCases() {
    return {
        {"KeptWithoutForce", false, 1, "exists; kept (use --force to replace it)"},
        // Only the directory stays, and is named.
        {"ReplacedWithForce", true, 1, "SUB.DIR: exists as a directory; kept"},
    };
}

class ExtractOverExisting : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExtractOverExisting, NothingIsWrittenThroughALink) {
    const ExistingCase& c = GetParam();
    TempDir dir;
    plantNames(dir);
    std::vector<ArchiveMember> members;
    for (const char* name : plantedEntries) members.push_back(storedMember(name, bytesOf(memberContents)));
    members.push_back(storedMember("FRESH.TXT", bytesOf(memberContents)));
    writeFileBytes(dir.file("ALL.ARC"), writeArchive(members));
    Files before = filesIn(dir.file("out"));

    std::vector<std::string> args = {"--extract", dir.file("ALL.ARC"), "-C", dir.file("out")};
    if (c.force) args.push_back("--force");
    RunResult run = runTool(args, dir.path());
    EXPECT_EQ(run.exitStatus, c.status) << run.errors;

    Files expected = before;
    expected["FRESH.TXT"] = memberContents;
    // With --force every name but the directory's holds the member now, as
    // a new regular file.
    if (c.force)
        for (const char* name : plantedEntries)
            if (std::string(name) != "SUB.DIR") expected[name] = memberContents;
    EXPECT_EQ(filesIn(dir.file("out")), expected);
    EXPECT_EQ(asText(readFileBytes(dir.file("outside.txt"))), outsideText);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("missing.txt"))));
    for (const char* name : plantedEntries) {
        bool named = contains(run.errors, "selfext-make: " + std::string(name) + ": ");
        bool expectNamed = !c.force || std::string(name) == "SUB.DIR";
        EXPECT_EQ(named, expectNamed) << name << ": " << run.errors;
        if (c.force && std::string(name) != "SUB.DIR") {
            struct stat info;
            ASSERT_EQ(lstat(dir.file("out/" + std::string(name)).c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
            EXPECT_EQ(info.st_nlink, 1u) << name;
        }
    }
    EXPECT_TRUE(contains(run.errors, c.message)) << run.errors;
    EXPECT_TRUE(fs::is_empty(dir.file("out/SUB.DIR")));
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractOverExisting, ::testing::ValuesIn(existingCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A member named like the archive, extracted where the archive stands: with
// --force it would replace the file being extracted, which the program never
// does to its own file either. Read from a path, from standard input, and
// from standard input by its name.
TEST(ExtractOverTheArchive, ItIsKeptEvenWithForce) {
    for (const std::string file : {"ALL.ARC", "-", "/dev/stdin"}) {
        SCOPED_TRACE(file);
        const bool fromStdin = file != "ALL.ARC";
        TempDir dir;
        Bytes archive = writeArchive({storedMember("ALL.ARC", bytesOf(memberContents)), storedMember("AFTER.TXT", bytesOf("a"))});
        writeFileBytes(dir.file("ALL.ARC"), archive);
        std::vector<std::string> args = {"-x", file, "--force"};
        RunResult run = runTool(args, dir.path(), false, makeToolPath(), fromStdin ? dir.file("ALL.ARC") : "");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(readFileBytes(dir.file("ALL.ARC")), archive);
        EXPECT_EQ(asText(readFileBytes(dir.file("AFTER.TXT"))), "a");
        EXPECT_TRUE(contains(run.errors, "selfext-make: ALL.ARC: the archive being extracted; kept")) << run.errors;
    }
}

// --- Members that do not come out whole ---------------------------------------------------

ArchiveMember withCrc(ArchiveMember member, uint16_t crc) {
    member.crc = crc;
    return member;
}

ArchiveMember withMethod(ArchiveMember member, uint8_t method) {
    member.method = method;
    return member;
}

struct OutcomeCase {
    const char* label;
    std::vector<ArchiveMember> members;  // followed by GOOD.TXT
    Files files;                         // besides GOOD.TXT
    std::string named;                   // stderr holds "selfext-make: " + this
};

std::vector<OutcomeCase> outcomeCases() {
    ArchiveMember good = storedMember("BAD.TXT", bytesOf(memberContents));
    return {
        {"CrcMismatchIsWrittenAndNamed", {withCrc(good, 0x1234)}, {{"BAD.TXT", memberContents}},
         "BAD.TXT: CRC mismatch, file damaged"},
        {"NoDecoderIsRefused", {withMethod(good, 5)}, {}, "BAD.TXT: refused: no decoder for method 5"},
        {"UnknownMethodIsRefused", {withMethod(good, 11)}, {}, "BAD.TXT: refused: no decoder for method 11"},
        {"NoNameOnceCut", {storedMember("DIR/", bytesOf(memberContents))}, {}, "DIR/: refused: no file name is left"},
        {"Dot", {storedMember("A\\.", bytesOf(memberContents))}, {}, "A\\.: refused: '.' names no file"},
        {"DotDot", {storedMember("../..", bytesOf(memberContents))}, {}, "../..: refused: '..' names no file"},
        {"SameNameTwice", {storedMember("A/TWICE.TXT", bytesOf("first")), storedMember("B:TWICE.TXT", bytesOf("2"))},
         {{"TWICE.TXT", "first"}}, "TWICE.TXT: exists; kept"},
    };
}

class ExtractOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ExtractOutcomes, EachIsNamedAndTheRestComesOut) {
    const OutcomeCase& c = GetParam();
    TempDir dir;
    std::vector<ArchiveMember> members = c.members;
    members.push_back(storedMember("GOOD.TXT", bytesOf("good")));
    makeJoined(dir.path(), writeArchive(members), "SETUP.EXE");
    fs::create_directories(dir.file("out"));
    RunResult run = runTool({"-x", dir.file("SETUP.EXE"), "-C", dir.file("out")});
    EXPECT_EQ(run.exitStatus, 1);
    Files expected = c.files;
    expected["GOOD.TXT"] = "good";
    EXPECT_EQ(filesIn(dir.file("out")), expected);
    EXPECT_TRUE(contains(run.errors, "selfext-make: " + c.named)) << run.errors;
    EXPECT_TRUE(contains(run.output, "GOOD.TXT  ")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractOutcomes, ::testing::ValuesIn(outcomeCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Output: progress on a terminal only, --quiet ------------------------------------------

TEST(ExtractOutput, ProgressOnATerminalOnlyAndQuietPrintsOnlyErrors) {
    struct Case {
        bool terminal;
        bool quiet;
    };
    for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        TempDir dir;
        std::string archive = packSamples(dir, "10", false, "SETUP.EXE");
        fs::create_directories(dir.file("out"));
        writeFileBytes(dir.file("out/ONE.TXT"), bytesOf("already here"));
        std::vector<std::string> args = {"--extract", archive, "--directory", dir.file("out")};
        if (c.quiet) args.push_back("--quiet");
        RunResult run = runTool(args, "", c.terminal);
        EXPECT_EQ(run.exitStatus, 1);
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") + (c.quiet ? ", quiet" : ""));
        EXPECT_EQ(contains(run.errors, "extracting") && contains(run.errors, "TEXT.TXT"), c.terminal && !c.quiet)
            << run.errors;
        EXPECT_TRUE(contains(run.errors, "selfext-make: ONE.TXT: exists; kept")) << run.errors;
        EXPECT_EQ(run.output.empty(), c.quiet) << run.output;
        if (!c.quiet) {
            EXPECT_TRUE(contains(run.output, "4 of 5 members extracted")) << run.output;
        }
    }
}

// Names are shown as the program shows them: every control byte as '?'. A
// name that is no UTF-8 is code page 437, whose 0x9B is a cent sign.
TEST(ExtractOutput, ControlBytesInNamesAreShownAsQuestionMarks) {
    TempDir dir;
    const std::string name = "A\x1b[2J\x9b\x07.T";
    writeFileBytes(dir.file("ALL.ARC"), writeArchive({storedMember(name, bytesOf("x")),
                                                      withCrc(storedMember("B\x1b" "B", bytesOf("y")), 1)}));
    fs::create_directories(dir.file("out"));
    RunResult run = runTool({"-x", dir.file("ALL.ARC"), "-C", dir.file("out")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(filesIn(dir.file("out")), (Files{{name, "x"}, {"B\x1b" "B", "y"}}));
    EXPECT_TRUE(contains(run.output, "A?[2J\xC2\xA2?.T ")) << run.output;
    EXPECT_TRUE(contains(run.errors, "selfext-make: B?B: CRC mismatch")) << run.errors;
    for (const std::string& text : {run.output, run.errors})
        for (unsigned char byte : text) EXPECT_TRUE(byte == '\n' || byte >= 0x20) << int(byte);
}

// --- Reading the input: files that are no archive, and standard input -----------------------

TEST(ExtractInput, WhatIsNoArchiveOrNoDirectoryGivesStatus1AndWritesNothing) {
    TempDir dir;
    writeFileBytes(dir.file("TEXT.TXT"), bytesOf("just some text\n"));
    writeFileBytes(dir.file("EMPTY"), {});
    writeFileBytes(dir.file("GOOD.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
    fs::create_directories(dir.file("out"));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {{"-x", dir.file("TEXT.TXT")}, "", "neither an archive nor a self-extracting file"},
        {{"-x", "-"}, dir.file("TEXT.TXT"), "standard input: neither an archive"},
        {{"-x", "-"}, dir.file("EMPTY"), "standard input: the file is empty"},
        {{"-x", programPath()}, "", "unjoined program"},
        {{"-x", dir.file("MISSING")}, "", "MISSING"},
        {{"-x", dir.file("GOOD.ARC"), "-C", dir.file("TEXT.TXT/SUB")}, "", "TEXT.TXT/SUB: Not a directory"},
        {{"-x", dir.file("GOOD.ARC"), "-C", dir.file("TEXT.TXT")}, "", "TEXT.TXT"},
    };
    for (const Case& c : cases) {
        RunResult run = runTool(c.args, dir.file("out"), false, makeToolPath(), c.input);
        EXPECT_EQ(run.exitStatus, 1) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(contains(run.errors, "selfext-make: ") && contains(run.errors, c.message)) << run.errors;
        EXPECT_TRUE(fs::is_empty(dir.file("out")));
    }
}

// A --directory that does not exist is made, with its parents, as unzip -d
// and 7z -o do, and said to be; one that cannot be made is told, and
// nothing is made for what is no archive.
TEST(ExtractDirectory, AMissingDirectoryIsMadeWithItsParents) {
    struct Case {
        std::string directory;
        bool quiet;
    };
    const Case cases[] = {{"NEW", false}, {"A/B/C", false}, {"NEW/", true}, {"A//B", true}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("GOOD.ARC"), writeArchive({storedMember("A.TXT", bytesOf("a"))}));
        std::vector<std::string> args = {"-x", "GOOD.ARC", "-C", c.directory};
        if (c.quiet) args.push_back("-q");
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 0) << c.directory << ": " << run.errors;
        EXPECT_EQ(filesIn(dir.file(c.directory)), (Files{{"A.TXT", "a"}})) << c.directory;
        EXPECT_EQ(contains(run.output, c.directory + ": directory created\n"), !c.quiet) << run.output;
    }
    TempDir dir;
    writeFileBytes(dir.file("TEXT.TXT"), bytesOf("no archive"));
    RunResult run = runTool({"-x", "TEXT.TXT", "-C", "NEW"}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_FALSE(fs::exists(dir.file("NEW")));
}

TEST(ExtractInput, ListAndTestReadStandardInput) {
    TempDir dir;
    std::string archive = packSamples(dir, "best", false, "SETUP.EXE");
    for (const char* mode : {"--list", "--test"}) {
        RunResult fromPath = runTool({mode, archive});
        RunResult fromStdin = runTool({mode, "-"}, "", false, makeToolPath(), archive);
        EXPECT_EQ(fromStdin.exitStatus, 0) << mode << ": " << fromStdin.errors;
        EXPECT_EQ(fromStdin.output, fromPath.output) << mode;
        EXPECT_TRUE(contains(fromStdin.output, "TEXT.TXT")) << fromStdin.output;
    }
    Bytes cut = readFileBytes(archive);
    cut.resize(cut.size() - 10);
    writeFileBytes(dir.file("CUT.EXE"), cut);
    RunResult damaged = runTool({"--test", "-"}, "", false, makeToolPath(), dir.file("CUT.EXE"));
    EXPECT_EQ(damaged.exitStatus, 1);
    EXPECT_TRUE(contains(damaged.errors, "selfext-make: standard input: ")) << damaged.errors;
}

// A pipe given by name, a named pipe (FIFO) or an unnamed one as
// /dev/stdin or a shell's <(...) shows it, is read to its end as FILE - is:
// each mode prints and extracts what it does from the file itself.
TEST(ExtractInput, APipeGivenByNameIsReadAsStandardInputIs) {
    TempDir dir;
    const std::string archive = packSamples(dir, "best", false, "SETUP.EXE");
    const Bytes bytes = readFileBytes(archive);
    const std::vector<std::string> modes[] = {{"--list"}, {"--test"}, {"--extract", "-C", "out"}};
    for (const std::vector<std::string>& mode : modes) {
        for (bool named : {true, false}) {
            std::string label = mode[0] + (named ? ", a named pipe" : ", /dev/stdin on an unnamed pipe");
            fs::remove_all(dir.file("out"));
            fs::create_directories(dir.file("out"));
            std::vector<std::string> args = mode;
            args.insert(args.begin() + 1, archive);
            RunResult fromFile = runTool(args, dir.path());
            ASSERT_EQ(fromFile.exitStatus, 0) << label << ": " << fromFile.errors;
            const Files extracted = filesIn(dir.file("out"));
            fs::remove_all(dir.file("out"));
            fs::create_directories(dir.file("out"));

            int ends[2] = {-1, -1};
            std::string input;
            if (named) {
                ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0600), 0);
                args[1] = dir.file("PIPE");
            } else {
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                input = "/proc/self/fd/" + std::to_string(ends[0]);  // opened in the child before its exec
                args[1] = "/dev/stdin";
            }
            std::thread writer = writeIntoPipe(named ? dir.file("PIPE") : "", ends[1], bytes);
            RunResult fromPipe = runTool(args, dir.path(), false, makeToolPath(), input);
            if (!named) close(ends[0]);  // a writer stuck on a pipe that nobody reads gets EPIPE
            writer.join();
            fs::remove(dir.file("PIPE"));
            EXPECT_EQ(fromPipe.exitStatus, 0) << label << ": " << fromPipe.errors;
            EXPECT_EQ(fromPipe.errors, "") << label;
            EXPECT_EQ(fromPipe.output, fromFile.output) << label;
            EXPECT_EQ(filesIn(dir.file("out")), extracted) << label;
        }
    }
    EXPECT_EQ(filesIn(dir.file("out")), sampleFiles());

    // --join takes its ARCHIVE from a pipe the same way.
    const std::string plain = packSamples(dir, "best", true, "ALL.ARC");
    ASSERT_EQ(runTool({"-q", "--join", plain, dir.file("out/JOIN.EXE")}).exitStatus, 0);
    ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0600), 0);
    std::thread writer = writeIntoPipe(dir.file("PIPE"), -1, readFileBytes(plain));
    RunResult joined = runTool({"-q", "--join", dir.file("PIPE"), dir.file("JOIN.EXE")});
    writer.join();
    EXPECT_EQ(joined.exitStatus, 0) << joined.errors;
    EXPECT_EQ(readFileBytes(dir.file("JOIN.EXE")), readFileBytes(dir.file("out/JOIN.EXE")));
}

// A pipe whose writer wrote everything and ended before the tool started
// holds the whole archive (or program, for --stub) and no writer: opening
// it again by name would wait for a writer for good. Every name of a pipe
// the tool already holds (standard input's, the /dev/fd/N of a shell's
// <(...), a FIFO that standard input stands on) is read through the
// descriptor it has, in every mode; a pipe the tool itself writes to is
// refused, as reading it could never end. Each run has a time limit, so
// that a wait fails the test.
TEST(ExtractInput, APipeWhoseWriterHasGoneIsReadNotWaitedFor) {
    TempDir dir;
    const std::string archive = packSamples(dir, "best", false, "SETUP.EXE");
    const std::string plain = packSamples(dir, "best", true, "ALL.ARC");
    struct Mode {
        std::vector<std::string> before, after;  // the arguments around FILE
        std::string source;                      // what the pipe carries
    };
    const std::vector<Mode> modes = {
        {{"--list"}, {}, archive},
        {{"--test"}, {}, archive},
        {{"--extract"}, {"-C", "out"}, archive},
        {{"-q", "--join"}, {"OUT.EXE"}, plain},
        {{"-q", "--join", plain, "--stub"}, {"OUT.EXE"}, programPath()},
    };
    // Each name, of an unnamed pipe and of the named pipe dir/PIPE (only a
    // named one waits for a writer when it is opened again), and the named
    // pipe by its own name with standard input standing on it.
    struct Spelling {
        std::string path;  // "N" stands for the pipe's descriptor number
        bool asInput;      // the pipe is the tool's standard input
        bool namedOnly;
    };
    const std::vector<Spelling> spellings = {
        {"/dev/stdin", true, false}, {"/dev/fd/0", true, false},     {"/proc/self/fd/0", true, false},
        {"/dev/fd/N", false, false}, {dir.file("PIPE"), true, true},
    };
    auto run = [&](const Mode& mode, const std::string& path, int input) {
        std::vector<std::string> args = mode.before;
        args.push_back(path);
        args.insert(args.end(), mode.after.begin(), mode.after.end());
        return runToolWithin(args, dir.path(), input);
    };
    // What a run leaves: the files extracted, and the joined output.
    auto written = [&] {
        Files files = filesIn(dir.file("out"));
        if (fs::exists(dir.file("OUT.EXE"))) files["OUT.EXE"] = asText(readFileBytes(dir.file("OUT.EXE")));
        fs::remove_all(dir.file("out"));
        fs::create_directories(dir.file("out"));
        fs::remove(dir.file("OUT.EXE"));
        return files;
    };
    fs::create_directories(dir.file("out"));
    for (const Mode& mode : modes) {
        RunResult fromFile = run(mode, mode.source, -1);
        ASSERT_EQ(fromFile.exitStatus, 0) << mode.before.back() << ": " << fromFile.errors;
        const Files fromFileWritten = written();
        ASSERT_FALSE(mode.before.back() == "--extract" && fromFileWritten.empty());
        for (const Spelling& spelling : spellings) {
            for (bool named : {false, true}) {
                if (spelling.namedOnly && !named) continue;
                if (named) {
                    ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0600), 0);
                }
                int pipeEnd = pipeWhoseWriterHasGone(named ? dir.file("PIPE") : "", readFileBytes(mode.source));
                ASSERT_GE(pipeEnd, 0) << spelling.path;
                std::string path = spelling.path == "/dev/fd/N" ? "/dev/fd/" + std::to_string(pipeEnd) : spelling.path;
                std::string label = mode.before.back() + " " + path + (named ? " of a named pipe" : "");
                RunResult fromPipe = run(mode, path, spelling.asInput ? pipeEnd : -1);
                close(pipeEnd);
                fs::remove(dir.file("PIPE"));
                EXPECT_FALSE(fromPipe.timedOut) << label;
                EXPECT_EQ(fromPipe.exitStatus, 0) << label << ": " << fromPipe.errors;
                EXPECT_EQ(fromPipe.errors, "") << label;
                EXPECT_EQ(fromPipe.output, fromFile.output) << label;
                EXPECT_EQ(written(), fromFileWritten) << label;
            }
        }
        for (const std::string path : {"/dev/stdout", "/dev/fd/1"}) {
            RunResult toItself = run(mode, path, -1);
            std::string label = mode.before.back() + " " + path;
            EXPECT_FALSE(toItself.timedOut) << label;
            EXPECT_EQ(toItself.exitStatus, 1) << label;
            EXPECT_EQ(toItself.errors, "selfext-make: cannot read " + path +
                                           ": a pipe this tool holds open for writing, so reading it would never end\n")
                << label;
            EXPECT_TRUE(written().empty()) << label;
        }
    }
}

// Standard input left non-blocking by whoever passed it on (the flag
// belongs to the pipe's open file, which the tool shares) is read as a
// blocking one: a pause of the writer is waited out, not reported as an
// error. The writer stops halfway for a while, so that the tool finds the
// pipe empty with its writer still there.
TEST(ExtractInput, ANonBlockingStandardInputIsWaitedOn) {
    TempDir dir;
    const std::string archive = packSamples(dir, "best", false, "SETUP.EXE");
    const Bytes bytes = readFileBytes(archive);
    RunResult fromFile = runTool({"--test", archive}, dir.path());
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.errors;
    for (const std::string file : {"-", "/dev/stdin"}) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
        std::thread writer([&] {
            holdBackPipeSignal();
            const size_t half = bytes.size() / 2;
            bool whole = write(ends[1], bytes.data(), half) == static_cast<ssize_t>(half);
            usleep(300000);
            whole = whole && write(ends[1], bytes.data() + half, bytes.size() - half) ==
                                 static_cast<ssize_t>(bytes.size() - half);
            EXPECT_TRUE(whole);
            close(ends[1]);
        });
        RunResult fromPipe = runToolWithin({"--test", file}, dir.path(), ends[0]);
        close(ends[0]);
        writer.join();
        EXPECT_EQ(fromPipe.exitStatus, 0) << file << ": " << fromPipe.errors;
        EXPECT_EQ(fromPipe.output, fromFile.output) << file;
    }
}

// Only a regular file or a pipe is read: a directory or a device is refused
// by name, before it is opened (a device may never end, as /dev/zero does).
TEST(ExtractInput, ADirectoryOrADeviceIsRefusedUnread) {
    TempDir dir;
    fs::create_directories(dir.file("out"));
    for (const std::string& path : {dir.file("out"), std::string("/dev/zero")}) {
        for (const char* mode : {"--list", "--test", "--extract"}) {
            RunResult run = runToolWithin({mode, path}, dir.file("out"));
            EXPECT_FALSE(run.timedOut) << mode << " " << path;
            EXPECT_EQ(run.exitStatus, 1) << mode << " " << path << ": " << run.errors;
            EXPECT_EQ(run.errors, "selfext-make: cannot read " + path + ": not a regular file or a pipe\n")
                << mode << " " << path;
            EXPECT_TRUE(fs::is_empty(dir.file("out")));
        }
    }
}

TEST(ExtractUsage, BadCommandLinesGiveStatus2AndWriteNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--extract"},
        {"-x"},
        {"-x", "A.EXE", "EXTRA"},
        {"-x", "A.EXE", "-C"},
        {"-x", "A.EXE", "-C", ""},
        {"-x", "A.EXE", "--directory="},
        {"-C", "out", "A.EXE", "B.TXT"},
        {"--directory=out", "--list", "A.EXE"},
        {"-x", "A.EXE", "--test", "B.EXE"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(contains(run.errors, "selfext-make: ")) << run.errors;
        EXPECT_TRUE(contains(run.errors, "usage:")) << run.errors;
        EXPECT_TRUE(directoryNames(dir.path()).empty());
    }
}

}  // namespace
}  // namespace selfext::test
