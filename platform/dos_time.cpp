// MS-DOS date and time words to a moment of local time, through the C
// library's mktime once the words are known to name a real moment.
#include "platform/dos_time.h"

#include <time.h>

bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds) {
    struct tm local = {};
    DosMoment moment;
    if (!unpackDosDateTime(date, time, &moment)) return false;
    local.tm_year = moment.year - 1900;
    local.tm_mon = moment.month - 1;
    local.tm_mday = moment.day;
    local.tm_hour = moment.hour;
    local.tm_min = moment.minute;
    local.tm_sec = moment.second;
    local.tm_isdst = -1;
    time_t result = mktime(&local);
    if (result == (time_t)-1) return false;
    *seconds = (int64_t)result;
    return true;
}
