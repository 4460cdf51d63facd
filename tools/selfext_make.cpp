// selfext-make: packs files into an archive and joins it to the program in
// one step, writing a ready-to-run self-extracting file; it also joins an
// archive made before, and lists, tests and extracts archives and
// self-extracting files.
//
// Everything is checked before anything is written: the files are looked at
// first (names, kinds, sizes), then packed in memory, then the finished
// archive is decoded in memory by the program's own decoders, and only then
// is the output written, through a temporary file renamed into place. So a
// refusal or failure at any step leaves no output and no partial file. An
// existing output is replaced only when --force says so, and only a
// regular file: nothing else that stands at its name is ever touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "decode/crc16.h"
#include "format/archive_format.h"
#include "platform/platform.h"
#include "tools/make/archive_reader.h"
#include "tools/make/command_line.h"
#include "tools/make/display_width.h"
#include "tools/make/embedded_program.h"
#include "tools/make/input_files.h"
#include "tools/make/listing_text.h"
#include "tools/make/member_check.h"
#include "tools/make/member_extract.h"
#include "tools/make/member_names.h"
#include "tools/make/member_packing.h"
#include "tools/make/read_source.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/input_file.h"
#include "tools/pack/join.h"
#include "tools/pack/output_file.h"
#include "tools/pack/task_pool.h"
#include "tools/tool_conventions.h"

namespace {

using namespace selfext;

// The width of the name column, wider only for a wider name.
const size_t nameColumnWidth = 12;

// --- Packing --------------------------------------------------------------------

// Shown on a terminal only, on one line that each file overwrites.
struct Progress {
    bool shown = false;
    void step(size_t index, size_t count, const InputFile& input) const {
        if (!shown) return;
        std::fprintf(stderr, "\r\033[Kpacking %zu/%zu: %s (%jd bytes)...", index + 1, count,
                     input.path.c_str(), static_cast<intmax_t>(input.info.st_size));
        std::fflush(stderr);
    }
    void checking() const {
        if (!shown) return;
        std::fprintf(stderr, "\r\033[Kchecking the archive...");
        std::fflush(stderr);
    }
    void clear() const {
        if (!shown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
};

// What packing a member has to say, gathered while it is packed on any
// thread and printed in the members' order.
void tell(std::string& said, const std::string& message) { said += std::string(toolName) + ": " + message + "\n"; }

// The packed member's size check and the fields every member gets, for
// `packed`, the data of `size` bytes whose CRC is `crc`.
bool fillMember(const InputFile& input, const Options& options, std::string& said, PackedData packed,
                uint16_t crc, size_t size, ArchiveMember& member) {
    if (packed.packed.size() > largestSize) {
        tell(said, input.path + ": packed with method " + std::to_string(packed.method) + " it would take " +
                 std::to_string(packed.packed.size()) + " bytes, more than a member may hold (" +
                 std::to_string(largestSize) + ")");
        return false;
    }
    DosStamp stamp = dosStampOf(input.info.st_mtime);
    if (stamp.clamped && !options.quiet) {
        tell(said, "warning: " + input.path + ": modification time outside what MS-DOS dates hold; stored as " +
                       formatDosStamp(stamp.date, stamp.time));
    }
    member.name = input.name;
    member.method = packed.method;
    member.packed = std::move(packed.packed);
    member.date = stamp.date;
    member.time = stamp.time;
    member.crc = crc;
    member.unpackedSize = static_cast<uint32_t>(size);
    return true;
}

bool refuseGrown(const InputFile& input, std::string& said) {
    tell(said, input.path + ": too large; a member may hold at most " + std::to_string(largestSize) + " bytes");
    return false;
}

// A file still being written, say, is packed as the reads gave it: its
// size and CRC are those of the bytes packed, so the member extracts whole
// and checks out, but it may not be the file as it now stands.
void warnChanged(const InputFile& input, const Options& options, std::string& said, uint64_t size) {
    if (options.quiet) return;
    tell(said, "warning: " + input.path + ": changed while it was read; packed as read, " + std::to_string(size) +
                   " bytes");
}

// Packs the file read whole into memory, for the methods that need it there.
bool packWhole(const InputFile& input, const Options& options, std::string& said, ArchiveMember& member) {
    FileBytes data;
    std::string error;
    if (!data.read(input.path, error)) {
        tell(said, error);
        return false;
    }
    if (data.size() > largestSize) return refuseGrown(input, said);  // the file grew since it was looked at
    if (data.changed()) warnChanged(input, options, said, data.size());
    // The program's own bulk CRC, sixteen bytes a step where the processor
    // allows; the CRC tests hold it to the byte-at-a-time definition.
    uint16_t crc = crcOfRange(0, data.data(), data.data() + data.size());
    return fillMember(input, options, said, packData(data.data(), data.size(), options.method), crc,
                      data.size(), member);
}

// The file as it is read for method 10, with the CRC and the count of the
// bytes handed over, which are the very bytes packed.
struct StreamedFile {
    int fd = -1;
    uint16_t crc = 0;
    uint64_t size = 0;
    int readError = 0;

    size_t take(uint8_t* to, size_t room) {
        // Reading stops one byte past the largest member: such a file is
        // refused, whatever follows.
        room = static_cast<size_t>(std::min<uint64_t>(room, largestSize + 1 - size));
        for (;;) {
            ssize_t got = room == 0 ? 0 : ::read(fd, to, room);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readError = errno;
            if (got <= 0) return 0;
            crc = crcOfRange(crc, to, to + got);
            size += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
    }
};

// Method 10 packs the file block by block as it is read, so the file never
// stands in memory whole (reading it there cost more than a tenth of the
// time, most of it the kernel clearing fresh pages). Where the packed data
// comes out no smaller, the file is read again and stored.
bool packStreamed(const InputFile& input, const Options& options, std::string& said, ArchiveMember& member) {
    StreamedFile file;
    struct stat info;
    std::string error;
    file.fd = openRegularFile(input.path, info, error);
    if (file.fd < 0) {
        tell(said, error);
        return false;
    }
    const InputSource source = [&file](uint8_t* to, size_t room) { return file.take(to, room); };
    PackedData packed{methodAdaptiveLzw, packMethod10(source, static_cast<size_t>(info.st_size))};
    bool changed = changedWhileRead(file.fd, info, file.size);
    ::close(file.fd);
    if (file.readError != 0) {
        tell(said, "cannot read " + input.path + ": " + std::strerror(file.readError));
        return false;
    }
    if (file.size > largestSize) return refuseGrown(input, said);
    if (file.size == 0) packed = PackedData{methodStored, {}};  // method 10 cannot stand for an empty file
    if (options.method.choice == MethodChoice::automatic && file.size != 0 && packed.packed.size() >= file.size)
        return packWhole(input, options, said, member);
    if (changed) warnChanged(input, options, said, file.size);
    return fillMember(input, options, said, std::move(packed), file.crc, static_cast<size_t>(file.size), member);
}

bool packInput(const InputFile& input, const Options& options, std::string& said, ArchiveMember& member) {
    const MethodRequest& method = options.method;
    // The tight encoders look ahead through the whole file.
    bool streams = !method.tight && (method.choice == MethodChoice::automatic ||
                                     (method.choice == MethodChoice::forced && method.method == methodAdaptiveLzw));
    return streams ? packStreamed(input, options, said, member) : packWhole(input, options, said, member);
}

// Decodes the finished archive in memory as a run of the program would; an
// encoder fault shows here instead of in a shipped file.
bool archiveDecodesBack(const std::vector<uint8_t>& archiveBytes, const Progress& progress) {
    progress.checking();
    ReadArchive archive = readArchive(inMemory(archiveBytes), 0);
    std::vector<MemberCheck> checks;
    std::string error;
    bool checked = checkMembers(inMemory(archiveBytes), archive, checks, error);
    progress.clear();
    if (!checked) {
        complain(error);
        return false;
    }
    bool fine = archive.damage.empty();
    for (size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].good) continue;
        complain("internal error: member " + archive.members[i].name + " packed with method " +
                 std::to_string(archive.members[i].method) + " does not decode back; nothing written");
        fine = false;
    }
    return fine;
}

// --- Joining and writing -----------------------------------------------------------

// The program of --stub, or the built-in one of --target (by default the
// target this selfext-make was built beside). The parser has checked that
// the target is one of the names; only whether it was built is left. A
// --stub is read as selfext-join reads its STUB, a pipe given by name too.
bool loadProgram(const Options& options, std::vector<uint8_t>& program) {
    std::string error;
    const std::string target = options.target.empty() ? embeddedOwnTarget : options.target;
    SourceBytes stub;
    if (options.stubPath.empty()) {
        const EmbeddedProgram* builtIn = embeddedProgramFor(target);
        if (builtIn == nullptr || builtIn->bytes == nullptr) {
            complain("the program for " + target + " is not built into this selfext-make; scripts/build-targets "
                     "builds it and rebuilds selfext-make with it");
            return false;
        }
        program.assign(builtIn->bytes, builtIn->bytes + builtIn->size);
    } else if (readNamedSource(options.stubPath, stub, error)) {
        program = std::move(stub.bytes);
    } else {
        complain(error);
        return false;
    }
    if (findStubConfig(program, error) < 0) {
        complain((options.stubPath.empty() ? "built-in program for " + target : options.stubPath) + ": " + error);
        return false;
    }
    return true;
}

// OUTPUT's last part, which the program opens itself under. "-" never gets
// here: the command line keeps standard output for plain archives.
bool ownNameFits(const std::string& output) {
    std::string refusal = ownNameRefusal(output);
    if (!refusal.empty()) complain(printablePath(refusal));
    return refusal.empty();
}

// Joins (unless `plain`) and writes the output, after the size check that
// keeps every position inside the file within the walk's reach. The output
// is written from its pieces: the patched program, then the archive's.
bool writeOutput(const Options& options, const std::vector<uint8_t>& program,
                 const std::vector<ByteRange>& archive, bool plain) {
    const std::string& output = options.operands.front();
    std::vector<uint8_t> patched;
    std::vector<ByteRange> pieces;
    std::string error;
    if (!plain) {
        OwnFile ownFile = options.anyName ? OwnFile::anyName : OwnFile::byStoredName;
        if (!patchProgram(program, lastPathComponent(output), patched, error, ownFile)) {
            complain(error);
            return false;
        }
        pieces.push_back({patched.data(), patched.size()});
    }
    pieces.insert(pieces.end(), archive.begin(), archive.end());
    uint64_t size = 0;
    for (const ByteRange& piece : pieces) size += piece.size;
    if (size > largestSize) {
        complain(output + ": would be " + std::to_string(size) + " bytes, more than the program can read (" +
                 std::to_string(largestSize) + "); nothing written");
        return false;
    }
    if (output == standardOutputName) {
        if (writePieces(STDOUT_FILENO, pieces)) return true;
        complain(std::string("cannot write to standard output: ") + std::strerror(errno));
        return false;
    }
    if (!writePiecesAtomically(output, pieces, !plain, error, existingOutputUnder(options.force))) {
        complain(error);
        return false;
    }
    if (!options.quiet) std::printf("%s: %" PRIu64 " bytes written\n", output.c_str(), size);
    return true;
}

// Refuses, before any work is done, an output that would not be written
// in the end; the write itself looks again.
bool outputMayBeWritten(const Options& options) {
    const std::string& output = options.operands.front();
    std::string refusal = output == standardOutputName ? "" : outputRefusal(output, existingOutputUnder(options.force));
    if (output == standardOutputName && isatty(STDOUT_FILENO) == 1)
        refusal = "will not write an archive to a terminal; redirect standard output to a file or a pipe";
    if (refusal.empty()) return true;
    complain(refusal);
    return false;
}

// The files of the command line, each with its --name.
std::vector<FileArgument> fileArguments(const Options& options) {
    std::vector<FileArgument> files;
    for (size_t i = 1; i < options.operands.size(); ++i) files.push_back({options.operands[i], options.givenNames[i]});
    return files;
}

// The MS-DOS program creates each file under its member name as it stands:
// with --target dos every name that it cannot is told, with what helps
// (`advice`, for each name). Only told, not mended: the names are the
// user's choice, kept as given, and --dos-names, which mends them, is one
// option away.
void warnOfNonDosNames(const Options& options, const std::vector<std::string>& names,
                       const std::vector<std::string>& advice) {
    if (options.target != "dos" || options.quiet) return;
    for (const auto& [index, fault] : namesMsDosCannotCreate(names))
        complain("warning: member name '" + printableName(names[index]) + "' " + fault + "; " + advice[index]);
}

bool plannedInputs(const Options& options, std::vector<InputFile>& inputs) {
    const std::string& output = options.operands.front();
    InputPlan plan = planInputs(fileArguments(options), options.dosNames, output == standardOutputName ? "" : output);
    if (!options.quiet)
        for (const std::string& warning : plan.warnings) complain("warning: " + printablePath(warning));
    for (const std::string& error : plan.errors) complain(printablePath(error));
    if (plan.errors.empty() && plan.files.empty()) complain("nothing to pack: no regular file found");
    inputs = std::move(plan.files);
    std::vector<std::string> names, advice;
    for (const InputFile& input : inputs) {
        names.push_back(input.name);
        advice.push_back(input.named ? "give --name an MS-DOS name" : "--dos-names mends it");
    }
    warnOfNonDosNames(options, names, advice);
    return plan.errors.empty() && !inputs.empty();
}

// The packing list: each member, and the file it came from where the
// member has a name of its own. Beside an archive on standard output it
// goes to standard error.
void listPacked(const Options& options, const std::vector<InputFile>& inputs,
                const std::vector<ArchiveMember>& members) {
    if (options.quiet) return;
    std::FILE* list = options.operands.front() == standardOutputName ? stderr : stdout;
    for (size_t i = 0; i < members.size(); ++i) {
        const ArchiveMember& member = members[i];
        std::string source = member.name == lastPathComponent(inputs[i].path) ? "" : "  from " + inputs[i].path;
        std::fprintf(list, "  %s  method %2u  %10" PRIu32 " -> %10zu  %s%s\n",
                     padded(printableName(member.name), nameColumnWidth).c_str(), member.method, member.unpackedSize,
                     member.packed.size(), ratioText(member.packed.size(), member.unpackedSize).c_str(),
                     printablePath(source).c_str());
    }
}

// Refuses an OUTPUT that is one of the inputs (the files, those found in
// a DIRECTORY among them, the ARCHIVE of --join, the program of --stub),
// under whatever path or link: the output made from it would take its place.
bool outputIsNoInput(const Options& options, std::vector<std::string> inputs) {
    if (!options.stubPath.empty()) inputs.push_back(options.stubPath);
    const std::string& output = options.operands.front();
    std::string error;
    if (output == standardOutputName || !sameFileAsAnInput(output, inputs, error)) return true;
    complain(error);
    return false;
}

// A thread pays for its start and for tables of its own (2 MB of large
// pages for method 10 alone), so each thread gets at least this much input
// and small runs take few threads. 2,000 files of 1 KB (2 MB) took 0.06 s
// and 9 MB on one thread, 0.03 to 0.05 s and 11 MB on the 3 this gives,
// 0.02 to 0.03 s and 37 MB on 15.
const uint64_t inputPerThread = uint64_t(1) << 20;

unsigned threadsFor(const Options& options, const std::vector<InputFile>& inputs) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned asked = options.jobs != 0 ? options.jobs : static_cast<unsigned>(std::max(1L, online));
    uint64_t total = 0;
    for (const InputFile& input : inputs) total += static_cast<uint64_t>(input.info.st_size);
    uint64_t useful = 1 + total / inputPerThread;
    // Only best and the tight encoders split a member's work; otherwise
    // a thread beyond one per member would wait for nothing.
    if (!options.method.tight && options.method.choice != MethodChoice::best)
        useful = std::min<uint64_t>(useful, std::max<size_t>(1, inputs.size()));
    return static_cast<unsigned>(std::min<uint64_t>(asked, useful));
}

struct PackingJob {
    PoolTask task;
    std::string said;  // messages, printed when the member's turn comes
    bool packed = false;
};

// Packs every member, several at once on the pool's threads. Messages and
// the progress line follow the members' order, and the first member that
// cannot be packed ends the run as it would one member at a time: its
// messages and those of the members before it are printed, later ones not.
bool packAll(const std::vector<InputFile>& inputs, const Options& options, const Progress& progress,
             std::vector<ArchiveMember>& members) {
    setPackingThreads(threadsFor(options, inputs));
    std::vector<PackingJob> jobs(inputs.size());
    std::atomic<bool> failed{false};
    for (size_t i = 0; i < inputs.size(); ++i) {
        jobs[i].task.work = [&, i] {
            if (failed.load()) return;
            // Out of memory on a pool thread ends that member, as any failure
            // to pack it does: an exception must not leave the thread.
            try {
                jobs[i].packed = packInput(inputs[i], options, jobs[i].said, members[i]);
            } catch (const std::bad_alloc&) {
                tell(jobs[i].said, inputs[i].path + ": not enough memory to pack it; nothing written");
                jobs[i].packed = false;
            }
        };
        submitTask(jobs[i].task);
    }
    bool fine = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (fine) progress.step(i, inputs.size(), inputs[i]);
        finishTask(jobs[i].task);  // every task, even after a failure: the pool still holds them
        if (!fine) continue;
        if (!jobs[i].said.empty()) {
            progress.clear();
            std::fputs(jobs[i].said.c_str(), stderr);
        }
        if (!jobs[i].packed) {
            fine = false;
            failed.store(true);
        }
    }
    return fine;
}

int makeFromFiles(const Options& options) {
    bool plain = options.mode == Mode::archiveOnly;
    std::vector<InputFile> inputs;
    std::vector<uint8_t> program;
    bool fine = plannedInputs(options, inputs);
    std::vector<std::string> paths;
    for (const InputFile& input : inputs) paths.push_back(input.path);
    if (!plain) fine = ownNameFits(options.operands.front()) && fine;
    // An OUTPUT that is an input gets that one message, not "exists" too.
    fine = outputIsNoInput(options, paths) && outputMayBeWritten(options) && fine;
    if (!fine || (!plain && !loadProgram(options, program))) return 1;

    Progress progress{isatty(STDERR_FILENO) == 1 && !options.quiet};
    std::vector<ArchiveMember> members(inputs.size());
    if (!packAll(inputs, options, progress, members)) return 1;
    progress.clear();  // the last file's progress line, before the packing list
    // Checking costs as much time again as the decoding; the encoders are
    // proven by the test suite, so it is asked for rather than always done.
    // It decodes a copy of the archive made in memory from the same pieces
    // that are written.
    if (options.check && !archiveDecodesBack(writeArchive(members), progress)) return 1;
    std::vector<std::vector<uint8_t>> headers;
    const std::vector<ByteRange> archive = archivePieces(members, headers);
    listPacked(options, inputs, members);
    return writeOutput(options, program, archive, plain) ? 0 : 1;
}

// --- Reading back -----------------------------------------------------------------

// The file read, and the archive found in it.
struct OpenedArchive {
    ArchiveSource source;
    ReadArchive archive;
};

// Someone cut the file short while it was read: what was read is not what
// it holds, so nothing of it is reported.
bool changedWhileRead(const std::string& path, const ArchiveSource& source) {
    bool changed = mappingCutShort(source) || fileCutShort(source.file);
    if (changed) complain(sourceName(path) + ": changed while it was read (cut short); read it again once it stays as it is");
    return changed;
}

bool openArchive(const std::string& path, uint64_t chosenOffset, OpenedArchive& opened) {
    std::string error;
    ArchiveLocation location;
    if (!openArchiveSource(path, opened.source, error)) {
        complain(error);
        return false;
    }
    if (!locateArchive(opened.source.file, builtInPrograms(), chosenOffset, location, error)) {
        complain(sourceName(path) + ": " + error);
        return false;
    }
    opened.archive = readArchive(opened.source.file, location.archiveOffset);
    return !changedWhileRead(path, opened.source);
}

// Why the program reaches no member of a file larger than it reads.
std::string beyondReachText(const std::string& path, const ArchiveFile& file) {
    return sourceName(path) + ": " + std::to_string(file.size) + " bytes, more than the program reads (" +
           std::to_string(largestSize) + "): a run extracts none of its members";
}

// The width of the name column: the widest name as shown, at least twelve.
size_t nameColumn(const ReadArchive& archive) {
    size_t column = nameColumnWidth;
    for (const ReadMember& member : archive.members) column = std::max(column, displayWidth(printableName(member.name)));
    return column;
}

// A member as its messages name it: by its name, or by its place in the
// archive where it has none.
std::string memberLabel(const std::string& name, size_t index) {
    return name.empty() ? "member " + std::to_string(index + 1) + " (no name)" : printableName(name);
}

// The archive's damage, if any, as an error naming the file.
bool reportDamage(const std::string& path, const ReadArchive& archive) {
    bool fine = archive.damage.empty();
    if (!fine) complain(sourceName(path) + ": " + archive.damage);
    for (const ReadMember& member : archive.members) {
        if (!member.truncated) continue;
        complain(sourceName(path) + ": member " + printableName(member.name) +
                 " is cut short: its data runs past the end of the file");
        fine = false;
    }
    return fine;
}

int listArchive(const Options& options) {
    OpenedArchive opened;
    if (!openArchive(options.source, options.offset, opened)) return 1;
    const ReadArchive& archive = opened.archive;
    size_t column = nameColumn(archive);
    std::printf("%s  Method      Packed        Size   Ratio  Date       Time      CRC\n", padded("Name", column).c_str());
    uint64_t packed = 0, unpacked = 0;
    for (const ReadMember& member : archive.members) {
        std::printf("%s  %6u  %10" PRIu32 "  %10" PRIu32 "  %6s  %s  %04X\n",
                    padded(printableName(member.name), column).c_str(),
                    member.method, member.compressedSize, member.unpackedSize,
                    ratioText(member.compressedSize, member.unpackedSize).c_str(),
                    formatDosStamp(member.date, member.time).c_str(), member.crc);
        packed += member.compressedSize;
        unpacked += member.unpackedSize;
    }
    std::string count = std::to_string(archive.members.size()) + (archive.members.size() == 1 ? " member" : " members");
    std::printf("%s%10" PRIu64 "  %10" PRIu64 "  %6s\n", padded(count, column + 10).c_str(), packed, unpacked,
                ratioText(packed, unpacked).c_str());
    bool reached = !archive.beyondReach;
    if (!reached) complain(beyondReachText(options.source, opened.source.file));
    return reportDamage(options.source, archive) && reached ? 0 : 1;
}

int testArchive(const Options& options) {
    OpenedArchive opened;
    if (!openArchive(options.source, options.offset, opened)) return 1;
    const ReadArchive& archive = opened.archive;
    std::vector<MemberCheck> checks(archive.members.size());
    std::string error;
    // The program reaches no member of a file beyond its reach: none is
    // decoded, each is named as not reached.
    if (!archive.beyondReach && !checkMembers(opened.source.file, archive, checks, error)) {
        complain(error);
        return 1;
    }
    // Cut short while it was decoded: the verdicts are of what was left.
    if (changedWhileRead(options.source, opened.source)) return 1;
    // Every member's verdict in the table; a member that is not ok is also
    // named on stderr, which is all that --quiet leaves.
    size_t damaged = 0, unchecked = 0, column = nameColumn(archive);
    for (size_t i = 0; i < checks.size(); ++i) {
        std::string name = printableName(archive.members[i].name);
        std::string verdict = archive.beyondReach ? "not reached: the file is larger than the program reads"
                                                  : verdictOf(archive.members[i], checks[i]);
        if (archive.beyondReach || notChecked(checks[i]))
            ++unchecked;
        else if (!checks[i].good)
            ++damaged;
        if (!checks[i].good) complain(memberLabel(archive.members[i].name, i) + ": " + verdict);
        if (!options.quiet) std::printf("%s  %s\n", padded(name, column).c_str(), verdict.c_str());
    }
    bool structureFine = reportDamage(options.source, archive);
    if (archive.beyondReach) complain(beyondReachText(options.source, opened.source.file));
    if (!options.quiet) {
        std::printf("%zu member%s tested, %zu damaged", checks.size(), checks.size() == 1 ? "" : "s", damaged);
        if (unchecked != 0) std::printf(", %zu not checked", unchecked);
        std::printf("\n");
    }
    return damaged == 0 && unchecked == 0 && structureFine ? 0 : 1;
}

// Shown on a terminal only: the member being extracted, on one line that
// each member overwrites.
void showExtracting(bool shown, size_t index, size_t count, const std::string& name) {
    if (!shown) return;
    std::fprintf(stderr, "\r\033[Kextracting %zu/%zu: %s...", index + 1, count, printableName(name).c_str());
    std::fflush(stderr);
}

void clearProgressLine(bool shown) {
    if (!shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

// Makes `path` a directory, with every missing directory above it, as
// mkdir -p does; each is made with mode 0777 less the umask.
bool makeDirectories(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) return true;
    }
}

// The directory that --extract writes into, open. A --directory that does
// not exist is made, with its parents, as unzip -d and 7z -o do: the
// archive has already been read, so nothing is made for an archive that
// cannot be extracted.
int openExtractDirectory(const Options& options) {
    std::string path = options.directory.empty() ? "." : options.directory;
    int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 && errno == ENOENT && !options.directory.empty()) {
        if (!makeDirectories(path)) {
            complain("cannot create the directory " + printablePath(path) + ": " + std::strerror(errno));
            return -1;
        }
        if (!options.quiet) std::printf("%s: directory created\n", printablePath(path).c_str());
        directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (directory < 0) complain("cannot open the directory " + printablePath(path) + ": " + std::strerror(errno));
    return directory;
}

int extractArchive(const Options& options) {
    OpenedArchive opened;
    if (!openArchive(options.source, options.offset, opened)) return 1;
    const ReadArchive& archive = opened.archive;
    if (archive.beyondReach) {
        complain(beyondReachText(options.source, opened.source.file) + "; nothing extracted");
        return 1;
    }
    int directory = openExtractDirectory(options);
    if (directory < 0) return 1;
    bool progress = isatty(STDERR_FILENO) == 1 && !options.quiet;
    size_t count = archive.members.size(), extracted = 0;
    ExtractEvents events;
    // The member's label is made before it is decoded: should memory run
    // out meanwhile, saying its file was removed must not need any.
    std::string label;
    events.starting = [&](size_t index) {
        std::string refusal, file = extractedFileName(archive.members[index].name, refusal);
        label = memberLabel(file.empty() ? archive.members[index].name : file, index);
        showExtracting(progress, index, count, archive.members[index].name);
    };
    events.removed = [&](size_t, const char* why) {
        clearProgressLine(progress);
        std::fprintf(stderr, "%s: %s: %s; the part written is removed\n", toolName, label.c_str(), why);
    };
    events.finished = [&](size_t index, const ExtractedMember& result) {
        clearProgressLine(progress);
        if (result.outcome != ExtractOutcome::extracted) {
            const std::string& name = result.fileName.empty() ? archive.members[index].name : result.fileName;
            complain(memberLabel(name, index) + ": " + result.problem);
            return;
        }
        ++extracted;
        if (!options.quiet)
            std::printf("%s  extracted\n", padded(printableName(result.fileName), nameColumnWidth).c_str());
    };
    std::string error;
    bool ready =
        extractMembers(opened.source.file, archive, directory, options.force, opened.source.identity, events, error);
    clearProgressLine(progress);
    ::close(directory);
    if (!ready && !changedWhileRead(options.source, opened.source)) complain(error);
    bool structureFine = reportDamage(options.source, archive);
    if (!options.quiet) std::printf("%zu of %zu member%s extracted\n", extracted, count, count == 1 ? "" : "s");
    return ready && structureFine && extracted == count ? 0 : 1;
}

int joinArchive(const Options& options) {
    std::vector<uint8_t> program;
    OpenedArchive opened;
    if (!ownNameFits(options.operands.front())) return 1;
    std::vector<std::string> inputs;
    if (options.source != standardInputName) inputs.push_back(options.source);
    if (!outputIsNoInput(options, inputs) || !outputMayBeWritten(options)) return 1;
    if (!openArchive(options.source, options.offset, opened)) return 1;
    if (opened.archive.archiveOffset != 0) {
        complain(sourceName(options.source) + ": already a self-extracting file; --join takes a plain archive");
        return 1;
    }
    if (!reportDamage(options.source, opened.archive)) return 1;
    std::vector<std::string> names;
    for (const ReadMember& member : opened.archive.members) names.push_back(member.name);
    warnOfNonDosNames(options, names, std::vector<std::string>(names.size(), "pack the files again with --dos-names"));
    if (!loadProgram(options, program)) return 1;
    const ArchiveFile& file = opened.source.file;
    return writeOutput(options, program, {{file.data, file.size}}, false) ? 0 : 1;
}

// What a run of `options` does, for the message that says it could not:
// a verb and what it acts on, taken as they stand, since the message is
// said when memory has run out.
struct Task {
    const char* verb;
    const char* what;
};

Task taskOf(const Options& options) {
    const char* source = options.source == standardInputName ? "standard input" : options.source.c_str();
    switch (options.mode) {
    case Mode::list: return {"list ", source};
    case Mode::test: return {"test ", source};
    case Mode::extract: return {"extract ", source};
    case Mode::join: return {"join ", source};
    case Mode::make:
    case Mode::archiveOnly: return {"write ", options.operands.front().c_str()};  // the parser saw to an OUTPUT
    default: return {"go on", ""};
    }
}

int run(const Options& options) {
    switch (options.mode) {
    case Mode::help:
        std::printf("%s%s%s", usageText, helpText, targetSummary().c_str());
        return printed(toolName, 0);
    case Mode::targets: std::fputs(targetTable().c_str(), stdout); return printed(toolName, 0);
    case Mode::version: std::printf("%s %s\n", toolName, toolVersion); return printed(toolName, 0);
    case Mode::list: return printed(toolName, listArchive(options));
    case Mode::test: return printed(toolName, testArchive(options));
    case Mode::extract: return extractArchive(options);
    case Mode::join: return joinArchive(options);
    case Mode::make:
    case Mode::archiveOnly: break;
    }
    return makeFromFiles(options);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at its start: descriptors 0, 1 and 2 are opened on
    // /dev/null where they are closed, so that no file the tool opens takes
    // their place (its listings and messages would land in that file), and
    // SIGXFSZ is ignored: past a file-size limit (ulimit -f) the write fails
    // with EFBIG and is reported, and the temporary file or the member file
    // is dealt with as for any failed write.
    platformStart();
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fputs(usageText, stderr);
        return exitUsage;
    }
    // Out of memory (a low ulimit -v, say) ends the run with a message and
    // status 1. Outputs are written through temporary files that go when the
    // write fails, so nothing half-written stays.
    try {
        return run(options);
    } catch (const std::bad_alloc&) {
        // With next to no memory left: nothing here allocates.
        std::fflush(stdout);
        Task task = taskOf(options);
        std::fprintf(stderr, "%s: not enough memory to %s%s\n", toolName, task.verb, task.what);
        return 1;
    }
}
