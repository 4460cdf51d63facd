// The names the Windows program refuses: a device's name, alone, with an
// extension or with spaces before the extension, in any case; a name
// ending in a dot or a space. Names that merely start like a device, or
// hold a device's name further in, are ordinary names.
#include <gtest/gtest.h>

#include "platform/windows/reserved_names.h"

namespace {

struct NameCase {
    const char* name;
    bool reserved;
};

const NameCase reservedNameCases[] = {
    {"CON", true},       {"con", true},         {"Nul.txt", true},   {"PRN.TAR.GZ", true},
    {"AUX .TXT", true},  {"COM1", true},        {"com9.log", true},  {"LPT5", true},
    {"lpt1.", true},     {"END.", true},        {"SPACE ", true},    {"A.B.", true},
    {"COM0", false},     {"LPT10", false},      {"COM", false},      {"CONSOLE", false},
    {"CONX.TXT", false}, {"ICON.BMP", false},   {"NUL_", false},     {"A.NUL", false},
    {"README", false},   {".PROFILE", false},   {"SETUP.EXE", false}, {"", false},
};

TEST(ReservedWindowsNames, DevicesAndNamesWindowsWouldChange) {
    for (const NameCase& c : reservedNameCases) EXPECT_EQ(isReservedWindowsName(c.name), c.reserved) << '"' << c.name << '"';
}

}  // namespace
