// End-to-end tests of selfext-make: files packed with every method, joined,
// then extracted by the real program and compared byte for byte with their
// times; listing and testing good and damaged files; every refusal, with
// nothing written; reproducible output; the plain archive and joining it
// later; another program file as the stub; and the installed tool.
//
// The archives are read back by the tests' own small header parser (in
// tests/support), so that the tool's listing is checked against an
// independent reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive_readback.h"
#include "tests/support/local_time.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tests/support/tool_run.h"
#include "tools/make/embedded_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"

namespace selfext::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const uint8_t markerByte = 0x1A;
const size_t configLength = 17;

std::string buildDirectory() { return fs::path(joinToolPath()).parent_path().string(); }

// --- Files and times ----------------------------------------------------------------

void setModificationTime(const std::string& path, std::time_t moment) {
    struct timespec times[2] = {{moment, 0}, {moment, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::time_t modificationTime(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// 12:34:57 local, an odd second: the member holds 12:34:56.
const std::time_t sampleTime = localMoment(2024, 6, 1, 12, 34, 57);
const std::time_t sampleTimeStored = localMoment(2024, 6, 1, 12, 34, 56);

Bytes textSample() {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i % 97) + ": the quick brown fox jumps over the lazy dog\n";
    return bytesOf(text);
}

// Long runs, runs of the run-length marker 0x90, and short stretches between.
Bytes runsSample() {
    Bytes bytes;
    for (int i = 0; i < 200; ++i) {
        bytes.insert(bytes.end(), 300 + i, static_cast<uint8_t>(i % 3 == 0 ? 0x90 : i));
        bytes.push_back(0x90);
        bytes.push_back(static_cast<uint8_t>(i * 7));
    }
    return bytes;
}

struct SampleFile {
    std::string name;
    Bytes data;
};

std::vector<SampleFile> sampleFiles() {
    return {{"TEXT.TXT", textSample()},   {"NOISE.BIN", randomBytes(20000, 1)}, {"EMPTY.DAT", {}},
            {"RUNS.BIN", runsSample()},    {"ONE.TXT", bytesOf("x")},           {"TWO.TXT", bytesOf("ab")}};
}

// Writes the samples into `directory` with the sample time; gives their paths.
std::vector<std::string> writeSamples(const std::string& directory, const std::vector<SampleFile>& files) {
    fs::create_directories(directory);
    std::vector<std::string> paths;
    for (const SampleFile& file : files) {
        std::string path = directory + "/" + file.name;
        writeFileBytes(path, file.data);
        setModificationTime(path, sampleTime);
        paths.push_back(path);
    }
    return paths;
}

// --- Reading archives back, independently of the tool -----------------------------------

std::map<std::string, ParsedMember> byName(const std::vector<ParsedMember>& members) {
    std::map<std::string, ParsedMember> map;
    for (const ParsedMember& member : members) map[member.name] = member;
    return map;
}

// Runs the self-extracting file `ownName` in `directory` and checks that
// every sample came out whole, with the sample time, and said "finished.".
void expectExtracted(const std::string& directory, const std::string& ownName,
                     const std::vector<SampleFile>& files, std::time_t expectedTime = sampleTimeStored) {
    RunOptions options;
    options.workDirectory = directory;
    options.program = directory + "/" + ownName;
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 1);  // the program ends with 1 after a complete run too
    EXPECT_TRUE(contains(result.output, "Extracting files from " + ownName)) << result.output;
    EXPECT_FALSE(contains(result.output, "CRC mismatch")) << result.output;
    for (const SampleFile& file : files) {
        std::string path = directory + "/" + file.name;
        ASSERT_TRUE(fs::exists(path)) << file.name << "\n" << result.output;
        EXPECT_EQ(readFileBytes(path), file.data) << file.name;
        EXPECT_EQ(modificationTime(path), expectedTime) << file.name;
        EXPECT_TRUE(contains(result.output, "Extracting " + file.name)) << result.output;
    }
    size_t finished = 0;
    for (size_t at = result.output.find("finished."); at != std::string::npos;
         at = result.output.find("finished.", at + 1))
        ++finished;
    EXPECT_EQ(finished, files.size()) << result.output;
}

// --- Every method, joined and extracted by the program ---------------------------------

struct MethodCase {
    std::vector<std::string> flags;
    // The method expected for each sample; absent: whatever packs smallest.
    std::function<int(const SampleFile&)> expectedMethod;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.flags); }

int storedIfEmpty(const SampleFile& file, int method) { return file.data.empty() ? 2 : method; }

class MakeMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MakeMethods, PacksJoinsAndTheProgramExtractsEveryFile) {
    TempDir dir;
    std::vector<SampleFile> files = sampleFiles();
    std::vector<std::string> args = GetParam().flags;
    args.push_back(dir.file("run/SETUP.EXE"));
    for (const std::string& path : writeSamples(dir.file("in"), files)) args.push_back(path);
    fs::create_directories(dir.file("run"));

    RunResult run = runTool(args);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Bytes joined = readFileBytes(dir.file("run/SETUP.EXE"));
    std::map<std::string, ParsedMember> members = byName(parseJoined(joined));
    ASSERT_EQ(members.size(), files.size());
    for (const SampleFile& file : files) {
        const ParsedMember& member = members[file.name];
        if (GetParam().expectedMethod) {
            EXPECT_EQ(member.method, GetParam().expectedMethod(file)) << file.name;
        }
        EXPECT_EQ(member.unpackedSize, file.data.size()) << file.name;
        EXPECT_EQ(member.crc, crc16(file.data)) << file.name;
        EXPECT_EQ(member.date, dosDate(2024, 6, 1)) << file.name;
        EXPECT_EQ(member.time, dosTime(12, 34, 56)) << file.name;
    }
    // Nothing but the output was left in its directory.
    EXPECT_EQ(directoryNames(dir.file("run")), std::vector<std::string>{"SETUP.EXE"});
    EXPECT_NE(fs::status(dir.file("run/SETUP.EXE")).permissions() & fs::perms::owner_exec, fs::perms::none);
    expectExtracted(dir.path() + "/run", "SETUP.EXE", files);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, MakeMethods,
    ::testing::Values(
        // By default method 10, stored where packing does not make the member smaller.
        MethodCase{{}, [](const SampleFile& f) {
                       return f.name == "TEXT.TXT" || f.name == "RUNS.BIN" ? 10 : 2;
                   }},
        MethodCase{{"--method", "1"}, [](const SampleFile&) { return 1; }},
        MethodCase{{"--method", "2"}, [](const SampleFile&) { return 2; }},
        // Methods 8 and 9 stand for an empty file with no codes at all.
        MethodCase{{"--method", "8"}, [](const SampleFile&) { return 8; }},
        MethodCase{{"--method=9"}, [](const SampleFile&) { return 9; }},
        MethodCase{{"--method", "10"}, [](const SampleFile& f) { return storedIfEmpty(f, 10); }},
        MethodCase{{"--method", "best"}, nullptr},
        // The tight encoders, one thread and several.
        MethodCase{{"--tight", "-j", "1"}, [](const SampleFile& f) {
                       return f.name == "TEXT.TXT" || f.name == "RUNS.BIN" ? 10 : 2;
                   }},
        MethodCase{{"-9", "-j3", "--method", "8"}, [](const SampleFile&) { return 8; }},
        MethodCase{{"--method", "9", "--tight"}, [](const SampleFile&) { return 9; }},
        MethodCase{{"--tight", "--jobs=4", "--method", "best"}, nullptr}),
    [](const ::testing::TestParamInfo<MethodCase>& info) {
        std::string name;
        for (const std::string& flag : info.param.flags) {
            for (char c : flag) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            name += '_';
        }
        return "method_" + (name.empty() ? std::string("default") : name);
    });

// `best` keeps, for every file, the smallest packed data that any method gives.
TEST(MakeBest, KeepsTheSmallestOfEveryMethod) {
    TempDir dir;
    std::vector<SampleFile> files = sampleFiles();
    std::vector<std::string> paths = writeSamples(dir.file("in"), files);
    std::map<std::string, size_t> smallest;
    for (const char* method : {"1", "2", "8", "9", "10", "best"}) {
        std::vector<std::string> args = {"--quiet", "--archive-only", "--method", method, dir.file(method)};
        args.insert(args.end(), paths.begin(), paths.end());
        RunResult run = runTool(args);
        ASSERT_EQ(run.exitStatus, 0) << method << ": " << run.errors;
        for (const ParsedMember& member : parseArchive(readFileBytes(dir.file(method)), 0)) {
            if (std::string(method) == "best") {
                EXPECT_EQ(member.compressedSize, smallest[member.name]) << member.name;
            } else if (!smallest.count(member.name) || member.compressedSize < smallest[member.name]) {
                smallest[member.name] = member.compressedSize;
            }
        }
    }
    // The text shrinks a lot under some method: best did pack, not store.
    EXPECT_LT(smallest["TEXT.TXT"], textSample().size() / 4);
}

// The two large files, with the default method, the way a release is made:
// both are packed with method 10, and come back whole.
TEST(MakeLarge, LargeFilesRoundTripAndTest) {
    TempDir dir;
    std::vector<SampleFile> files;
    std::vector<std::string> args = {dir.file("SETUP.EXE")};
    fs::create_directories(dir.file("in"));
    for (const Sample& sample : largeSamples()) {
        files.push_back({sample.name, sample.data});
        writeFileBytes(dir.file("in/" + sample.name), sample.data);
        setModificationTime(dir.file("in/" + sample.name), sampleTime);
        args.push_back(dir.file("in/" + sample.name));
    }
    RunResult run = runTool(args);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    for (const ParsedMember& member : parseJoined(readFileBytes(dir.file("SETUP.EXE"))))
        EXPECT_EQ(member.method, 10) << member.name;
    RunResult test = runTool({"--test", dir.file("SETUP.EXE")});
    EXPECT_EQ(test.exitStatus, 0) << test.output << test.errors;
    expectExtracted(dir.path(), "SETUP.EXE", files);
}

// --- Listing and testing ---------------------------------------------------------------

// Makes SETUP.EXE (or a plain archive) of the samples in `dir` with `method`.
std::string makeSamples(const TempDir& dir, const std::string& method, bool plain = false,
                        const std::string& output = "SETUP.EXE") {
    std::vector<std::string> args = {"--quiet", "--method", method};
    if (plain) args.push_back("--archive-only");
    args.push_back(dir.file(output));
    for (const std::string& path : writeSamples(dir.file("in"), sampleFiles())) args.push_back(path);
    RunResult run = runTool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    return dir.file(output);
}

TEST(MakeList, ListsEveryMemberOfJoinedAndPlainFiles) {
    for (bool plain : {false, true}) {
        TempDir dir;
        std::string path = makeSamples(dir, "best", plain, plain ? "ALL.ARC" : "SETUP.EXE");
        Bytes bytes = readFileBytes(path);
        std::vector<ParsedMember> members = plain ? parseArchive(bytes, 0) : parseJoined(bytes);
        RunResult run = runTool({"--list", path});
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        for (const ParsedMember& member : members) {
            char crc[8];
            std::snprintf(crc, sizeof crc, "%04X", member.crc);
            std::string line = " " + lineFor(run.output, member.name);
            EXPECT_TRUE(contains(line, " " + std::to_string(member.method) + " ")) << line;
            EXPECT_TRUE(contains(line, " " + std::to_string(member.compressedSize) + " ")) << line;
            EXPECT_TRUE(contains(line, " " + std::to_string(member.unpackedSize) + " ")) << line;
            EXPECT_TRUE(contains(line, "2024-06-01 12:34:56")) << line;
            EXPECT_TRUE(contains(line, crc)) << line;
            EXPECT_TRUE(contains(line, "%")) << line;
        }
        EXPECT_TRUE(contains(run.output, std::to_string(members.size()) + " members")) << run.output;
    }
}

TEST(MakeTest, GoodFilesPassAndWriteNothing) {
    for (const char* method : {"1", "2", "8", "9", "10"}) {
        TempDir dir;
        std::string path = makeSamples(dir, method);
        fs::create_directories(dir.file("cwd"));
        RunResult run = runTool({"--test", path}, dir.file("cwd"));
        EXPECT_EQ(run.exitStatus, 0) << method << "\n" << run.output << run.errors;
        for (const SampleFile& file : sampleFiles()) EXPECT_EQ(lineFor(run.output, file.name), "ok") << run.output;
        // Decoded in memory: no file appeared, and no progress bar leaked out.
        EXPECT_TRUE(directoryNames(dir.file("cwd")).empty());
        EXPECT_FALSE(contains(run.output, "\b")) << run.output;
        EXPECT_FALSE(contains(run.output, ".....")) << run.output;
        EXPECT_FALSE(contains(run.output, "finished")) << run.output;
    }
}

// One byte of one member's packed data changed: that member, and only that
// one, is reported damaged, whatever its method.
TEST(MakeTest, ReportsTheDamagedMember) {
    for (const char* method : {"1", "2", "8", "9", "10"}) {
        TempDir dir;
        std::string path = makeSamples(dir, method);
        Bytes bytes = readFileBytes(path);
        std::map<std::string, ParsedMember> members = byName(parseJoined(bytes));
        const ParsedMember& text = members["TEXT.TXT"];
        bytes[text.dataOffset + text.compressedSize / 2] ^= 0x5A;
        writeFileBytes(path, bytes);
        RunResult run = runTool({"--test", path});
        EXPECT_NE(run.exitStatus, 0) << method << "\n" << run.output;
        EXPECT_EQ(lineFor(run.output, "TEXT.TXT"), "CRC mismatch, file damaged") << method << "\n" << run.output;
        EXPECT_EQ(lineFor(run.output, "NOISE.BIN"), "ok") << method << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "1 damaged")) << run.output;
    }
}

// A damaged member is named on stderr as well as in the table; --quiet
// leaves only that, so that a script sees nothing from a good file.
TEST(MakeTest, QuietLeavesOnlyTheDamagedMembersOnStderr) {
    TempDir dir;
    std::string good = makeSamples(dir, "10");
    Bytes bytes = readFileBytes(good);
    const ParsedMember text = byName(parseJoined(bytes))["TEXT.TXT"];
    bytes[text.dataOffset + text.compressedSize / 2] ^= 0x5A;
    writeFileBytes(dir.file("BAD.EXE"), bytes);
    struct Case {
        bool damaged;
        bool quiet;
    };
    for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.damaged ? "damaged" : "good") + (c.quiet ? ", quiet" : ""));
        std::vector<std::string> args = {"--test", c.damaged ? dir.file("BAD.EXE") : good};
        if (c.quiet) args.push_back("-q");
        RunResult run = runTool(args);
        EXPECT_EQ(run.exitStatus, c.damaged ? 1 : 0);
        EXPECT_EQ(run.output.empty(), c.quiet) << run.output;
        EXPECT_EQ(run.errors, c.damaged ? "selfext-make: TEXT.TXT: CRC mismatch, file damaged\n" : "");
    }
}

// Damage to the file's structure: reported by both --list and --test with a
// non-zero status, the members in front of it still shown.
TEST(MakeTest, DamagedStructureIsReported) {
    struct Damage {
        const char* what;
        std::function<void(Bytes&, const std::vector<ParsedMember>&)> apply;
        const char* message;
    };
    const Damage damages[] = {
        {"cut inside the last member's data",
         [](Bytes& b, const std::vector<ParsedMember>& m) { b.resize(m.back().dataOffset + 1); }, "cut short"},
        {"cut inside a header",
         [](Bytes& b, const std::vector<ParsedMember>& m) { b.resize(m.back().dataOffset - 5); }, "damaged header"},
        {"a stray byte instead of the end marker",
         [](Bytes& b, const std::vector<ParsedMember>&) { b[b.size() - 2] = 'Z'; }, "damaged header"},
    };
    for (const Damage& damage : damages) {
        TempDir dir;
        std::string path = makeSamples(dir, "2");
        Bytes bytes = readFileBytes(path);
        damage.apply(bytes, parseJoined(bytes));
        writeFileBytes(path, bytes);
        for (const char* mode : {"--list", "--test"}) {
            RunResult run = runTool({mode, path});
            EXPECT_NE(run.exitStatus, 0) << damage.what << " " << mode;
            EXPECT_TRUE(contains(run.errors, damage.message)) << damage.what << " " << mode << ": " << run.errors;
            EXPECT_TRUE(contains(run.output, "TEXT.TXT")) << damage.what << " " << mode << ": " << run.output;
        }
    }
}

// An archive written member by member with the packing library: the old
// stored header of method 1 (25 bytes) and a method without a decoder.
TEST(MakeTest, ReadsOldStoredHeadersAndMethodsWithoutDecoder) {
    TempDir dir;
    ArchiveMember old = storedMember("OLD.TXT", bytesOf("stored the old way"), dosDate(1990, 2, 3), dosTime(4, 5, 6));
    old.method = 1;
    ArchiveMember odd = storedMember("ODD.BIN", bytesOf("some packing"));
    odd.method = 5;
    ArchiveMember plain = storedMember("NEW.TXT", bytesOf("stored"));
    writeFileBytes(dir.file("MIXED.ARC"), writeArchive({old, odd, plain}));
    makeJoined(dir.path(), writeArchive({old, odd, plain}), "MIXED.EXE");
    for (const char* name : {"MIXED.ARC", "MIXED.EXE"}) {
        RunResult list = runTool({"--list", dir.file(name)});
        EXPECT_EQ(list.exitStatus, 0) << list.errors;
        EXPECT_TRUE(contains(lineFor(list.output, "OLD.TXT"), "1990-02-03 04:05:06")) << list.output;
        EXPECT_TRUE(contains(lineFor(list.output, "OLD.TXT"), " 18 ")) << list.output;
        EXPECT_EQ(lineFor(list.output, "ODD.BIN").substr(0, 1), "5") << list.output;
        RunResult test = runTool({"--test", dir.file(name)});
        EXPECT_NE(test.exitStatus, 0);
        EXPECT_EQ(lineFor(test.output, "OLD.TXT"), "ok") << test.output;
        EXPECT_EQ(lineFor(test.output, "ODD.BIN"), "cannot be decoded: no decoder for method 5") << test.output;
        EXPECT_EQ(lineFor(test.output, "NEW.TXT"), "ok") << test.output;
    }
}

TEST(MakeList, RefusesWhatIsNoArchive) {
    TempDir dir;
    writeFileBytes(dir.file("TEXT.TXT"), textSample());
    writeFileBytes(dir.file("EMPTY"), {});
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {dir.file("TEXT.TXT"), "neither an archive nor a self-extracting file"},
        {programPath(), "unjoined program"},
        {dir.file("EMPTY"), "empty"},
        {dir.file("MISSING"), "MISSING"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"--list", "--test"}) {
            RunResult run = runTool({mode, c.path});
            EXPECT_NE(run.exitStatus, 0) << c.path;
            EXPECT_TRUE(contains(run.errors, c.message)) << c.path << ": " << run.errors;
        }
    }
}

// --- Refusals: nothing is written ---------------------------------------------------------

TEST(MakeRefusals, EachNamesTheFileAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // relative to the test's directory
        const char* named;              // must appear in the message
    };
    const Case cases[] = {
        {"member name longer than 12 bytes", {"OUT/SETUP.EXE", "in/A.TXT", "in/THIRTEEN.TEXT"}, "THIRTEEN.TEXT"},
        {"two files with one member name", {"OUT/SETUP.EXE", "in/A.TXT", "other/A.TXT"}, "other/A.TXT"},
        {"a directory", {"OUT/SETUP.EXE", "in/A.TXT", "other"}, "other"},
        {"a file larger than 0x7FFFFFFF bytes", {"OUT/SETUP.EXE", "in/A.TXT", "in/HUGE.BIN"}, "HUGE.BIN"},
        {"a missing file", {"OUT/SETUP.EXE", "in/A.TXT", "in/NONE.TXT"}, "NONE.TXT"},
        {"an output name longer than 12 bytes", {"OUT/SELFEXTRACTOR.EXE", "in/A.TXT"}, "SELFEXTRACTOR.EXE"},
        {"a stub without the configuration block", {"--stub", "in/A.TXT", "OUT/SETUP.EXE", "in/B.TXT"}, "A.TXT"},
        {"an unknown method", {"--method", "5", "OUT/SETUP.EXE", "in/A.TXT"}, "'5'"},
        {"a join of a damaged archive", {"--join", "in/BAD.ARC", "OUT/SETUP.EXE"}, "BAD.ARC"},
        {"a join of a self-extracting file", {"--join", "in/JOINED.EXE", "OUT/SETUP.EXE"}, "JOINED.EXE"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir.file("in"));
        fs::create_directories(dir.file("other"));
        fs::create_directories(dir.file("OUT"));
        writeFileBytes(dir.file("in/A.TXT"), textSample());
        writeFileBytes(dir.file("in/B.TXT"), bytesOf("b"));
        writeFileBytes(dir.file("in/THIRTEEN.TEXT"), bytesOf("13"));
        writeFileBytes(dir.file("other/A.TXT"), bytesOf("another A"));
        writeFileBytes(dir.file("in/BAD.ARC"), {markerByte, 2, 'X', 0});
        makeJoined(dir.file("in"), writeArchive({storedMember("B.TXT", bytesOf("b"))}), "JOINED.EXE");
        // A sparse file: its size is refused before a byte of it is read.
        { std::FILE* huge = std::fopen(dir.file("in/HUGE.BIN").c_str(), "w"); std::fclose(huge); }
        fs::resize_file(dir.file("in/HUGE.BIN"), 0x80000000ull);
        // An earlier output stands at the name, and must stay as it was,
        // even with --force.
        const Bytes earlier = bytesOf("earlier output");
        writeFileBytes(dir.file("OUT/SETUP.EXE"), earlier);
        const std::vector<std::string> before = directoryNames(dir.file("OUT"));

        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--force");
        RunResult run = runTool(args, dir.path());
        EXPECT_NE(run.exitStatus, 0) << c.what;
        EXPECT_TRUE(contains(run.errors, c.named)) << c.what << ": " << run.errors;
        EXPECT_EQ(run.output, "") << c.what;
        EXPECT_EQ(directoryNames(dir.file("OUT")), before) << c.what;
        EXPECT_EQ(readFileBytes(dir.file("OUT/SETUP.EXE")), earlier) << c.what;
    }
}

// A failure while writing (the output's name is taken by a directory) leaves
// no temporary file behind.
TEST(MakeRefusals, FailedWriteLeavesNothingBehind) {
    TempDir dir;
    writeFileBytes(dir.file("A.TXT"), textSample());
    fs::create_directories(dir.file("out/SETUP.EXE"));
    for (bool plain : {false, true}) {
        std::vector<std::string> args = {dir.file("out/SETUP.EXE"), dir.file("A.TXT")};
        if (plain) args.insert(args.begin(), "--archive-only");
        RunResult run = runTool(args);
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_TRUE(contains(run.errors, "SETUP.EXE")) << run.errors;
        EXPECT_EQ(directoryNames(dir.file("out")), std::vector<std::string>{"SETUP.EXE"});
        EXPECT_TRUE(fs::is_directory(dir.file("out/SETUP.EXE")));
    }
}

TEST(MakeUsage, BadCommandLinesAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ONLY.EXE"},
        {"--frobnicate", "A.EXE", "B"},
        {"--method"},
        {"--list", "A", "--test", "B"},
        {"--join", "A.ARC", "X.EXE", "EXTRA"},
        {"--list", "A.ARC", "EXTRA"},
        {"-j", "0", "A.EXE", "B"},
        {"-j"},
        {"-jx", "A.EXE", "B"},
        {"--jobs=2000", "A.EXE", "B"},
        {"-j", "2z", "A.EXE", "B"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        RunResult run = runTool(args, dir.path());
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(contains(run.errors, "usage:")) << run.errors;
        EXPECT_TRUE(directoryNames(dir.path()).empty());
    }
    RunResult help = runTool({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(contains(help.output, "--archive-only")) << help.output;
    RunResult version = runTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(contains(version.output, "selfext-make ")) << version.output;
}

// --- Times ---------------------------------------------------------------------------------

TEST(MakeTimes, TimesOutsideTheDosRangeAreClampedWithAWarning) {
    struct Case {
        std::time_t moment;
        std::time_t stored;
    };
    const Case cases[] = {
        {localMoment(1975, 3, 4, 5, 6, 7), localMoment(1980, 1, 1, 0, 0, 0)},
        {localMoment(1979, 12, 31, 23, 59, 59), localMoment(1980, 1, 1, 0, 0, 0)},
        {localMoment(2150, 1, 1, 0, 0, 0), localMoment(2107, 12, 31, 23, 59, 58)},
        {localMoment(1980, 1, 1, 0, 0, 1), localMoment(1980, 1, 1, 0, 0, 0)},         // inside: no warning
        {localMoment(2107, 12, 31, 23, 59, 59), localMoment(2107, 12, 31, 23, 59, 58)},  // inside
    };
    for (const Case& c : cases) {
        for (bool quiet : {false, true}) {
            TempDir dir;
            std::vector<SampleFile> files = {{"OLD.TXT", bytesOf("old times")}};
            writeFileBytes(dir.file("OLD.TXT"), files[0].data);
            setModificationTime(dir.file("OLD.TXT"), c.moment);
            std::vector<std::string> args = {dir.file("SETUP.EXE"), dir.file("OLD.TXT")};
            if (quiet) args.insert(args.begin(), "--quiet");
            RunResult run = runTool(args);
            ASSERT_EQ(run.exitStatus, 0) << run.errors;
            bool outside = c.moment < localMoment(1980, 1, 1, 0, 0, 0) || c.moment > localMoment(2107, 12, 31, 23, 59, 59);
            EXPECT_EQ(contains(run.errors, "warning") && contains(run.errors, "OLD.TXT"), outside && !quiet)
                << run.errors;
            fs::remove(dir.file("OLD.TXT"));
            expectExtracted(dir.path(), "SETUP.EXE", files, c.stored);
        }
    }
}

// --- Output ----------------------------------------------------------------------------------

TEST(MakeOutput, SameFilesAndTimesGiveTheSameBytes) {
    for (const char* method : {"10", "best"}) {
        TempDir first, second;
        Bytes a = readFileBytes(makeSamples(first, method));
        Bytes b = readFileBytes(makeSamples(second, method));
        EXPECT_EQ(a, b) << method;
        // A different time gives a different file: the time is in it.
        setModificationTime(second.file("in/TEXT.TXT"), sampleTime + 3600);
        std::vector<std::string> args = {"--quiet", "--force", "--method", method, second.file("SETUP.EXE")};
        for (const SampleFile& file : sampleFiles()) args.push_back(second.file("in/" + file.name));
        ASSERT_EQ(runTool(args).exitStatus, 0);
        EXPECT_NE(readFileBytes(second.file("SETUP.EXE")), a) << method;
    }
}

// Members packed side by side come out the same as one at a time: many
// files, so that several threads have members at once, under every kind of
// request, and the output lists the members in the files' order.
TEST(MakeOutput, EveryThreadCountGivesTheSameBytes) {
    TempDir dir;
    std::vector<SampleFile> files = sampleFiles();
    for (int i = 0; i < 12; ++i)
        files.push_back({"NOISE" + std::to_string(i) + ".BIN", randomBytes(20000 + 3000 * i, 40 + i)});
    files.push_back({"BIG.TXT", Bytes()});
    while (files.back().data.size() < (3u << 20)) {  // past the input that one thread gets
        Bytes text = textSample();
        files.back().data.insert(files.back().data.end(), text.begin(), text.end());
        files.back().data.push_back(static_cast<uint8_t>(files.back().data.size()));
    }
    std::vector<std::string> paths = writeSamples(dir.file("in"), files);
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{}, {"--method", "best"}, {"--tight", "--method", "best"}}) {
        Bytes first;
        for (const char* jobs : {"1", "2", "8"}) {
            std::vector<std::string> args = request;
            args.insert(args.end(), {"--quiet", "--force", "--archive-only", "-j", jobs, dir.file(jobs)});
            args.insert(args.end(), paths.begin(), paths.end());
            RunResult run = runTool(args);
            ASSERT_EQ(run.exitStatus, 0) << run.errors;
            Bytes archive = readFileBytes(dir.file(jobs));
            if (first.empty()) first = archive;
            EXPECT_EQ(archive, first) << ::testing::PrintToString(request) << " with -j " << jobs;
        }
        std::vector<ParsedMember> members = parseArchive(first, 0);
        ASSERT_EQ(members.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(members[i].name, files[i].name);
    }
}

// With members packed side by side, the messages still come in the files'
// order, and the first file that fails ends the run: the messages of the
// files before it are printed, nothing of the files after it. (Unreadable
// files need a run without the power to read any file.)
TEST(MakeOutput, MessagesFollowTheFilesOrderWithManyThreads) {
    TempDir dir;
    std::vector<SampleFile> files;
    for (int i = 0; i < 8; ++i) files.push_back({"F" + std::to_string(i) + ".BIN", randomBytes(300000, i)});
    std::vector<std::string> paths = writeSamples(dir.file("in"), files);
    for (int i : {1, 4, 6}) setModificationTime(paths[i], localMoment(1975, 1, 1, 0, 0, 0));
    std::vector<std::string> args = {"--archive-only", "-j", "8", dir.file("OUT.ARC")};
    args.insert(args.end(), paths.begin(), paths.end());
    RunResult run = runTool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    size_t first = run.errors.find("warning: " + paths[1]);
    size_t second = run.errors.find("warning: " + paths[4]);
    size_t third = run.errors.find("warning: " + paths[6]);
    EXPECT_TRUE(first < second && second < third && third != std::string::npos) << run.errors;

    for (int i : {3, 5}) chmod(paths[i].c_str(), 0);
    if (access(paths[3].c_str(), R_OK) == 0) return;
    run = runTool(args);
    EXPECT_EQ(run.exitStatus, 1);
    size_t warning = run.errors.find("warning: " + paths[1]);
    size_t failure = run.errors.find(paths[3]);
    EXPECT_TRUE(warning < failure && failure != std::string::npos) << run.errors;
    EXPECT_FALSE(contains(run.errors, paths[4])) << run.errors;
    EXPECT_FALSE(contains(run.errors, paths[5])) << run.errors;
    EXPECT_FALSE(fs::exists(dir.file("OUT.ARC")));
}

TEST(MakeOutput, ArchiveOnlyThenJoinGivesTheSameFile) {
    TempDir dir;
    std::string direct = makeSamples(dir, "10", false, "SETUP.EXE");
    std::string plain = makeSamples(dir, "10", true, "ALL.ARC");
    Bytes archive = readFileBytes(plain);
    ASSERT_GE(archive.size(), 2u);
    EXPECT_EQ(archive.front(), markerByte);
    EXPECT_EQ(archive[archive.size() - 2], markerByte);
    EXPECT_EQ(archive.back(), 0);
    EXPECT_EQ(fs::status(plain).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);
    fs::create_directories(dir.file("run"));
    RunResult run = runTool({"--join", plain, dir.file("run/SETUP.EXE")});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(readFileBytes(dir.file("run/SETUP.EXE")), readFileBytes(direct));
    expectExtracted(dir.file("run"), "SETUP.EXE", sampleFiles());
}

// Another program file as the stub: here the built program with bytes
// behind it, which changes where the archive starts.
TEST(MakeOutput, StubNamesAnotherProgram) {
    TempDir dir;
    Bytes stub = readFileBytes(programPath());
    const size_t padding = 100;
    stub.insert(stub.end(), padding, 0xCC);
    writeFileBytes(dir.file("stub"), stub);
    std::vector<SampleFile> files = sampleFiles();
    std::vector<std::string> args = {"--stub", dir.file("stub"), dir.file("run/GO.EXE")};
    for (const std::string& path : writeSamples(dir.file("in"), files)) args.push_back(path);
    fs::create_directories(dir.file("run"));
    RunResult run = runTool(args);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;

    Bytes joined = readFileBytes(dir.file("run/GO.EXE"));
    ASSERT_GT(joined.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.end() - padding, stub.end(), joined.begin() + (stub.size() - padding)));
    EXPECT_EQ(parseArchive(joined, stub.size()).size(), files.size());
    RunResult list = runTool({"--list", dir.file("run/GO.EXE")});
    EXPECT_EQ(list.exitStatus, 0) << list.errors;
    EXPECT_TRUE(contains(list.output, "TEXT.TXT")) << list.output;
    expectExtracted(dir.file("run"), "GO.EXE", files);
}

// Another program file whose bytes, ahead of its configuration block, look
// like a filled-in block by chance: four bytes that happen to give the joined
// file's length, or the place of its end marker, followed by a name. Such a
// place names an archive that reads cleanly but holds nothing; the listing
// must still come from the real block.
struct LookAlikeCase {
    const char* label;
    size_t fromTheEnd;  // where the look-alike points: this many bytes before the joined file's end
};

void PrintTo(const LookAlikeCase& c, std::ostream* out) { *out << c.label; }

class StubWithABlockLookAlike : public ::testing::TestWithParam<LookAlikeCase> {};

TEST_P(StubWithABlockLookAlike, ListsTheRealArchive) {
    TempDir dir;
    const size_t lookAlikeAt = 8;
    Bytes stub(64, 0x55);
    const Bytes name = bytesOf(std::string("STUB.EXE") + std::string(configLength - 4 - 8, '\0'));
    std::copy(name.begin(), name.end(), stub.begin() + lookAlikeAt + 4);
    Bytes placeholder = unjoinedStubConfig();
    stub.insert(stub.end(), placeholder.begin(), placeholder.end());
    stub.insert(stub.end(), 16, 0x55);
    std::vector<SampleFile> files = sampleFiles();
    std::vector<std::string> args = {"--stub", dir.file("stub"), dir.file("GO.EXE")};
    for (const std::string& path : writeSamples(dir.file("in"), files)) args.push_back(path);
    // The joined file's length does not depend on the stub's bytes: a first
    // join gives it, and the look-alike is set from it for the second.
    writeFileBytes(dir.file("stub"), stub);
    RunResult first = runTool(args);
    ASSERT_EQ(first.exitStatus, 0) << first.errors;
    const size_t joinedLength = readFileBytes(dir.file("GO.EXE")).size();
    const uint32_t pointed = static_cast<uint32_t>(joinedLength - GetParam().fromTheEnd);
    for (int i = 0; i < 4; ++i) stub[lookAlikeAt + i] = static_cast<uint8_t>(pointed >> (8 * i));
    writeFileBytes(dir.file("stub"), stub);
    fs::remove(dir.file("GO.EXE"));
    RunResult second = runTool(args);
    ASSERT_EQ(second.exitStatus, 0) << second.errors;
    Bytes joined = readFileBytes(dir.file("GO.EXE"));
    ASSERT_EQ(joined.size(), joinedLength);
    ASSERT_TRUE(std::equal(stub.begin(), stub.begin() + lookAlikeAt + 4, joined.begin()));
    if (GetParam().fromTheEnd != 0) {
        ASSERT_EQ(joined[pointed], markerByte);
    }

    RunResult list = runTool({"--list", dir.file("GO.EXE")});
    EXPECT_EQ(list.exitStatus, 0) << list.errors;
    for (const SampleFile& file : files) EXPECT_TRUE(contains(list.output, file.name)) << list.output;
    EXPECT_TRUE(contains(list.output, std::to_string(files.size()) + " members")) << list.output;
}

INSTANTIATE_TEST_SUITE_P(LookAlikes, StubWithABlockLookAlike,
                         ::testing::Values(LookAlikeCase{"PointingAtTheFilesEnd", 0},
                                           LookAlikeCase{"PointingAtTheEndMarker", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// The built-in program is the built one: the joined file starts with its
// bytes, the configuration block alone filled in.
TEST(MakeOutput, CarriesTheBuiltProgram) {
    TempDir dir;
    Bytes joined = readFileBytes(makeSamples(dir, "2"));
    Bytes program = readFileBytes(programPath());
    ASSERT_GT(joined.size(), program.size());
    size_t differing = 0;
    for (size_t i = 0; i < program.size(); ++i) differing += joined[i] != program[i];
    EXPECT_GT(differing, 0u);
    EXPECT_LE(differing, configLength);
    EXPECT_EQ(joined[program.size()], markerByte);
}

TEST(MakeOutput, ProgressOnATerminalOnlyAndQuietPrintsNothing) {
    TempDir dir;
    std::vector<std::string> paths = writeSamples(dir.file("in"), sampleFiles());
    struct Case {
        bool terminal;
        bool quiet;
    };
    for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        std::vector<std::string> args = {"--force", dir.file("SETUP.EXE")};
        args.insert(args.end(), paths.begin(), paths.end());
        if (c.quiet) args.insert(args.begin(), "--quiet");
        RunResult run = runTool(args, "", c.terminal);
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(contains(run.errors, "packing") && contains(run.errors, "TEXT.TXT"), c.terminal && !c.quiet)
            << run.errors;
        // The last progress line is cleared before the packing list comes.
        if (c.terminal && !c.quiet) {
            EXPECT_EQ(run.errors.rfind("\r\033[K"), run.errors.size() - 4) << run.errors;
        }
        if (c.quiet) {
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_TRUE(contains(run.output, "TEXT.TXT")) << run.output;
        }
    }
}

// --check decodes the packed archive before anything is written: on a
// terminal it says so, and the file it writes is the one written without it.
TEST(MakeOutput, CheckDecodesFirstAndWritesTheSameFile) {
    TempDir dir;
    std::string unchecked = makeSamples(dir, "best");
    std::vector<std::string> args = {"--check", "--method", "best", dir.file("CHECKED.EXE")};
    for (const SampleFile& file : sampleFiles()) args.push_back(dir.file("in/" + file.name));
    RunResult run = runTool(args, "", true);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(contains(run.errors, "checking the archive")) << run.errors;
    Bytes checked = readFileBytes(dir.file("CHECKED.EXE")), plain = readFileBytes(unchecked);
    // Only the own name in the configuration block differs.
    ASSERT_EQ(checked.size(), plain.size());
    size_t differing = 0;
    for (size_t i = 0; i < checked.size(); ++i) differing += checked[i] != plain[i];
    EXPECT_LE(differing, configLength);
    RunResult quiet = runTool({"--method", "10", dir.file("QUIET.EXE"), dir.file("in/TEXT.TXT")}, "", true);
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.errors;
    EXPECT_FALSE(contains(quiet.errors, "checking")) << quiet.errors;
}

// --- Installed -------------------------------------------------------------------------------

TEST(MakeInstall, TheInstalledToolMakesAWorkingFile) {
    TempDir prefix, dir;
    std::string command = "cmake --install '" + buildDirectory() + "' --prefix '" + prefix.path() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Alone in a directory of its own: it needs no program file beside it.
    fs::create_directories(dir.file("bin"));
    fs::copy_file(prefix.file("bin/selfext-make"), dir.file("bin/selfext-make"));
    fs::permissions(dir.file("bin/selfext-make"), fs::perms::owner_all);
    std::vector<SampleFile> files = sampleFiles();
    writeSamples(dir.file("run"), files);
    std::vector<std::string> args = {"INSTALL.EXE"};
    for (const SampleFile& file : files) args.push_back(file.name);
    RunResult run = runTool(args, dir.file("run"), false, dir.file("bin/selfext-make"));
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    for (const SampleFile& file : files) fs::remove(dir.file("run/" + file.name));
    expectExtracted(dir.file("run"), "INSTALL.EXE", files);
}

// The programs are no commands: bin/ holds the two tools alone, and every
// program built into selfext-make is installed as its own file, byte for
// byte, in lib/selfext/TARGET/, where the installed selfext-join finds this
// system's when no STUB is given.
TEST(MakeInstall, ProgramsGoToLibSelfextWhereSelfextJoinFindsThem) {
    TempDir prefix, dir;
    std::string command = "cmake --install '" + buildDirectory() + "' --prefix '" + prefix.path() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(directoryNames(prefix.file("bin")), (std::vector<std::string>{"selfext-join", "selfext-make"}));
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        SCOPED_TRACE(program.target);
        std::string directory = prefix.file(std::string("lib/selfext/") + program.target);
        if (program.bytes == nullptr) {
            EXPECT_FALSE(fs::exists(directory));
            continue;
        }
        std::vector<std::string> names = directoryNames(directory);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(readFileBytes(directory + "/" + names[0]), Bytes(program.bytes, program.bytes + program.size));
    }
    std::vector<SampleFile> files = sampleFiles();
    writeSamples(dir.file("in"), files);
    std::vector<std::string> args = {"--quiet", "--archive-only", dir.file("A.ARC")};
    for (const SampleFile& file : files) args.push_back(dir.file("in/" + file.name));
    RunResult archived = runTool(args);
    ASSERT_EQ(archived.exitStatus, 0) << archived.errors;
    fs::create_directory(dir.file("run"));
    RunResult joined = runTool({dir.file("A.ARC"), dir.file("run/JOINED.EXE")}, "", false,
                               prefix.file("bin/selfext-join"));
    ASSERT_EQ(joined.exitStatus, 0) << joined.errors;
    expectExtracted(dir.file("run"), "JOINED.EXE", files);
}

// The three man pages and the licence, where a user looks for them; each
// page renders with `man -l`, without a warning, under its own name.
TEST(MakeInstall, InstallsManPagesThatRenderAndTheLicence) {
    TempDir prefix;
    std::string command = "cmake --install '" + buildDirectory() + "' --prefix '" + prefix.path() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Bytes licenceBytes = readFileBytes(prefix.file("share/doc/selfext/LICENSE"));
    std::string licence(licenceBytes.begin(), licenceBytes.end());
    EXPECT_TRUE(contains(licence, "MIT License")) << licence;
    EXPECT_TRUE(contains(licence, "Copyright (c) 2026 the selfext developers")) << licence;
    for (const std::string page : {"selfext", "selfext-make", "selfext-join"}) {
        std::string file = prefix.file("share/man/man1/" + page + ".1");
        ASSERT_TRUE(fs::exists(file)) << file;
        std::string render = "MANWIDTH=80 man --warnings -l '" + file + "' >'" + prefix.file("page.txt") + "' 2>'" +
                             prefix.file("page.err") + "'";
        ASSERT_EQ(std::system(render.c_str()), 0) << render;
        Bytes text = readFileBytes(prefix.file("page.txt"));
        std::string rendered(text.begin(), text.end());
        EXPECT_TRUE(readFileBytes(prefix.file("page.err")).empty()) << page;
        EXPECT_TRUE(contains(rendered, "NAME\n       " + page + " ")) << rendered;
        EXPECT_TRUE(contains(rendered, "EXIT STATUS")) << page;
    }
}

}  // namespace
}  // namespace selfext::test
