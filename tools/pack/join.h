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

// The joined bytes: `program` with archiveOffset = its length and ownName =
// `ownName`, then `archive`. Sets `error` and gives false when the block is
// missing or doubled or the name is longer than 12 bytes.
bool joinBytes(const std::vector<uint8_t>& program, const std::vector<uint8_t>& archive,
               const std::string& ownName, std::vector<uint8_t>& joined, std::string& error);

// The first part of joinBytes' result: `program` with its configuration
// block filled in, for an archive that follows it. The same errors.
bool patchProgram(const std::vector<uint8_t>& program, const std::string& ownName,
                  std::vector<uint8_t>& patched, std::string& error);

// Why `output` cannot be a self-extracting file, which opens itself under
// its last path component: one that is empty or longer than 12 bytes; ""
// when it can. The message names OUTPUT and says what to give instead.
std::string ownNameRefusal(const std::string& output);

}  // namespace selfext
