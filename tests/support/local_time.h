// Test support: a moment of local time from its calendar fields, as the
// tests compare file times with MS-DOS date and time words.
#pragma once
#include <ctime>

namespace selfext::test {

inline std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // whatever the zone's rule says for that day
    return mktime(&local);
}

}  // namespace selfext::test
