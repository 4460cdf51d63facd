// The member names that Windows would not take as names of new files in the
// current directory.
#pragma once

// True for a device's name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any
// case, alone or with an extension: "nul.txt" opens the null device too) and
// for a name that ends in a dot or a space, which Windows drops from a name
// before it looks it up, so that "A." would open "A". Such a member gets
// "Unable to open" rather than writing to a device or to another file.
bool isReservedWindowsName(const char* name);
