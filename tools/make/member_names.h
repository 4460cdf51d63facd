// Member names: which names a member may have, and the automatic MS-DOS
// names of --dos-names.
//
// The program cuts a member name at its last '/', '\' or ':' and creates
// the file under what is left, so a name holding one of them would extract
// under another name than the one listed, and two such members could land
// on one file; '.' and '..' name no file at all. Such names are refused.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace selfext {

// Why `name` cannot be a member name ("holds ':'", "is longer than 12
// bytes"...), or "" when it can.
std::string memberNameFault(const std::string& name);

// At most eight characters, then optionally a dot and at most three more,
// all upper case or from the other characters MS-DOS allows in names, and
// not a device's name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, alone or
// with an extension).
bool isDosName(const std::string& name);

// The names of `names` that the MS-DOS program cannot extract as they
// stand, by index, each with why: no MS-DOS name even once its letters are
// upper case (as MS-DOS makes them when it creates a file), or the same
// MS-DOS name as an earlier one, whose file it would land on.
std::vector<std::pair<size_t, std::string>> namesMsDosCannotCreate(const std::vector<std::string>& names);

// Gives every name in `names` that is not fixed and is not already a valid
// MS-DOS name of its own an MS-DOS name that no other entry has: upper
// case, every character outside A-Z 0-9 ! # $ % & ' ( ) - @ ^ _ { } ~ as
// '_', the extension cut to three characters, and a base name longer than
// eight (or one whose name is taken or names a device) cut to fit "~N"
// with the lowest N that is free. Fixed names (those given with --name) are
// kept as they are and never given to another file; of valid names that
// stand more than once, the first keeps its name.
void giveDosNames(std::vector<std::string>& names, const std::vector<bool>& fixed);

}  // namespace selfext
