// Test support: temporary directories, whole files, joining the built
// program with an archive, and running the joined program as a user would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace selfext::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(const std::string& text);

// Paths fixed by the build.
std::string programPath();  // build/selfext
std::string joinToolPath();  // build/selfext-join
std::string corpusDirectory();  // the shared benchmark corpus

// Writes directory/ownName: the built program joined with `archive`.
std::string makeJoined(const std::string& directory, const std::vector<uint8_t>& archive,
                       const std::string& ownName = "SETUP.EXE");

struct RunOptions {
    std::string workDirectory;      // the current directory of the run
    std::string program;            // path of the file to run (default: workDirectory/SETUP.EXE)
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, or -1 for none
    int timeoutSeconds = 120;       // the run is killed after this long
};

struct RunResult {
    std::string output;  // everything written to standard output, byte for byte
    std::string errors;  // standard error
    int exitStatus = -1; // the exit status, or -1 if the process did not exit normally
    bool timedOut = false;
};

// Runs the program with standard input from /dev/null, standard output to a
// pipe and no controlling terminal (so the keyboard gives no key).
RunResult runProgram(const RunOptions& options);

// Joins `archive`, runs it in `directory` and gives the result.
RunResult runArchive(const std::string& directory, const std::vector<uint8_t>& archive);

}  // namespace selfext::test
