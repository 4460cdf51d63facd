// Member names and the automatic MS-DOS names. A name is taken apart into
// a base and an extension at its last dot; each is mapped character by
// character (a UTF-8 sequence counts as one character), then cut to fit.
#include "tools/make/member_names.h"

#include <cstring>
#include <map>
#include <set>

#include "console/console.h"
#include "format/archive_format.h"
#include "platform/windows/reserved_names.h"

namespace selfext {

namespace {

const size_t longestBase = 8;
const size_t longestExtension = 3;

// The characters MS-DOS allows in a name besides upper-case letters and digits.
const char dosSpecials[] = "!#$%&'()-@^_{}~";

// The bytes a member name may not hold: the C0 controls and DEL, which no
// file name needs and which would drive a terminal. The shared rule that
// hides bytes wherever a name is shown (isControlByte) takes in the C1
// range 0x80-0x9F as well; here those bytes pass, since they continue
// UTF-8 sequences (C3 89 is an E with an acute, E2 80 A6 an ellipsis), and
// refusing them would refuse most names outside ASCII. Shown, they are
// hidden all the same.
bool isRefusedNameByte(unsigned char c) { return c < 0x80 && isControlByte(c); }

bool isDosCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr(dosSpecials, c) != nullptr);
}

bool isDosPart(const std::string& part, size_t longest) {
    if (part.empty() || part.size() > longest) return false;
    for (unsigned char c : part)
        if (!isDosCharacter(c)) return false;
    return true;
}

// `part` in upper case with every other character outside the allowed set
// as '_'; the bytes that continue a UTF-8 sequence go with its first byte.
std::string dosCharacters(const std::string& part) {
    std::string mapped;
    for (unsigned char c : part) {
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        mapped += isDosCharacter(c) ? static_cast<char>(c) : '_';
    }
    return mapped;
}

struct DosParts {
    std::string base;
    std::string extension;
    bool longBase = false;  // cut: the name needs a "~N"
};

DosParts dosPartsOf(const std::string& name) {
    // Leading dots (of hidden files) would leave an empty base.
    size_t start = name.find_first_not_of('.');
    std::string rest = start == std::string::npos ? "" : name.substr(start);
    size_t dot = rest.find_last_of('.');
    DosParts parts;
    parts.base = dosCharacters(rest.substr(0, dot));
    if (dot != std::string::npos) parts.extension = dosCharacters(rest.substr(dot + 1)).substr(0, longestExtension);
    if (parts.base.empty()) parts.base = "_";
    parts.longBase = parts.base.size() > longestBase;
    return parts;
}

std::string joined(const std::string& base, const std::string& extension) {
    return extension.empty() ? base : base + "." + extension;
}

// The first of BASE~1, BASE~2, ... (the base cut so that all fits in eight
// characters) that is not taken.
std::string numberedName(const DosParts& parts, const std::set<std::string>& taken) {
    for (unsigned number = 1;; ++number) {
        std::string suffix = "~" + std::to_string(number);
        std::string name = joined(parts.base.substr(0, longestBase - suffix.size()) + suffix, parts.extension);
        if (!taken.count(name)) return name;
    }
}

}  // namespace

std::string memberNameFault(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "names no file";
    if (name.size() > longestName) return "is longer than 12 bytes";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c == ':') return std::string("holds '") + static_cast<char>(c) + "'";
        if (isRefusedNameByte(c)) return "holds a control byte";
    }
    return "";
}

bool isDosName(const std::string& name) {
    // MS-DOS and Windows open the device for such a name ("NUL", "AUX.H"),
    // and their programs refuse to create it.
    if (isReservedWindowsName(name.c_str())) return false;
    size_t dot = name.find('.');
    if (dot == std::string::npos) return isDosPart(name, longestBase);
    return isDosPart(name.substr(0, dot), longestBase) && isDosPart(name.substr(dot + 1), longestExtension);
}

std::vector<std::pair<size_t, std::string>> namesMsDosCannotCreate(const std::vector<std::string>& names) {
    std::vector<std::pair<size_t, std::string>> faults;
    std::map<std::string, std::string> earlier;  // each MS-DOS name, and the name that had it first
    for (size_t i = 0; i < names.size(); ++i) {
        std::string upper = names[i];
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!isDosName(upper))
            faults.emplace_back(i, std::string("is no MS-DOS name (at most 8 characters, a dot and 3 more, of A-Z, "
                                               "0-9 and ") + dosSpecials + ", and no device's), which MS-DOS "
                                               "cannot create");
        else if (!earlier.emplace(upper, names[i]).second)
            faults.emplace_back(i, "is to MS-DOS the same name as '" + earlier[upper] + "' (" + upper +
                                       "): both would go to one file");
    }
    return faults;
}

void giveDosNames(std::vector<std::string>& names, const std::vector<bool>& fixed) {
    // Fixed names first, then valid names, so that neither is ever taken
    // by a made-up name, whatever the order of the files.
    std::set<std::string> taken;
    std::vector<bool> settled(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!fixed[i]) continue;
        taken.insert(names[i]);
        settled[i] = true;
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (!settled[i] && isDosName(names[i])) settled[i] = taken.insert(names[i]).second;
    for (size_t i = 0; i < names.size(); ++i) {
        if (settled[i]) continue;
        DosParts parts = dosPartsOf(names[i]);
        std::string plain = joined(parts.base, parts.extension);
        bool usable = !parts.longBase && !taken.count(plain) && !isReservedWindowsName(plain.c_str());
        names[i] = usable ? plain : numberedName(parts, taken);
        taken.insert(names[i]);
    }
}

}  // namespace selfext
