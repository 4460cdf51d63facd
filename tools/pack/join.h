// Joining: the program file with its configuration block filled in, followed
// by the archive. Shared by selfext-join, selfext-make and the tests.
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

// Whole files. Reads `path` into `bytes`, or sets `error`.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `bytes` to `path` through a temporary file in the same directory
// that is renamed into place, so that no partial file is ever left at
// `path`; `executable` gives it mode 0777 less the umask.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         bool executable, std::string& error);

// The last path component of `path`.
std::string lastPathComponent(const std::string& path);

// Joins the program file `stubPath` with the archive file `archivePath` into
// `outputPath`, named after the output's last path component.
bool joinFiles(const std::string& stubPath, const std::string& archivePath,
               const std::string& outputPath, std::string& error);

}  // namespace selfext
