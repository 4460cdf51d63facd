// Joining: the program file with its configuration block filled in,
// followed by the archive.
#include "tools/pack/join.h"

#include <algorithm>

#include "format/archive_format.h"
#include "tools/pack/output_file.h"

namespace selfext {

std::vector<uint8_t> unjoinedStubConfig() {
    std::vector<uint8_t> block(configBlockLength);
    for (size_t i = 0; i < archiveOffsetFieldLength; ++i) block[i] = static_cast<uint8_t>(unjoinedArchiveOffset >> (8 * i));
    for (size_t i = 0; i < nameFieldLength; ++i)
        block[archiveOffsetFieldLength + i] = static_cast<uint8_t>(unjoinedOwnName[i]);
    return block;
}

// The block is found by its unjoined content alone, so a program that has already been patched no
// longer matches.
long findStubConfig(const std::vector<uint8_t>& program, std::string& error) {
    const std::vector<uint8_t> block = unjoinedStubConfig();
    auto first = std::search(program.begin(), program.end(), block.begin(), block.end());
    if (first == program.end()) {
        error = "no configuration block found: not an unjoined selfext program";
        return -1;
    }
    // Starting one byte on also catches an overlapping copy. With two matches there is no telling
    // which one the program reads.
    if (std::search(first + 1, program.end(), block.begin(), block.end()) != program.end()) {
        error = "the configuration block stands more than once in the program";
        return -1;
    }
    return static_cast<long>(first - program.begin());
}

// The archive goes directly behind the program, where the patched offset points. `joined` is
// overwritten before `archive` is read, so they must be different vectors.
bool joinBytes(const std::vector<uint8_t>& program, const std::vector<uint8_t>& archive,
               const std::string& ownName, std::vector<uint8_t>& joined, std::string& error, OwnFile ownFile) {
    if (!patchProgram(program, ownName, joined, error, ownFile)) return false;
    joined.insert(joined.end(), archive.begin(), archive.end());
    return true;
}

// Every check comes before the first write to `joined`, so a failed call leaves it as it was.
bool patchProgram(const std::vector<uint8_t>& program, const std::string& ownName,
                  std::vector<uint8_t>& joined, std::string& error, OwnFile ownFile) {
    if (ownName.empty() || ownName.size() > longestName) {
        error = "the output's name '" + ownName + "' must be 1 to 12 bytes long";
        return false;
    }
    long at = findStubConfig(program, error);
    if (at < 0) return false;
    // The offset is stored as 32 bits and equals the program's length; a longer program would wrap
    // round.
    if (program.size() > 0xFFFFFFFFu) {
        error = "the program file is too large";
        return false;
    }
    joined = program;
    uint32_t offset = static_cast<uint32_t>(program.size());
    // Low byte first: a program of 70000 bytes (0x11170) stores 70 11 01 00.
    for (size_t i = 0; i < archiveOffsetFieldLength; ++i) joined[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    uint8_t* field = &joined[at + archiveOffsetFieldLength];
    // Clears the placeholder name, so that a shorter name leaves none of it behind and the zeros
    // end the new one.
    std::fill(field, field + nameFieldLength, 0);
    size_t nameAt = 0;
    if (ownFile == OwnFile::anyName) {
        field[anyNameMarkOffset] = anyNameMark;
        nameAt = anyNameStoredNameOffset;
    }
    std::copy(ownName.begin(), ownName.end(), field + nameAt);
    return true;
}

bool isJoinedNameField(const uint8_t* field) {
    // Behind the mark a name may fill the field to its last byte, so only its first byte is tested
    // and no NUL is demanded.
    if (field[anyNameMarkOffset] == anyNameMark) return field[anyNameStoredNameOffset] != 0;
    return std::find(field, field + nameFieldLength, 0) != field + nameFieldLength;
}

// Applies the length limit of patchProgram to the path's last component: SETUP.EXE passes with 9
// bytes, INSTALLER.EXE is refused with 13.
std::string ownNameRefusal(const std::string& output) {
    std::string name = lastPathComponent(output);
    if (!name.empty() && name.size() <= longestName) return "";
    std::string fault = name.empty() ? "names no file" : "has a name of " + std::to_string(name.size()) + " bytes";
    return "OUTPUT " + output + " " + fault + "; the program opens itself under that name, which must be 1 to " +
           std::to_string(longestName) + " bytes long: name OUTPUT like SETUP.EXE";
}

}  // namespace selfext
