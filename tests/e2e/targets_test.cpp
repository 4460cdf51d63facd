// The programs built for the other systems (scripts/build-targets), as
// selfext-make --target joins them: each one extracts every method exactly
// as this build's program does, byte for byte on the console and in the
// files and their times, including a date past 2038; the tool reads back
// the files made for any target; and --target refuses what it cannot do.
//
// A target whose program was not built into selfext-make, or that cannot be
// run here, is named in the test's output and left out; this build's own
// target always runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/local_time.h"
#include "tests/support/program_target.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tests/support/tool_run.h"
#include "tools/make/archive_reader.h"
#include "tools/make/embedded_program.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name;
    Bytes bytes;
    std::time_t moment;  // an even second, which a member's time keeps
};

// Text that every method packs, bytes that hardly pack, an empty file; the
// text is dated 2100, past the end of a 32-bit time_t.
const std::vector<Input>& inputs() {
    static const std::vector<Input> files = {
        {"TEXT.TXT", textLike(70000, 7), localMoment(2100, 6, 1, 12, 0, 0)},
        {"DATA.BIN", binaryLike(30000, 8), localMoment(1999, 12, 31, 23, 59, 58)},
        {"EMPTY.TXT", {}, localMoment(2024, 2, 29, 8, 30, 0)},
    };
    return files;
}

std::time_t modificationTime(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// The input files in directory/in, with their times.
std::vector<std::string> writeInputs(const std::string& directory) {
    std::vector<std::string> paths;
    fs::create_directory(directory + "/in");
    for (const Input& input : inputs()) {
        std::string path = directory + "/in/" + input.name;
        writeFileBytes(path, input.bytes);
        struct timespec times[2] = {{input.moment, 0}, {input.moment, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        paths.push_back(path);
    }
    return paths;
}

// The targets whose programs are built into selfext-make.
std::vector<std::string> builtTargets() {
    std::vector<std::string> targets;
    for (size_t i = 0; i < embeddedProgramCount; ++i)
        if (embeddedPrograms[i].bytes != nullptr) targets.push_back(embeddedPrograms[i].target);
    return targets;
}

// directory/run/SETUP.EXE, made by selfext-make for `target` from the
// inputs; `extra` goes in front of the files.
std::string makeFor(const std::string& directory, const std::string& target, const std::vector<std::string>& extra) {
    std::vector<std::string> paths = writeInputs(directory);
    fs::create_directory(directory + "/run");
    std::string output = directory + "/run/SETUP.EXE";
    std::vector<std::string> args = {"--quiet", "--target", target};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(output);
    args.insert(args.end(), paths.begin(), paths.end());
    RunResult made = runTool(args);
    EXPECT_EQ(made.exitStatus, 0) << target << ": " << made.errors;
    return output;
}

struct MethodCase {
    const char* label;
    const char* method;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.label; }

class EveryTarget : public ::testing::TestWithParam<MethodCase> {};

// What the run of the program made for `target` printed; the files it
// extracted are checked against the inputs.
std::string extractedOutput(const std::string& target, const std::vector<std::string>& launcher,
                            const std::string& method) {
    SCOPED_TRACE(target);
    TempDir dir;
    makeFor(dir.path(), target, {"--method", method});
    RunOptions options;
    options.workDirectory = dir.file("run");
    options.launcher = launcher;
    RunResult result = runProgram(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    for (const Input& input : inputs()) {
        std::string path = dir.file("run/" + input.name);
        EXPECT_EQ(readFileBytes(path), input.bytes) << input.name;
        EXPECT_EQ(modificationTime(path), input.moment) << input.name;
    }
    return result.output;
}

TEST_P(EveryTarget, ExtractsLikeThisBuildsProgram) {
    const std::string method = GetParam().method;
    std::string expected = extractedOutput(ownTarget(), {}, method);
    // The reference itself: the banner and a finished line for every file.
    EXPECT_EQ(expected.rfind(bannerLine(), 0), 0u) << expected;
    for (const Input& input : inputs())
        EXPECT_NE(expected.find("Extracting " + input.name + " - "), std::string::npos) << expected;
    for (const std::string& target : builtTargets()) {
        if (target == ownTarget()) continue;
        std::vector<std::string> launcher;
        std::string why;
        if (!targetLauncher(target, launcher, why)) {
            std::cout << "[   NOTE   ] " << target << " not run: " << why << "\n";
            continue;
        }
        EXPECT_EQ(extractedOutput(target, launcher, method), expected) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryTarget,
                         ::testing::Values(MethodCase{"Stored1", "1"}, MethodCase{"Stored2", "2"},
                                           MethodCase{"Lzw8", "8"}, MethodCase{"Lzw9", "9"},
                                           MethodCase{"Adaptive10", "10"}, MethodCase{"Best", "best"}),
                         [](const auto& info) { return std::string(info.param.label); });

// --list, --test and --extract find the archive in a file made for any
// built-in target, whose configuration block stands at its own place.
TEST(EveryTarget, FilesMadeForItAreListedTestedAndExtracted) {
    for (const std::string& target : builtTargets()) {
        SCOPED_TRACE(target);
        TempDir dir;
        std::string made = makeFor(dir.path(), target, {});
        RunResult listed = runTool({"--list", made});
        EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
        for (const Input& input : inputs()) EXPECT_NE(listed.output.find(input.name), std::string::npos)
            << listed.output;
        RunResult tested = runTool({"--test", made});
        EXPECT_EQ(tested.exitStatus, 0) << tested.errors;
        EXPECT_NE(tested.output.find("3 members tested, 0 damaged"), std::string::npos) << tested.output;
        fs::create_directory(dir.file("out"));
        RunResult extracted = runTool({"--quiet", "--extract", made, "--directory", dir.file("out")});
        EXPECT_EQ(extracted.exitStatus, 0) << extracted.errors;
        for (const Input& input : inputs()) EXPECT_EQ(readFileBytes(dir.file("out/" + input.name)), input.bytes);
    }
}

// Without the program it was made from, the archive is found by its
// filled-in configuration block, wherever the target's program holds it.
TEST(EveryTarget, ArchiveIsFoundWithoutKnowingTheProgram) {
    for (const std::string& target : builtTargets()) {
        SCOPED_TRACE(target);
        TempDir dir;
        std::vector<uint8_t> file = readFileBytes(makeFor(dir.path(), target, {}));
        const EmbeddedProgram* program = embeddedProgramFor(target);
        ArchiveLocation location;
        std::string error;
        ASSERT_TRUE(locateArchive(inMemory(file), {}, noOffset, location, error)) << error;
        EXPECT_EQ(location.archiveOffset, program->size);
    }
}

struct RefusalCase {
    const char* label;
    std::vector<std::string> args;  // OUTPUT is added where the case makes a file
    int status;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class TargetRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TargetRefusal, SaysWhyAndWritesNothing) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    writeFileBytes(dir.file("A.TXT"), bytesOf("a\n"));
    writeFileBytes(dir.file("A.ARC"), {});
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "OUTPUT") arg = dir.file("OUT.EXE");
        if (arg == "FILE") arg = dir.file("A.TXT");
    }
    RunResult run = runTool(args, dir.path());
    EXPECT_EQ(run.exitStatus, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(dir.file("OUT.EXE")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetRefusal,
    ::testing::Values(
        RefusalCase{"UnknownName", {"--target", "linux-sparc", "OUTPUT", "FILE"}, 2,
                    "unknown target 'linux-sparc': use linux-x86_64, linux-i386, linux-aarch64, windows-x86_64, "
                    "windows-i686 or dos (windows stands for windows-i686)"},
        RefusalCase{"BesideStub", {"--target", "linux-x86_64", "--stub", "FILE", "OUTPUT", "FILE"}, 2,
                    "--target and --stub both choose the program"},
        RefusalCase{"WithArchiveOnly", {"--archive-only", "--target", "linux-x86_64", "OUTPUT", "FILE"}, 2,
                    "--target chooses the program joined"},
        RefusalCase{"WithList", {"--target", "linux-x86_64", "--list", "FILE"}, 2,
                    "--list, --test and --extract read files made for any target"},
        RefusalCase{"NoValue", {"OUTPUT", "FILE", "--target"}, 2, "--target needs a value"}),
    [](const auto& info) { return std::string(info.param.label); });

// A target that selfext-make knows but was built without names the command
// that builds it, and nothing is written; every target built in makes a file.
TEST(TargetRefusal, TargetNotBuiltNamesTheCommandThatBuildsIt) {
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        SCOPED_TRACE(program.target);
        TempDir dir;
        writeFileBytes(dir.file("A.TXT"), bytesOf("a\n"));
        RunResult run = runTool({"--quiet", "--target", program.target, dir.file("OUT.EXE"), dir.file("A.TXT")});
        if (program.bytes == nullptr) {
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.errors, std::string("selfext-make: the program for ") + program.target +
                                   " is not built into this selfext-make; scripts/build-targets builds it and "
                                   "rebuilds selfext-make with it\n");
            EXPECT_FALSE(fs::exists(dir.file("OUT.EXE")));
        } else {
            EXPECT_EQ(run.exitStatus, 0) << run.errors;
            std::vector<uint8_t> made = readFileBytes(dir.file("OUT.EXE"));
            ASSERT_GT(made.size(), program.size);
            // The program's bytes up to its configuration block, unchanged.
            std::string error;
            long block = findStubConfig(std::vector<uint8_t>(program.bytes, program.bytes + program.size), error);
            ASSERT_GE(block, 0) << error;
            EXPECT_TRUE(std::equal(program.bytes, program.bytes + block, made.begin()));
        }
    }
}

// --targets gives every target's line: its program's size as built in, or
// that it is not built in; then the aliases. --help names the same programs.
TEST(TargetList, TargetsGivesEverySizeAndHelpNamesThePrograms) {
    RunResult listed = runTool({"--targets"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    std::string expected;
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        char line[128];
        if (program.bytes == nullptr)
            std::snprintf(line, sizeof line, "%-15s not built in (scripts/build-targets builds it)\n", program.target);
        else
            std::snprintf(line, sizeof line, "%-15s %6zu bytes%s\n", program.target, program.size,
                          program.target == ownTarget() ? "  the default" : "");
        expected += line;
    }
    expected += "windows         stands for windows-i686\n";
    EXPECT_EQ(listed.output, expected);

    RunResult help = runTool({"--help"});
    EXPECT_EQ(help.exitStatus, 0) << help.errors;
    // The line under the heading: "a, b or c; windows stands for windows-i686".
    const std::string heading = "Built-in programs for --target NAME (--targets lists them with their sizes):\n";
    size_t summary = help.output.find(heading);
    ASSERT_NE(summary, std::string::npos) << help.output;
    std::string names = help.output.substr(summary + heading.size());
    names = names.substr(0, names.find(';'));
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const EmbeddedProgram& program = embeddedPrograms[i];
        EXPECT_EQ(names.find(program.target) != std::string::npos, program.bytes != nullptr)
            << program.target << " in " << names;
    }
}

// --target windows joins the 32-bit program, byte for byte the file that
// --target windows-i686 makes (or is refused as that target is).
TEST(TargetList, WindowsStandsForTheThirtyTwoBitProgram) {
    TempDir dir;
    writeFileBytes(dir.file("A.TXT"), bytesOf("a\n"));
    RunResult alias = runTool({"--quiet", "--target", "windows", dir.file("ALIAS.EXE"), dir.file("A.TXT")});
    RunResult named = runTool({"--quiet", "--target", "windows-i686", dir.file("NAMED.EXE"), dir.file("A.TXT")});
    EXPECT_EQ(alias.exitStatus, named.exitStatus) << alias.errors;
    EXPECT_EQ(alias.errors, named.errors);
    if (embeddedProgramFor("windows-i686")->bytes == nullptr) {
        EXPECT_NE(alias.errors.find("the program for windows-i686 is not built"), std::string::npos) << alias.errors;
        return;
    }
    // Each file holds its own name in the configuration block; the two names
    // have the same length, so the files differ in those bytes only.
    std::vector<uint8_t> viaAlias = readFileBytes(dir.file("ALIAS.EXE")), viaName = readFileBytes(dir.file("NAMED.EXE"));
    ASSERT_EQ(viaAlias.size(), viaName.size());
    size_t differing = 0;
    for (size_t i = 0; i < viaAlias.size(); ++i) differing += viaAlias[i] != viaName[i];
    EXPECT_LE(differing, 5u);
    EXPECT_GT(differing, 0u);
}

}  // namespace
