// The start's buffer sizing and the reading of MS-DOS date and time words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "driver/program_start.h"
#include "platform/dos_time.h"
#include "platform/posix/time_zone.h"
#include "tools/pack/archive.h"

using selfext::dosDate;
using selfext::dosTime;

namespace {

TEST(BufferSize, HalfTheFreeMemoryLessAThousandAtMost65000) {
    struct Case {
        uint32_t freeMemory;
        uint16_t bufferSize;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 65000}, {1000000, 65000}, {132001, 65000}, {132000, 65000},
        {131999, 64999},      {131998, 64999},  {100001, 49000}, {100000, 49000},
        {2004, 2},            {2003, 1},        {2002, 1},       {2001, 0},
        {2000, 0},            {1999, 0},        {1, 0},          {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(computeBufferSize(c.freeMemory), c.bufferSize) << c.freeMemory;
}

class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) old_ = old;
        setenv("TZ", zone, 1);
        timeZoneLoad(zone);
    }
    ~LocalZone() {
        if (hadZone_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        timeZoneLoad(std::getenv("TZ"));
    }

private:
    bool hadZone_ = false;
    std::string old_;
};

struct MomentCase {
    const char* zone;
    uint16_t date;
    uint16_t time;
    int64_t seconds;
};

TEST(DosDateTime, WordsThatNameAMoment) {
    const MomentCase cases[] = {
        {"UTC0", dosDate(1980, 1, 1), dosTime(0, 0, 0), 315532800},
        {"UTC0", dosDate(2000, 2, 29), dosTime(12, 34, 56), 951827696},  // a leap day
        {"UTC0", dosDate(2001, 5, 6), dosTime(7, 8, 10), 989132890},
        {"UTC0", dosDate(2107, 12, 31), dosTime(23, 59, 58), 4354819198},  // the last moment the words hold
        {"UTC0", dosDate(2024, 4, 30), dosTime(0, 0, 0), 1714435200},
        // The words are local time: two hours east of UTC is two hours earlier.
        {"EET-2", dosDate(2000, 2, 29), dosTime(12, 34, 56), 951827696 - 2 * 3600},
        {"XST5", dosDate(2000, 2, 29), dosTime(12, 34, 56), 951827696 + 5 * 3600},
        // 02:30 does not exist on the morning clocks go forward; it is moved on by the hour skipped.
        {"CET-1CEST,M3.5.0,M10.5.0/3", dosDate(2021, 3, 28), dosTime(2, 30, 0), 1616895000},
        // Summer time is in force on the day the words name, whatever the
        // season of the run: noon in July is 10:00 UTC, noon in January
        // 11:00. South of the equator the seasons are the other way round.
        {"CET-1CEST,M3.5.0,M10.5.0/3", dosDate(2021, 7, 1), dosTime(12, 0, 0), 1625097600 + 10 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", dosDate(2021, 1, 15), dosTime(12, 0, 0), 1610668800 + 11 * 3600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", dosDate(2021, 1, 15), dosTime(12, 0, 0), 1610668800 + 1 * 3600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", dosDate(2021, 7, 1), dosTime(12, 0, 0), 1625097600 + 2 * 3600},
    };
    for (const MomentCase& c : cases) {
        LocalZone zone(c.zone);
        int64_t seconds = -12345;
        EXPECT_TRUE(dosDateTimeToUnix(c.date, c.time, &seconds)) << c.zone << " " << c.date << " " << c.time;
        EXPECT_EQ(seconds, c.seconds) << c.zone << " " << c.date << " " << c.time;
    }
}

uint16_t rawDate(int yearsSince1980, int month, int day) {
    return static_cast<uint16_t>(yearsSince1980 << 9 | month << 5 | day);
}
uint16_t rawTime(int hour, int minute, int secondsField) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | secondsField);
}

TEST(DosDateTime, WordsThatNameNoMomentLeaveTheTimeAlone) {
    LocalZone zone("UTC0");
    const uint16_t goodDate = rawDate(20, 6, 15);
    const uint16_t goodTime = rawTime(12, 0, 0);
    struct Case {
        const char* label;
        uint16_t date;
        uint16_t time;
    };
    const Case cases[] = {
        {"month 0", rawDate(20, 0, 15), goodTime},
        {"month 13", rawDate(20, 13, 15), goodTime},
        {"month 15", rawDate(20, 15, 15), goodTime},
        {"day 0", rawDate(20, 6, 0), goodTime},
        {"31 April", rawDate(20, 4, 31), goodTime},
        {"30 February of a leap year", rawDate(20, 2, 30), goodTime},
        {"29 February 2001", rawDate(21, 2, 29), goodTime},
        {"29 February 2100", rawDate(120, 2, 29), goodTime},
        {"all date bits zero", 0, goodTime},
        {"hour 24", goodDate, rawTime(24, 0, 0)},
        {"hour 31", goodDate, rawTime(31, 59, 29)},
        {"minute 60", goodDate, rawTime(12, 60, 0)},
        {"minute 63", goodDate, rawTime(12, 63, 0)},
        {"seconds field 30", goodDate, rawTime(12, 0, 30)},
        {"seconds field 31", goodDate, rawTime(12, 0, 31)},
    };
    for (const Case& c : cases) {
        int64_t seconds = -12345;
        EXPECT_FALSE(dosDateTimeToUnix(c.date, c.time, &seconds)) << c.label;
        EXPECT_EQ(seconds, -12345) << c.label;
    }
    // The edges that are still real moments.
    const Case edges[] = {
        {"31 January", rawDate(20, 1, 31), goodTime},
        {"29 February 2000", rawDate(20, 2, 29), goodTime},
        {"31 December", rawDate(20, 12, 31), rawTime(23, 59, 29)},
    };
    for (const Case& c : edges) {
        int64_t seconds = -12345;
        EXPECT_TRUE(dosDateTimeToUnix(c.date, c.time, &seconds)) << c.label;
        EXPECT_NE(seconds, -12345) << c.label;
    }
}

}  // namespace
