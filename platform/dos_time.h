// MS-DOS packed date and time words, turned into a moment of local time.
#pragma once
#include <stdint.h>

// Date: bits 15-9 year - 1980, 8-5 month, 4-0 day. Time: bits 15-11 hours,
// 10-5 minutes, 4-0 seconds / 2. Gives false, and leaves *seconds alone, for
// words that name no real moment (month 0 or 13, 30 February, hour 24,
// minute 60, second 60 or more); the file then keeps the time the system gave
// it. A local time that a clock change skips is moved on by the size of the
// gap, as the C library's mktime does.
bool dosDateTimeToUnix(uint16_t date, uint16_t time, int64_t* seconds);
