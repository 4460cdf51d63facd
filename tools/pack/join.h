// Joining: the program file with its configuration block filled in, followed
// by the archive. Shared by selfext-join, selfext-make and the tests. The
// files they are read from and written to: input_file.h, output_file.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace selfext {

// The 17 bytes that stand in an unjoined program's configuration block.
std::vector<uint8_t> unjoinedStubConfig();

// The offset of the configuration block in `program`; sets `error` and gives
// -1 when the block is missing or stands more than once.
long findStubConfig(const std::vector<uint8_t>& program, std::string& error);

// How the joined file's program finds its own file: under the stored name
// in the current directory, or (anyName) through the system, whatever the
// file is called and wherever it lies, the stored name serving only where
// the system cannot say.
enum class OwnFile { byStoredName, anyName };

// The joined bytes: `program` with archiveOffset = its length and ownName =
// `ownName` (behind the any-name mark with OwnFile::anyName), then `archive`.
// Sets `error` and gives false when the block is missing or doubled or the
// name is empty or longer than 12 bytes.
bool joinBytes(const std::vector<uint8_t>& program, const std::vector<uint8_t>& archive,
               const std::string& ownName, std::vector<uint8_t>& joined, std::string& error,
               OwnFile ownFile = OwnFile::byStoredName);

// The first part of joinBytes' result: `program` with its configuration
// block filled in, for an archive that follows it. The same errors.
bool patchProgram(const std::vector<uint8_t>& program, const std::string& ownName,
                  std::vector<uint8_t>& patched, std::string& error,
                  OwnFile ownFile = OwnFile::byStoredName);

// Whether the 13 bytes at `field` are a name field as a join fills it: a
// name of 1 to 12 bytes and a NUL, or the any-name mark and such a name,
// which may then run to the field's end.
bool isJoinedNameField(const uint8_t* field);

// Why `output` cannot be a self-extracting file, which opens itself under
// its last path component: one that is empty or longer than 12 bytes; ""
// when it can. The message names OUTPUT and says what to give instead.
std::string ownNameRefusal(const std::string& output);

}  // namespace selfext
