// Stored members end to end: the built program joined with archives that the
// tests write, run in a fresh directory without a terminal. Every check is on
// what a user sees: the exact console bytes, the files, their times, the
// exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

using Files = std::map<std::string, std::string>;

// DOS words carry no time zone, so these two equal dosSampleMoment only when the program runs with
// TZ set to UTC0, as optionsFor arranges. The seconds are even on purpose of the format: DOS time
// counts in steps of two, so 42 survives the round trip and 43 would not. Change the three
// constants together.
const uint16_t dosSampleDate = dosDate(1994, 7, 14);
const uint16_t dosSampleTime = dosTime(15, 30, 42);
const time_t dosSampleMoment = 774199842;  // 1994-07-14 15:30:42 UTC

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Repeatable noise from a linear congruential generator: the same length and seed give the same
// bytes on each run, so a failure can be reproduced. The state wraps modulo 2^32, which is well
// defined for uint32_t.
std::vector<uint8_t> pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
        // periods; the lowest one merely alternates.
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// The contents go in as they are whatever the method says. Changing the method therefore changes
// only how the program treats the member, which lets the tests pair plain data with methods it
// must refuse. Method 1 also has a shorter header, 25 bytes against the 29 of method 2.
ArchiveMember stored(const std::string& name, const std::string& contents, uint8_t method = 2) {
    ArchiveMember member = storedMember(name, bytesOf(contents), dosSampleDate, dosSampleTime);
    member.method = method;
    return member;
}

// The first argument is taken by value and extended in place, so callers can pass temporaries and
// brace lists and nest the calls.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

RunOptions optionsFor(const std::string& directory) {
    RunOptions options;
    options.workDirectory = directory;
    // Pins the zone so that the DOS words, read as local time, come out as dosSampleMoment on any
    // machine.
    options.environment = {{"TZ", "UTC0"}};
    options.timeoutSeconds = 60;
    return options;
}

// For the plain case of default options. Tests that need arguments, a limit, another zone or
// another program file call makeJoined and runProgram themselves.
RunResult run(const TempDir& dir, const std::vector<uint8_t>& archive) {
    makeJoined(dir.path(), archive);
    return runProgram(optionsFor(dir.path()));
}

// Every regular file and link of the directory but the program itself.
Files filesIn(const TempDir& dir) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        // The joined program lies in the same directory as its output, so it is left out here and
        // expected maps list only what was extracted or placed there by the test.
        if (name == "SETUP.EXE") continue;
        // is_regular_file follows links, so a link to a file is listed with its target's contents,
        // while a directory or a dangling link gets the marker text. A stray directory thus makes
        // a comparison fail instead of passing unnoticed. The listing does not descend into
        // directories.
        files[name] = entry.is_regular_file() ? text(readFileBytes(entry.path().string())) : "<not a file>";
    }
    return files;
}

struct Times {
    time_t access;
    time_t modification;
};

Times timesOf(const std::string& path) {
    struct stat info;
    // lstat reads the times of a link itself, not of its target. A missing path gives -1 for both
    // times, which equals none of the expected moments.
    if (lstat(path.c_str(), &info) != 0) return {-1, -1};
    return {info.st_atime, info.st_mtime};
}

// Searches the unjoined program, not the joined file. The result holds for both, because joining
// puts the archive behind the program and leaves earlier positions unchanged.
size_t stubConfigOffset() {
    std::string error;
    long at = findStubConfig(readFileBytes(programPath()), error);
    // A negative position means the block was not found. Throwing fails the test with the reason,
    // where a cast to size_t would turn it into a huge index.
    if (at < 0) throw std::runtime_error(error);
    return static_cast<size_t>(at);
}

// Overwrites the archive offset in an already joined file, so it must run after makeJoined and
// before the program starts. The offset is the first field of the configuration block.
void patchArchiveOffset(const std::string& path, uint32_t offset) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    size_t at = stubConfigOffset();
    // Lowest byte first: 0x00012345 is written as 45 23 01 00.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    writeFileBytes(path, bytes);
}

TEST(StoredRun, ExtractsEveryMemberWithItsTimeAndEndsWithStatusOne) {
    TempDir dir;
    std::vector<ArchiveMember> members;
    Files expectedFiles;
    std::string expectedOutput = bannerLine();
    // Keeps the three lists in step: the archive, the expected files and the expected console text
    // grow together, in archive order. The name is used twice before the member is moved from, so
    // the push_back has to stay last.
    auto add = [&](ArchiveMember member, const std::string& contents) {
        expectedFiles[member.name] = contents;
        expectedOutput += memberLine(member.name);
        members.push_back(std::move(member));
    };
    // Larger than a buffer, so reading refills and writing spills mid-member.
    std::vector<uint8_t> large = pattern(150000, 7);
    add(storedMember("LARGE.BIN", large, dosSampleDate, dosSampleTime), text(large));
    add(stored("OLD.TXT", "method one, 25-byte header", 1), "method one, 25-byte header");
    add(stored("EMPTY.DAT", ""), "");
    add(stored("ONE.BYTE", "\x90"), "\x90");
    // The contents hold the bytes of an end marker, 1A 00, and of a header start, 1A 02. They must
    // be copied as data, since only the size in the header says where a member ends. The explicit
    // length 4 is needed because a plain literal would stop at the zero byte.
    add(stored("MARKERS.BIN", std::string("\x1a\x00\x1a\x02", 4)), std::string("\x1a\x00\x1a\x02", 4));
    // Enough members that the redirected console fills several blocks.
    for (int i = 0; i < 30; ++i) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        add(stored(name, "member number " + std::to_string(i)), "member number " + std::to_string(i));
    }

    makeJoined(dir.path(), writeArchive(members));
    RunOptions options = optionsFor(dir.path());
    options.arguments = {"-x", "--help", "OTHER.EXE"};  // the command line is ignored
    RunResult result = runProgram(options);

    // Checked first and fatally, because after a timeout the status and output say nothing useful
    // about the program.
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, expectedOutput);
    EXPECT_EQ(result.errors, "");
    // Times first: reading the files moves their access times.
    for (const auto& [name, contents] : expectedFiles) {
        Times times = timesOf(dir.file(name));
        EXPECT_EQ(times.modification, dosSampleMoment) << name;
        EXPECT_EQ(times.access, dosSampleMoment) << name;
    }
    EXPECT_EQ(filesIn(dir), expectedFiles);
}

TEST(StoredRun, NewFilesGetModeSixSixSixLessTheUmask) {
    TempDir dir;
    // The umask belongs to the process and is inherited by the program it starts. It is put back
    // before the first assertion, since a failing ASSERT returns from the test at once and would
    // leave 027 in force for later tests.
    mode_t old = umask(027);
    RunResult result = run(dir, writeArchive({stored("A.TXT", "x")}));
    umask(old);
    ASSERT_EQ(result.exitStatus, 1);
    struct stat info;
    ASSERT_EQ(stat(dir.file("A.TXT").c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640: the group loses write and others lose everything.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// One archive, given as raw bytes so that it can be malformed, with the console text and the files
// it must lead to.
struct WalkCase {
    const char* label;
    std::vector<uint8_t> archive;
    std::string output;  // after the banner line
    Files files;
};

// GoogleTest finds this overload by the argument's type and prints the label in place of a dump of
// the whole struct.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.label; }

// Cuts an encoded header to its first bytes. Pass fewer than the full length, 29 for method 2 and
// 25 for method 1, as a larger value would pad with zeros instead.
std::vector<uint8_t> headerOf(const ArchiveMember& member, size_t keep) {
    std::vector<uint8_t> header = encodeHeader(member);
    header.resize(keep);
    return header;
}

// Makes the header claim a size that differs from the data that follows it; the data itself stays
// as it was.
ArchiveMember withSize(ArchiveMember member, uint32_t compressedSize) {
    member.overrideCompressedSize = true;
    member.compressedSize = compressedSize;
    return member;
}

std::vector<WalkCase> walkCases() {
    const ArchiveMember one = stored("ONE.TXT", "first member");
    const ArchiveMember two = stored("TWO.TXT", "second member");
    const std::string oneLine = memberLine("ONE.TXT");
    const std::string twoLine = memberLine("TWO.TXT");
    const Files oneFile = {{"ONE.TXT", "first member"}};
    const Files bothFiles = {{"ONE.TXT", "first member"}, {"TWO.TXT", "second member"}};
    // The two texts differ only in the last character and mark different failures. The exclamation
    // mark belongs to a place where no marker and method pair can be read: a wrong byte, or a lone
    // 1A at the end. The full stop belongs to a pair that was read but whose header is cut short.
    const std::string corruptBang = fatalText("ARCfile corrupt!");
    const std::string corruptDot = fatalText("ARCfile corrupt.");

    std::vector<uint8_t> fullData = pattern(100, 3);
    ArchiveMember cut = storedMember("CUT.TXT", fullData, dosSampleDate, dosSampleTime);
    std::vector<uint8_t> cutArchive = encodeHeader(cut);
    // The header announces 100 bytes and only 40 follow, with no end marker, so the file ends
    // inside the member.
    cutArchive.insert(cutArchive.end(), fullData.begin(), fullData.begin() + 40);
    // With this size the program reads to the end of the file, so the end marker that writeArchive
    // adds is taken as data too: the 12 bytes of text plus 1A 00 make a file of 14 bytes.
    ArchiveMember huge = withSize(stored("HUGE.TXT", "all there is"), 0xFFFFFFFFu);

    // Reaching the end of the file exactly where a header would start is a normal end, with or
    // without an end marker, and prints no error. Cuts are placed one step inside a boundary: 25
    // bytes would complete a method 1 header but not a method 2 header, and 24 bytes complete
    // neither.
    return {
        {"EndMarkerOnly", writeArchive({}), "", {}},
        {"EmptyArchiveNoMarker", {}, "", {}},
        {"EndMarkerEndsTheWalk", writeArchive({one, two}), oneLine + twoLine, bothFiles},
        {"BytesBehindTheEndMarkerAreNeverRead",
         concat(writeArchive({one}), concat({0x1A, 0x00}, writeArchive({two}))), oneLine, oneFile},
        {"EndMarkerFollowedByGarbage", concat(writeArchive({one}), bytesOf("\x01garbage")), oneLine, oneFile},
        {"NoEndMarkerLastMemberReachesTheEnd", writeArchive({one, two}, false), oneLine + twoLine, bothFiles},
        {"SingleStrayByteBehindTheLastMember", concat(writeArchive({one}, false), {0x1A}), oneLine + corruptBang,
         oneFile},
        {"StrayBytesThatAreNoHeader", concat(writeArchive({one}, false), bytesOf("PK\x03\x04")),
         oneLine + corruptBang, oneFile},
        {"FirstByteIsNotTheMarker", concat({0x1B}, writeArchive({one})), corruptBang, {}},
        {"MarkerAndMethodOnly", {0x1A, 0x02}, corruptDot, {}},
        {"HeaderCutAfter27Bytes", concat(writeArchive({one}, false), headerOf(two, 27)), oneLine + corruptDot,
         oneFile},
        {"HeaderCutAfter25Bytes", headerOf(two, 25), corruptDot, {}},
        {"MethodOneHeaderCutAfter24Bytes", headerOf(stored("OLD.TXT", "x", 1), 24), corruptDot, {}},
        {"MethodOneHeaderIs25Bytes", writeArchive({stored("OLD.TXT", "data behind 25 bytes", 1), two}),
         memberLine("OLD.TXT") + twoLine, {{"OLD.TXT", "data behind 25 bytes"}, {"TWO.TXT", "second member"}}},
        {"CompressedSizeZeroPutsTheNextHeaderBehind", writeArchive({stored("ZERO.TXT", ""), one}),
         memberLine("ZERO.TXT") + oneLine, {{"ZERO.TXT", ""}, {"ONE.TXT", "first member"}}},
        // The data is cut by the end of the file: what was there is written, and the CRC says so.
        {"SizePastTheEndOfTheFile", concat(writeArchive({one}, false), cutArchive),
         oneLine + memberLine("CUT.TXT", crcMismatch),
         {{"ONE.TXT", "first member"}, {"CUT.TXT", text({fullData.begin(), fullData.begin() + 40})}}},
        {"SizeOfAllOnes", writeArchive({one, huge}), oneLine + memberLine("HUGE.TXT", crcMismatch),
         {{"ONE.TXT", "first member"}, {"HUGE.TXT", std::string("all there is") + std::string("\x1a\x00", 2)}}},
    };
}

class StoredWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(StoredWalk, EndsOrStopsAsTheArchiveSays) {
    const WalkCase& c = GetParam();
    TempDir dir;
    RunResult result = run(dir, c.archive);
    ASSERT_FALSE(result.timedOut);
    // Clean ends and corrupt archives both give status 1, so only the output and the files below
    // tell the cases apart.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + c.output);
    EXPECT_EQ(filesIn(dir), c.files);
}

// The generator turns each label into part of the test name, so labels must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Archives, StoredWalk, ::testing::ValuesIn(walkCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A case places the stored offset either relative to the true start of the archive or at a fixed
// value. The shift is 64 bits wide so that it can hold -1 as well as 0xFFFFFFFF.
struct OffsetCase {
    const char* label;
    int64_t shift;        // added to the true archive offset, unless absolute
    bool absolute;        // the offset is `shift` itself
    std::string output;   // after the banner line
    bool extracts;
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.label; }

class ArchiveOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ArchiveOffset, SaysWhereTheFirstHeaderStands) {
    const OffsetCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> archive = writeArchive({stored("ONE.TXT", "first member")});
    std::string path = makeJoined(dir.path(), archive);
    uint32_t programLength = static_cast<uint32_t>(readFileBytes(programPath()).size());
    // The archive starts right behind the program, so the program's length is the true offset. A
    // shift of -1 points at the last byte of the program, and a shift of 1 at the method byte
    // behind the marker.
    patchArchiveOffset(path, static_cast<uint32_t>(c.absolute ? c.shift : programLength + c.shift));
    RunResult result = runProgram(optionsFor(dir.path()));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + c.output);
    // filesIn leaves out the program, so an extracted ONE.TXT is the only file that can count.
    EXPECT_EQ(filesIn(dir).size(), c.extracts ? 1u : 0u);
}

// A method 2 header of 29 bytes, the 12 bytes of "first member" and the 2-byte end marker: 43 in
// all. It must follow any change to the archive built in the test above.
const size_t archiveLength = 29 + 12 + 2;

// Offsets inside the file that miss the header give the corrupt message, while offsets at or past
// its end find nothing to read and end quietly after the banner. The last two cases have the top
// bit set and must count as large, not as negative.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ArchiveOffset,
    ::testing::Values(OffsetCase{"Right", 0, false, memberLine("ONE.TXT"), true},
                      OffsetCase{"OneByteLate", 1, false, fatalText("ARCfile corrupt!"), false},
                      OffsetCase{"OneByteEarly", -1, false, fatalText("ARCfile corrupt!"), false},
                      OffsetCase{"StartOfTheProgram", 0, true, fatalText("ARCfile corrupt!"), false},
                      OffsetCase{"EqualToTheFileLength", archiveLength, false, "", false},
                      OffsetCase{"PastTheFileLength", archiveLength + 1000, false, "", false},
                      OffsetCase{"LargestSignedOffset", 0x7FFFFFFF, true, "", false},
                      OffsetCase{"TopBitSet", 0x80000000, true, "", false},
                      OffsetCase{"AllOnes", 0xFFFFFFFF, true, "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// The program opens itself by the name stored in it, relative to the working directory, and not by
// the path it was started from. Here that directory holds no such file, so it stops before the
// banner.
TEST(OwnFile, RunFromAnotherDirectoryCannotOpenItself) {
    TempDir home, elsewhere;
    std::string path = makeJoined(home.path(), writeArchive({stored("ONE.TXT", "x")}));
    RunOptions options = optionsFor(elsewhere.path());
    options.program = path;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Could not open SETUP.EXE" + consoleLineEnd);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(OwnFile, RenamedFileIsLookedForUnderItsOldName) {
    TempDir dir;
    std::string path = makeJoined(dir.path(), writeArchive({stored("ONE.TXT", "x")}));
    // Joining stored the name SETUP.EXE inside the file, and renaming the file does not change
    // that.
    std::filesystem::rename(path, dir.file("RENAMED.EXE"));
    RunOptions options = optionsFor(dir.path());
    options.program = dir.file("RENAMED.EXE");
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Could not open SETUP.EXE" + consoleLineEnd);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ONE.TXT")));
}

TEST(OwnFile, UnjoinedProgramLooksForThePlaceholderName) {
    TempDir dir;
    RunOptions options = optionsFor(dir.path());
    options.program = programPath();
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Could not open <SELFEXTSTUB>" + consoleLineEnd);

    // Run as a file of that name, it finds itself, and its offset lies past
    // every end. (A copy under that name is another file, which it refuses.)
    writeFileBytes(dir.file("<SELFEXTSTUB>"), readFileBytes(programPath()));
    // A freshly written file need not be executable, so the mode is set before it can be run.
    ASSERT_EQ(chmod(dir.file("<SELFEXTSTUB>").c_str(), 0755), 0);
    options.program = dir.file("<SELFEXTSTUB>");
    result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    // Only the banner appears: with the offset past the end there is no member to list, as in the
    // ArchiveOffset cases.
    EXPECT_EQ(result.output, bannerLine("<SELFEXTSTUB>"));
}

// Each name is followed in three forms, since the file name and its console form may differ.
// Everything up to the last backslash, slash or colon is dropped, and the file keeps its raw bytes
// while the console does not.
TEST(MemberNames, DirectoryPartsAreCutAndControlBytesShownAsQuestionMarks) {
    struct NameCase {
        std::string field;    // the name as stored in the header
        std::string file;     // the file it becomes
        std::string console;  // how the console shows it
    };
    // Shown as question marks are 07, 1B, 7F and 9B, so a stored escape sequence such as the one
    // that clears the screen cannot reach the terminal. E9 is a printable character in DOS and
    // Latin code pages and passes unchanged.
    const std::vector<NameCase> cases = {
        {"\\DIR\\A.TXT", "A.TXT", "A.TXT"},
        {"C:B.TXT", "B.TXT", "B.TXT"},
        {"x/y/C.TXT", "C.TXT", "C.TXT"},
        {"D:\\E/F.TXT", "F.TXT", "F.TXT"},
        {"/etc/G.TXT", "G.TXT", "G.TXT"},
        {"..\\..\\H.TXT", "H.TXT", "H.TXT"},
        {"ABCDEFGH.TXTZ", "ABCDEFGH.TXTZ", "ABCDEFGH.TXTZ"},  // 13 bytes, no NUL
        {"I\x07J.TXT", "I\x07J.TXT", "I?J.TXT"},
        {"\x1b[2JK.TXT", "\x1b[2JK.TXT", "?[2JK.TXT"},
        {"L\x9bM\x7f.TXT", "L\x9bM\x7f.TXT", "L?M?.TXT"},
        {"N\xe9.TXT", "N\xe9.TXT", "N\xe9.TXT"},
    };
    std::vector<ArchiveMember> members;
    std::string expectedOutput = bannerLine();
    Files expectedFiles;
    for (const NameCase& c : cases) {
        members.push_back(stored(c.field, "from " + c.file));
        expectedOutput += memberLine(c.console);
        expectedFiles[c.file] = "from " + c.file;
    }
    // Bytes after the NUL in the field are not part of the name.
    ArchiveMember tail = stored(std::string("O.TXT\0XYZ.EXE", 13), "from O.TXT");
    // The field is filled to its 13 bytes: 5 for O.TXT, one NUL and 7 for XYZ.EXE. The name must
    // end at the NUL.
    members.push_back(tail);
    expectedOutput += memberLine("O.TXT");
    expectedFiles["O.TXT"] = "from O.TXT";

    TempDir dir;
    RunResult result = run(dir, writeArchive(members));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, expectedOutput);
    EXPECT_EQ(filesIn(dir), expectedFiles);  // nothing in or above any other directory
}

TEST(Methods, RefusedMethodsAreSteppedOverAndTheWalkGoesOn) {
    std::vector<ArchiveMember> members = {stored("FIRST.TXT", "first")};
    std::string expected = bannerLine() + memberLine("FIRST.TXT");
    // Data that looks like a header of its own: only the size may move the walk.
    const std::string decoy = std::string("\x1a\x02", 2) + "DECOY.TXT" + std::string(30, '\0');
    // The decoy is 2 + 9 + 30 = 41 bytes, longer than a whole 29-byte header, so a walk that
    // resumed inside the data would have enough to take it for a member and the output would
    // differ. These methods and the group below are refused with different messages.
    for (int method : {3, 4, 5, 6, 7}) {
        std::string name = "M" + std::to_string(method) + ".DAT";
        members.push_back(stored(name, decoy, static_cast<uint8_t>(method)));
        expected += "Illegal packtype in " + name + " for self-extract." + consoleLineEnd;
    }
    for (int method : {11, 12, 100, 200, 255}) {
        std::string name = "M" + std::to_string(method) + ".DAT";
        members.push_back(stored(name, decoy, static_cast<uint8_t>(method)));
        expected += "Unable to extract " + name + "unfamiliar packing type." + consoleLineEnd;
    }
    members.push_back(stored("LAST.TXT", "last"));
    expected += memberLine("LAST.TXT");

    TempDir dir;
    // A refused member is refused before any question about an existing file.
    writeFileBytes(dir.file("M5.DAT"), bytesOf("kept"));
    RunResult result = run(dir, writeArchive(members));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, expected);
    // M5.DAT keeps its old contents and the expected output holds no question about it. The other
    // refused members leave no file behind, not even an empty one.
    EXPECT_EQ(filesIn(dir), (Files{{"FIRST.TXT", "first"}, {"M5.DAT", "kept"}, {"LAST.TXT", "last"}}));
}

// A wrong CRC changes only the verdict on the console: the contents are still written in full and
// the archive time is still set.
TEST(Crc, MismatchKeepsTheFileWithTheArchiveTime) {
    struct CrcCase {
        const char* label;
        std::string contents;
        uint16_t headerCrc;
        std::string verdict;
    };
    // An empty member has CRC 0, so 0 passes and 1 does not. 0xBB3D is the known check value of
    // CRC-16/ARC for these nine digits; the next cases differ from it in the lowest bit and in the
    // byte order.
    const std::vector<CrcCase> cases = {
        {"EmptyWithCrcZero", "", 0, finishedText},
        {"EmptyWithCrcOne", "", 1, crcMismatch},
        {"OneByteMatchesTheTable", "A", 0x30C0, finishedText},  // table[0x41]
        {"NineDigits", "123456789", 0xBB3D, finishedText},
        {"NineDigitsWrongCrc", "123456789", 0xBB3C, crcMismatch},
        {"SwappedCrcBytes", "123456789", 0x3DBB, crcMismatch},
    };
    std::vector<ArchiveMember> members;
    std::string expected = bannerLine();
    for (size_t i = 0; i < cases.size(); ++i) {
        ArchiveMember member = stored("C" + std::to_string(i) + ".TXT", cases[i].contents);
        // Replaced after the member is built, so the header carries exactly this value whether or
        // not it fits the contents.
        member.crc = cases[i].headerCrc;
        members.push_back(member);
        expected += memberLine(member.name, cases[i].verdict);
    }
    TempDir dir;
    RunResult result = run(dir, writeArchive(members));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, expected);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The files are named by index, so the label is added to the messages to show which case
        // failed.
        std::string path = dir.file("C" + std::to_string(i) + ".TXT");
        EXPECT_EQ(text(readFileBytes(path)), cases[i].contents) << cases[i].label;
        EXPECT_EQ(timesOf(path).modification, dosSampleMoment) << cases[i].label;
    }
}

TEST(DateAndTime, WordsAreLocalTimeAndWordsOfNoMomentAreIgnored) {
    struct TimeCase {
        const char* label;
        uint16_t date;
        uint16_t time;
        time_t moment;  // or -1: the file keeps the time of its extraction
    };
    // Raw words are put together by hand where the value is out of range: 20 << 9 is the year
    // 2000, counted from 1980, and a seconds field of 30 would mean 60 seconds. Eleven seconds are
    // stored as 5 and come back as 10.
    const std::vector<TimeCase> cases = {
        {"LeapDay", dosDate(2000, 2, 29), dosTime(12, 34, 56), 951827696 - 2 * 3600},
        {"FirstMoment", dosDate(1980, 1, 1), dosTime(0, 0, 0), 315532800 - 2 * 3600},
        {"OddSecondsRoundDown", dosDate(2001, 5, 6), dosTime(7, 8, 11), 989132890 - 2 * 3600},
        {"MonthZero", static_cast<uint16_t>(20 << 9 | 0 << 5 | 1), dosTime(1, 0, 0), -1},
        {"MonthThirteen", static_cast<uint16_t>(20 << 9 | 13 << 5 | 1), dosTime(1, 0, 0), -1},
        {"ThirtiethOfFebruary", static_cast<uint16_t>(20 << 9 | 2 << 5 | 30), dosTime(1, 0, 0), -1},
        {"HourTwentyFour", dosDate(2000, 1, 1), static_cast<uint16_t>(24 << 11), -1},
        {"MinuteSixty", dosDate(2000, 1, 1), static_cast<uint16_t>(60 << 5), -1},
        {"SecondsFieldThirty", dosDate(2000, 1, 1), static_cast<uint16_t>(30), -1},
    };
    std::vector<ArchiveMember> members;
    for (size_t i = 0; i < cases.size(); ++i) {
        ArchiveMember member = stored("T" + std::to_string(i) + ".TXT", "time case");
        member.date = cases[i].date;
        member.time = cases[i].time;
        members.push_back(member);
    }
    TempDir dir;
    makeJoined(dir.path(), writeArchive(members));
    RunOptions options = optionsFor(dir.path());
    // In POSIX zone strings the sign is reversed: EET-2 is two hours ahead of UTC. Hence the 2 *
    // 3600 taken from the expected moments, which would not match if the words were read as UTC.
    options.environment = {{"TZ", "EET-2"}};
    // Taken before the run, so that it is a lower bound for the time of extraction.
    time_t before = time(nullptr);
    RunResult result = runProgram(options);
    ASSERT_EQ(result.exitStatus, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        Times times = timesOf(dir.file("T" + std::to_string(i) + ".TXT"));
        if (cases[i].moment >= 0) {
            EXPECT_EQ(times.modification, cases[i].moment) << cases[i].label;
            EXPECT_EQ(times.access, cases[i].moment) << cases[i].label;
        } else {
            // The second of slack allows for file timestamps that lag slightly behind time(). A
            // wrongly accepted word would give a moment near the year 2000, far below the bound.
            EXPECT_GE(times.modification, before - 1) << cases[i].label;
        }
    }
}

// The limit must be smaller than memberLength, because the test expects exactly the first limit
// bytes of the data to be kept.
struct DiskFullCase {
    const char* label;
    size_t memberLength;
    long limit;
    std::string lineEnd;  // what follows the empty bar
};

void PrintTo(const DiskFullCase& c, std::ostream* out) { *out << c.label; }

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, EndsWithStatusOneAndKeepsWhatWasWritten) {
    const DiskFullCase& c = GetParam();
    std::vector<uint8_t> data = pattern(c.memberLength, 11);
    TempDir dir;
    makeJoined(dir.path(), writeArchive({storedMember("BIG.DAT", data, dosSampleDate, dosSampleTime), stored("NEXT.TXT", "x")}));
    RunOptions options = optionsFor(dir.path());
    options.fileSizeLimit = c.limit;
    RunResult result = runProgram(options);
    ASSERT_FALSE(result.timedOut);
    // Writing past a POSIX file size limit raises a signal that ends a process by default, so this
    // shows that the program reached its own error exit.
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + "Extracting BIG.DAT - " + emptyBar + c.lineEnd +
                                 "Disk full or disk error" + consoleLineEnd);
    std::vector<uint8_t> kept = readFileBytes(dir.file("BIG.DAT"));
    EXPECT_EQ(kept, std::vector<uint8_t>(data.begin(), data.begin() + c.limit));
    // The archive time is not set on a file that was not completed.
    EXPECT_NE(timesOf(dir.file("BIG.DAT")).modification, dosSampleMoment);
    // A write error ends the whole run, unlike a file that cannot be opened, after which the next
    // member is still extracted.
    EXPECT_FALSE(std::filesystem::exists(dir.file("NEXT.TXT")));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DiskFull,
    ::testing::Values(
        // Within one buffer: the verdict is out before the flush fails.
        DiskFullCase{"FlushFails", 1000, 100, finishedText + consoleLineEnd},
        DiskFullCase{"NothingFits", 10, 0, finishedText + consoleLineEnd},
        // Past a buffer: the write-back of the full buffer fails mid-member.
        DiskFullCase{"SpillFails", 70000, 1000, ""},
        DiskFullCase{"SpillFailsAfterAFullBuffer", 140000, 65000 + 10, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExistingNames, UnreadableFileIsNotAskedAboutAndCannotBeCreated) {
    TempDir dir;
    makeJoined(dir.path(), writeArchive({stored("A.TXT", "new"), stored("B.TXT", "next")}));
    writeFileBytes(dir.file("A.TXT"), bytesOf("old"));
    ASSERT_EQ(chmod(dir.file("A.TXT").c_str(), 0), 0);
    RunOptions options = optionsFor(dir.path());
    // Permission bits do not hold back root, so mode 0 blocks the file only if the program runs
    // without privileges.
    options.unprivileged = true;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + "Unable to open A.TXT" + consoleLineEnd + memberLine("B.TXT"));
    EXPECT_EQ(text(readFileBytes(dir.file("A.TXT"))), "old");
}

TEST(ExistingNames, DanglingLinkIsNotFollowed) {
    TempDir outside, dir;
    makeJoined(dir.path(), writeArchive({stored("LINK.TXT", "new"), stored("B.TXT", "next")}));
    // The link points into another temporary directory at a file that does not exist. An existence
    // test that follows links sees nothing and asks nothing, so the refusal has to come when the
    // file is created.
    ASSERT_EQ(symlink(outside.file("created.txt").c_str(), dir.file("LINK.TXT").c_str()), 0);
    RunResult result = runProgram(optionsFor(dir.path()));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + "Unable to open LINK.TXT" + consoleLineEnd + memberLine("B.TXT"));
    EXPECT_FALSE(std::filesystem::exists(outside.file("created.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("LINK.TXT")));
}

TEST(ExistingNames, LiveLinkWithoutATerminalIsAskedAboutAndKept) {
    TempDir outside, dir;
    makeJoined(dir.path(), writeArchive({stored("LINK.TXT", "new")}));
    writeFileBytes(outside.file("target.txt"), bytesOf("target"));
    ASSERT_EQ(symlink(outside.file("target.txt").c_str(), dir.file("LINK.TXT").c_str()), 0);
    RunResult result = runProgram(optionsFor(dir.path()));
    EXPECT_EQ(result.exitStatus, 1);
    // Without a terminal the answer shown behind the question is a single zero byte. It is built
    // by count because a "\0" literal would convert to an empty string. No extraction line
    // follows, so the member was skipped.
    EXPECT_EQ(result.output, bannerLine() + promptLine("LINK.TXT", std::string(1, '\0')));
    // Read through the target's own path, since writing through the link would have changed this
    // file.
    EXPECT_EQ(text(readFileBytes(outside.file("target.txt"))), "target");
}

}  // namespace
