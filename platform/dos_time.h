// MS-DOS packed date and time words, turned into a moment of local time.
#pragma once
#include <stdint.h>

// Date: bits 15-9 year - 1980, 8-5 month, 4-0 day. Time: bits 15-11 hours,
// 10-5 minutes, 4-0 seconds / 2. Gives false, and leaves *seconds alone, for
// words that name no real moment (month 0 or 13, 30 February, hour 24,
// minute 60, second 60 or more); the file then keeps the time the system gave
// it. A local time that a clock change skips is moved on by the size of the
// gap; one that a change repeats is the earlier of its two moments.
bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds);

// The words' fields, checked as dosDateTimeToUnix checks them, for a system
// that converts local time itself. The checks come first because a
// conversion would quietly carry a day 31 of April or an hour 24 into the
// next day and stamp a file with a moment the archive never named.
struct DosMoment {
    int year, month, day, hour, minute, second;
};

inline bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

inline int daysInMonth(int year, int month) {
    static const unsigned char days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date, for years from 1 to 5,000,000.
int32_t daysFromCivil(int year, int month, int day);

inline bool unpackDosDateTime(uint16_t date, uint16_t time, DosMoment* moment) {
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    int hour = time >> 11;
    int minute = (time >> 5) & 0x3F;
    int second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    *moment = DosMoment{year, month, day, hour, minute, second};
    return true;
}
