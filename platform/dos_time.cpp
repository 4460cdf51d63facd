// MS-DOS date and time words to a moment of local time. The words are
// checked field by field first, because mktime would quietly carry a day 31
// of April or an hour 24 into the next day and stamp a file with a moment the
// archive never named.
#include "platform/dos_time.h"

#include <time.h>

static bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int daysInMonth(int year, int month) {
    static const unsigned char days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds) {
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    int hour = time >> 11;
    int minute = (time >> 5) & 0x3F;
    int second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;

    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    time_t result = mktime(&local);
    if (result == (time_t)-1) return false;
    *seconds = (int64_t)result;
    return true;
}
