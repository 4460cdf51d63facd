// Local time by the rules the C library follows, without the C library: the
// TZ variable, TZif zone files and POSIX TZ strings.
#pragma once
#include <stdint.h>

// Takes the rules that a value of TZ names (nullptr: TZ unset, so
// /etc/localtime): ":path" or a zone file's name (under TZDIR, or
// /usr/share/zoneinfo), else a POSIX TZ string; UTC when none of these
// holds. Called by the first conversion with the process's own TZ.
void timeZoneLoad(const char* value);

// Takes the rules of a TZif file's bytes, which are copied; false, with UTC
// in force, for a file that is damaged or cut short.
bool timeZoneRead(const uint8_t* bytes, uint32_t size);

// The moment (seconds since 1970 UTC) of `local`, a local time counted in
// seconds since 1970-01-01 00:00 local. A local time that a change of the
// clocks skips is moved on by the gap; one that a change repeats is the
// earlier of its two moments.
int64_t timeZoneToUniversal(int64_t local);
