// File services over Win32 handles.
//
// Files are opened by their wide-character names in the current directory,
// each member name read as UTF-8 or else as code page 437 (wide_names.h). A name
// that Windows would take for a device or would change (a trailing dot or
// space) is never opened, and every file that is opened or created must be
// a file on disk: whatever else the name reaches (a console, a pipe, a port)
// counts as a name that cannot be opened.
#include "platform/platform.h"
#include "platform/dos_time.h"
#include "platform/windows/reserved_names.h"
#include "platform/windows/wide_names.h"
#include "platform/windows/windows_handles.h"

HANDLE openHandles[handleSlots];

HANDLE systemHandleOf(int16_t handle) {
    if (handle < 0 || handle >= handleSlots || openHandles[handle] == nullptr) return INVALID_HANDLE_VALUE;
    return openHandles[handle];
}

// A slot for `file`, or -1 (the file closed) when it is no file on disk or
// every slot is taken.
int16_t handleOf(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        for (int16_t slot = 0; slot < handleSlots; ++slot) {
            if (openHandles[slot] == nullptr) {
                openHandles[slot] = file;
                return slot;
            }
        }
    }
    CloseHandle(file);
    return -1;
}

void platformStart() {
    // A missing floppy or an unready drive fails the call instead of
    // putting up a dialog box that waits for someone.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// CreateFileW on the wide-character form of `name`; a reserved name, or one
// too long to convert, opens nothing.
static HANDLE openNamed(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    WCHAR wide[wideNameRoom];
    if (isReservedWindowsName(name) || !wideNameOf(name, wide)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
}

int16_t platformOpenRead(const char* name) {
    return handleOf(openNamed(name, GENERIC_READ, shareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

int16_t platformCreate(const char* name) {
    // CREATE_NEW fails where anything stands at the name, a link included
    // (FILE_FLAG_OPEN_REPARSE_POINT: the link itself, never its target).
    return handleOf(openNamed(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
}

int16_t platformReplace(const char* name) {
    // Opened as it stands, the link itself where one stands there, and
    // emptied only when it is a plain file that no other directory entry
    // shares: a hard link would carry the writing into a file elsewhere.
    HANDLE file = openNamed(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & notPlain) != 0 ||
        info.nNumberOfLinks != 1 || !SetEndOfFile(file)) {
        CloseHandle(file);
        return -1;
    }
    return handleOf(file);
}

// The identity of a file: its volume and its index on the volume.
static bool isSameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Whether `named` (closed here) is the file behind `handle`; an invalid
// `named` means nothing stands at the name.
static int fileAtPath(HANDLE named, HANDLE handle) {
    if (named == INVALID_HANDLE_VALUE) return nameMissing;
    bool same = isSameFile(named, handle);
    CloseHandle(named);
    return same ? sameFile : otherFile;
}

int platformFileAtName(const char* name, int16_t handle) {
    // Opened only to read its attributes (so that neither a share mode nor
    // a permission hides it) and, for a directory, with the flag that lets
    // one be opened at all. A reserved name is never looked up: the device
    // behind it would count as a file standing there and bring up the
    // question.
    HANDLE named = openNamed(name, FILE_READ_ATTRIBUTES, shareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    return fileAtPath(named, systemHandleOf(handle));
}

bool platformIsRunningProgram(int16_t handle) {
    // Where the program's path cannot be had, the file counts as its own.
    const WCHAR* path = runningProgramPath();
    if (path == nullptr) return true;
    HANDLE own = CreateFileW(path, FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    return fileAtPath(own, systemHandleOf(handle)) != otherFile;
}

void platformClose(int16_t handle) {
    HANDLE file = systemHandleOf(handle);
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    openHandles[handle] = nullptr;
}

TransferCount platformRead(int16_t handle, void* destination, TransferCount count) {
    DWORD got;
    if (!ReadFile(systemHandleOf(handle), destination, count, &got, nullptr)) return 0;
    return got;
}

TransferCount platformWrite(int16_t handle, const void* source, TransferCount count) {
    DWORD put;
    if (!WriteFile(systemHandleOf(handle), source, count, &put, nullptr)) return 0;
    return put;
}

int32_t platformMove(int16_t handle, int32_t delta) {
    LARGE_INTEGER distance, now;
    distance.QuadPart = delta;
    if (!SetFilePointerEx(systemHandleOf(handle), distance, &now, FILE_CURRENT) || now.QuadPart > INT32_MAX)
        return -1;
    return (int32_t)now.QuadPart;
}

int32_t platformLength(int16_t handle) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(systemHandleOf(handle), &size) || size.QuadPart > INT32_MAX) return -1;
    return (int32_t)size.QuadPart;
}

void platformSetDosTime(int16_t handle, uint16_t date, uint16_t time) {
    // Local time by the system's own time zone and its summer-time rule for
    // that date; the C library's mktime would follow a TZ variable instead.
    DosMoment moment;
    if (!unpackDosDateTime(date, time, &moment)) return;
    SYSTEMTIME local = {};
    local.wYear = (WORD)moment.year;
    local.wMonth = (WORD)moment.month;
    local.wDay = (WORD)moment.day;
    local.wHour = (WORD)moment.hour;
    local.wMinute = (WORD)moment.minute;
    local.wSecond = (WORD)moment.second;
    SYSTEMTIME universal;
    FILETIME stamp;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) || !SystemTimeToFileTime(&universal, &stamp))
        return;
    SetFileTime(systemHandleOf(handle), nullptr, &stamp, &stamp);
}
