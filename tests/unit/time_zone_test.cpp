// The program's own local time (platform/posix/time_zone.cpp) against the C
// library's mktime, for every zone file that tzdata installs, at date and
// time words spread over 1980-2107 and around every change of the clocks
// in that span; then TZ strings and damaged files.
//
// For a local time that exists once the two must agree. For one that a
// change skips or repeats glibc is not deterministic (it may move a skipped
// time back, and picks one of a repeated time's moments by the call before),
// so there the program's rule is checked instead: a skipped time keeps the
// offset in force before the change, a repeated one is the earlier moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_time.h"
#include "platform/posix/time_zone.h"
#include "tools/pack/archive.h"

namespace {

namespace fs = std::filesystem;
using selfext::dosDate;
using selfext::dosTime;

const char* const zoneDirectory = "/usr/share/zoneinfo";

// The first second of a day, counted from 1970.
int64_t dayStart(int year, int month, int day) { return int64_t{daysFromCivil(year, month, day)} * 86400; }

// The local time a moment shows in the C library's zone, counted as seconds
// since 1970-01-01 00:00 local.
int64_t shown(int64_t moment) {
    time_t t = static_cast<time_t>(moment);
    struct tm fields = {};
    localtime_r(&t, &fields);
    // A leap second (23:59:60, in the right/ zones) counts as 23:59:59 held
    // a second longer, not as the midnight after it: words never name an
    // odd second, so no local time of theirs is shown twice by it.
    if (fields.tm_sec == 60) fields.tm_sec = 59;
    return dayStart(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday) + fields.tm_hour * 3600 +
           fields.tm_min * 60 + fields.tm_sec;
}
// How far the local time shown is ahead of the moment: the zone's offset,
// less the leap seconds so far in the right/ zones, which count them.
int64_t ahead(int64_t moment) { return shown(moment) - moment; }

int64_t glibcMoment(uint16_t date, uint16_t time) {
    DosMoment m = {};
    unpackDosDateTime(date, time, &m);
    struct tm fields = {};
    fields.tm_year = m.year - 1900;
    fields.tm_mon = m.month - 1;
    fields.tm_mday = m.day;
    fields.tm_hour = m.hour;
    fields.tm_min = m.minute;
    fields.tm_sec = m.second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
}

int64_t localOf(uint16_t date, uint16_t time) {
    DosMoment m = {};
    unpackDosDateTime(date, time, &m);
    return dayStart(m.year, m.month, m.day) + m.hour * 3600 + m.minute * 60 + m.second;
}

// The words of the local time `local` (even seconds), if it lies in the
// words' span.
bool wordsOf(int64_t local, uint16_t* date, uint16_t* time) {
    int64_t days = local / 86400;
    if (local < 0 || days < daysFromCivil(1980, 1, 1) || days > daysFromCivil(2107, 12, 31)) return false;
    int year = 1980;
    while (daysFromCivil(year + 1, 1, 1) <= days) ++year;
    int month = 1;
    while (month < 12 && daysFromCivil(year, month + 1, 1) <= days) ++month;
    int day = static_cast<int>(days - daysFromCivil(year, month, 1)) + 1;
    int rest = static_cast<int>(local % 86400);
    *date = dosDate(year, month, day);
    *time = dosTime(rest / 3600, rest / 60 % 60, rest % 60);
    return true;
}

// The moments at which the C library's zone shows `local`: none (skipped),
// one, or two (repeated), found among the offsets in force around it.
std::set<int64_t> momentsShowing(int64_t local) {
    std::set<int64_t> offsets;
    for (int64_t probe : {local - 30 * 3600, local, local + 30 * 3600}) offsets.insert(ahead(probe));
    for (int64_t offset : std::set<int64_t>(offsets)) offsets.insert(ahead(local - offset));
    std::set<int64_t> moments;
    for (int64_t offset : offsets)
        if (shown(local - offset) == local) moments.insert(local - offset);
    return moments;
}

// The moments of change in [from, to) of the C library's zone, found by a
// weekly scan and bisection.
std::vector<int64_t> changesBetween(int64_t from, int64_t to) {
    std::vector<int64_t> changes;
    const int64_t step = 7 * 86400;
    for (int64_t a = from; a < to; a += step) {
        int64_t b = a + step;
        if (ahead(a) == ahead(b)) continue;
        int64_t first = ahead(a);
        while (b - a > 1) {
            int64_t middle = a + (b - a) / 2;
            (ahead(middle) == first ? a : b) = middle;
        }
        changes.push_back(b);
    }
    return changes;
}

// Every TZif file under the zone directory, a file reached by several names
// (links) once.
std::vector<std::string> zoneNames() {
    std::vector<std::string> names;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(zoneDirectory, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info;
        if (stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
        char magic[4] = {};
        std::ifstream(it->path(), std::ios::binary).read(magic, 4);
        if (std::string(magic, 4) == "TZif") names.push_back(fs::relative(it->path(), zoneDirectory).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ZoneSetting {
public:
    explicit ZoneSetting(const std::string& value) {
        setenv("TZ", value.c_str(), 1);
        tzset();
        timeZoneLoad(value.c_str());
    }
    ~ZoneSetting() {
        unsetenv("TZ");
        tzset();
        timeZoneLoad(nullptr);
    }
};

struct Tally {
    long compared = 0, unique = 0, skipped = 0, repeated = 0;
    long uniqueDifferences = 0, ruleDifferences = 0, glibcElsewhere = 0;
};

// Compares the words' conversion; a difference is printed and counted.
void compare(const std::string& zone, uint16_t date, uint16_t time, Tally& tally) {
    int64_t ours = 0;
    if (!dosDateTimeToUnix(date, time, &ours)) return;
    int64_t glibc = glibcMoment(date, time);
    int64_t local = localOf(date, time);
    std::set<int64_t> moments = momentsShowing(local);
    ++tally.compared;
    const char* kind;
    bool good;
    if (moments.size() == 1) {
        ++tally.unique;
        kind = "exists once";
        good = ours == glibc;
        if (!good) ++tally.uniqueDifferences;
    } else {
        if (moments.empty()) {
            // Skipped: the moment keeps the offset in force before the
            // change, so that it shows `gap` later than the words say, and
            // `gap` before it that offset is still in force.
            ++tally.skipped;
            kind = "skipped";
            int64_t gap = ahead(ours) - (local - ours);
            good = gap > 0 && ahead(ours - gap) == local - ours;
            int64_t glibcGap = ahead(glibc) - (local - glibc);
            if (!(glibcGap > 0 && ahead(glibc - glibcGap) == local - glibc)) ++tally.glibcElsewhere;
        } else {
            ++tally.repeated;
            kind = "repeated";
            good = ours == *moments.begin();
            if (glibc != *moments.begin()) ++tally.glibcElsewhere;
        }
        if (!good) ++tally.ruleDifferences;
    }
    if (!good)
        std::printf("%s %04x %04x (%s): ours %lld, glibc %lld\n", zone.c_str(), date, time, kind,
                    static_cast<long long>(ours), static_cast<long long>(glibc));
}

TEST(TimeZone, AgreesWithMktimeInEveryInstalledZone) {
    std::vector<std::string> zones = zoneNames();
    if (zones.empty()) GTEST_SKIP() << "no zone files under " << zoneDirectory << " (package tzdata)";
    const int64_t from = dayStart(1980, 1, 1), to = dayStart(2108, 1, 1);
    const int spread = 2000;
    Tally tally;
    for (const std::string& zone : zones) {
        ZoneSetting setting(zone);
        // Words spread over the span, at odd hours and minutes.
        for (int i = 0; i < spread; ++i) {
            uint16_t date, time;
            if (wordsOf(from + (to - from) / spread * i + i * 7919 % 86400 / 2 * 2, &date, &time))
                compare(zone, date, time, tally);
        }
        // Around each change: from an hour before the earlier of the two
        // local times the change joins to an hour after the later, every
        // ten minutes, and two seconds either side of each.
        for (int64_t change : changesBetween(from - 86400, to + 86400)) {
            int64_t before = ahead(change - 1), after = ahead(change);
            int64_t low = change + std::min(before, after), high = change + std::max(before, after);
            std::vector<int64_t> locals = {low - 2, low, high - 2, high};
            for (int64_t local = low - 3600; local <= high + 3600; local += 600) locals.push_back(local);
            for (int64_t local : locals) {
                uint16_t date, time;
                if (wordsOf(local - (local % 2 + 2) % 2, &date, &time)) compare(zone, date, time, tally);
            }
        }
    }
    std::printf("%zu zones, %ld conversions: %ld of local times that exist once, %ld skipped, %ld repeated; "
                "glibc's mktime gave another moment than the fixed rule for %ld of the skipped and repeated\n",
                zones.size(), tally.compared, tally.unique, tally.skipped, tally.repeated, tally.glibcElsewhere);
    EXPECT_EQ(tally.uniqueDifferences, 0);
    EXPECT_EQ(tally.ruleDifferences, 0);
}

// Words at the changes of every year a zone could have, 1980-2107: the
// days of March, April, September, October and November, at a few hours.
Tally compareAroundTheYear(const std::string& zone) {
    Tally tally;
    for (int year = 1980; year <= 2107; year += 3)
        for (int month : {1, 3, 4, 9, 10, 11, 12})
            for (int day = 1; day <= 31; day += 2)
                for (int hour : {0, 1, 2, 3, 4, 22, 23})
                    if (day <= daysInMonth(year, month))
                        compare(zone, dosDate(year, month, day), dosTime(hour, 30, 0), tally);
    return tally;
}

// POSIX TZ strings in each of their forms, ways of naming a file, and
// values that name nothing (UTC).
TEST(TimeZone, StringsAndNamesAgreeWithMktime) {
    const char* const values[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30", "EST5EDT", "UTC0", "", "Nowhere/Never", "garbage",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",           // south of the equator
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",       // negative change times
        "IST-2IDT,M3.4.4/26,M10.5.0",             // hours past 24
        "XST3XDT,J60/2,J300/2", "XST3XDT,59/2,299/2",  // Julian days with and without 29 February
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "ABC+5:30:15DEF+4:15,M4.1.0/1:30:30,M9.5.6/23:59:59",
        "IST-1GMT0,M10.5.0,M3.5.0/1",             // summer time behind standard time
        ":Europe/Berlin", ":/usr/share/zoneinfo/Asia/Tokyo", "/usr/share/zoneinfo/America/Sao_Paulo",
    };
    for (const char* value : values) {
        ZoneSetting setting(value);
        Tally tally = compareAroundTheYear(value);
        EXPECT_EQ(tally.uniqueDifferences, 0) << value;
        EXPECT_EQ(tally.ruleDifferences, 0) << value;
    }
}

// Summer time named without its changes follows the United States' rule
// (glibc takes the changes of the posixrules file, the same since 2007).
TEST(TimeZone, SummerTimeWithoutChangesFollowsTheUnitedStates) {
    ZoneSetting setting("XST5XDT");
    int64_t seconds = 0;
    ASSERT_TRUE(dosDateTimeToUnix(dosDate(2024, 3, 10), dosTime(1, 58, 0), &seconds));
    EXPECT_EQ(seconds, dayStart(2024, 3, 10) + (1 * 60 + 58) * 60 + 5 * 3600);
    ASSERT_TRUE(dosDateTimeToUnix(dosDate(2024, 3, 10), dosTime(3, 0, 0), &seconds));
    EXPECT_EQ(seconds, dayStart(2024, 3, 10) + 3 * 3600 + 4 * 3600);
    ASSERT_TRUE(dosDateTimeToUnix(dosDate(2024, 11, 3), dosTime(2, 0, 0), &seconds));
    EXPECT_EQ(seconds, dayStart(2024, 11, 3) + 2 * 3600 + 5 * 3600);
}

// Summer time all year (version 3 footers): the change back on 31 December
// at 25:00 is the moment of the next year's change into it, so summer time
// never ends. glibc's mktime looks at the changes of the UTC year alone,
// and takes standard time for the last hours of 31 December.
TEST(TimeZone, SummerTimeAllYear) {
    ZoneSetting setting("EST5EDT,0/0,J365/25");
    for (uint16_t date : {dosDate(1980, 12, 31), dosDate(2023, 1, 1), dosDate(2023, 7, 1), dosDate(2023, 12, 31)}) {
        int64_t seconds = 0;
        ASSERT_TRUE(dosDateTimeToUnix(date, dosTime(22, 30, 0), &seconds));
        EXPECT_EQ(seconds, localOf(date, dosTime(22, 30, 0)) + 4 * 3600) << date;
    }
}

// A zone file found under TZDIR by its name.
TEST(TimeZone, ZoneNamesAreLookedUpUnderTzdir) {
    char directory[] = "/tmp/selfext-zones-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string copy = std::string(directory) + "/Somewhere";
    fs::copy_file(std::string(zoneDirectory) + "/Australia/Adelaide", copy);
    setenv("TZDIR", directory, 1);
    int64_t there = 0, expected = 0;
    {
        ZoneSetting setting("Somewhere");
        ASSERT_TRUE(dosDateTimeToUnix(dosDate(2021, 1, 15), dosTime(12, 0, 0), &there));
    }
    unsetenv("TZDIR");
    {
        ZoneSetting setting("Australia/Adelaide");
        ASSERT_TRUE(dosDateTimeToUnix(dosDate(2021, 1, 15), dosTime(12, 0, 0), &expected));
    }
    fs::remove_all(directory);
    EXPECT_EQ(there, expected);
    EXPECT_EQ(expected, dayStart(2021, 1, 15) + 12 * 3600 - 10 * 3600 - 1800);
}

std::vector<uint8_t> zoneFile(const std::string& name) {
    std::ifstream in(std::string(zoneDirectory) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int64_t noonOfMidsummer() {
    int64_t seconds = 0;
    dosDateTimeToUnix(dosDate(2030, 6, 21), dosTime(12, 0, 0), &seconds);
    return seconds;
}

// A file cut short anywhere, or with a count that runs past its end, is
// refused and leaves UTC in force; bytes changed anywhere never crash.
TEST(TimeZone, DamagedFilesLeaveUtc) {
    const int64_t utcNoon = dayStart(2030, 6, 21) + 12 * 3600;
    std::vector<uint8_t> file = zoneFile("Europe/Berlin");
    ASSERT_GT(file.size(), 100u);
    ASSERT_TRUE(timeZoneRead(file.data(), static_cast<uint32_t>(file.size())));
    EXPECT_EQ(noonOfMidsummer(), utcNoon - 2 * 3600);  // the footer's summer time
    for (size_t size = 0; size < file.size(); ++size) {
        EXPECT_FALSE(timeZoneRead(file.data(), static_cast<uint32_t>(size))) << size;
        EXPECT_EQ(noonOfMidsummer(), utcNoon) << size;
    }
    for (size_t at : {20, 24, 28, 32, 36, 40}) {  // each count of the first header
        std::vector<uint8_t> damaged = file;
        damaged[at] = 0x7F;
        EXPECT_FALSE(timeZoneRead(damaged.data(), static_cast<uint32_t>(damaged.size()))) << at;
        EXPECT_EQ(noonOfMidsummer(), utcNoon) << at;
    }
    for (size_t at = 0; at < file.size(); ++at) {
        std::vector<uint8_t> damaged = file;
        damaged[at] ^= 0xA5;
        timeZoneRead(damaged.data(), static_cast<uint32_t>(damaged.size()));
        noonOfMidsummer();
    }
    timeZoneLoad("/nonexistent/zone");
    EXPECT_EQ(noonOfMidsummer(), utcNoon);
    timeZoneLoad("/usr/share/zoneinfo");  // a directory
    EXPECT_EQ(noonOfMidsummer(), utcNoon);
}

// Version 1 files (32-bit times, no footer) and the 64-bit block of later
// versions give the same moments where both have data.
TEST(TimeZone, VersionOneDataIsRead) {
    std::vector<uint8_t> file = zoneFile("America/New_York");
    ASSERT_GT(file.size(), 44u);
    file[4] = 0;  // version 1: only the first block counts
    ASSERT_TRUE(timeZoneRead(file.data(), static_cast<uint32_t>(file.size())));
    int64_t seconds = 0;
    ASSERT_TRUE(dosDateTimeToUnix(dosDate(1999, 7, 4), dosTime(12, 0, 0), &seconds));
    EXPECT_EQ(seconds, dayStart(1999, 7, 4) + 12 * 3600 + 4 * 3600);
    ASSERT_TRUE(dosDateTimeToUnix(dosDate(1999, 1, 4), dosTime(12, 0, 0), &seconds));
    EXPECT_EQ(seconds, dayStart(1999, 1, 4) + 12 * 3600 + 5 * 3600);
    timeZoneLoad(nullptr);
}

}  // namespace
