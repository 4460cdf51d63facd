// MS-DOS date and time words to a moment of local time, by the zone rules of
// the POSIX layer's own time code once the words are known to name a real
// moment.
#include "platform/dos_time.h"

#include "platform/posix/time_zone.h"

bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds) {
    DosMoment moment;
    if (!unpackDosDateTime(date, time, &moment)) return false;
    int64_t local = daysFromCivil(moment.year, moment.month, moment.day) * 86400 + moment.hour * 3600 +
                    moment.minute * 60 + moment.second;
    *seconds = timeZoneToUniversal(local);
    return true;
}
