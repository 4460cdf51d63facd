// Local time without the C library: the zone the TZ variable names, read
// from a TZif file (RFC 8536, versions 1 to 4) or a POSIX TZ string, and the
// conversion of a local time to its moment.
//
// The program converts each member's date and time once, so this code is
// written for size, not speed: the file's fields are read where they lie
// (big-endian, in the loaded copy) instead of being unpacked into tables,
// the changes are walked again for every look-up, and a year's changes of a
// TZ string are worked out afresh each time they are needed.
//
// A local time is turned into a moment by walking the stretches of constant
// offset from the earliest moment the local time could be, 26 hours before
// it (no zone is further from UTC), until a stretch holds it. The first that
// does gives the earlier moment of a repeated local time; a local time that
// falls between two stretches was skipped by the change, and keeps the
// offset of the stretch before it, which moves it on by the gap.
//
// Everything read from a file is checked before it is used: a damaged, cut
// short or missing file leaves UTC in force.
#include "platform/posix/time_zone.h"

#include "platform/dos_time.h"
#include "platform/posix/environment.h"
#include "platform/posix/system_calls.h"

namespace {

const int32_t secondsPerDay = 86400;
const int32_t maxOffset = 26 * 3600;
const int64_t never = INT64_MAX;
// A valid zone changes its offset a few times in two days at most; the bound
// only stops the walk over a damaged file's unordered changes.
const int maxWalkSteps = 64;

// ---- The zone in force --------------------------------------------------------

// One change of a POSIX TZ string, on a day of each year at a local time.
struct Change {
    char kind;  // 'J': day 1-365, never 29 February; 'M': month.week.weekday; else day 0-365
    uint8_t month, week, weekday;
    int16_t day;   // zero-based day of the year, for 'J' and the plain form
    int32_t time;  // seconds after that day's midnight, -167 to 167 hours
};

// A POSIX TZ string: standard time and, where it has one, summer time with
// the changes into it and back.
struct Rules {
    int32_t offset[2];  // seconds east of UTC: standard time, summer time
    bool changes;
    Change change[2];  // into summer time (at standard time), back (at summer time)
};

// TZif data, in the loaded copy of the file.
struct FileData {
    const uint8_t* times;      // count moments of change, timeSize bytes each, big-endian
    const uint8_t* timeTypes;  // the type each change starts, one byte each
    const uint8_t* types;      // 6 bytes each: offset (4), summer time (1), name (1)
    const uint8_t* leaps;      // leapCount pairs: moment (timeSize), correction (4)
    uint32_t count, leapCount, timeSize;
};

struct Zone {
    bool loaded;
    bool fromFile;  // FileData in force, Rules past its last change when footer is set
    bool footer;
    FileData data;
    Rules rules;
};

Zone zone;

const uint32_t fileRoom = 65536;  // ten times the largest zone file tzdata has
uint8_t fileCopy[fileRoom];

// ---- Calendar and POSIX rules ------------------------------------------------

// The moments and days here lie within a few years of the words' span,
// 1980-2107, so a day count fits 32 bits and so does a moment divided by
// 1,024: the arithmetic below divides in 32 bits, which i386 does in one
// instruction (64-bit division would bring in libgcc's, 500 bytes).
int weekdayOf(int32_t days) { return (days % 7 + 11) % 7; }  // 1970-01-01 was a Thursday (4)

int32_t changeDay(int year, const Change& change) {
    if (change.kind != 'M')
        return daysFromCivil(year, 1, 1) + change.day + (change.kind == 'J' && change.day >= 59 && isLeapYear(year));
    int32_t first = daysFromCivil(year, change.month, 1);
    int day = (change.weekday - weekdayOf(first) + 7) % 7 + (change.week - 1) * 7;
    if (day >= daysInMonth(year, change.month)) day -= 7;  // week 5: the last such weekday
    return first + day;
}

// The offset of `rules` at the moment t, and the next change after it. Of
// the changes of the years around t, the latest at or before t says which
// time is in force; where a change back and the next year's change into
// summer time fall on one moment (summer time all year), summer time wins.
int32_t rulesOffsetAt(const Rules& rules, int64_t t, int64_t* next) {
    *next = never;
    if (!rules.changes) return rules.offset[0];
    // Within a year of t's: 30,817 is 365.2425 days in units of 1,024 seconds.
    int year = 1970 + (int32_t)(t >> 10) / 30817;
    int64_t latest = INT64_MIN;
    int inForce = 0;
    for (int y = year - 2; y <= year + 2; ++y)
        for (int k = 0; k < 2; ++k) {
            const Change& change = rules.change[k];
            int64_t moment = (int64_t)changeDay(y, change) * secondsPerDay + (change.time - rules.offset[k]);
            if (moment > t) {
                if (moment < *next) *next = moment;
            } else if (moment > latest || (moment == latest && k == 0)) {
                latest = moment;
                inForce = 1 - k;
            }
        }
    return rules.offset[inForce];
}

// ---- POSIX TZ strings ----------------------------------------------------------

bool isDigit(char c) { return (unsigned)(c - '0') < 10; }
bool isLetter(char c) { return (unsigned)((c | 32) - 'a') < 26; }

// A zone's name: three letters or more, or three or more letters, digits,
// '+' and '-' between < and >.
const char* skipName(const char* p) {
    const char* start = p;
    if (*p == '<') {
        while (isLetter(*++p) || isDigit(*p) || *p == '+' || *p == '-') {
        }
        return *p == '>' && p - start > 3 ? p + 1 : nullptr;
    }
    while (isLetter(*p)) ++p;
    return p - start >= 3 ? p : nullptr;
}

// Digits as a number of at most `limit`: nullptr where no digit comes or
// the number passes the limit.
const char* readNumber(const char* p, int32_t* number, int32_t limit) {
    int32_t value = 0;
    const char* start = p;
    while (isDigit(*p) && value <= limit) value = value * 10 + *p++ - '0';
    *number = value;
    return p != start && value <= limit ? p : nullptr;
}

// [+|-]h[h...][:mm[:ss]] as seconds, with at most `maxHours` hours.
const char* readClock(const char* p, int32_t* seconds, int maxHours) {
    int sign = *p == '-' ? -1 : 1;
    if (*p == '+' || *p == '-') ++p;
    int32_t value = 0, part;
    for (int32_t unit = 3600, limit = maxHours;; unit /= 60, limit = 59) {
        if (!(p = readNumber(p, &part, limit))) return nullptr;
        value += part * unit;
        if (*p != ':' || unit == 1) break;
        ++p;
    }
    *seconds = sign * value;
    return p;
}

// Jn, n or Mm.w.d, then an optional /time (02:00 without).
const char* readChange(const char* p, Change* change) {
    change->kind = *p;
    int32_t month, week, weekday, day;
    if (*p == 'M') {
        if (!(p = readNumber(p + 1, &month, 12)) || *p != '.' || !(p = readNumber(p + 1, &week, 5)) || *p != '.' ||
            !(p = readNumber(p + 1, &weekday, 6)) || month == 0 || week == 0)
            return nullptr;
        change->month = (uint8_t)month;
        change->week = (uint8_t)week;
        change->weekday = (uint8_t)weekday;
    } else {
        bool julian = *p == 'J';
        if (!(p = readNumber(p + julian, &day, 365)) || day < julian) return nullptr;
        change->day = (int16_t)(day - julian);
    }
    change->time = 2 * 3600;
    return *p == '/' ? readClock(p + 1, &change->time, 167) : p;
}

// The whole of `p` as rules, or false (with `rules` half written: the
// caller then puts UTC in force). The offsets are written west of UTC
// (EST5 is five hours behind); summer time is an hour ahead of standard
// time unless it says otherwise, and follows the United States' rule of
// 2007 where it names no changes.
bool readRules(const char* p, Rules* rules) {
    int32_t west;
    if (!(p = skipName(p)) || !(p = readClock(p, &west, 24))) return false;
    rules->offset[0] = rules->offset[1] = -west;
    if (*p == 0) return true;
    if (!(p = skipName(p))) return false;
    rules->offset[1] = -west + 3600;
    if (*p != ',' && *p != 0) {
        if (!(p = readClock(p, &west, 24))) return false;
        rules->offset[1] = -west;
    }
    if (*p == 0) p = ",M3.2.0,M11.1.0";
    rules->changes = *p++ == ',' && (p = readChange(p, &rules->change[0])) && *p++ == ',' &&
                     (p = readChange(p, &rules->change[1])) && *p == 0;
    return rules->changes;
}

// ---- TZif files ------------------------------------------------------------------

const uint32_t tzifMagic = 0x545A6966;  // "TZif"
const uint32_t headerSize = 44;         // magic, version, 15 unused bytes, six counts
const uint32_t typeSize = 6;

uint32_t bigEndian32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A moment of the file: 4 bytes in a version 1 block, 8 in the 64-bit one.
// One beyond 2^60 seconds either way (tzdata writes -2^59 at the earliest)
// counts as 2^60, so that no sum with a correction or an offset overflows.
int64_t momentAt(const uint8_t* p, uint32_t size) {
    const int64_t far = (int64_t)1 << 60;
    int64_t t = size == 4 ? (int32_t)bigEndian32(p) : (int64_t)((uint64_t)bigEndian32(p) << 32 | bigEndian32(p + 4));
    return t > far ? far : t < -far ? -far : t;
}

// A moment as the file counts it (with leap seconds, in the right/ zones)
// as POSIX counts it (sign -1), and back (sign +1).
int64_t leapShift(int64_t t, int sign) {
    const FileData& data = zone.data;
    int64_t shift = 0;
    for (uint32_t i = 0; i < data.leapCount; ++i) {
        const uint8_t* leap = data.leaps + i * (data.timeSize + 4);
        int32_t correction = (int32_t)bigEndian32(leap + data.timeSize);
        if (t + (sign > 0 ? correction : 0) >= momentAt(leap, data.timeSize)) shift = correction;
    }
    return t + sign * shift;
}

int64_t changeAt(uint32_t i) {
    return leapShift(momentAt(zone.data.times + i * zone.data.timeSize, zone.data.timeSize), -1);
}
int32_t typeOffset(uint32_t type) { return (int32_t)bigEndian32(zone.data.types + type * typeSize); }

// The file's data as it lies in fileCopy[0, size); the version 1 block is
// skipped for the 64-bit block where the file has one.
bool readFile(uint32_t size) {
    const uint8_t* p = fileCopy;
    uint8_t* end = fileCopy + size;
    FileData& data = zone.data;
    for (data.timeSize = 4;; data.timeSize = 8) {
        if ((uint32_t)(end - p) < headerSize || bigEndian32(p) != tzifMagic) return false;
        uint8_t version = p[4];
        const uint8_t* counts = p + 20;
        uint32_t utIndicators = bigEndian32(counts), stdIndicators = bigEndian32(counts + 4);
        data.leapCount = bigEndian32(counts + 8);
        data.count = bigEndian32(counts + 12);
        uint32_t types = bigEndian32(counts + 16), names = bigEndian32(counts + 20);
        uint64_t blockSize = (uint64_t)data.count * (data.timeSize + 1) + (uint64_t)types * typeSize + names +
                             (uint64_t)data.leapCount * (data.timeSize + 4) + stdIndicators + utIndicators;
        p += headerSize;
        if (types == 0 || blockSize > (uint64_t)(end - p)) return false;
        if (data.timeSize == 4 && version >= '2') {
            p += blockSize;
            continue;
        }
        data.times = p;
        data.timeTypes = p + data.count * data.timeSize;
        data.types = data.timeTypes + data.count;
        data.leaps = data.types + types * typeSize + names;
        for (uint32_t i = 0; i < data.count; ++i)
            if (data.timeTypes[i] >= types) return false;
        for (uint32_t i = 0; i < types; ++i) {
            int32_t offset = typeOffset(i);
            if (offset > maxOffset || offset < -maxOffset) return false;
        }
        zone.fromFile = true;
        if (data.timeSize == 4) return true;
        // The footer: a TZ string between two newlines, for the moments past
        // the last change; empty where the last change's type holds for good.
        p += blockSize;
        if (p == end || *p != '\n') return false;
        uint8_t* footer = (uint8_t*)++p;
        while (footer != end && *footer != '\n') ++footer;
        if (footer == end) return false;
        *footer = 0;
        zone.footer = footer != p;
        return !zone.footer || readRules((const char*)p, &zone.rules);
    }
}

// One read: a zone file is a regular file, which a read gives whole up to
// the room asked for (a second read only to see the end would cost every
// run a system call). O_NONBLOCK: a FIFO at the name must not stop the
// program; what one holds is read like a file.
bool loadFile(const char* name) {
    int fd = systemOpen(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    long got = systemRead(fd, fileCopy, fileRoom);
    systemClose(fd);
    return got > 0 && readFile((uint32_t)got);
}

// The offset in force at the moment t (counted as POSIX counts), and the
// moment of the next change after it (never, where none comes).
int32_t offsetAt(int64_t t, int64_t* next) {
    const FileData& data = zone.data;
    if (zone.fromFile) {
        // The count of changes at or before t. A walk from the first, not a
        // binary search: some 40 bytes less, for a few hundred comparisons
        // at most per look-up, of which a conversion makes two or three.
        uint32_t low = 0;
        while (low < data.count && changeAt(low) <= t) ++low;
        // Before the first change the first type is in force; past the last,
        // the footer's rules where the file has them, else the last type.
        if (low == 0 || low < data.count || !zone.footer) {
            *next = low < data.count ? changeAt(low) : never;
            return typeOffset(low == 0 ? 0 : data.timeTypes[low - 1]);
        }
    }
    return rulesOffsetAt(zone.rules, t, next);
}

__attribute__((noinline)) void useUtc() {
    zone = Zone{};
    zone.loaded = true;
}

}  // namespace

// ---- The entry points --------------------------------------------------------------

bool timeZoneRead(const uint8_t* bytes, uint32_t size) {
    useUtc();
    if (size > fileRoom) return false;
    for (uint32_t i = 0; i < size; ++i) fileCopy[i] = bytes[i];
    if (readFile(size)) return true;
    useUtc();
    return false;
}

void timeZoneLoad(const char* value) {
    useUtc();
    if (value == nullptr) value = "/etc/localtime";
    if (*value == ':') ++value;
    if (*value == 0) return;
    // A name that is not a path is looked up under TZDIR.
    char path[4096];
    const char* name = value;
    if (*value != '/') {
        const char* directory = environmentValue("TZDIR");
        if (directory == nullptr || *directory == 0) directory = "/usr/share/zoneinfo";
        const char* parts[] = {directory, "/", value};
        uint32_t length = 0;
        for (const char* part : parts)
            while (*part != 0 && length < sizeof path) path[length++] = *part++;
        name = length < sizeof path ? path : nullptr;  // nullptr: too long to be a file's name
        if (name != nullptr) path[length] = 0;
    }
    if (name != nullptr && loadFile(name)) return;
    // Not a zone file: a TZ string, else UTC.
    useUtc();
    if (!readRules(value, &zone.rules)) useUtc();
}

int64_t timeZoneToUniversal(int64_t local) {
    if (!zone.loaded) timeZoneLoad(environmentValue("TZ"));
    int64_t next, afterNext;
    int32_t offset = offsetAt(local - maxOffset, &next);
    // While the local time lies past the stretch that ends at `next`:
    for (int step = 0; step < maxWalkSteps && local - offset >= next; ++step) {
        int32_t after = offsetAt(next, &afterNext);
        if (local - after < next) break;  // skipped by the change at `next`
        offset = after;
        next = afterNext;
    }
    return leapShift(local - offset, 1);
}
