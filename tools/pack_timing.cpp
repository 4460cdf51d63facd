// selfext-pack-timing: where selfext-make's time goes when it packs a file
// with method 10. For each file it times every stage of the packing pipeline
// on its own, best of several runs, and prints one line per stage:
//
//   selfext-pack-timing [--runs N] FILE...
//
// The stages are run as selfext-make runs them (the packing, which codes
// runs block by block as the adaptive LZW encoder takes them; the CRC of the
// file, the archive, the in-memory check with the program's decoders), so a
// figure here is the share of that stage in `selfext-make --method 10`. The
// run-length coding of the whole file and the encoder on that coded copy
// are timed apart as well, to show how the packing's time divides; they are
// not in the sum. Not installed: a tool for the
// developers, next to bench/run, which times whole commands against their
// peers. The best run is shown because the others only add the machine's
// noise to the same work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"
#include "tools/make/member_check.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/join.h"
#include "tools/pack/run_length_encoder.h"

namespace {

using namespace selfext;

const int kDefaultRuns = 5;
const uint8_t kMethodAdaptiveLzw = 10;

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

bool timeFile(const std::string& path, int runs) {
    std::vector<uint8_t> data;
    std::string error;
    if (!readWholeFile(path, data, error) || data.empty()) {
        std::fprintf(stderr, "selfext-pack-timing: %s\n", error.empty() ? (path + ": empty").c_str() : error.c_str());
        return false;
    }
    std::vector<uint8_t> runCoded, packed, archive;
    uint16_t crc = 0;
    double read = bestOf(runs, [&] { readWholeFile(path, data, error); });
    double runLength = bestOf(runs, [&] { runCoded = encodeRuns(data); });
    double lzw = bestOf(runs, [&] { packed = encodeAdaptiveLzw(runCoded); });
    double packing = bestOf(runs, [&] { packed = packMethod10(data); });
    double crcTime = bestOf(runs, [&] { crc = crc16(data); });
    ArchiveMember member;
    member.name = lastPathComponent(path).substr(0, 12);
    member.method = kMethodAdaptiveLzw;
    member.packed = packed;
    member.crc = crc;
    member.unpackedSize = static_cast<uint32_t>(data.size());
    double archiving = bestOf(runs, [&] { archive = writeArchive({member}); });
    ReadArchive readBack = readArchive(archive, 0);
    std::vector<MemberCheck> checks;
    bool checked = false;
    double check = bestOf(runs, [&] { checked = checkMembers(archive, readBack, checks, error); });
    if (!checked || checks.empty() || !checks[0].good) {
        std::fprintf(stderr, "selfext-pack-timing: %s: the packed member does not decode back\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes -> %zu packed (%.1f%%)\n", path.c_str(), data.size(), packed.size(),
                100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size()));
    show("read the file", read, data.size());
    show("packing", packing, data.size());
    show("  run-length coding", runLength, data.size());
    show("  LZW on the coded copy", lzw, data.size());
    show("CRC-16", crcTime, data.size());
    show("archive", archiving, data.size());
    show("in-memory check", check, data.size());
    show("all stages", read + packing + crcTime + archiving + check, data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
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
    bool fine = true;
    for (const std::string& path : paths) fine = timeFile(path, runs) && fine;
    return fine ? 0 : 1;
}
