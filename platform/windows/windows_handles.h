// The Windows layer's handles: the program's handles are small numbers, so
// each open file's HANDLE stands in a slot of this table and its index is
// the program's handle. The layer's files share it; nothing else sees it.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdint.h>

// The program holds its own file, one output and, for a moment, a name
// being looked at: a few slots are plenty.
static const int16_t handleSlots = 8;
extern HANDLE openHandles[handleSlots];

// The HANDLE behind `handle`, or INVALID_HANDLE_VALUE for a handle that is
// out of range or not open.
HANDLE systemHandleOf(int16_t handle);

// The slot of a newly opened `file`, or -1 (the file closed) when it is no
// file on disk or every slot is taken.
int16_t handleOf(HANDLE file);

// Every file is opened sharing everything, so that none is kept from another
// program that has it open.
static const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The running program's own path from the system, or null where it cannot
// be had.
const WCHAR* runningProgramPath();
