// selfext-pack-timing: where selfext-make's time goes when it packs a file
// with method 10. For each file it times every stage of the packing pipeline
// on its own, best of several runs, and prints one line per stage:
//
//   selfext-pack-timing [--runs N] FILE...
//
// The stages in the sum are run as selfext-make runs them: the packing, which
// reads the file block by block as the adaptive LZW encoder takes it, codes
// runs and takes the program's CRC of each block on the way; then the output
// written from its pieces through a temporary file. A figure there is the
// share of that stage in `selfext-make --method 10`. Shown apart, outside
// the sum: reading the file whole, the run-length coding of the whole file
// and the encoder on that coded copy (how the packing's time divides), the
// CRC alone, and the in-memory check that --check adds. Not installed: a
// tool for the developers, next to bench/run, which times whole commands
// against their peers. The best run is shown because the others only add the
// machine's noise to the same work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "decode/crc16.h"
#include "format/archive_format.h"
#include "tools/make/archive_reader.h"
#include "tools/make/member_check.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/input_file.h"
#include "tools/pack/output_file.h"
#include "tools/pack/run_length_encoder.h"

namespace {

using namespace selfext;

const int defaultRuns = 5;

// The best wall-clock time of `runs` calls of `stage`, in milliseconds.
double bestOf(int runs, const std::function<void()>& stage) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        stage();
        double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (run == 0 || took < best) best = took;
    }
    return best;
}

void show(const char* stage, double milliseconds, size_t inputBytes) {
    std::printf("  %-22s %8.1f ms  %7.1f MB/s\n", stage, milliseconds,
                static_cast<double>(inputBytes) / 1e3 / milliseconds);
}

// Method 10 of the file at `path` as selfext-make packs it: read block by
// block as the encoder goes, with the CRC of every block read.
bool packFromFile(const std::string& path, std::vector<uint8_t>& packed, uint16_t& crc) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    crc = 0;
    bool failed = false;
    const InputSource source = [&](uint8_t* to, size_t room) -> size_t {
        ssize_t got = ::read(fd, to, room);
        if (got < 0) failed = true;
        if (got <= 0) return 0;
        crc = crcOfRange(crc, to, to + got);
        return static_cast<size_t>(got);
    };
    packed = packMethod10(source, 0);
    ::close(fd);
    return !failed;
}

bool timeFile(const std::string& path, int runs, const std::string& scratch) {
    std::vector<uint8_t> data;
    std::string error;
    if (!readWholeFile(path, data, error) || data.empty()) {
        std::fprintf(stderr, "selfext-pack-timing: %s\n", error.empty() ? (path + ": empty").c_str() : error.c_str());
        return false;
    }
    std::vector<uint8_t> runCoded, packed, packedCopy, archive;
    uint16_t crc = 0;
    bool readFine = true;
    double packing = bestOf(runs, [&] { readFine = packFromFile(path, packed, crc) && readFine; });
    double read = bestOf(runs, [&] { readWholeFile(path, data, error); });
    double runLength = bestOf(runs, [&] { runCoded = encodeRuns(data); });
    double lzw = bestOf(runs, [&] { packedCopy = encodeAdaptiveLzw(runCoded); });
    uint16_t wholeCrc = 0;
    double crcTime = bestOf(runs, [&] { wholeCrc = crcOfRange(0, data.data(), data.data() + data.size()); });
    if (!readFine || wholeCrc != crc || packed != packMethod10(data)) {
        std::fprintf(stderr, "selfext-pack-timing: %s: packing as the file is read differs from packing it whole\n",
                     path.c_str());
        return false;
    }
    ArchiveMember member;
    member.name = lastPathComponent(path).substr(0, 12);
    member.method = methodAdaptiveLzw;
    member.packed = packed;
    member.crc = crc;
    member.unpackedSize = static_cast<uint32_t>(data.size());
    const std::vector<ArchiveMember> members{member};
    std::vector<std::vector<uint8_t>> headers;
    const std::vector<ByteRange> pieces = archivePieces(members, headers);
    bool written = true;
    double writing = bestOf(runs, [&] { written = writePiecesAtomically(scratch, pieces, true, error) && written; });
    ::unlink(scratch.c_str());
    archive = writeArchive(members);
    ReadArchive readBack = readArchive(inMemory(archive), 0);
    std::vector<MemberCheck> checks;
    bool checked = false;
    double check = bestOf(runs, [&] { checked = checkMembers(inMemory(archive), readBack, checks, error); });
    if (!written || !checked || checks.empty() || !checks[0].good) {
        std::fprintf(stderr, "selfext-pack-timing: %s: %s\n", path.c_str(),
                     written ? "the packed member does not decode back" : error.c_str());
        return false;
    }
    std::printf("%s: %zu bytes -> %zu packed (%.1f%%)\n", path.c_str(), data.size(), packed.size(),
                100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size()));
    show("packing as it reads", packing, data.size());
    show("write the output", writing, data.size());
    show("both stages", packing + writing, data.size());
    std::printf("  apart:\n");
    show("read the file whole", read, data.size());
    show("run-length coding", runLength, data.size());
    show("LZW on the coded copy", lzw, data.size());
    show("CRC-16", crcTime, data.size());
    show("in-memory check", check, data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = defaultRuns;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: selfext-pack-timing [--runs N] FILE...\n");
        return 2;
    }
    // The output is written where temporary files go, and removed again.
    const char* directory = std::getenv("TMPDIR");
    const std::string scratch = std::string(directory != nullptr ? directory : "/tmp") + "/selfext-pack-timing.out";
    bool fine = true;
    for (const std::string& path : paths) fine = timeFile(path, runs, scratch) && fine;
    return fine ? 0 : 1;
}
