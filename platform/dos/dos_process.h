// What the MS-DOS layer's files share about the process: its PSP, the
// console's device bits, and the true names of files and of the running
// program.
#pragma once
#include <stdint.h>

// Long enough for any true name DOS gives (a drive, a path, an 8.3 name).
static const unsigned dosTrueNameLength = 128;

// True when `handle` is the console's output device.
bool isConsoleOutput(int16_t handle);

// The true name of `name` (its drive, directories and 8.3 name as DOS
// resolves them) into `result`, which must lie on the stack: DOS writes it
// at ES:DI, and ES is the program's segment.
bool trueName(const char* name, char (&result)[dosTrueNameLength]);

// The path of the running program's file, as DOS puts it behind the
// environment's strings (from DOS 3 on); false where there is none.
bool runningProgramPath(char (&path)[dosTrueNameLength]);
// The true name of that file; false where there is none.
bool runningProgramTrueName(char (&result)[dosTrueNameLength]);
