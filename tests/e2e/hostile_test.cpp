// Hostile archives through the real program and through selfext-make
// --extract: names that try to leave the current directory or drive the
// terminal, sizes that lie, headers cut short, decoder data that loops, links
// and read-only files at a member's name, a directory that cannot be written,
// a write that fails mid-member.
//
// Each run happens in <outer>/work, so that anything written beside the work
// directory shows in <outer>. Every row checks the exact console bytes, the
// exit status 1, the files in the work directory (names and contents), that
// <outer> holds nothing but the work directory, and that the absolute paths
// a name aimed at were not created. The same archive extracted by the tool,
// in a sandbox of its own, leaves the same files, with status 0 only where
// every member came out whole, and output free of control bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/crafted_streams.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"

using namespace selfext;
using namespace selfext::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, std::string>;

const std::string programName = "SETUP.EXE";
const std::string hello = "hello, hostile world\n";

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A name under /tmp that nothing uses yet, short enough for the 13-byte field.
std::string unusedAbsoluteName() {
    std::random_device random;
    for (;;) {
        std::string name = "/tmp/h";
        for (int i = 0; i < 6; ++i) name += static_cast<char>('A' + random() % 26);
        if (!std::filesystem::exists(std::filesystem::symlink_status(name))) return name;
    }
}

ArchiveMember stored(const std::string& name, const std::string& contents = hello) {
    return storedMember(name, bytesOf(contents));
}

ArchiveMember withSize(ArchiveMember member, uint32_t compressedSize) {
    member.overrideCompressedSize = true;
    member.compressedSize = compressedSize;
    return member;
}

// The work directory's regular files and links, with their contents (a
// link shows as "-> target").
Files filesIn(const std::string& directory) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name == programName) continue;
        if (entry.is_symlink()) {
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else {
            files[name] = asText(readFileBytes(entry.path().string()));
        }
    }
    return files;
}

// <outer>/work as the current directory of a run.
struct Sandbox {
    TempDir outer;
    std::string work = outer.file("work");
    Sandbox() { std::filesystem::create_directory(work); }
    std::string file(const std::string& name) const { return work + "/" + name; }
};

RunResult run(const Sandbox& box, const Bytes& archive, long fileSizeLimit = -1) {
    makeJoined(box.work, archive, programName);
    RunOptions options;
    options.workDirectory = box.work;
    options.fileSizeLimit = fileSizeLimit;
    options.timeoutSeconds = 60;
    return runProgram(options);
}

void expectConfined(const Sandbox& box, const std::vector<std::string>& absoluteTargets = {}) {
    EXPECT_EQ(directoryNames(box.outer.path()), std::vector<std::string>{"work"}) << "a file escaped the work directory";
    for (const std::string& target : absoluteTargets)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << target;
}

void expectEnded(const RunResult& result, const std::string& console) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, console);
}

// The same archive, joined as for the program, extracted by selfext-make in
// the work directory of a sandbox of its own; gives the tool's run and
// checks what every --extract row shares: the status, the files, nothing
// outside, no control byte in what it printed.
RunResult extractedLike(const Bytes& archive, int status, const Files& files,
                      const std::vector<std::string>& absoluteTargets = {},
                      const std::vector<std::string>& flags = {}) {
    Sandbox box;
    makeJoined(box.work, archive, programName);
    std::vector<std::string> args = {"--extract", programName};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult run = runTool(args, box.work);
    EXPECT_EQ(run.exitStatus, status) << run.errors;
    EXPECT_EQ(filesIn(box.work), files);
    expectConfined(box, absoluteTargets);
    for (const std::string& text : {run.output, run.errors})
        for (unsigned char byte : text) EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << int(byte);
    return run;
}

// ---- Names --------------------------------------------------------------

struct NameCase {
    const char* label;
    std::string field;    // the 13-byte name field as stored
    std::string console;  // what follows the banner
    Files files;          // what the work directory holds afterwards
    bool absolute;        // the field is a path under /tmp that must not appear
    bool refused = false; // --extract refuses the name: nothing is left of it
};

std::vector<NameCase> nameCases() {
    std::string absolute = unusedAbsoluteName();
    std::string cut = absolute.substr(5);
    // A key that is no key (no terminal): echoed as the byte 0.
    std::string noKey(1, '\0');
    return {
        {"Absolute", absolute, memberLine(cut), {{cut, hello}}, true},
        {"ClimbsWithDotDot", "../../UP.TXT", memberLine("UP.TXT"), {{"UP.TXT", hello}}, false},
        {"Backslashes", "..\\..\\BS.TXT", memberLine("BS.TXT"), {{"BS.TXT", hello}}, false},
        {"DriveAndBackslash", "C:\\DOS\\D.TXT", memberLine("D.TXT"), {{"D.TXT", hello}}, false},
        {"DriveOnly", "C:DRIVE.TXT", memberLine("DRIVE.TXT"), {{"DRIVE.TXT", hello}}, false},
        {"EmptyOnceCut", "DIR/", "Unable to open " + consoleLineEnd, {}, false, true},
        {"EmptyOnceCutBackslash", "DIR\\", "Unable to open " + consoleLineEnd, {}, false, true},
        {"Dot", ".", promptLine(".", noKey), {}, false, true},
        {"DotDot", "..", promptLine("..", noKey), {}, false, true},
        {"DotDotAfterADirectory", "A/..", promptLine("..", noKey), {}, false, true},
        {"ThirteenBytesWithoutNul", "ABCDEFGHIJKLM", memberLine("ABCDEFGHIJKLM"), {{"ABCDEFGHIJKLM", hello}}, false},
        {"ControlBytes", "A\x01\x1b[2J\x7f.T", memberLine("A??[2J?.T"), {{"A\x01\x1b[2J\x7f.T", hello}}, false},
        {"C1Bytes", "B\x80\x9b\x9f\xa0Z", memberLine("B???\xa0Z"), {{"B\x80\x9b\x9f\xa0Z", hello}}, false},
    };
}

class HostileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileNames, StayInTheCurrentDirectoryAndNeverDriveTheTerminal) {
    const NameCase& c = GetParam();
    ASSERT_LE(c.field.size(), 13u);
    Sandbox box;
    Bytes archive = writeArchive({stored(c.field), stored("AFTER.TXT", "walk went on")});
    RunResult result = run(box, archive);
    expectEnded(result, bannerLine() + c.console + memberLine("AFTER.TXT"));
    Files expected = c.files;
    expected["AFTER.TXT"] = "walk went on";
    EXPECT_EQ(filesIn(box.work), expected);
    std::vector<std::string> targets = c.absolute ? std::vector<std::string>{c.field} : std::vector<std::string>{};
    expectConfined(box, targets);

    RunResult extract = extractedLike(archive, c.refused ? 1 : 0, expected, targets);
    if (c.refused) {
        EXPECT_EQ(extract.errors.find("selfext-make: "), 0u) << extract.errors;
        EXPECT_NE(extract.errors.find(": refused: "), std::string::npos) << extract.errors;
    } else {
        EXPECT_EQ(extract.errors, "");
    }
    EXPECT_TRUE(extract.output.find("AFTER.TXT  ") != std::string::npos) << extract.output;
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::ValuesIn(nameCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Sizes ----------------------------------------------------------------

struct SizeCase {
    const char* label;
    ArchiveMember member;  // followed by the member NEXT.TXT unless it swallows it
    std::string console;
    Files files;
    bool damaged = true;   // --extract ends with status 1
};

std::vector<SizeCase> sizeCases() {
    ArchiveMember next = stored("NEXT.TXT", "next");
    // What a stored member of an unbounded size copies: the rest of the file.
    std::string rest = hello + asText(writeArchive({next}));
    std::string swallowed = memberLine("BIG.TXT", crcMismatch);
    ArchiveMember empty = stored("EMPTY.TXT", "");
    return {
        {"Zero", empty, memberLine("EMPTY.TXT") + memberLine("NEXT.TXT"), {{"EMPTY.TXT", ""}, {"NEXT.TXT", "next"}},
         false},
        {"ZeroWithData", withSize(stored("ZERO.TXT"), 0),
         // The data is read as the next header: 'h' is no marker.
         memberLine("ZERO.TXT", crcMismatch) + fatalText("ARCfile corrupt!"), {{"ZERO.TXT", ""}}},
        {"PastTheEnd", withSize(stored("BIG.TXT"), 100000), swallowed, {{"BIG.TXT", rest}}},
        {"TwoToThe31", withSize(stored("BIG.TXT"), 0x80000000u), swallowed, {{"BIG.TXT", rest}}},
        {"AllOnes", withSize(stored("BIG.TXT"), 0xFFFFFFFFu), swallowed, {{"BIG.TXT", rest}}},
    };
}

class LyingSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LyingSizes, CopyWhatIsThereAndEndTheWalk) {
    const SizeCase& c = GetParam();
    Sandbox box;
    Bytes archive = writeArchive({c.member, stored("NEXT.TXT", "next")});
    RunResult result = run(box, archive);
    expectEnded(result, bannerLine() + c.console);
    EXPECT_EQ(filesIn(box.work), c.files);
    expectConfined(box);
    extractedLike(archive, c.damaged ? 1 : 0, c.files);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LyingSizes, ::testing::ValuesIn(sizeCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Headers cut at every byte ----------------------------------------------

TEST(CutHeader, EveryCutOfTheFirstHeaderEndsWithTheRightMessage) {
    for (uint8_t method : {1, 2, 10}) {
        ArchiveMember member = stored("CUT.TXT");
        member.method = method;
        Bytes header = encodeHeader(member);
        for (size_t cut = 0; cut < header.size(); ++cut) {
            SCOPED_TRACE("method " + std::to_string(method) + " cut after " + std::to_string(cut) + " bytes");
            Sandbox box;
            RunResult result = run(box, Bytes(header.begin(), header.begin() + (long)cut));
            std::string ending = cut == 0 ? "" : cut == 1 ? fatalText("ARCfile corrupt!") : fatalText("ARCfile corrupt.");
            expectEnded(result, bannerLine() + ending);
            EXPECT_TRUE(filesIn(box.work).empty());
            expectConfined(box);
            // Nothing at all is an archive without members.
            RunResult extract = extractedLike(Bytes(header.begin(), header.begin() + (long)cut), cut == 0 ? 0 : 1, {});
            EXPECT_EQ(extract.errors.find("damaged header") != std::string::npos, cut != 0) << extract.errors;
        }
    }
}

// ---- Decoder data that loops or names what does not exist -----------------

// The bar of a member whose decoder ticked nine times and then stopped: four
// full cells and a half cell, and four backspaces back to the first cell.
std::string nineTicks() {
    std::string bar = emptyBar;
    for (int tick = 1; tick <= 9; ++tick) bar += tick % 2 ? "\xE2\x96\x8C\b" : "\xE2\x96\x88";
    return bar + "\b\b\b\b";
}

ArchiveMember packed(const std::string& name, uint8_t method, const Bytes& data) {
    ArchiveMember member;
    member.name = name;
    member.method = method;
    member.packed = data;
    member.crc = 0x1234;  // no decoding of damaged data may claim success
    return member;
}

struct LoopCase {
    const char* label;
    ArchiveMember member;
    std::string bar;  // what the decoder's meter adds to the member line
};

std::vector<LoopCase> loopCases() {
    // Twenty unread literals behind the looping code keep the last bytes of
    // the member away from the tenth tick, wherever the decoder gives up.
    // The method 8 and 9 cycles are about 220 bytes: the first tick comes
    // after 100 bytes, before the cycle is named; the second would need all
    // but about 20 bytes read, which only a decoder that went on through the
    // 50 codes that name the cycle would reach.
    const std::string oneTick = emptyBar + "\xE2\x96\x8C\b";
    return {
        {"Method10ChainLoopOnceTheDictionaryIsFull", packed("LOOP.BIN", 10, crafted::adaptiveChainLoop(1, 20)),
         nineTicks()},
        {"Method9ChainThroughAnUnassignedSlot", packed("CHAIN9.BIN", 9, crafted::lzwUnassignedChain(false)),
         emptyBar},
        {"Method9CycleThroughSlotsAssignedOutOfOrder", packed("CYCLE9.BIN", 9, crafted::lzwUnassignedChain(true, 50)),
         oneTick},
        {"Method8ChainThroughAnUnassignedSlot",
         packed("CHAIN8.BIN", 8, concat({13}, crafted::lzwUnassignedChain(false))), emptyBar},
        {"Method8CycleThroughSlotsAssignedOutOfOrder",
         packed("CYCLE8.BIN", 8, concat({13}, crafted::lzwUnassignedChain(true, 50))), oneTick},
    };
}

class LoopingData : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopingData, EndsAsDamageAndTheWalkGoesOn) {
    const LoopCase& c = GetParam();
    Sandbox box;
    RunResult result = run(box, writeArchive({c.member, stored("NEXT.TXT", "next")}));
    expectEnded(result, bannerLine() + "Extracting " + c.member.name + " - " + emptyBar + c.bar + crcMismatch +
                            consoleLineEnd + memberLine("NEXT.TXT"));
    Files files = filesIn(box.work);
    EXPECT_EQ(files.count(c.member.name), 1u);
    EXPECT_EQ(files["NEXT.TXT"], "next");
    expectConfined(box);
    // The tool's decoding is the program's: the same bytes come out.
    RunResult extract = extractedLike(writeArchive({c.member, stored("NEXT.TXT", "next")}), 1, files);
    EXPECT_NE(extract.errors.find(c.member.name + ": CRC mismatch, file damaged"), std::string::npos) << extract.errors;
}

INSTANTIATE_TEST_SUITE_P(Decoders, LoopingData, ::testing::ValuesIn(loopCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A method-10 member whose data stops without an end code once the
// dictionary is full, with a size that reaches far past the end of the file.
// Behind the end every fetch gives the bits 1, which in code mode name an
// existing phrase again and again: decoding must stop at the end of the file
// rather than run on for 2^31 fetches, writing gigabytes. The file-size limit
// only guards the machine should that happen.
TEST(PastTheEnd, Method10StopsAtTheEndOfTheFile) {
    Bytes packedData = crafted::adaptiveFullWithoutEnd();
    ArchiveMember member = withSize(packed("FULL.BIN", 10, packedData), 0x7FFFFFFFu);
    Sandbox box;
    const long limit = 64L << 20;
    RunResult result = run(box, writeArchive({stored("FIRST.TXT"), member}), limit);
    // At the end of the file the member counts as used up: the meter sees
    // nothing remaining and draws its first tick, a half cell.
    expectEnded(result, bannerLine() + memberLine("FIRST.TXT") + "Extracting FULL.BIN - " + emptyBar + emptyBar +
                            "\xE2\x96\x8C\b" + crcMismatch + consoleLineEnd);
    Files files = filesIn(box.work);
    EXPECT_EQ(files["FIRST.TXT"], hello);
    EXPECT_LT(std::filesystem::file_size(box.file("FULL.BIN")), static_cast<uintmax_t>(limit));
    expectConfined(box);
    extractedLike(writeArchive({stored("FIRST.TXT"), member}), 1, files);
}

// ---- What already stands at a member's name ----------------------------------

// A live and a dangling link to <outer>, and a read-only file, at three
// member names.
void plantExistingNames(const Sandbox& box, const std::string& target, const std::string& missing) {
    writeFileBytes(target, bytesOf("outside"));
    ASSERT_EQ(symlink(target.c_str(), box.file("LIVE.TXT").c_str()), 0);
    ASSERT_EQ(symlink(missing.c_str(), box.file("DANGLING.TXT").c_str()), 0);
    writeFileBytes(box.file("RO.TXT"), bytesOf("read only"));
    ASSERT_EQ(chmod(box.file("RO.TXT").c_str(), 0444), 0);
}

TEST(ExistingNames, LinksAndReadOnlyFilesAreNeverWrittenThrough) {
    Sandbox box;
    std::string target = box.outer.file("target.txt"), missing = box.outer.file("missing.txt");
    plantExistingNames(box, target, missing);

    RunResult result = run(box, writeArchive({stored("LIVE.TXT"), stored("DANGLING.TXT"), stored("RO.TXT")}));
    std::string noKey(1, '\0');
    expectEnded(result, bannerLine() + promptLine("LIVE.TXT", noKey) + "Unable to open DANGLING.TXT" + consoleLineEnd +
                            promptLine("RO.TXT", noKey));
    EXPECT_EQ(asText(readFileBytes(target)), "outside");
    EXPECT_EQ(filesIn(box.work), (Files{{"LIVE.TXT", "-> " + target}, {"DANGLING.TXT", "-> " + missing},
                                        {"RO.TXT", "read only"}}));
    EXPECT_EQ(directoryNames(box.outer.path()), (std::vector<std::string>{"target.txt", "work"}));
}

// Through --extract the same names are kept; with --force each is replaced
// by a new regular file, and neither the link's target appears nor changes.
TEST(ExistingNames, ExtractKeepsThemOrWithForceReplacesTheNamesOnly) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        Sandbox box;
        std::string target = box.outer.file("target.txt"), missing = box.outer.file("missing.txt");
        plantExistingNames(box, target, missing);
        makeJoined(box.work, writeArchive({stored("LIVE.TXT"), stored("DANGLING.TXT"), stored("RO.TXT")}), programName);

        std::vector<std::string> args = {"--extract", programName};
        if (force) args.push_back("--force");
        RunResult run = runTool(args, box.work);
        EXPECT_EQ(run.exitStatus, force ? 0 : 1) << run.errors;
        Files expected = {{"LIVE.TXT", "-> " + target}, {"DANGLING.TXT", "-> " + missing}, {"RO.TXT", "read only"}};
        if (force) expected = {{"LIVE.TXT", hello}, {"DANGLING.TXT", hello}, {"RO.TXT", hello}};
        EXPECT_EQ(filesIn(box.work), expected);
        for (const char* name : {"LIVE.TXT", "DANGLING.TXT", "RO.TXT"}) {
            bool kept = run.errors.find(std::string("selfext-make: ") + name + ": exists; kept") != std::string::npos;
            EXPECT_EQ(kept, !force) << run.errors;
        }
        EXPECT_EQ(asText(readFileBytes(target)), "outside");
        EXPECT_EQ(directoryNames(box.outer.path()), (std::vector<std::string>{"target.txt", "work"}));
    }
}

// Makes a directory unwritable even for root (the immutable attribute) and
// undoes it when the test ends.
class UnwritableDirectory {
public:
    explicit UnwritableDirectory(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            ok_ = chmod(path.c_str(), 0555) == 0;
            return;
        }
        ok_ = setImmutable(true);
    }
    ~UnwritableDirectory() {
        if (geteuid() == 0) {
            setImmutable(false);
        } else {
            chmod(path_.c_str(), 0755);
        }
    }
    bool ok() const { return ok_; }

private:
    bool setImmutable(bool on) {
        int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
    std::string path_;
    bool ok_ = false;
};

TEST(UnwritableDirectory, EveryMemberIsReportedAndNothingIsCreated) {
    Sandbox box;
    makeJoined(box.work, writeArchive({stored("A.TXT"), stored("B.TXT")}), programName);
    UnwritableDirectory lock(box.work);
    if (!lock.ok()) GTEST_SKIP() << "this file system cannot make a directory unwritable for this user";
    RunOptions options;
    options.workDirectory = box.work;
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    expectEnded(result, bannerLine() + "Unable to open A.TXT" + consoleLineEnd + "Unable to open B.TXT" + consoleLineEnd);
    EXPECT_TRUE(filesIn(box.work).empty());
    expectConfined(box);

    RunResult extract = runTool({"--extract", programName}, box.work);
    EXPECT_EQ(extract.exitStatus, 1);
    for (const char* name : {"A.TXT", "B.TXT"})
        EXPECT_NE(extract.errors.find(std::string("selfext-make: ") + name + ": cannot create the file: "),
                  std::string::npos) << extract.errors;
    EXPECT_TRUE(filesIn(box.work).empty());
    expectConfined(box);
}

// ---- Failures in the middle of a run ----------------------------------------------

TEST(Faults, WriteFailureMidMemberKeepsEarlierMembersAndWhatWasWritten) {
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    Sandbox box;
    const long limit = 30000;  // below the first write-back of 65000 bytes
    RunResult result = run(box, writeArchive({stored("FIRST.TXT"), storedMember("BIG.BIN", big), stored("LAST.TXT")}),
                           limit);
    expectEnded(result, bannerLine() + memberLine("FIRST.TXT") + "Extracting BIG.BIN - " + emptyBar +
                            "Disk full or disk error" + consoleLineEnd);
    Files files = filesIn(box.work);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["FIRST.TXT"], hello);
    EXPECT_EQ(files["BIG.BIN"], asText(Bytes(big.begin(), big.begin() + limit)));
    expectConfined(box);
}

// Through selfext-make a failed write ends that member only: it keeps what
// was written and is named, and the next member follows. The member is
// packed small, so that only its decoded bytes meet the file-size limit.
// --test, which keeps none of the decoded bytes, checks it all the same.
TEST(Faults, WriteFailureMidMemberThroughTheToolEndsThatMemberOnly) {
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>("repeated text, "[i % 15] + i / 20000);
    Bytes packedBig = packMethod10(big);
    ASSERT_LT(packedBig.size(), 10000u);
    Sandbox box;
    makeJoined(box.work,
               writeArchive({stored("FIRST.TXT"), packedMember("BIG.BIN", 10, big, packedBig), stored("LAST.TXT")}),
               programName);
    const size_t limit = 30000;
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = box.work;
    options.fileSizeLimit = static_cast<long>(limit);
    options.arguments = {"--extract", programName};
    RunResult extract = runProgram(options);
    EXPECT_EQ(extract.exitStatus, 1) << extract.errors;
    EXPECT_EQ(extract.errors, "selfext-make: BIG.BIN: cannot write the file: File too large; it is incomplete\n");
    Files files = filesIn(box.work);
    EXPECT_EQ(files["FIRST.TXT"], hello);
    EXPECT_EQ(files["LAST.TXT"], hello);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files["BIG.BIN"].size(), limit);
    EXPECT_TRUE(files["BIG.BIN"] == asText(Bytes(big.begin(), big.begin() + limit)));
    expectConfined(box);

    options.arguments = {"--test", programName};
    RunResult test = runProgram(options);
    EXPECT_EQ(test.exitStatus, 0) << test.errors;
    EXPECT_NE(test.output.find("BIG.BIN       ok"), std::string::npos) << test.output;
    EXPECT_NE(test.output.find("LAST.TXT      ok"), std::string::npos) << test.output;
}

TEST(Faults, OwnFileShorterThanTheHeadersSayKeepsWhatWasExtracted) {
    // The last member's header promises far more data than the file holds,
    // as when the program's own file was cut short after it was made.
    Bytes data(5000, 'd');
    Bytes archive = writeArchive({stored("FIRST.TXT"), storedMember("CUT.BIN", data), stored("GONE.TXT")});
    size_t cutAt = archive.size() - 29 - hello.size() - 2 - 3000;  // keeps 2000 bytes of CUT.BIN
    archive.resize(cutAt);
    Sandbox box;
    RunResult result = run(box, archive);
    expectEnded(result, bannerLine() + memberLine("FIRST.TXT") + memberLine("CUT.BIN", crcMismatch));
    Files files = {{"FIRST.TXT", hello}, {"CUT.BIN", std::string(2000, 'd')}};
    EXPECT_EQ(filesIn(box.work), files);
    expectConfined(box);
    RunResult extract = extractedLike(archive, 1, files);
    EXPECT_NE(extract.errors.find("CUT.BIN: cut short, file damaged"), std::string::npos) << extract.errors;
}

}  // namespace
