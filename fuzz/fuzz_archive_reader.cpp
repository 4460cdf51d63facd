// Fuzz target: the archive reader that selfext-make's --list, --test and
// --extract share, and the extraction behind it, on one input file.
//
// The input is the file a user hands to the tool: a plain archive, a file
// joined to the stand-in program, or anything else. The target locates the
// archive as the tool does, reads its members, checks what the listing
// relies on, and extracts every member with the program's decoders into a
// directory of its own, <root>/work, with --force on inputs of odd length.
//
// Before each input the directory holds what an extraction must never write
// through: KEEP.TXT, a symbolic link LINK.TXT and a hard link HARD.TXT to
// <root>/outside.txt, and a directory SUB.DIR. After it the target checks
// that <root> holds only work and outside.txt, that outside.txt is
// unchanged, that work holds nothing but planted entries and regular files
// named as extracted members (one link each, with the decoded length and
// CRC), and that what was kept is as it was.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "decode/crc16.h"
#include "fuzz/harness.h"
#include "fuzz/stand_in_program.h"
#include "tools/make/archive_reader.h"
#include "tools/make/member_extract.h"

namespace {

using namespace selfext;

const char outsideContents[] = "outside the directory: never written\n";
const char keptContents[] = "kept unless --force\n";
const char* const plantedNames[] = {"KEEP.TXT", "LINK.TXT", "HARD.TXT", "SUB.DIR"};

std::string rootDirectory, workDirectory, outsidePath;
std::vector<std::vector<uint8_t>> knownPrograms;

[[noreturn]] void fault(const char* what, const std::string& detail = "") {
    fprintf(stderr, "archive reader fault: %s %s\n", what, detail.c_str());
    abort();
}

void removeEntry(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        for (const std::string& name : fuzz::entriesOf(path)) removeEntry(path + "/" + name);
        if (rmdir(path.c_str()) != 0) fault("cannot remove", path);
    } else if (unlink(path.c_str()) != 0) {
        fault("cannot remove", path);
    }
}

void plant() {
    for (const std::string& name : fuzz::entriesOf(workDirectory)) removeEntry(workDirectory + "/" + name);
    fuzz::writeWholeFile(outsidePath, outsideContents, strlen(outsideContents));
    fuzz::writeWholeFile(workDirectory + "/KEEP.TXT", keptContents, strlen(keptContents));
    if (symlink(outsidePath.c_str(), (workDirectory + "/LINK.TXT").c_str()) != 0 ||
        link(outsidePath.c_str(), (workDirectory + "/HARD.TXT").c_str()) != 0 ||
        mkdir((workDirectory + "/SUB.DIR").c_str(), 0755) != 0)
        fault("cannot plant the names");
}

// What the listing and the extraction take from the reader: members that lie
// inside the file, a walk that ends inside it.
void checkReading(const ArchiveFile& file, const ReadArchive& archive) {
    if (archive.end > file.size) fault("the walk ended past the file");
    for (const ReadMember& member : archive.members) {
        if (member.dataOffset > file.size || member.dataOffset < archive.archiveOffset) fault("data outside the file");
        if (member.name.size() > 13) fault("a name longer than its field");
        if (member.truncated != (member.dataOffset + member.compressedSize > file.size)) fault("truncation misjudged");
    }
}

struct Run {
    const ArchiveFile* file;
    const ReadArchive* archive;
    int directory;
    bool force;
    std::map<std::string, ExtractedMember> written;  // by file name, the last result for it
    bool ready = false;
};

void extractAll(void* context) {
    Run& run = *static_cast<Run*>(context);
    ExtractEvents events;
    events.finished = [&run](size_t, const ExtractedMember& result) {
        const std::string& name = result.fileName;
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            fault("a member got a name outside the directory:", name);
        // A kept or refused member leaves its name as it was; one that failed
        // may have left nothing there (--force removed what stood there).
        if (result.outcome == ExtractOutcome::extracted || result.outcome == ExtractOutcome::damaged)
            run.written[name] = result;
        else if (result.outcome == ExtractOutcome::failed)
            run.written.erase(name);
    };
    std::string error;
    run.ready = extractMembers(*run.file, *run.archive, run.directory, run.force, FileIdentity{}, events, error);
    if (!run.ready) fault("the extraction could not be set up:", error);
}

bool isPlanted(const std::string& name) {
    for (const char* planted : plantedNames)
        if (name == planted) return true;
    return false;
}

// Every entry of the directory: a planted one as it was (unless --force
// replaced it), or a regular file of one link holding what was decoded.
void checkDirectory(const Run& run) {
    for (const std::string& name : fuzz::entriesOf(workDirectory)) {
        std::string path = workDirectory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) fault("cannot look at", name);
        auto written = run.written.find(name);
        if (written == run.written.end()) {
            if (!isPlanted(name)) fault("an entry that no member made:", name);
            continue;
        }
        if (!S_ISREG(info.st_mode) || info.st_nlink != 1) fault("not a new regular file:", name);
        std::string contents = fuzz::contentsOf(path);
        const MemberCheck& check = written->second.check;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(contents.data());
        if (contents.size() != check.length || crcOfRange(0, bytes, bytes + contents.size()) != check.crc)
            fault("the file does not hold what was decoded:", name);
    }
    for (const char* planted : plantedNames) {
        if (run.written.count(planted)) continue;
        struct stat info;
        std::string path = workDirectory + "/" + planted;
        if (lstat(path.c_str(), &info) != 0) {
            if (!run.force) fault("a planted entry went without --force:", planted);
            continue;  // removed by --force, and its member then failed
        }
        bool asPlanted = std::string(planted) == "KEEP.TXT"   ? S_ISREG(info.st_mode) && fuzz::contentsOf(path) == keptContents
                         : std::string(planted) == "LINK.TXT" ? S_ISLNK(info.st_mode)
                         : std::string(planted) == "HARD.TXT" ? S_ISREG(info.st_mode) && info.st_nlink == 2
                                                              : S_ISDIR(info.st_mode) && fuzz::entriesOf(path).empty();
        if (!asPlanted) fault("a planted entry was changed:", planted);
    }
}

void checkOutside() {
    for (const std::string& name : fuzz::entriesOf(rootDirectory))
        if (name != "work" && name != "outside.txt") fault("a file was created outside the directory:", name);
    if (fuzz::contentsOf(outsidePath) != outsideContents) fault("the file outside was written through a link");
}

void removeDirectories() {
    removeEntry(rootDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/selfext-fuzz-reader-XXXXXX";
    if (!mkdtemp(pattern)) fault("mkdtemp failed");
    rootDirectory = pattern;
    workDirectory = rootDirectory + "/work";
    outsidePath = rootDirectory + "/outside.txt";
    if (mkdir(workDirectory.c_str(), 0700) != 0) fault("mkdir failed");
    knownPrograms = {fuzz::standInProgram()};
    atexit(removeDirectories);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    ArchiveFile file = inMemory(bytes);
    ArchiveLocation location;
    std::string error;
    if (!locateArchive(file, knownPrograms, noOffset, location, error)) return 0;
    if (location.archiveOffset > file.size) fault("an archive offset past the file");
    if (location.headersRead > scanBudget(file.size)) fault("the scan read more headers than its budget");
    ReadArchive archive = readArchive(file, location.archiveOffset);
    checkReading(file, archive);

    plant();
    Run run{&file, &archive, open(workDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), size % 2 == 1, {}};
    if (run.directory < 0) fault("cannot open the work directory");
    if (!fuzz::runUntilExit(extractAll, &run)) fault("the extraction ended the program");
    close(run.directory);
    checkOutside();
    checkDirectory(run);
    return 0;
}
