// Each Linux program in an empty root: a directory that holds the joined
// file and, where the case needs one, a zone file, and nothing else: no C
// library, no loader, no /dev, /proc or /etc. The program runs there as a
// static program must, and gives the console bytes, files, times and exit
// status of a run in an ordinary directory.
//
// A program this machine runs itself is started by chroot into the
// directory, in a user namespace of its own where this user is root (so
// that no privilege is needed); where neither unshare nor chroot is
// allowed, the test says so and skips. A program for another processor
// runs under qemu-user, whose -L points at an empty directory, so that no
// library of its system is at hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/program_target.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tools/make/embedded_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"

using namespace selfext;
using namespace selfext::test;

namespace {

const char* const berlinZoneFile = "/usr/share/zoneinfo/Europe/Berlin";

struct Member {
    std::string name;
    std::string contents;
    uint16_t date, time;
};

// Summer and winter, and a date past 2038.
const std::vector<Member>& members() {
    static const std::vector<Member> list = {
        {"SUMMER.TXT", "in July", dosDate(2021, 7, 1), dosTime(12, 0, 0)},
        {"WINTER.TXT", "in January", dosDate(2021, 1, 15), dosTime(8, 30, 10)},
        {"LATER.TXT", "past 2038", dosDate(2100, 6, 1), dosTime(23, 59, 58)},
    };
    return list;
}

// The moment of a member's words as the C library reads them in `zone`.
time_t momentIn(const char* zone, uint16_t date, uint16_t time) {
    setenv("TZ", zone, 1);
    tzset();
    struct tm fields = {};
    fields.tm_year = 1980 + (date >> 9) - 1900;
    fields.tm_mon = (date >> 5 & 15) - 1;
    fields.tm_mday = date & 31;
    fields.tm_hour = time >> 11;
    fields.tm_min = time >> 5 & 63;
    fields.tm_sec = (time & 31) * 2;
    fields.tm_isdst = -1;
    time_t moment = mktime(&fields);
    unsetenv("TZ");
    tzset();
    return moment;
}

// directory/SETUP.EXE: the program built for `target` joined with the members.
void writeJoined(const std::string& directory, const std::string& target) {
    std::vector<ArchiveMember> archive;
    for (const Member& m : members()) {
        ArchiveMember member = storedMember(m.name, bytesOf(m.contents));
        member.date = m.date;
        member.time = m.time;
        archive.push_back(member);
    }
    const EmbeddedProgram* program = embeddedProgramFor(target);
    std::vector<uint8_t> joined;
    std::string error;
    ASSERT_TRUE(joinBytes(std::vector<uint8_t>(program->bytes, program->bytes + program->size), writeArchive(archive),
                          "SETUP.EXE", joined, error))
        << error;
    writeFileBytes(directory + "/SETUP.EXE", joined);
    ASSERT_EQ(chmod((directory + "/SETUP.EXE").c_str(), 0755), 0);
}

struct ZoneCase {
    const char* label;
    bool withZoneFile;  // a copy of Europe/Berlin at /zone, named by TZ=:/zone
};

class EmptyRoot : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(EmptyRoot, EveryLinuxProgramRunsWithNothingBesideIt) {
    const ZoneCase& c = GetParam();
    if (c.withZoneFile && access(berlinZoneFile, R_OK) != 0)
        GTEST_SKIP() << "no " << berlinZoneFile << " (package tzdata)";
    int ran = 0;
    for (size_t i = 0; i < embeddedProgramCount; ++i) {
        const std::string target = embeddedPrograms[i].target;
        if (embeddedPrograms[i].bytes == nullptr || target.rfind("linux-", 0) != 0) continue;
        SCOPED_TRACE(target);
        std::vector<std::string> launcher;
        std::string why;
        if (target == ownTarget()) {
#ifdef SELFEXT_SANITIZE
            std::cout << "[   NOTE   ] " << target << " not run: a sanitizer build's program links the C library\n";
            continue;
#endif
            launcher = buildLauncher();
        } else if (!targetLauncher(target, launcher, why)) {
            std::cout << "[   NOTE   ] " << target << " not run: " << why << "\n";
            continue;
        }
        TempDir root, emptyLibraries;
        writeJoined(root.path(), target);
        if (c.withZoneFile) writeFileBytes(root.file("zone"), readFileBytes(berlinZoneFile));
        // Nothing of this machine's environment goes in: TZ only where the
        // case names the zone file.
        RunOptions options;
        if (launcher.empty()) {
            options.rootDirectory = root.path();
            options.workDirectory = "/";
            options.program = "/SETUP.EXE";
            if (c.withZoneFile) options.environment = {{"TZ", ":/zone"}};
        } else {
            // The emulator itself is a program of this machine: it keeps the
            // machine's root, with no library of the target's system in reach.
            options.workDirectory = root.path();
            options.launcher = launcher;
            options.launcher.insert(options.launcher.begin() + 1, {"-L", emptyLibraries.path()});
            options.environment = {{"TZ", ":" + root.file(c.withZoneFile ? "zone" : "no-such-zone")}};
        }
        RunResult result = runProgram(options);
        if (result.exitStatus == rootRefusedStatus)
            GTEST_SKIP() << "neither a user namespace nor chroot is allowed here: " << result.errors;
        ++ran;
        std::string expected = bannerLine();
        for (const Member& m : members()) expected += memberLine(m.name);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.exitStatus, 1);  // as every run that reaches the archive's end
        for (const Member& m : members()) {
            std::string path = root.file(m.name);
            EXPECT_EQ(readFileBytes(path), bytesOf(m.contents)) << m.name;
            struct stat info = {};
            EXPECT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mtime, momentIn(c.withZoneFile ? "Europe/Berlin" : "UTC0", m.date, m.time)) << m.name;
        }
        std::vector<std::string> expectedNames = {"LATER.TXT", "SETUP.EXE", "SUMMER.TXT", "WINTER.TXT"};
        if (c.withZoneFile) expectedNames.push_back("zone");
        EXPECT_EQ(directoryNames(root.path()), expectedNames);
    }
#ifdef SELFEXT_SANITIZE
    if (ran == 0) GTEST_SKIP() << "a sanitizer build's program is not static, and no other was built in";
#endif
    EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, EmptyRoot,
                         ::testing::Values(ZoneCase{"NoZoneFileIsUtc", false}, ZoneCase{"ZoneFileNamedByTz", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
