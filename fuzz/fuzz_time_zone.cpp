// Fuzz target: the TZif reader of the program's own local time
// (platform/posix/time_zone.cpp) on any bytes, footer TZ string included,
// then conversions of local times across the words' span, 1980-2107, with
// whatever rules the bytes left in force (UTC where they were refused).
#include <stddef.h>
#include <stdint.h>

#include "platform/dos_time.h"
#include "platform/posix/time_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    timeZoneRead(data, (uint32_t)size);
    const uint16_t dates[] = {0x0021, 0x2866, 0x3C7D, 0x4A61, 0x7D21, 0xFF9F};  // 1980 ... 2107
    const uint16_t times[] = {0x0000, 0x1000, 0x13C0, 0xBF7D};
    for (uint16_t date : dates)
        for (uint16_t time : times) {
            int64_t seconds;
            dosDateTimeToUnix(date, time, &seconds);
        }
    return 0;
}
