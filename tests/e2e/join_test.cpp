// selfext-join end to end, and the configuration block it fills in: the
// joined program must open the name and seek to the offset that stand in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/pipe_input.h"
#include "tests/support/run_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;

const size_t nameFieldBytes = 13;

// The block as it stands before a join: four 0xFF bytes where the offset will go, then the 13
// placeholder characters without a closing NUL. It must match the program's own bytes exactly,
// since the tests locate the block by searching for it.
std::vector<uint8_t> unjoinedBlock() {
    std::vector<uint8_t> block = {0xFF, 0xFF, 0xFF, 0xFF};
    for (char c : std::string("<SELFEXTSTUB>")) block.push_back(static_cast<uint8_t>(c));
    return block;
}

// Gives the start of each match, overlapping ones included. Adding the needle's size to the
// position, instead of subtracting it from the haystack's, keeps the unsigned arithmetic from
// wrapping when the haystack is shorter than the needle; the result is then empty.
std::vector<size_t> occurrences(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    std::vector<size_t> found;
    for (size_t at = 0; at + needle.size() <= haystack.size(); ++at)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + at)) found.push_back(at);
    return found;
}

// Tests call this once to write the input and again to build the expected bytes, so it has to give
// the same bytes on each call.
std::vector<uint8_t> sampleArchive() {
    return writeArchive({storedMember("HELLO.TXT", bytesOf("hello from the archive"))});
}

// Arguments go in the tool's order: stub, archive, output. Relative ones are resolved from the
// given directory, which is the tool's work directory.
RunResult runJoin(const std::string& directory, const std::vector<std::string>& arguments,
                  bool unprivileged = false, const std::string& tool = joinToolPath()) {
    RunOptions options;
    options.workDirectory = directory;
    options.program = tool;
    options.arguments = arguments;
    options.unprivileged = unprivileged;
    options.timeoutSeconds = 60;
    return runProgram(options);
}

// The work directory is where the joined file lies, because the block holds a bare name without a
// directory and the program must find itself by it. Extracted members land there too.
RunResult runJoined(const std::string& directory, const std::string& name) {
    RunOptions options;
    options.workDirectory = directory;
    options.program = directory + "/" + name;
    options.timeoutSeconds = 60;
    return runProgram(options);
}

// Other tests take the first match as the block's position, which is only sound while there is
// exactly one. The join itself also refuses a stub with no block or with two.
TEST(ProgramFile, HoldsTheUnjoinedBlockExactlyOnce) {
    EXPECT_EQ(occurrences(readFileBytes(programPath()), unjoinedBlock()).size(), 1u);
}

TEST(Join, PatchesTheBlockAndAppendsTheArchive) {
    struct JoinCase {
        std::string output;   // as given on the command line, from the work directory
        std::string ownName;  // what must stand in the name field, NULs after it
        bool anyName = false; // joined with --any-name
    };
    // With --any-name a NUL comes first and the name behind it, which may
    // then fill the field to its end.
    const std::vector<JoinCase> cases = {
        {"SETUP.EXE", "SETUP.EXE"},
        {"sub/dir/INSTALL.EXE", "INSTALL.EXE"},
        {"A", "A"},
        {"TWELVE_CH.EX", "TWELVE_CH.EX"},
        {"SETUP.EXE", std::string("\0SETUP.EXE", 10), true},
        {"TWELVE_CH.EX", std::string("\0TWELVE_CH.EX", 13), true},
    };
    const std::vector<uint8_t> program = readFileBytes(programPath());
    const size_t at = occurrences(program, unjoinedBlock()).at(0);
    for (const JoinCase& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.file("sub/dir"));
        writeFileBytes(dir.file("archive.arc"), sampleArchive());
        std::vector<std::string> arguments = {programPath(), "archive.arc", c.output};
        if (c.anyName) arguments.insert(arguments.begin(), "--any-name");
        RunResult result = runJoin(dir.path(), arguments);
        ASSERT_EQ(result.exitStatus, 0) << c.output << ": " << result.errors;

        std::vector<uint8_t> joined = readFileBytes(dir.file(c.output));
        std::vector<uint8_t> expected = program;
        uint32_t offset = static_cast<uint32_t>(program.size());
        for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<uint8_t>(offset >> (8 * i));
        for (size_t i = 0; i < nameFieldBytes; ++i)
            expected[at + 4 + i] = i < c.ownName.size() ? static_cast<uint8_t>(c.ownName[i]) : 0;
        std::vector<uint8_t> archive = sampleArchive();
        expected.insert(expected.end(), archive.begin(), archive.end());
        EXPECT_EQ(joined, expected) << c.output;

        struct stat info;
        ASSERT_EQ(stat(dir.file(c.output).c_str(), &info), 0);
        EXPECT_NE(info.st_mode & S_IXUSR, 0u) << c.output;
        std::string outputDirectory = std::filesystem::path(dir.file(c.output)).parent_path().string();
        EXPECT_EQ(directoryNames(outputDirectory).size(), outputDirectory == dir.path() ? 3u : 1u) << c.output;
    }
}

TEST(Join, JoinedFileExtractsWhenRunUnderItsName) {
    TempDir dir;
    writeFileBytes(dir.file("archive.arc"), sampleArchive());
    ASSERT_EQ(runJoin(dir.path(), {programPath(), "archive.arc", "GO.EXE"}).exitStatus, 0);
    RunResult result = runJoined(dir.path(), "GO.EXE");
    // Status 1 accompanies a complete extraction here, as the output and the file's contents below
    // confirm; it does not signal a failure.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine("GO.EXE") + memberLine("HELLO.TXT"));
    EXPECT_EQ(readFileBytes(dir.file("HELLO.TXT")), bytesOf("hello from the archive"));
}

// STUB and ARCHIVE may each be a pipe: a named one written while the tool
// reads it, or one whose writer has written everything and gone, named as
// a shell's <(cmd) shows it (/dev/fd/N) or as standard input; such a named
// pipe would wait for a writer for good if it were opened again. The output
// is the join of the same bytes from files. Each run has a time limit, so
// that a tool that waits for a writer fails instead of hanging the test.
TEST(Join, ReadsAPipeAsItReadsAFile) {
    // The order must match feedNames below, which is indexed by the enumerator's value. The two
    // held kinds are passed as /dev/fd/N, namedPipeAsInput as /dev/stdin, and namedPipe by its own
    // path while a thread writes to it.
    enum class Feed { file, heldPipe, heldNamedPipe, namedPipeAsInput, namedPipe };
    struct PipeCase {
        Feed stub, archive;
    };
    // A case can use namedPipeAsInput for one side at most, since a process has a single standard
    // input.
    const std::vector<PipeCase> cases = {
        {Feed::heldPipe, Feed::file},
        {Feed::file, Feed::heldPipe},
        {Feed::heldPipe, Feed::heldNamedPipe},
        {Feed::file, Feed::namedPipeAsInput},
        {Feed::file, Feed::namedPipe},
        {Feed::namedPipe, Feed::namedPipeAsInput},
    };
    const char* const feedNames[] = {"a file", "<(...)", "/dev/fd/N of a named pipe", "/dev/stdin of a named pipe",
                                     "a named pipe"};
    for (const PipeCase& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("archive.arc"), sampleArchive());
        ASSERT_EQ(runJoin(dir.path(), {programPath(), "archive.arc", "OUT.EXE"}).exitStatus, 0);
        const std::vector<uint8_t> fromFiles = readFileBytes(dir.file("OUT.EXE"));
        // The reference output is removed so that the existence check after the second run can
        // only be met by that run.
        std::filesystem::remove(dir.file("OUT.EXE"));

        std::vector<int> heldEnds;
        std::vector<std::thread> writers;
        RunOptions options;
        // Besides returning the argument to pass, this records what the run needs: descriptors to
        // keep open, writer threads, and the standard input in options. It must therefore be
        // called before runProgram.
        auto feed = [&](Feed how, const std::string& file, const std::string& pipeName) {
            const std::vector<uint8_t> bytes = readFileBytes(file);
            const std::string pipe = dir.file(pipeName);
            if (how != Feed::file && how != Feed::heldPipe) {
                EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            }
            int end = -1;
            if (how == Feed::heldPipe || how == Feed::heldNamedPipe || how == Feed::namedPipeAsInput) {
                end = pipeWhoseWriterHasGone(how == Feed::heldPipe ? "" : pipe, bytes);
                EXPECT_GE(end, 0);
                // The read end stays open until the tool has finished: /dev/fd/N only means
                // something while descriptor N is open, and bytes waiting in a pipe are lost once
                // its last reader closes.
                heldEnds.push_back(end);
            }
            if (how == Feed::namedPipeAsInput) options.standardInputDescriptor = end;
            // Opening a named pipe for writing blocks until a reader opens it, so the writing
            // happens on a thread of its own while the tool runs.
            if (how == Feed::namedPipe) writers.push_back(writeIntoPipe(pipe, -1, bytes));
            switch (how) {
            case Feed::file: return file;
            case Feed::heldPipe:
            case Feed::heldNamedPipe: return "/dev/fd/" + std::to_string(end);
            // The explicit std::string is needed because the lambda's return type is deduced and
            // each return must yield the same type.
            case Feed::namedPipeAsInput: return std::string("/dev/stdin");
            case Feed::namedPipe: return pipe;
            }
            return file;
        };
        const std::string label = std::string(feedNames[static_cast<int>(c.stub)]) + " and " +
                                  feedNames[static_cast<int>(c.archive)];
        options.workDirectory = dir.path();
        options.program = joinToolPath();
        options.arguments = {feed(c.stub, programPath(), "STUB"), feed(c.archive, dir.file("archive.arc"), "ARC"),
                             "OUT.EXE"};
        options.timeoutSeconds = 20;
        RunResult result = runProgram(options);
        for (int end : heldEnds) close(end);
        // Joining comes before the assertions: a failed ASSERT_TRUE returns from the test at once,
        // and destroying a thread that is still joinable would terminate the whole test program.
        for (std::thread& writer : writers) writer.join();
        EXPECT_FALSE(result.timedOut) << label;
        EXPECT_EQ(result.exitStatus, 0) << label << ": " << result.errors;
        EXPECT_EQ(result.errors, "") << label;
        ASSERT_TRUE(std::filesystem::exists(dir.file("OUT.EXE"))) << label;
        EXPECT_EQ(readFileBytes(dir.file("OUT.EXE")), fromFiles) << label;
        struct stat info;
        EXPECT_TRUE(stat(dir.file("OUT.EXE").c_str(), &info) == 0 && (info.st_mode & S_IXUSR)) << label;
    }
}

// One way for a join to fail. prepare is a plain function pointer, so the lambdas in the table
// cannot capture anything and work only from the directory they are given.
struct FailureCase {
    const char* label;
    // Prepares the directory and gives the arguments.
    std::vector<std::string> (*prepare)(const TempDir& dir);
    // Set for cases that rest on file permissions, which do not stop root; the tool must then run
    // as an ordinary user.
    bool unprivileged;
    std::string output;  // relative to the directory: must not exist afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label instead of a
// dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

// Writes the archive into the directory and returns the three arguments in the tool's order. The
// stub is passed on as given, so it may be a name in the directory or an absolute path.
std::vector<std::string> withArchive(const TempDir& dir, const std::string& stub, const std::string& output) {
    writeFileBytes(dir.file("archive.arc"), sampleArchive());
    return {stub, "archive.arc", output};
}

// A run as user nobody cannot reach the build tree when the clone stands in
// a directory only its owner may enter, so such runs take the tool and the
// program from copies in their own directory.
std::string ownCopy(const TempDir& dir, const std::string& path, const std::string& name) {
    std::filesystem::copy_file(path, dir.file(name));
    // Others need read and execute permission on the copy, because it serves either as the tool to
    // run or as the stub to read.
    chmod(dir.file(name).c_str(), 0755);
    // The bare name suits arguments resolved from the work directory; a caller that needs a full
    // path has to wrap it in dir.file().
    return name;
}

// Whether another user can reach `directory`: every directory above it must
// let others pass through.
bool othersCanReach(const std::string& directory) {
    // The walk begins at the parent, so the directory's own mode is not examined: for /tmp/abc it
    // checks /tmp and then /. The root is its own parent, so the loop has to stop there
    // explicitly, and does so only after the root's mode has passed.
    for (std::filesystem::path above = std::filesystem::path(directory).parent_path();;
         above = above.parent_path()) {
        struct stat info;
        if (stat(above.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
        if (above == above.root_path()) return true;
    }
}

const std::vector<FailureCase> failures = {
    {"StubWithoutBlock",
     [](const TempDir& dir) {
         writeFileBytes(dir.file("stub"), bytesOf("no configuration block in here"));
         return withArchive(dir, "stub", "OUT.EXE");
     },
     false, "OUT.EXE"},
    {"StubWithTwoBlocks",
     [](const TempDir& dir) {
         std::vector<uint8_t> program = readFileBytes(programPath());
         std::vector<uint8_t> twice = program;
         // Two copies of the program back to back hold two complete blocks, and the join must
         // refuse instead of choosing one to patch.
         twice.insert(twice.end(), program.begin(), program.end());
         writeFileBytes(dir.file("stub"), twice);
         return withArchive(dir, "stub", "OUT.EXE");
     },
     false, "OUT.EXE"},
    {"NameOfThirteenBytes",
     [](const TempDir& dir) { return withArchive(dir, programPath(), "THIRTEEN.EXE1"); }, false,
     "THIRTEEN.EXE1"},
    {"EmptyName", [](const TempDir& dir) { return withArchive(dir, programPath(), "out/"); }, false, "out/"},
    {"MissingStub", [](const TempDir& dir) { return withArchive(dir, dir.file("absent"), "OUT.EXE"); }, false,
     "OUT.EXE"},
    {"StubIsADirectory", [](const TempDir& dir) { return withArchive(dir, dir.path(), "OUT.EXE"); }, false,
     "OUT.EXE"},
    {"ArchiveIsADevice",
     [](const TempDir&) { return std::vector<std::string>{programPath(), "/dev/zero", "OUT.EXE"}; }, false,
     "OUT.EXE"},
    {"MissingArchive",
     [](const TempDir&) { return std::vector<std::string>{programPath(), "absent.arc", "OUT.EXE"}; }, false,
     "OUT.EXE"},
    {"UnreadableArchive",
     [](const TempDir& dir) {
         std::vector<std::string> arguments = withArchive(dir, ownCopy(dir, programPath(), "stub"), "OUT.EXE");
         // The mode is cleared only after withArchive has written the file and the arguments are
         // ready.
         chmod(dir.file("archive.arc").c_str(), 0);
         return arguments;
     },
     true, "OUT.EXE"},
    {"OutputDirectoryMissing",
     [](const TempDir& dir) { return withArchive(dir, programPath(), "absent/OUT.EXE"); }, false,
     "absent/OUT.EXE"},
    {"OutputDirectoryReadOnly",
     [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("locked"));
         // With mode 0555 the directory can be entered and listed, but an ordinary user cannot
         // create a file in it, so the failure comes from writing the output and not from finding
         // the directory.
         chmod(dir.file("locked").c_str(), 0555);
         return withArchive(dir, ownCopy(dir, programPath(), "stub"), "locked/OUT.EXE");
     },
     true, "locked/OUT.EXE"},
};

class JoinFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(JoinFailure, ReportsAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    TempDir dir;
    std::string tool = joinToolPath();
    // Only root has to switch to another user; when the tests already run as an ordinary user, the
    // permission cases work with the tool where it was built.
    if (c.unprivileged && geteuid() == 0) {
        if (!othersCanReach(dir.path()))
            GTEST_SKIP() << "user nobody cannot reach " << dir.path()
                         << "; set TMPDIR to a directory that others may pass through";
        tool = dir.file(ownCopy(dir, joinToolPath(), "selfext-join"));
    }
    std::vector<std::string> arguments = c.prepare(dir);
    // The listing is taken after the tool's copy and the case's files are in place, so any
    // difference afterwards comes from the run itself.
    std::vector<std::string> before = directoryNames(dir.path());
    RunResult result = runJoin(dir.path(), arguments, c.unprivileged, tool);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.exitStatus, -1);  // it ended on its own, no signal
    EXPECT_NE(result.errors, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)) &&
                 !std::filesystem::is_directory(dir.file(c.output)));
    EXPECT_EQ(directoryNames(dir.path()), before);  // no temporary file left either
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinFailure, ::testing::ValuesIn(failures),
                         [](const auto& info) { return std::string(info.param.label); });

// A failing join must leave an earlier output untouched, so the tool may not truncate or remove it
// before it knows the stub is usable. As a plain TEST this belongs to suite JoinFailure, while the
// table's cases run under Cases/JoinFailure.
TEST(JoinFailure, ExistingOutputStaysAsItWas) {
    TempDir dir;
    writeFileBytes(dir.file("OUT.EXE"), bytesOf("an older file"));
    writeFileBytes(dir.file("stub"), bytesOf("no configuration block"));
    writeFileBytes(dir.file("archive.arc"), sampleArchive());
    RunResult result = runJoin(dir.path(), {"stub", "archive.arc", "OUT.EXE"});
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir.file("OUT.EXE")), bytesOf("an older file"));
}

// Status 2 is kept for a wrong number of arguments, tried here with none, one and four. The first
// list spells out its type because the element type of the outer braces cannot be deduced from
// nested braces.
TEST(JoinFailure, WrongArgumentCountIsAUsageError) {
    TempDir dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {programPath()}, {programPath(), "a", "b", "c"}}) {
        RunResult result = runJoin(dir.path(), arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.errors.find("usage"), std::string::npos);
    }
    EXPECT_TRUE(directoryNames(dir.path()).empty());
}

// The block's bytes alone decide what the program opens and where it reads.
std::vector<uint8_t> patched(std::vector<uint8_t> joined, const std::string& nameField, int64_t offsetShift) {
    const size_t at = occurrences(readFileBytes(programPath()), unjoinedBlock()).at(0);
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset |= static_cast<uint32_t>(joined[at + i]) << (8 * i);
    offset = static_cast<uint32_t>(offset + offsetShift);
    for (int i = 0; i < 4; ++i) joined[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (size_t i = 0; i < nameFieldBytes; ++i)
        joined[at + 4 + i] = i < nameField.size() ? static_cast<uint8_t>(nameField[i]) : 0;
    return joined;
}

// Without STUB, the program installed with the tool: PREFIX/bin/selfext-join
// joins PREFIX/lib/selfext/TARGET/selfext, found through a symbolic link to
// the tool too, and joins exactly what naming that file gives; where the
// program is not installed it names the path it looked at and writes nothing.
TEST(Join, WithoutStubJoinsTheProgramInstalledWithTheTool) {
    TempDir dir;
    const std::string program = "lib/selfext/" SELFEXT_TARGET "/selfext";
    fs::create_directories(dir.file("prefix/bin"));
    fs::copy_file(joinToolPath(), dir.file("prefix/bin/selfext-join"));
    fs::permissions(dir.file("prefix/bin/selfext-join"), fs::perms::owner_all);
    fs::create_symlink(dir.file("prefix/bin/selfext-join"), dir.file("linked-join"));
    const std::string prefix = fs::canonical(dir.file("prefix")).string();
    writeFileBytes(dir.file("archive.arc"), sampleArchive());

    RunResult missing = runJoin(dir.path(), {"archive.arc", "GO.EXE"}, false, dir.file("prefix/bin/selfext-join"));
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.errors, "selfext-join: no STUB given, and no program for " SELFEXT_TARGET " is installed at " +
                                  prefix + "/" + program + ": give STUB\n");
    EXPECT_FALSE(fs::exists(dir.file("GO.EXE")));

    fs::create_directories(dir.file("prefix/lib/selfext/" SELFEXT_TARGET));
    fs::copy_file(programPath(), dir.file("prefix/" + program));
    ASSERT_EQ(runJoin(dir.path(), {programPath(), "archive.arc", "NAMED.EXE"}).exitStatus, 0);
    for (const std::string& tool : {dir.file("prefix/bin/selfext-join"), dir.file("linked-join")}) {
        SCOPED_TRACE(tool);
        fs::remove(dir.file("GO.EXE"));
        RunResult joined = runJoin(dir.path(), {"archive.arc", "GO.EXE"}, false, tool);
        ASSERT_EQ(joined.exitStatus, 0) << joined.errors;
        // The two files differ only in the own name each holds.
        std::vector<uint8_t> made = readFileBytes(dir.file("GO.EXE")), named = readFileBytes(dir.file("NAMED.EXE"));
        std::vector<uint8_t> expected = patched(named, "GO.EXE", 0);
        EXPECT_TRUE(made == expected);
    }
    RunResult result = runJoined(dir.path(), "GO.EXE");
    EXPECT_EQ(readFileBytes(dir.file("HELLO.TXT")), bytesOf("hello from the archive")) << result.output;
}

TEST(Block, PatchedNameIsTheFileThatOpens) {
    struct NameCase {
        std::string field;  // the 13 bytes (or fewer, NUL-padded)
        std::string file;   // the name the program opens
    };
    const std::vector<NameCase> cases = {
        {"OTHER.EXE", "OTHER.EXE"},
        {std::string("A.EXE\0XYZ.EXE", 13), "A.EXE"},  // bytes after the NUL are ignored
        {"ABCDEFGHI.EXE", "ABCDEFGHI.EXE"},            // all 13 bytes, no NUL
    };
    std::vector<uint8_t> joined;
    std::string error;
    ASSERT_TRUE(joinBytes(readFileBytes(programPath()), sampleArchive(), "SETUP.EXE", joined, error)) << error;
    for (const NameCase& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file(c.file), patched(joined, c.field, 0));
        chmod(dir.file(c.file).c_str(), 0755);
        RunResult result = runJoined(dir.path(), c.file);
        EXPECT_EQ(result.exitStatus, 1) << c.file;
        EXPECT_EQ(result.output, bannerLine(c.file) + memberLine("HELLO.TXT")) << c.file;

        // The same bytes under the name the join gave them no longer find themselves.
        std::filesystem::rename(dir.file(c.file), dir.file("SETUP.EXE"));
        result = runJoined(dir.path(), "SETUP.EXE");
        EXPECT_EQ(result.output, "Could not open " + c.file + consoleLineEnd) << c.file;
    }
}

// Five junk bytes stand before the archive, so the offset written by the join points at the junk.
// Moving only the offset forward by 5 must turn the corrupt archive into a good one.
TEST(Block, PatchedOffsetIsWhereTheWalkStarts) {
    const std::vector<uint8_t> junk = bytesOf("JUNK!");
    std::vector<uint8_t> shifted = junk;
    std::vector<uint8_t> archive = sampleArchive();
    shifted.insert(shifted.end(), archive.begin(), archive.end());
    std::vector<uint8_t> joined;
    std::string error;
    ASSERT_TRUE(joinBytes(readFileBytes(programPath()), shifted, "SETUP.EXE", joined, error)) << error;

    TempDir dir;
    writeFileBytes(dir.file("SETUP.EXE"), joined);
    chmod(dir.file("SETUP.EXE").c_str(), 0755);
    // The banner before the error shows that the program did open itself by name and failed only
    // at the place where it began to read.
    EXPECT_EQ(runJoined(dir.path(), "SETUP.EXE").output, bannerLine() + fatalText("ARCfile corrupt!"));

    // The name is written back unchanged, so the two runs differ in nothing but the four offset
    // bytes.
    writeFileBytes(dir.file("SETUP.EXE"), patched(joined, "SETUP.EXE", static_cast<int64_t>(junk.size())));
    RunResult result = runJoined(dir.path(), "SETUP.EXE");
    EXPECT_EQ(result.output, bannerLine() + memberLine("HELLO.TXT"));
    EXPECT_EQ(readFileBytes(dir.file("HELLO.TXT")), bytesOf("hello from the archive"));
}

}  // namespace
