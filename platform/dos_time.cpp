// MS-DOS date and time words to a moment of local time, by the zone rules of
// the POSIX layer's own time code once the words are known to name a real
// moment.
#include "platform/dos_time.h"

#include "platform/posix/time_zone.h"

int32_t daysFromCivil(int year, int month, int day) {
    // Counted from 1 March, so that the leap day ends the year.
    int y = year - (month <= 2);
    int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - 719468;
}

bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds) {
    DosMoment moment;
    if (!unpackDosDateTime(date, time, &moment)) return false;
    int64_t local = (int64_t)daysFromCivil(moment.year, moment.month, moment.day) * 86400 +
                    (moment.hour * 3600 + moment.minute * 60 + moment.second);
    *seconds = timeZoneToUniversal(local);
    return true;
}
