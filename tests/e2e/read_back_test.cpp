// Reading files back with --list, --test and --extract: what the tool shows
// is the archive a run of the program extracts, or a refusal; no input makes
// it hang, take memory by the file's size or abort; and a limit of the
// system (memory, file size) ends one member or the run with its reason.
//
// Every file here is put together from the project's own archive writer and
// the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "format/archive_format.h"
#include "tests/support/console_text.h"
#include "tests/support/pipe_input.h"
#include "tests/support/program_target.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_run.h"
#include "tools/make/archive_reader.h"
#include "tools/make/embedded_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ArchiveMember text(const std::string& name) { return storedMember(name, bytesOf(name + " holds this line\n")); }

void putLittle32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A filled-in configuration block naming `offset` and `ownName`.
Bytes filledBlock(uint32_t offset, const std::string& ownName) {
    Bytes block(configBlockLength, 0);
    putLittle32(block, 0, offset);
    std::copy(ownName.begin(), ownName.end(), block.begin() + archiveOffsetFieldLength);
    return block;
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A program file that selfext-make has not built in: bytes, the unjoined
// block, bytes.
Bytes foreignProgram() {
    Bytes program(64, 0x55);
    append(program, unjoinedStubConfig());
    program.insert(program.end(), 16, 0x55);
    return program;
}

// `program` with its block naming one pad byte behind it, where archive A
// (EVIL.TXT and the end marker) starts; behind A a second filled block
// names archive B (GOOD.TXT), which runs to the file's end. A run reads A.
struct Decoy {
    Bytes file;
    size_t evilAt = 0, goodAt = 0;
};

Decoy decoyOf(const Bytes& program, const std::string& ownName, bool evilDamaged = false) {
    std::string error;
    long block = findStubConfig(program, error);
    EXPECT_GE(block, 0) << error;
    Decoy decoy;
    decoy.file = program;
    decoy.evilAt = program.size() + 1;
    Bytes config = filledBlock(static_cast<uint32_t>(decoy.evilAt), ownName);
    std::copy(config.begin(), config.end(), decoy.file.begin() + block);
    decoy.file.push_back(0);
    append(decoy.file, writeArchive({text("EVIL.TXT")}, !evilDamaged));
    if (evilDamaged) decoy.file.push_back(0);  // where the next header should start: a run stops there
    decoy.goodAt = decoy.file.size() + configBlockLength;
    append(decoy.file, filledBlock(static_cast<uint32_t>(decoy.goodAt), ownName));
    append(decoy.file, writeArchive({text("GOOD.TXT")}, false));
    return decoy;
}

RunResult runIn(const std::string& directory, const std::vector<std::string>& args, long fileSizeLimit = -1,
                const std::string& input = "") {
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = directory;
    options.arguments = args;
    options.fileSizeLimit = fileSizeLimit;
    options.standardInput = input;
    return runProgram(options);
}

// ---- A decoy archive behind the program's own ----------------------------------------

// A built-in program reads the archive at the offset its block names, so
// the tool reads that one, wherever another block points: for every target
// built into selfext-make, whose program is run where this machine can.
TEST(DecoyArchive, BuiltInProgramIsReadWhereItReads) {
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        if (program.bytes == nullptr) continue;
        SCOPED_TRACE(program.target);
        TempDir dir;
        fs::create_directory(dir.file("run"));
        Decoy decoy = decoyOf(Bytes(program.bytes, program.bytes + program.size), "SETUP.EXE");
        writeFileBytes(dir.file("run/SETUP.EXE"), decoy.file);
        chmod(dir.file("run/SETUP.EXE").c_str(), 0755);

        RunResult list = runTool({"--list", dir.file("run/SETUP.EXE")});
        EXPECT_EQ(list.exitStatus, 0) << list.errors;
        EXPECT_TRUE(contains(list.output, "EVIL.TXT") && !contains(list.output, "GOOD.TXT")) << list.output;
        RunResult test = runTool({"--test", dir.file("run/SETUP.EXE")});
        EXPECT_TRUE(contains(test.output, "EVIL.TXT      ok") && !contains(test.output, "GOOD.TXT")) << test.output;
        fs::create_directory(dir.file("out"));
        RunResult extract = runTool({"--quiet", "--extract", dir.file("run/SETUP.EXE"), "--directory", dir.file("out")});
        EXPECT_EQ(extract.exitStatus, 0) << extract.errors;
        EXPECT_EQ(directoryNames(dir.file("out")), std::vector<std::string>{"EVIL.TXT"});

        RunOptions options;
        std::string why;
        if (!targetLauncher(program.target, options.launcher, why)) {
            std::cout << "[   NOTE   ] " << program.target << " not run: " << why << "\n";
            continue;
        }
        options.workDirectory = dir.file("run");
        RunResult run = runProgram(options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(directoryNames(dir.file("run")), (std::vector<std::string>{"EVIL.TXT", "SETUP.EXE"})) << run.output;
    }
}

// A program that is not built in is searched for its block: two blocks
// that each name an archive with members are refused until --offset names
// one; an offset that no block names is refused too. So is a file whose
// first archive is damaged behind EVIL.TXT, which a run extracts before it
// stops, while the other reads cleanly.
struct OffsetCase {
    const char* label;
    int offset;  // 0: no --offset; 1: EVIL.TXT's archive; 2: GOOD.TXT's; 3: one no block names
    bool evilDamaged;
    int status;
    std::string shown;  // in the listing, or in the message
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.label; }

class ForeignProgramDecoy : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ForeignProgramDecoy, IsRefusedUnlessTheOffsetIsNamed) {
    TempDir dir;
    Decoy decoy = decoyOf(foreignProgram(), "GO.EXE", GetParam().evilDamaged);
    writeFileBytes(dir.file("GO.EXE"), decoy.file);
    const size_t offsets[] = {0, decoy.evilAt, decoy.goodAt, 7};
    std::vector<std::string> args = {"--list", dir.file("GO.EXE")};
    if (GetParam().offset != 0) args.insert(args.end(), {"--offset", std::to_string(offsets[GetParam().offset])});
    std::string shown = GetParam().shown;
    if (GetParam().offset == 0)
        shown += std::to_string(decoy.evilAt) + " and " + std::to_string(decoy.goodAt);
    RunResult list = runTool(args);
    EXPECT_EQ(list.exitStatus, GetParam().status) << list.errors;
    EXPECT_TRUE(contains(list.output + list.errors, shown)) << list.output << list.errors;
    if (GetParam().status != 0 && GetParam().offset != 1) {
        EXPECT_EQ(list.output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ForeignProgramDecoy,
    ::testing::Values(OffsetCase{"NoneGiven", 0, false, 1, "two configuration blocks name archives, at offsets "},
                      OffsetCase{"TheProgramsArchive", 1, false, 0, "EVIL.TXT"},
                      OffsetCase{"TheOtherArchive", 2, false, 0, "GOOD.TXT"},
                      OffsetCase{"NamedByNoBlock", 3, false, 1, "no configuration block names offset 7"},
                      OffsetCase{"DamagedNoneGiven", 0, true, 1, "two configuration blocks name archives, at offsets "},
                      OffsetCase{"DamagedTheProgramsArchive", 1, true, 1, "EVIL.TXT"}),
    [](const auto& info) { return std::string(info.param.label); });

// A second block in the program's part may name an archive that starts
// inside the first one's members (a stored plain archive): the program
// extracts that one if its block is the second, so the file is refused
// too. A block inside the archive's members is its data, never a candidate.
TEST(ForeignProgramDecoy, NamingAnArchiveInsideAMemberIsRefused) {
    Bytes program = foreignProgram();
    const Bytes inner = writeArchive({text("GOOD.TXT")});
    const size_t innerAt = program.size() + configBlockLength + headerLength;
    append(program, filledBlock(static_cast<uint32_t>(innerAt), "GO.EXE"));
    const size_t outerAt = program.size();
    Bytes joined;
    std::string error;
    ASSERT_TRUE(joinBytes(program, writeArchive({storedMember("INNER.ARC", inner), text("EVIL.TXT")}), "GO.EXE",
                          joined, error)) << error;
    ArchiveLocation location;
    EXPECT_FALSE(locateArchive(inMemory(joined), {}, noOffset, location, error));
    EXPECT_EQ(error, "two configuration blocks name archives, at offsets " + std::to_string(outerAt) + " and " +
                         std::to_string(innerAt) +
                         ", and what a run extracts depends on which is the program's; name its archive with --offset");
}

// A plain archive and a file made from a built-in program say where their
// archive starts: --offset may name that place, and nothing else.
struct OwnOffsetCase {
    const char* label;
    bool plain;
    long offsetFromArchive;  // --offset is the archive's start plus this
    int status;
    std::string shown;
};

void PrintTo(const OwnOffsetCase& c, std::ostream* out) { *out << c.label; }

class OffsetOfAFileThatSaysIt : public ::testing::TestWithParam<OwnOffsetCase> {};

TEST_P(OffsetOfAFileThatSaysIt, MayNameOnlyThatPlace) {
    TempDir dir;
    const OwnOffsetCase& c = GetParam();
    Bytes archive = writeArchive({text("ONE.TXT")});
    Bytes program = readFileBytes(programPath()), file;
    std::string error;
    ASSERT_TRUE(c.plain || joinBytes(program, archive, "SETUP.EXE", file, error)) << error;
    writeFileBytes(dir.file("FILE"), c.plain ? archive : file);
    size_t start = c.plain ? 0 : program.size();
    std::string offset = std::to_string(static_cast<long>(start) + c.offsetFromArchive);
    RunResult list = runTool({"--list", dir.file("FILE"), "--offset", offset});
    EXPECT_EQ(list.exitStatus, c.status) << list.errors;
    EXPECT_TRUE(contains(list.output + list.errors, c.shown)) << list.output << list.errors;
    if (c.status != 0) {
        EXPECT_TRUE(contains(list.errors, "not at " + offset + "\n")) << list.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OffsetOfAFileThatSaysIt,
    ::testing::Values(OwnOffsetCase{"PlainAtItsStart", true, 0, 0, "ONE.TXT"},
                      OwnOffsetCase{"PlainElsewhere", true, 5, 1, "a plain archive, which starts at offset 0"},
                      OwnOffsetCase{"BuiltInWhereItReads", false, 0, 0, "ONE.TXT"},
                      OwnOffsetCase{"BuiltInElsewhere", false, 1, 1, "made from a built-in program, which reads the archive at offset "}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- An unjoined program stored as a member -------------------------------------------

// The unjoined block inside a member (a stored copy of the built program)
// is no sign of an unjoined file: the file made from the built-in program
// and one made from another program are both read.
class StoredProgramMember : public ::testing::TestWithParam<bool> {};

TEST_P(StoredProgramMember, LeavesTheFileReadable) {
    TempDir dir;
    bool builtIn = GetParam();
    Bytes program = builtIn ? readFileBytes(programPath()) : foreignProgram();
    Bytes archive = writeArchive({storedMember("SELFEXT", readFileBytes(programPath())), text("AFTER.TXT")});
    Bytes joined;
    std::string error;
    ASSERT_TRUE(joinBytes(program, archive, "SETUP.EXE", joined, error)) << error;
    writeFileBytes(dir.file("SETUP.EXE"), joined);
    RunResult test = runTool({"--test", dir.file("SETUP.EXE")});
    EXPECT_EQ(test.exitStatus, 0) << test.errors;
    EXPECT_TRUE(contains(test.output, "SELFEXT       ok") && contains(test.output, "AFTER.TXT     ok")) << test.output;
    ArchiveLocation location;
    EXPECT_TRUE(locateArchive(inMemory(joined), {}, noOffset, location, error)) << error;
    EXPECT_EQ(location.archiveOffset, program.size());
}

INSTANTIATE_TEST_SUITE_P(Programs, StoredProgramMember, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "BuiltIn" : "Foreign"); });

// ---- Files larger than the program reads -----------------------------------------------

const uint64_t pastReach = uint64_t(1) << 31;  // one byte more than the program reads

// A file made by selfext-make, grown to 2 GiB with a hole: the program,
// which cannot tell its own length then, extracts nothing, and the tool
// says so for each way of reading it.
struct ReachCase {
    const char* label;
    std::vector<std::string> args;  // the file is added
    std::string shown;              // in standard output
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.label; }

class FileBeyondReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(FileBeyondReach, IsReportedAsExtractingNothing) {
    TempDir dir;
    Bytes joined;
    std::string error;
    ASSERT_TRUE(joinBytes(readFileBytes(programPath()), writeArchive({text("ONE.TXT"), text("TWO.TXT")}),
                          "SETUP.EXE", joined, error));
    writeFileBytes(dir.file("SETUP.EXE"), joined);
    ASSERT_EQ(truncate(dir.file("SETUP.EXE").c_str(), static_cast<off_t>(pastReach)), 0);
    std::vector<std::string> args = GetParam().args;
    args.push_back("SETUP.EXE");
    RunResult result = runIn(dir.path(), args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.errors, "SETUP.EXE: 2147483648 bytes, more than the program reads (2147483647): "
                                        "a run extracts none of its members")) << result.errors;
    EXPECT_TRUE(contains(result.output, GetParam().shown)) << result.output;
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"SETUP.EXE"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FileBeyondReach,
    ::testing::Values(ReachCase{"List", {"--list"}, "2 members"},
                      ReachCase{"Test", {"--test"}, "TWO.TXT       not reached: the file is larger than the program reads"},
                      ReachCase{"Extract", {"--extract"}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The program itself reads nothing of such a file: the banner alone.
TEST(FileBeyondReach, TheProgramExtractsNothing) {
    TempDir dir;
    makeJoined(dir.path(), writeArchive({text("ONE.TXT")}));
    ASSERT_EQ(truncate(dir.file("SETUP.EXE").c_str(), static_cast<off_t>(pastReach)), 0);
    RunOptions options;
    options.workDirectory = dir.path();
    RunResult run = runProgram(options);
    EXPECT_EQ(run.output, bannerLine());
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"SETUP.EXE"});
}

// selfext-join refuses to write such a file, as selfext-make --join does,
// and measures a regular ARCHIVE before reading it.
TEST(FileBeyondReach, IsNeverWrittenBySelfextJoin) {
    TempDir dir;
    writeFileBytes(dir.file("big.arc"), writeArchive({text("ONE.TXT")}, false));
    ASSERT_EQ(truncate(dir.file("big.arc").c_str(), static_cast<off_t>(pastReach - 1000)), 0);
    RunOptions options;
    options.program = joinToolPath();
    options.workDirectory = dir.path();
    options.arguments = {programPath(), "big.arc", "OUT.EXE"};
    RunResult join = runProgram(options);
    EXPECT_EQ(join.exitStatus, 1);
    EXPECT_TRUE(contains(join.errors, "OUT.EXE: would be ")) << join.errors;
    EXPECT_TRUE(contains(join.errors, "more than the program can read (2147483647); nothing written")) << join.errors;
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"big.arc"});
}

// ---- The scan in time linear in the file's size ------------------------------------------

// The first half repeats a four-byte word that passes as a block (its high
// byte is the name's NUL) naming the second half: a chain of empty members,
// the end marker and a stray byte behind it, which a run never reads. Every
// copy of the word names the same archive, which is read once; read anew
// for each copy, as it once was, the chain took time quadratic in the
// file's size.
Bytes repeatedBlockFile(size_t chainMembers, size_t& chainAt) {
    ArchiveMember empty = storedMember("E", {});
    Bytes chain = writeArchive(std::vector<ArchiveMember>(chainMembers, empty));
    chain.push_back(0);
    chainAt = chain.size() & ~size_t(3);
    Bytes file(chainAt);
    for (size_t at = 0; at < chainAt; at += 4) putLittle32(file, at, static_cast<uint32_t>(chainAt));
    append(file, chain);
    return file;
}

TEST(BlockScan, ReadsEachNamedArchiveOnce) {
    const size_t members = 20000;
    size_t chainAt = 0;
    Bytes file = repeatedBlockFile(members, chainAt);
    ArchiveLocation location;
    std::string error;
    ASSERT_TRUE(locateArchive(inMemory(file), {}, noOffset, location, error)) << error;
    EXPECT_EQ(location.archiveOffset, chainAt);
    EXPECT_LE(location.headersRead, members + 1);
}

// Words that each name another header of one chain of empty members that
// ends in damage (a stray byte where a header should start): every place is
// a block of its own and each walk reads the rest of the chain, quadratic in
// the file's size had the scan no budget. It is refused within it.
TEST(BlockScan, RefusesPlacesThatWouldTakeMoreThanItsBudget) {
    const size_t members = 20000;
    Bytes chain = writeArchive(std::vector<ArchiveMember>(members, storedMember("E", {})), false);
    chain.push_back(0);
    const size_t chainAt = 4 * members;
    Bytes file(chainAt);
    for (size_t i = 0; i < members; ++i) putLittle32(file, 4 * i, static_cast<uint32_t>(chainAt + i * headerLength));
    append(file, chain);
    ArchiveLocation location;
    std::string error;
    EXPECT_FALSE(locateArchive(inMemory(file), {}, noOffset, location, error));
    EXPECT_TRUE(contains(error, "name too many archives to read; name the archive's offset with --offset")) << error;
    EXPECT_LE(location.headersRead, scanBudget(file.size()));
}

// Packed data can hold any number of places that pass as blocks, here
// 5,000 that each name a header (damaged) of their own further on. Lying in
// the archive that the program's block names, they are its data: none is
// walked, and the file is read, not refused for its many places.
TEST(BlockScan, PassesOverPlacesInsideTheArchive) {
    const size_t records = 5000, recordLength = 32, headerAt = 24;
    Bytes data(records * recordLength, 0);
    for (size_t i = 0; i < records; ++i) {
        uint8_t* record = data.data() + i * recordLength;
        record[archiveOffsetFieldLength] = 'X';  // a name, ended by the NUL behind it
        record[headerAt] = headerMarker;
        std::fill(record + headerAt + 1, record + recordLength, 0xFF);  // no method the program has
    }
    Bytes program = foreignProgram(), joined;
    std::string error;
    const size_t dataAt = program.size() + headerLength;  // behind the first member's header
    for (size_t i = 0; i < records; ++i)
        putLittle32(data, i * recordLength, static_cast<uint32_t>(dataAt + (i + 1) * recordLength + headerAt));
    ASSERT_TRUE(joinBytes(program, writeArchive({storedMember("DATA", data), text("AFTER.TXT")}), "GO.EXE", joined,
                          error)) << error;
    ArchiveLocation location;
    EXPECT_TRUE(locateArchive(inMemory(joined), {}, noOffset, location, error)) << error;
    EXPECT_EQ(location.archiveOffset, program.size());
    EXPECT_LE(location.headersRead, 16u);
}

// The same through the tool, at a size whose quadratic scan took far longer
// than the run's limit.
TEST(BlockScan, ListsALargeCraftedFileInTime) {
    TempDir dir;
    const size_t members = 40000;  // 2.3 MB
    size_t chainAt = 0;
    writeFileBytes(dir.file("CRAFTED"), repeatedBlockFile(members, chainAt));
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = dir.path();
    options.arguments = {"--list", "CRAFTED"};
    options.timeoutSeconds = 60;
    RunResult list = runProgram(options);
    EXPECT_FALSE(list.timedOut);
    EXPECT_EQ(list.exitStatus, 0) << list.errors;
    EXPECT_TRUE(contains(list.output, std::to_string(members) + " members")) << list.output.substr(0, 200);
}

// ---- Out of memory ---------------------------------------------------------------

const long smallAddressSpace = 150L << 20;

// Under ulimit -v the run ends with a message naming what it could not do,
// status 1, and nothing left behind: reading a large stream back, packing a
// large file, and joining a large archive (100 MB of zeros in a hole, which
// selfext-join holds twice).
struct MemoryCase {
    const char* label;
    bool joinTool;  // selfext-join, not selfext-make
    std::vector<std::string> args;
    bool streamIn;  // standard input is zeros, a hole of 1 GiB
    std::string errors;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.label; }

class OutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemory, EndsWithAMessageAndLeavesNothing) {
#ifdef SELFEXT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory at start, which no address-space limit leaves";
#endif
    if (!buildLauncher().empty()) GTEST_SKIP() << "qemu-user reserves the guest's address space at start";
    TempDir dir;
    fs::create_directory(dir.file("out"));
    const MemoryCase& c = GetParam();
    for (const auto& [name, size] : {std::pair<const char*, long>{"zeros", 1L << 30}, {"hole", 100L << 20}}) {
        writeFileBytes(dir.file(name), {});
        ASSERT_EQ(truncate(dir.file(name).c_str(), size), 0);
    }
    if (c.args.back() == "../noise") {
        Bytes noise(64 << 20);
        uint32_t state = 1;
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        writeFileBytes(dir.file("noise"), noise);
    }
    RunOptions options;
    options.program = c.joinTool ? joinToolPath() : makeToolPath();
    options.workDirectory = dir.file("out");
    options.arguments = c.args;
    if (c.joinTool) options.arguments.insert(options.arguments.begin(), programPath());
    options.addressSpaceLimit = smallAddressSpace;
    options.standardInput = c.streamIn ? dir.file("zeros") : "";
    RunResult result = runProgram(options);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, c.errors + "\n");
    EXPECT_EQ(directoryNames(dir.file("out")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutOfMemory,
    ::testing::Values(
        MemoryCase{"List", false, {"--list", "-"}, true, "selfext-make: not enough memory to list standard input"},
        MemoryCase{"Test", false, {"--test", "-"}, true, "selfext-make: not enough memory to test standard input"},
        MemoryCase{"Extract", false, {"-x", "-"}, true, "selfext-make: not enough memory to extract standard input"},
        MemoryCase{"Pack", false, {"OUT.EXE", "../noise"}, false,
                   "selfext-make: ../noise: not enough memory to pack it; nothing written"},
        MemoryCase{"Join", true, {"../hole", "OUT.EXE"}, false, "selfext-join: not enough memory to write OUT.EXE"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A file changed while it is read ------------------------------------------------

// A file cut short once the tool has mapped it loses the pages past its new
// end; reading them would end the tool with SIGBUS. It is reported instead,
// status 1, with nothing listed, checked or extracted. Cut once C.BIN has
// been decoded, the extraction stops there and removes C.BIN, whose packed
// data may be missing; A.BIN and B.BIN, read before, stay.
struct CutCase {
    const char* label;
    std::string mode;
    std::string atName;  // the member whose decoding the cut follows; empty for as soon as it is mapped
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.label; }

class CutWhileMapped : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutWhileMapped, IsReportedAsChanged) {
    TempDir dir;
    std::vector<ArchiveMember> members;
    for (char name : std::string("ABCDEFGH")) members.push_back(storedMember(std::string(1, name) + ".BIN", Bytes(20000, 7)));
    writeFileBytes(dir.file("in.arc"), writeArchive(members));
    fs::create_directory(dir.file("out"));
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = dir.file("out");
    options.arguments = {GetParam().mode, dir.file("in.arc")};
    options.environment = preloading(toolHooksPath());
    options.environment.push_back({"SELFEXT_CUT_PATH", dir.file("in.arc")});
    options.environment.push_back({"SELFEXT_CUT_BYTES", "100"});
    const CutCase& c = GetParam();
    if (!c.atName.empty()) options.environment.push_back({"SELFEXT_CUT_AT_NAME", c.atName});
    RunResult result = runProgram(options);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    std::string changed = "selfext-make: " + dir.file("in.arc") +
                          ": changed while it was read (cut short); read it again once it stays as it is\n";
    if (c.atName.empty()) {
        EXPECT_EQ(result.errors, changed);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(directoryNames(dir.file("out")), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(result.errors,
              "selfext-make: C.BIN: its archive was cut short while it was decoded; the part written is removed\n" +
                  changed);
    EXPECT_TRUE(contains(result.output, "2 of 8 members extracted\n")) << result.output;
    EXPECT_EQ(directoryNames(dir.file("out")), (std::vector<std::string>{"A.BIN", "B.BIN"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, CutWhileMapped,
                         ::testing::Values(CutCase{"List", "--list", ""}, CutCase{"Test", "--test", ""},
                                           CutCase{"Extract", "--extract", ""},
                                           CutCase{"ExtractMidway", "--extract", "C.BIN"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Memory that runs out in the middle of a member, once its file has been
// written into, ends the run as it ends anywhere else, and the member's file
// goes: what it holds is neither the member nor what the program writes.
// The member before it stays, whole.
TEST(OutOfMemoryMidMember, RemovesThatMembersFile) {
#ifdef SELFEXT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator holds malloc's place, which the hook would take";
#endif
    TempDir dir;
    Bytes archive = writeArchive({text("FIRST.TXT"), text("BROKEN.TXT"), text("LAST.TXT")});
    size_t second = headerLength + text("FIRST.TXT").packed.size();
    archive[second + crcOffset] ^= 0xFF;  // so that its verdict has words to say
    writeFileBytes(dir.file("in.arc"), archive);
    fs::create_directory(dir.file("out"));
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = dir.file("out");
    options.arguments = {"-x", dir.file("in.arc")};
    options.environment = preloading(memoryStarveHookPath());
    options.environment.push_back({"SELFEXT_STARVE_NAME", "BROKEN.TXT"});
    RunResult result = runProgram(options);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, "selfext-make: BROKEN.TXT: not enough memory to finish it; the part written is removed\n"
                             "selfext-make: not enough memory to extract " + dir.file("in.arc") + "\n");
    EXPECT_EQ(directoryNames(dir.file("out")), std::vector<std::string>{"FIRST.TXT"});
}

// ---- A file-size limit ------------------------------------------------------------

const long sizeLimit = 30000;

// Under ulimit -f a stored member larger than the limit ends with the
// system's reason and the next member follows, whether FILE is named or is
// standard input on the file: both are mapped, and the decoders read the
// packed data from the file. --test keeps no decoded bytes, so the limit
// does not bind it. A pipe is first held in a temporary file, to which the
// limit applies: past it, the run says so, naming the limit, and reads
// nothing, rather than take what it held for a short archive.
enum class Feed { named, standardInput, pipe };

struct LimitCase {
    const char* label;
    bool extract;
    Feed feed;
    int status;
    std::string errors;   // all of standard error
    std::string summary;  // the last line of standard output; empty for no output
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.label; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, EndsThatMemberOnlyWithTheSystemsReason) {
    TempDir dir;
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    const Bytes archive = writeArchive({text("FIRST.TXT"), storedMember("BIG.BIN", big), text("LAST.TXT")});
    writeFileBytes(dir.file("in.arc"), archive);
    fs::create_directory(dir.file("out"));
    const LimitCase& c = GetParam();
    std::string file = c.feed == Feed::named ? dir.file("in.arc") : "-";
    RunOptions options;
    options.program = makeToolPath();
    options.workDirectory = dir.file("out");
    options.arguments = {c.extract ? "-x" : "-t", file};
    options.fileSizeLimit = sizeLimit;
    if (c.feed == Feed::standardInput) options.standardInput = dir.file("in.arc");
    int ends[2] = {-1, -1};
    std::thread writer;
    if (c.feed == Feed::pipe) {
        ASSERT_EQ(pipe(ends), 0);
        options.standardInputDescriptor = ends[0];
        writer = writeIntoPipe("", ends[1], archive);
    }
    RunResult result = runProgram(options);
    if (c.feed == Feed::pipe) {
        close(ends[0]);
        writer.join();
    }
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.errors, c.errors);
    if (c.summary.empty()) {
        EXPECT_EQ(result.output, "");
    } else {
        EXPECT_TRUE(contains(result.output, c.summary + "\n")) << result.output;
    }
    if (!c.extract) return;
    std::vector<std::string> written = {"BIG.BIN", "FIRST.TXT", "LAST.TXT"};
    EXPECT_EQ(directoryNames(dir.file("out")), c.feed == Feed::pipe ? std::vector<std::string>{} : written);
    if (c.feed != Feed::pipe) {
        EXPECT_EQ(readFileBytes(dir.file("out/LAST.TXT")), bytesOf("LAST.TXT holds this line\n"));
    }
}

const char bigTooLarge[] = "selfext-make: BIG.BIN: cannot write the file: File too large; it is incomplete\n";
const char spoolTooLarge[] = "selfext-make: cannot hold standard input in a temporary file: it is larger than "
                             "the file-size limit (ulimit -f) of 30000 bytes\n";

INSTANTIATE_TEST_SUITE_P(
    Sources, FileSizeLimit,
    ::testing::Values(
        LimitCase{"ExtractFromFile", true, Feed::named, 1, bigTooLarge, "2 of 3 members extracted"},
        LimitCase{"ExtractFromStandardInput", true, Feed::standardInput, 1, bigTooLarge, "2 of 3 members extracted"},
        LimitCase{"ExtractFromPipe", true, Feed::pipe, 1, spoolTooLarge, ""},
        LimitCase{"TestFile", false, Feed::named, 0, "", "3 members tested, 0 damaged"},
        LimitCase{"TestStandardInput", false, Feed::standardInput, 0, "", "3 members tested, 0 damaged"},
        LimitCase{"TestPipe", false, Feed::pipe, 1, spoolTooLarge, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
